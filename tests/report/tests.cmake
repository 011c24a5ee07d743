# The report's tests drive dialogs with QTest's scripted input.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_report PRIVATE Qt6::Test)

# Bounded smoke run of the metafile reader's fuzz target (built in the clang tree build/fuzz).
set(_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_wmf)
file(MAKE_DIRECTORY ${_corpus})
add_test(NAME fuzz_wmf_smoke
  COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_wmf -max_total_time=5 -timeout=10 -rss_limit_mb=2048 -max_len=65536
          ${_corpus} ${CMAKE_CURRENT_LIST_DIR}/../data/wmf)
set_tests_properties(fuzz_wmf_smoke PROPERTIES TIMEOUT 60)

# The real program with a small farm under Xvfb, driven with real X input: the report from the menu,
# its preview whole and zoomed, and the print dialog (screenshots in the build tree).
add_executable(report_data ${CMAKE_CURRENT_LIST_DIR}/helper/report_data.cpp)
target_link_libraries(report_data PRIVATE kolu_records)
add_dependencies(test_report report_data)
# A second copy of the farm program appending productions while a report runs.
if(TARGET records_helper)
  add_dependencies(test_report records_helper)
endif()
kolu_xvfb_scenario(Report.XvfbPreview ${CMAKE_CURRENT_LIST_DIR}/preview_shot.sh $<TARGET_FILE:report_data>)

# One page through the printer list to a private CUPS server's cups-pdf queue (skipped when no
# such server can run here).
add_executable(cups_print ${CMAKE_CURRENT_LIST_DIR}/helper/cups_print.cpp)
target_link_libraries(cups_print PRIVATE kolu_report)
add_dependencies(test_report cups_print)
add_test(NAME Printer.OnePageToACupsPdfQueue COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cups_print.sh $<TARGET_FILE:cups_print>)
set_tests_properties(Printer.OnePageToACupsPdfQueue PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
