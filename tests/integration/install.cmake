# The install command end to end: make-release, minisign, a loopback server, the Linux stand-ins.
include(${PROJECT_SOURCE_DIR}/tests/support/support.cmake)
find_program(KELP_MINISIGN minisign REQUIRED)

add_executable(install_run_test install_run_test.cpp)
target_link_libraries(install_run_test PRIVATE kelp_app kelp_test_support GTest::gtest_main)
target_compile_definitions(install_run_test PRIVATE
  KELP_MINISIGN="${KELP_MINISIGN}"
  KELP_MAKE_RELEASE="${PROJECT_SOURCE_DIR}/scripts/make-release"
  KELP_TEST_DITTO="${CMAKE_BINARY_DIR}/bin/kelp-ditto"
  KELP_TEST_XATTR="${CMAKE_BINARY_DIR}/bin/kelp-xattr")
gtest_discover_tests(install_run_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS integration TIMEOUT 300)
