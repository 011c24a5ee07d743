# The table-upgrade tests' second copy of the program.
add_executable(createdb_helper ${CMAKE_SOURCE_DIR}/tests/core/helper/createdb_helper.cpp)
target_link_libraries(createdb_helper PRIVATE kolu_core)
if(TARGET test_core)
  add_dependencies(test_core createdb_helper)
endif()

# The maintenance tests start the core tests' second copy of the program.
if(TARGET test_records AND TARGET core_helper)
  add_dependencies(test_records core_helper)
endif()

# A screenshot of the real main window after the first start, kept in the build tree.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME MainWindow.Screenshot
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24"
                   bash ${CMAKE_CURRENT_LIST_DIR}/main_window_shot.sh $<TARGET_FILE:KOLU>
                   ${CMAKE_BINARY_DIR}/tests/kolu_main_window.png)
  set_tests_properties(MainWindow.Screenshot PROPERTIES TIMEOUT 120)
endif()

# The second copy of the farm program that the tests between processes start.
add_executable(records_helper ${CMAKE_CURRENT_LIST_DIR}/helper/records_helper.cpp)
target_link_libraries(records_helper PRIVATE kolu_records)
add_dependencies(test_records records_helper)
# The form tests press keys and click with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_records PRIVATE Qt6::Test)
