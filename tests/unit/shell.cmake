# The portable shell: page files, the configuration record, the bridge's portable end (message
# routing, grants, replies, the event queue) and the page channel (event batching, reply order).
# The shell names no product: its tests serve a page of their own (shell_page/, after the shell's
# page-side library) under a configuration of their own (tests/support/shell_config.hpp).
set(test_page ${CMAKE_CURRENT_SOURCE_DIR}/shell_page)
set(test_page_dist ${CMAKE_CURRENT_BINARY_DIR}/shell_page/dist)
add_custom_command(
  OUTPUT ${test_page_dist}/index.html ${CMAKE_CURRENT_BINARY_DIR}/shell_page/page_files.cpp
  COMMAND kelp-page-build
          --html ${test_page}/index.html
          --script ${PROJECT_SOURCE_DIR}/src/shell/page/bridge.js
          --script ${test_page}/page.js
          --style ${test_page}/style.css
          --dist ${test_page_dist}
          --cpp ${CMAKE_CURRENT_BINARY_DIR}/shell_page/page_files.cpp
          --namespace kelp::test_page
  DEPENDS kelp-page-build ${test_page}/index.html ${test_page}/page.js ${test_page}/style.css
          ${PROJECT_SOURCE_DIR}/src/shell/page/bridge.js
  COMMENT "Building the shell tests' page"
  VERBATIM)
add_library(kelp_test_page STATIC ${CMAKE_CURRENT_BINARY_DIR}/shell_page/page_files.cpp)
target_link_libraries(kelp_test_page PUBLIC kelp_shell kelp_test_support)
set_target_properties(kelp_test_page PROPERTIES KELP_PAGE_DIST ${test_page_dist})

kelp_unit_test(assets_test assets_test.cpp)
target_link_libraries(assets_test PRIVATE kelp_test_page PkgConfig::BROTLIENC PkgConfig::SODIUM)
target_compile_definitions(assets_test PRIVATE
  KELP_PAGE_DIST="$<TARGET_PROPERTY:kelp_test_page,KELP_PAGE_DIST>")

kelp_unit_test(policy_test policy_test.cpp)
target_link_libraries(policy_test PRIVATE kelp_shell)

# The product's record: identity, window, page and grants (src/app/app_config.cpp).
kelp_unit_test(app_config_test app_config_test.cpp)
target_link_libraries(app_config_test PRIVATE kelp_app_config)

kelp_unit_test(bridge_test bridge_test.cpp)
target_link_libraries(bridge_test PRIVATE kelp_test_page)

kelp_unit_test(page_scripts_test page_scripts_test.cpp)
target_link_libraries(page_scripts_test PRIVATE kelp_test_page kelp_test_support)
# The injected script's origin rule runs in Node's engine where there is one (skipped elsewhere).
set(node "${KELP_TEST_NODE_EXE}")
if(NOT KELP_TEST_NODE_EXE)
  message(STATUS "Left out: BridgeScript.RunsOnlyInTheTopFrameOfTheAppOrigin (node not found: the case skips)")
  set(node "")
endif()
target_compile_definitions(page_scripts_test PRIVATE KELP_TEST_NODE="${node}")

kelp_unit_test(event_queue_test event_queue_test.cpp)
target_link_libraries(event_queue_test PRIVATE kelp_shell)

# The navigation policy and the scheme's answers, without a window.
kelp_unit_test(page_origin_test page_origin_test.cpp)
target_link_libraries(page_origin_test PRIVATE kelp_test_page)

kelp_unit_test(page_channel_test page_channel_test.cpp)
target_link_libraries(page_channel_test PRIVATE kelp_shell)

# The bundle's icon file (tools/icns), read back as macOS reads it.
kelp_unit_test(icns_test icns_test.cpp)
target_link_libraries(icns_test PRIVATE kelp_icns)
