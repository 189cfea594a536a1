# kelp-invoke release_info as a whole process against a loopback release server.
add_test(NAME release_info_integration
         COMMAND ${KELP_TEST_PYTHON_EXE} ${CMAKE_CURRENT_SOURCE_DIR}/release_info_test.py
                 $<TARGET_FILE:kelp-invoke> ${PROJECT_SOURCE_DIR}/tests/support)
set_tests_properties(release_info_integration PROPERTIES LABELS integration TIMEOUT 300)
