# Bounded smoke runs of the fuzz targets built in the separate clang tree build/fuzz. New corpus
# entries go to a scratch folder, never into the seeds under tests/data.
set(KOLU_FUZZ_BIN ${CMAKE_BINARY_DIR}/fuzz/bin)
set(KOLU_FUZZ_WORK ${CMAKE_BINARY_DIR}/fuzz-work)
add_test(NAME fuzz_cdx_smoke
  COMMAND sh -c "mkdir -p '${KOLU_FUZZ_WORK}/cdx' && exec '${KOLU_FUZZ_BIN}/fuzz_cdx' -runs=3000 -max_total_time=30 -rss_limit_mb=2048 '${KOLU_FUZZ_WORK}/cdx' '${CMAKE_CURRENT_LIST_DIR}/../data/cdx'"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(fuzz_cdx_smoke PROPERTIES TIMEOUT 120)
