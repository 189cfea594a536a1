# The install command end to end: make-release, minisign, a loopback server, the Linux stand-ins.
if(APPLE)
  message(STATUS "Left out on macOS: install_run_test (runs the Linux stand-ins kelp-ditto and kelp-xattr)")
  return()
endif()

add_executable(install_run_test install_run_test.cpp)
target_link_libraries(install_run_test PRIVATE kelp_app kelp_test_support GTest::gtest_main)
target_compile_definitions(install_run_test PRIVATE
  KELP_MAKE_RELEASE="${PROJECT_SOURCE_DIR}/scripts/make-release"
  KELP_TEST_DITTO="${CMAKE_BINARY_DIR}/bin/kelp-ditto"
  KELP_TEST_GUARD="$<TARGET_FILE:kelp-tool-guard>"
  KELP_TEST_XATTR="${CMAKE_BINARY_DIR}/bin/kelp-xattr"
  KELP_TEST_CODESIGN="${CMAKE_BINARY_DIR}/bin/kelp-codesign"
  KELP_TEST_PLUTIL="$<TARGET_FILE:kelp-plutil>")
add_dependencies(install_run_test kelp-plutil)
# All cases in one process: the keys, the release and its server are made once.
kelp_gtest(install_run_test LABEL integration TIMEOUT 600 ONE_PROCESS)
