# Install pipeline: signature check, unpacking, placement, launch, the install run.

kelp_unit_test(signature_test signature_test.cpp)
target_link_libraries(signature_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(unpack_test unpack_test.cpp)
target_link_libraries(unpack_test PRIVATE kelp_install kelp_test_support)

if(APPLE)
  message(STATUS "Left out on macOS: placement_test (copies with the Linux stand-in kelp-ditto)")
else()
  kelp_unit_test(placement_test placement_test.cpp)
  target_link_libraries(placement_test PRIVATE kelp_install kelp_test_support)
  target_compile_definitions(placement_test PRIVATE KELP_TEST_DITTO="${CMAKE_BINARY_DIR}/bin/kelp-ditto")
endif()

kelp_unit_test(launch_test launch_test.cpp)
target_link_libraries(launch_test PRIVATE kelp_app kelp_test_support)

kelp_unit_test(download_test download_test.cpp ONE_PROCESS)
target_link_libraries(download_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(preflight_test preflight_test.cpp)
target_link_libraries(preflight_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(leftovers_test leftovers_test.cpp)
target_link_libraries(leftovers_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(copy_progress_test copy_progress_test.cpp)
target_link_libraries(copy_progress_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(bundle_tree_test bundle_tree_test.cpp)
target_link_libraries(bundle_tree_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(mach_o_test mach_o_test.cpp)
target_link_libraries(mach_o_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(disk_name_test disk_name_test.cpp)
target_link_libraries(disk_name_test PRIVATE kelp_install kelp_test_support)

# The lower layers (install, release, http, core) link without anything above them.
add_executable(install_alone_test install_alone_test.cpp)
target_link_libraries(install_alone_test PRIVATE kelp_install)
add_test(NAME install_links_alone COMMAND install_alone_test)
set_tests_properties(install_links_alone PROPERTIES LABELS cpp)

kelp_unit_test(install_lock_test install_lock_test.cpp)
target_link_libraries(install_lock_test PRIVATE kelp_install kelp_test_support)

if(APPLE)
  message(STATUS "Left out on macOS: app_check_test (reads property lists with the Linux stand-in "
                 "kelp-plutil)")
else()
  kelp_unit_test(app_check_test app_check_test.cpp)
  target_link_libraries(app_check_test PRIVATE kelp_install kelp_test_support)
  target_compile_definitions(app_check_test PRIVATE KELP_TEST_PLUTIL="$<TARGET_FILE:kelp-plutil>")
  add_dependencies(app_check_test kelp-plutil)
endif()

kelp_unit_test(left_over_test left_over_test.cpp)
target_link_libraries(left_over_test PRIVATE kelp_install kelp_test_support)
