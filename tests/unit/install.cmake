# Install pipeline: signature check, unpacking, placement, launch, the install run.
include(${PROJECT_SOURCE_DIR}/tests/support/support.cmake)
find_program(KELP_MINISIGN minisign REQUIRED)

kelp_unit_test(signature_test ${CMAKE_CURRENT_LIST_DIR}/signature_test.cpp)
target_link_libraries(signature_test PRIVATE kelp_install kelp_test_support)
target_compile_definitions(signature_test PRIVATE KELP_MINISIGN="${KELP_MINISIGN}")

kelp_unit_test(unpack_test ${CMAKE_CURRENT_LIST_DIR}/unpack_test.cpp)
target_link_libraries(unpack_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(placement_test ${CMAKE_CURRENT_LIST_DIR}/placement_test.cpp)
target_link_libraries(placement_test PRIVATE kelp_install kelp_test_support)
target_compile_definitions(placement_test PRIVATE KELP_TEST_DITTO="${CMAKE_BINARY_DIR}/bin/kelp-ditto")

kelp_unit_test(launch_test ${CMAKE_CURRENT_LIST_DIR}/launch_test.cpp)
target_link_libraries(launch_test PRIVATE kelp_commands kelp_test_support)

kelp_unit_test(download_test ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp)
target_link_libraries(download_test PRIVATE kelp_install kelp_test_support)

kelp_unit_test(preflight_test ${CMAKE_CURRENT_LIST_DIR}/preflight_test.cpp)
target_link_libraries(preflight_test PRIVATE kelp_install kelp_test_support)
