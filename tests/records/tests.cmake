# The table-upgrade tests' second copy of the program.
add_executable(createdb_helper ${CMAKE_SOURCE_DIR}/tests/core/helper/createdb_helper.cpp)
target_link_libraries(createdb_helper PRIVATE kolu_core)
if(TARGET test_core)
  add_dependencies(test_core createdb_helper)
endif()

