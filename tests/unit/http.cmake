# The HTTP client against loopback servers, its time rules, the response head, the system proxy
# settings.
# The servers and the certificate authority are made once for all of a binary's cases.
if(APPLE)
  message(STATUS "Left out on macOS: http_client_test (its proxy cases run Debian's /usr/bin/tinyproxy)")
else()
  kelp_unit_test(http_client_test http_client_test.cpp ONE_PROCESS TEST_CA)
  target_link_libraries(http_client_test PRIVATE kelp_http kelp_test_support)
endif()

# The time rules on a clock of the test's own; the loopback cases are in http_client_test.
kelp_unit_test(transfer_watch_test transfer_watch_test.cpp)
target_link_libraries(transfer_watch_test PRIVATE kelp_http)

kelp_unit_test(response_head_test response_head_test.cpp)
target_link_libraries(response_head_test PRIVATE kelp_http)

# The portable half of the system proxy settings; the macOS reader is checked by check-macos.
kelp_unit_test(system_proxy_test system_proxy_test.cpp)
target_link_libraries(system_proxy_test PRIVATE kelp_http)
