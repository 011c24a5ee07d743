# A second copy of the program for the multi-process tests.
add_executable(kolu_engine_helper ${CMAKE_CURRENT_LIST_DIR}/helper/engine_helper.cpp)
target_link_libraries(kolu_engine_helper PRIVATE kolu_engine)
add_dependencies(test_engine kolu_engine_helper)
