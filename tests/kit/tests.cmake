# The kit's tests drive widgets with QTest's scripted input.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_kit PRIVATE Qt6::Test)

# Smoke test: a kit window under a real X server, and a screenshot of it in the build tree.
add_executable(kit_smoke ${CMAKE_CURRENT_LIST_DIR}/smoke/kit_smoke.cpp)
target_link_libraries(kit_smoke PRIVATE kolu_kit)
set_target_properties(kit_smoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
kolu_xvfb_scenario(kit_xvfb_screenshot ${CMAKE_SOURCE_DIR}/tests/xvfb_window_shot.sh $<TARGET_FILE:kit_smoke>
                   kit_smoke_screenshot.png)
# The probe answers a driver's sync request only once the input sent before it has been taken.
kolu_xvfb_scenario(kit_probe_sync ${CMAKE_CURRENT_LIST_DIR}/probe_sync.sh $<TARGET_FILE:kit_smoke>)
