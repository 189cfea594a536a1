# The portable shell: page files, the configuration record, the bridge's portable end (message
# routing, grants, replies, the event queue) and the page channel (event batching, reply order).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

kelp_unit_test(assets_test assets_test.cpp)
target_link_libraries(assets_test PRIVATE kelp_shell PkgConfig::BROTLIENC PkgConfig::SODIUM)
target_compile_definitions(assets_test PRIVATE KELP_PAGE_DIST="${KELP_PAGE_DIST}")

kelp_unit_test(app_config_test app_config_test.cpp)
target_link_libraries(app_config_test PRIVATE kelp_shell)

kelp_unit_test(bridge_test bridge_test.cpp)
target_link_libraries(bridge_test PRIVATE kelp_shell kelp_test_support)
# The injected script's origin rule runs in Node's engine where there is one (skipped elsewhere).
find_program(KELP_TEST_NODE_EXE node)
if(NOT KELP_TEST_NODE_EXE)
  message(STATUS "Left out: BridgeScript.RunsOnlyInTheTopFrameOfTheAppOrigin (node not found: the case skips)")
  set(KELP_TEST_NODE_EXE "")
endif()
target_compile_definitions(bridge_test PRIVATE KELP_TEST_NODE="${KELP_TEST_NODE_EXE}")

# The navigation policy and the scheme's answers, without a window.
kelp_unit_test(page_origin_test page_origin_test.cpp)
target_link_libraries(page_origin_test PRIVATE kelp_shell)

kelp_unit_test(page_channel_test page_channel_test.cpp)
target_link_libraries(page_channel_test PRIVATE kelp_shell)

# The bundle's icon file (tools/icns), read back as macOS reads it.
kelp_unit_test(icns_test icns_test.cpp)
target_link_libraries(icns_test PRIVATE kelp_icns)
