# The bridge's portable end: message routing, grants, replies and the event queue.
kelp_unit_test(shell_bridge_test shell_bridge_test.cpp)
target_link_libraries(shell_bridge_test PRIVATE kelp_shell)
