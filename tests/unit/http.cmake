# The HTTP client against loopback servers, the response head, the system proxy settings.
# The servers and the certificate authority are made once for all of a binary's cases.
kelp_unit_test(http_client_test http_client_test.cpp ONE_PROCESS TEST_CA)
target_link_libraries(http_client_test PRIVATE kelp_http kelp_test_support)

kelp_unit_test(response_head_test response_head_test.cpp)
target_link_libraries(response_head_test PRIVATE kelp_http)

# The portable half of the system proxy settings; the macOS reader is checked by check-macos.
kelp_unit_test(system_proxy_test system_proxy_test.cpp)
target_link_libraries(system_proxy_test PRIVATE kelp_http)
