# A second copy of the program for the multi-process tests.
add_executable(kolu_engine_helper ${CMAKE_CURRENT_LIST_DIR}/helper/engine_helper.cpp)
target_link_libraries(kolu_engine_helper PRIVATE kolu_engine)
add_dependencies(test_engine kolu_engine_helper)

# A copy of the program for the multi-process index tests.
add_executable(kolu_index_helper ${CMAKE_CURRENT_LIST_DIR}/helper/index_helper.cpp)
target_link_libraries(kolu_index_helper PRIVATE kolu_engine)
add_dependencies(test_engine kolu_index_helper)

# Bounded smoke runs of the fuzz targets built in the separate clang tree build/fuzz, from the seeds
# the engine writes there (build/fuzz/seeds) and the committed ones under tests/data, with each
# format's dictionary. New inputs go to a corpus folder in the build tree. tests/fuzz/README.md
# tells how to run a long one.
foreach(_target dbf expr cdx)
  set(_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_${_target})
  file(MAKE_DIRECTORY ${_corpus})
  add_test(NAME fuzz_${_target}_smoke
    COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_${_target} -max_total_time=5 -timeout=10 -rss_limit_mb=2048
            -max_len=32768 -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/${_target}.dict
            ${_corpus} ${CMAKE_BINARY_DIR}/fuzz/seeds/${_target} ${CMAKE_CURRENT_LIST_DIR}/../data/${_target})
  set_tests_properties(fuzz_${_target}_smoke PROPERTIES TIMEOUT 60)
endforeach()
