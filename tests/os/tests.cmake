# A second process for the sharing and locking tests: holds files and locks on command.
add_executable(kolu_os_helper ${CMAKE_CURRENT_LIST_DIR}/helper/os_helper.cpp)
target_link_libraries(kolu_os_helper PRIVATE kolu_os)
add_dependencies(test_os kolu_os_helper)

# Bounded smoke run of the command-file reader's fuzz target (built in the clang tree build/fuzz).
set(_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_ini)
file(MAKE_DIRECTORY ${_corpus})
add_test(NAME fuzz_ini_smoke
  COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_ini -max_total_time=5 -timeout=10 -rss_limit_mb=2048
          -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/ini.dict
          ${_corpus} ${CMAKE_BINARY_DIR}/fuzz/seeds/ini ${CMAKE_CURRENT_LIST_DIR}/../data/ini)
set_tests_properties(fuzz_ini_smoke PROPERTIES TIMEOUT 60)
