# The second copy of the program that the wait-and-retry tests start.
add_executable(core_helper ${CMAKE_CURRENT_LIST_DIR}/helper/core_helper.cpp)
target_link_libraries(core_helper PRIVATE kolu_core)
add_dependencies(test_core core_helper)
# The wait box's tests press keys with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_core PRIVATE Qt6::Test)

# A screenshot of the main window's controls under a real X server, kept in the build tree.
add_executable(ui_main_window ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_main_window.cpp)
target_link_libraries(ui_main_window PRIVATE kolu_core)
set_target_properties(ui_main_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(core_main_window_screenshot ${CMAKE_SOURCE_DIR}/tests/xvfb_window_shot.sh
                   $<TARGET_FILE:ui_main_window> core_main_window_screenshot.png)

# Bounded smoke run of the entry field's fuzz target (built in the clang tree build/fuzz). Qt keeps
# caches for the whole run, so leaks are not looked for.
set(_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_tget)
file(MAKE_DIRECTORY ${_corpus})
add_test(NAME fuzz_tget_smoke
  COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_tget -max_total_time=5 -timeout=10 -rss_limit_mb=2048 -max_len=128 -len_control=0
          -detect_leaks=0 ${_corpus})
set_tests_properties(fuzz_tget_smoke PROPERTIES TIMEOUT 180
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0")

# An edit form with every picture and a combo box, typed into with real X input under Xvfb.
add_executable(ui_form ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_form.cpp)
target_link_libraries(ui_form PRIVATE kolu_core)
set_target_properties(ui_form PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(core_form_x_input ${CMAKE_CURRENT_LIST_DIR}/form_x_input.sh $<TARGET_FILE:ui_form>)

# A list grid over a farm table under a real X server, driven with real keys and clicks.
add_executable(ui_grid ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_grid.cpp)
target_link_libraries(ui_grid PRIVATE kolu_records)
set_target_properties(ui_grid PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(core_grid_xvfb ${CMAKE_CURRENT_LIST_DIR}/grid_xvfb.sh $<TARGET_FILE:ui_grid>)

# The list grid's in-place cell editor under a real X server, opened, typed into and closed with
# real X input.
add_executable(ui_celledit ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_celledit.cpp)
target_link_libraries(ui_celledit PRIVATE kolu_records)
set_target_properties(ui_celledit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(core_celledit_xvfb ${CMAKE_CURRENT_LIST_DIR}/celledit_xvfb.sh $<TARGET_FILE:ui_celledit>)

# The lookup list dropped under an entry field, driven with real X input under Xvfb.
add_executable(ui_lookup ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_lookup.cpp)
target_link_libraries(ui_lookup PRIVATE kolu_records)
set_target_properties(ui_lookup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(core_lookup_xvfb ${CMAKE_CURRENT_LIST_DIR}/lookup_xvfb.sh $<TARGET_FILE:ui_lookup>)
find_program(KOLU_OPENBOX openbox)
if(KOLU_OPENBOX AND TEST core_lookup_xvfb)
  kolu_xvfb_scenario(core_lookup_xvfb_openbox ${CMAKE_CURRENT_LIST_DIR}/lookup_xvfb.sh $<TARGET_FILE:ui_lookup>)
  set_property(TEST core_lookup_xvfb_openbox APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
endif()
if(KOLU_OPENBOX AND TEST core_celledit_xvfb)
  kolu_xvfb_scenario(core_celledit_xvfb_openbox ${CMAKE_CURRENT_LIST_DIR}/celledit_xvfb.sh $<TARGET_FILE:ui_celledit>)
  set_property(TEST core_celledit_xvfb_openbox APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
endif()

# Two multi-line fields, one limited to three characters, typed into with real X input under Xvfb.
add_executable(ui_mget ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_mget.cpp)
target_link_libraries(ui_mget PRIVATE kolu_core)
set_target_properties(ui_mget PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(core_mget_xvfb ${CMAKE_CURRENT_LIST_DIR}/mget_xvfb.sh $<TARGET_FILE:ui_mget>)

# A question asked while a wait box stands, answered with a real X click under Xvfb.
add_executable(ui_waitbox ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_waitbox.cpp)
target_link_libraries(ui_waitbox PRIVATE kolu_core)
set_target_properties(ui_waitbox PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(core_waitbox_xvfb ${CMAKE_CURRENT_LIST_DIR}/waitbox_xvfb.sh $<TARGET_FILE:ui_waitbox>)
if(KOLU_OPENBOX AND TEST core_waitbox_xvfb)
  kolu_xvfb_scenario(core_waitbox_xvfb_openbox ${CMAKE_CURRENT_LIST_DIR}/waitbox_xvfb.sh $<TARGET_FILE:ui_waitbox>)
  set_property(TEST core_waitbox_xvfb_openbox APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
endif()
