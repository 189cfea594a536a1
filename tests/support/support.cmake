# Shared test support: the programs the tests run, found once here for every folder of tests,
# the scriptable loopback server and its C++ fixture helpers. Included once by
# tests/CMakeLists.txt; defines the interface target `kelp_test_support`, the CTest fixture
# `test_ca` and the function `kelp_gtest`.

# Debian's interpreter first: the server needs nothing beyond the standard library.
find_program(KELP_TEST_PYTHON_EXE python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(KELP_TEST_PYTHON_EXE python3 REQUIRED)
find_program(KELP_MINISIGN minisign REQUIRED)
# The test CA's openssl. macOS's own is LibreSSL, which the CA's commands also suit; Homebrew's
# OpenSSL is taken first where it is installed, so a Mac makes the CA as Linux does.
set(_openssl_hints "")
if(APPLE AND KELP_BREW)
  execute_process(COMMAND ${KELP_BREW} --prefix openssl@3 OUTPUT_VARIABLE _openssl_prefix
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _openssl_rc)
  if(_openssl_rc EQUAL 0)
    set(_openssl_hints "${_openssl_prefix}/bin")
  endif()
endif()
find_program(KELP_TEST_OPENSSL openssl HINTS ${_openssl_hints} REQUIRED)
# Node: the page tests need it (tests/page); the unit tests run one script in it where it is.
find_program(KELP_TEST_NODE_EXE node)
add_library(kelp_test_support INTERFACE)
target_include_directories(kelp_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(kelp_test_support INTERFACE
  KELP_TEST_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}"
  KELP_TEST_PYTHON="${KELP_TEST_PYTHON_EXE}"
  KELP_MINISIGN="${KELP_MINISIGN}"
  KELP_TEST_OPENSSL="${KELP_TEST_OPENSSL}")

# One certificate authority per CTest run (fresh, so that its 30 days never run out in an
# old build folder), for every test that sets TEST_CA below.
add_test(NAME test_ca
         COMMAND ${KELP_TEST_PYTHON_EXE} ${CMAKE_CURRENT_LIST_DIR}/test_server.py make-ca
                 ${CMAKE_BINARY_DIR}/tests/ca ${KELP_TEST_OPENSSL})
set_tests_properties(test_ca PROPERTIES LABELS cpp FIXTURES_SETUP test_ca TIMEOUT 60)

# What GoogleTest prints when it ran no case.
set(KELP_GTEST_RAN_NOTHING "\\[  PASSED  \\] 0 tests")

# kelp_gtest(NAME LABEL label [TIMEOUT seconds] [ONE_PROCESS] [TEST_CA])
# Registers a GoogleTest binary with CTest under one label. By default every case is a CTest
# test of its own, in its own process. ONE_PROCESS runs all of the binary's cases in one
# process as one CTest test (named after the binary; the output names each case), for binaries
# whose suites start their servers once for all their cases; TIMEOUT is then for the whole
# binary. TEST_CA hands the tests the run's certificate authority (see test_ca()).
function(kelp_gtest name)
  cmake_parse_arguments(arg "ONE_PROCESS;TEST_CA" "LABEL;TIMEOUT" "" ${ARGN})
  set(properties LABELS ${arg_LABEL})
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_TEST_CA)
    list(APPEND properties FIXTURES_REQUIRED test_ca ENVIRONMENT KELP_TEST_CA_DIR=${CMAKE_BINARY_DIR}/tests/ca)
  endif()
  if(arg_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    # GoogleTest passes a run of no case at all (a filter or a build that lost them); CTest not.
    list(APPEND properties FAIL_REGULAR_EXPRESSION "${KELP_GTEST_RAN_NOTHING}")
    set_tests_properties(${name} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()
