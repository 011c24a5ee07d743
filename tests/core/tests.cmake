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

# A list grid over a farm table under a real X server, driven with real keys and clicks.
add_executable(ui_grid ${CMAKE_CURRENT_LIST_DIR}/screenshot/ui_grid.cpp)
target_link_libraries(ui_grid PRIVATE kolu_records)
set_target_properties(ui_grid PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
find_program(KOLU_XVFB_RUN xvfb-run)
if(KOLU_XVFB_RUN AND KOLU_XDOTOOL)
  add_test(NAME core_grid_xvfb
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/grid_xvfb.sh $<TARGET_FILE:ui_grid>
                   ${CMAKE_BINARY_DIR}/tests/core_grid_xvfb.png)
  set_tests_properties(core_grid_xvfb PROPERTIES TIMEOUT 90)
endif()
