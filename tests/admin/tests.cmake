# The restore tests start the core tests' second copy of the program and write hostile archives
# with Python's zipfile.
if(TARGET test_admin)
  add_dependencies(test_admin core_helper)
  target_compile_definitions(test_admin PRIVATE KOLU_TEST_SOURCE="${CMAKE_CURRENT_LIST_DIR}")
endif()

# Bounded smoke run of the archive reader's fuzz target (built in the clang tree build/fuzz).
set(_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_zip)
file(MAKE_DIRECTORY ${_corpus})
add_test(NAME fuzz_zip_smoke
  COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_zip -max_total_time=5 -timeout=10 -rss_limit_mb=2048
          ${_corpus} ${CMAKE_CURRENT_LIST_DIR}/../data/zip)
set_tests_properties(fuzz_zip_smoke PROPERTIES TIMEOUT 60)

# The user forms' tests type into the fields with QTest.
if(TARGET test_admin)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(test_admin PRIVATE Qt6::Test)
endif()
