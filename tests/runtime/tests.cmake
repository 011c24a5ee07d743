# The failed-check action as the farmer's build (scripts/run.sh) compiles it: the one source that
# decides it, built without KOLU_CHECKS.
add_executable(test_farm_checks ${CMAKE_SOURCE_DIR}/src/runtime/check.cpp ${CMAKE_CURRENT_LIST_DIR}/farm/farm_checks_test.cpp)
target_include_directories(test_farm_checks PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(test_farm_checks PRIVATE GTest::gtest GTest::gtest_main)
set_target_properties(test_farm_checks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
gtest_discover_tests(test_farm_checks DISCOVERY_MODE PRE_TEST)
