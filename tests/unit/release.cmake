# Release discovery: the manifest reader, the HTTP client against loopback servers, the install
# location and installed version, the release_info command.
include(${PROJECT_SOURCE_DIR}/tests/support/support.cmake)

kelp_unit_test(manifest_test manifest_test.cpp)
target_link_libraries(manifest_test PRIVATE kelp_release)

kelp_unit_test(http_client_test http_client_test.cpp)
target_link_libraries(http_client_test PRIVATE kelp_release kelp_test_support)
