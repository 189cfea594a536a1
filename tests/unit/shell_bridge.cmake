# The bridge's portable end: message routing, grants, replies and the event queue.
kelp_unit_test(shell_bridge_test shell_bridge_test.cpp)
target_link_libraries(shell_bridge_test PRIVATE kelp_shell)

# Event batching and reply order, shared by the backends.
kelp_unit_test(page_channel_test page_channel_test.cpp)
target_link_libraries(page_channel_test PRIVATE kelp_shell)
