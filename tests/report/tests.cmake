# The report's tests drive dialogs with QTest's scripted input.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_report PRIVATE Qt6::Test)
