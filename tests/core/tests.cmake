# The second copy of the program that the wait-and-retry tests start.
add_executable(core_helper ${CMAKE_CURRENT_LIST_DIR}/helper/core_helper.cpp)
target_link_libraries(core_helper PRIVATE kolu_core)
add_dependencies(test_core core_helper)
