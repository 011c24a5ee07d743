# A second process for the sharing and locking tests: holds files and locks on command.
add_executable(kolu_os_helper ${CMAKE_CURRENT_LIST_DIR}/helper/os_helper.cpp)
target_link_libraries(kolu_os_helper PRIVATE kolu_os)
add_dependencies(test_os kolu_os_helper)
