# The portable shell: page files and the configuration record.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

kelp_unit_test(shell_assets_test shell_assets_test.cpp)
target_link_libraries(shell_assets_test PRIVATE kelp_shell PkgConfig::BROTLIENC PkgConfig::SODIUM)
target_compile_definitions(shell_assets_test PRIVATE KELP_PAGE_DIST="${KELP_PAGE_DIST}")

kelp_unit_test(shell_app_config_test shell_app_config_test.cpp)
target_link_libraries(shell_app_config_test PRIVATE kelp_shell)

# The bundle's icon file (tools/icns), read back as macOS reads it.
kelp_unit_test(icns_test icns_test.cpp)
target_link_libraries(icns_test PRIVATE kelp_icns)
