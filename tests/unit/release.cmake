# Release discovery: the manifest reader, the install location and installed version, the
# release_info command against a loopback release server.
kelp_unit_test(manifest_test manifest_test.cpp)
target_link_libraries(manifest_test PRIVATE kelp_release)

if(APPLE)
  message(STATUS "Left out on macOS: install_location_test, release_info_test (they read property "
                 "lists through the Linux stand-in kelp-plutil, which needs libplist)")
  return()
endif()
# Fake tools are written by the tests; the real stand-in reads plists that libplist writes.
kelp_unit_test(install_location_test install_location_test.cpp)
target_link_libraries(install_location_test PRIVATE kelp_release kelp_test_support PkgConfig::PLIST)
target_compile_definitions(install_location_test PRIVATE KELP_TEST_PLUTIL="$<TARGET_FILE:kelp-plutil>")
add_dependencies(install_location_test kelp-plutil)

# The server and the certificate authority are made once for all of the binary's cases.
kelp_unit_test(release_info_test release_info_test.cpp ONE_PROCESS TEST_CA)
target_link_libraries(release_info_test PRIVATE kelp_release kelp_test_support)
target_compile_definitions(release_info_test PRIVATE KELP_TEST_PLUTIL="$<TARGET_FILE:kelp-plutil>")
add_dependencies(release_info_test kelp-plutil)
