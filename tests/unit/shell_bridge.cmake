# The bridge's portable end: message routing, grants, replies and the event queue.
kelp_unit_test(shell_bridge_test shell_bridge_test.cpp)
target_link_libraries(shell_bridge_test PRIVATE kelp_shell kelp_test_support)
# The injected script's origin rule runs in Node's engine where there is one (skipped elsewhere).
find_program(KELP_TEST_NODE_EXE node)
if(NOT KELP_TEST_NODE_EXE)
  set(KELP_TEST_NODE_EXE "")
endif()
target_compile_definitions(shell_bridge_test PRIVATE KELP_TEST_NODE="${KELP_TEST_NODE_EXE}")

# Event batching and reply order, shared by the backends.
kelp_unit_test(page_channel_test page_channel_test.cpp)
target_link_libraries(page_channel_test PRIVATE kelp_shell)
