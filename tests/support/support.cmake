# Shared test support: the scriptable loopback server and its C++ fixture helpers.
# Include from any test list; defines the interface target `kelp_test_support` once.
if(NOT TARGET kelp_test_support)
  # Debian's interpreter first: the server needs nothing beyond the standard library.
  find_program(KELP_TEST_PYTHON_EXE python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(KELP_TEST_PYTHON_EXE python3 REQUIRED)
  add_library(kelp_test_support INTERFACE)
  target_include_directories(kelp_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(kelp_test_support INTERFACE
    KELP_TEST_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}"
    KELP_TEST_PYTHON="${KELP_TEST_PYTHON_EXE}")
endif()
