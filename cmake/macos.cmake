# The macOS build: the Cocoa backend, the app bundle and its Info.plist. Included from the top
# level only when APPLE. The deployment target and architectures must be set before project()
# (pass them on the command line):
#   -DCMAKE_OSX_DEPLOYMENT_TARGET=11.0 -DCMAKE_OSX_ARCHITECTURES=arm64      (or x86_64, or both)
# macOS 11 is the first with script message handlers that answer (the bridge's promises). The
# release is universal: each slice is built apart with its own static libraries from vcpkg and
# the two are joined (scripts/package-macos); each slice installs the build made for it.

if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS 11.0)
  message(FATAL_ERROR "the macOS build needs CMAKE_OSX_DEPLOYMENT_TARGET 11.0 or later (got '${CMAKE_OSX_DEPLOYMENT_TARGET}')")
endif()
set(_archs ${CMAKE_OSX_ARCHITECTURES})
list(SORT _archs)
if(NOT _archs STREQUAL "x86_64" AND NOT _archs STREQUAL "arm64" AND NOT _archs STREQUAL "arm64;x86_64")
  message(FATAL_ERROR "the macOS build is for x86_64, arm64 or both: configure with "
                      "-DCMAKE_OSX_ARCHITECTURES=x86_64, arm64 or \"x86_64;arm64\" (got '${CMAKE_OSX_ARCHITECTURES}')")
endif()

# Before any folder that holds a .mm file: CMake takes a language's rules from here on only.
enable_language(OBJCXX)
# The C++ standard comes as a compile feature (kelp_build_options); Objective-C++ is given its own.
set(CMAKE_OBJCXX_STANDARD 20)
set(CMAKE_OBJCXX_STANDARD_REQUIRED ON)
set(CMAKE_OBJCXX_EXTENSIONS OFF)
# Every Objective-C++ file is written for ARC; a file compiled without it would leak silently.
add_compile_options($<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)

# Homebrew keeps curl and libarchive out of its shared prefix (keg-only: macOS has its own), so
# pkg-config and find_package would not see the ones `brew install` fetched. Only without vcpkg:
# a vcpkg build takes its static libraries alone, never Homebrew's dylibs beside them.
find_program(KELP_BREW brew)
if(KELP_BREW AND NOT VCPKG_TOOLCHAIN)
  # Homebrew's libraries are built for the machine it runs on and nothing else.
  if(NOT CMAKE_OSX_ARCHITECTURES STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    message(FATAL_ERROR "a build with Homebrew's libraries is for this Mac's architecture only: "
                        "configure with -DCMAKE_OSX_ARCHITECTURES=${CMAKE_HOST_SYSTEM_PROCESSOR} "
                        "(got '${CMAKE_OSX_ARCHITECTURES}'), or build each slice with vcpkg "
                        "(scripts/package-macos)")
  endif()
  foreach(formula libarchive curl)
    execute_process(COMMAND ${KELP_BREW} --prefix ${formula} OUTPUT_VARIABLE prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND IS_DIRECTORY "${prefix}/lib/pkgconfig")
      list(PREPEND CMAKE_PREFIX_PATH "${prefix}")
      set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
    endif()
  endforeach()
endif()

# No Debian bundle here, and the OS trust store is never used: the roots are a PEM file that
# the builder names, the same bytes on every build machine.
if(KELP_ROOT_CERTIFICATES STREQUAL "/etc/ssl/certs/ca-certificates.crt" OR NOT EXISTS "${KELP_ROOT_CERTIFICATES}")
  message(FATAL_ERROR
    "KELP_ROOT_CERTIFICATES must name a PEM bundle of root certificates on macOS "
    "(got '${KELP_ROOT_CERTIFICATES}'); see README, Building on macOS")
endif()

# The identity as the bundle shows it to Finder, the Dock and Gatekeeper; the same values as
# the configuration record's identity (src/app/app_config.cpp).
set(KELP_PRODUCT_NAME "Kelp Studio Installer")
set(KELP_BUNDLE_IDENTIFIER "com.brindle.kelp-studio-installer")
set(KELP_BUNDLE_COPYRIGHT "© Maren Holt")
set(KELP_BUNDLE_EXECUTABLE "${KELP_PRODUCT_NAME}")
set(KELP_MINIMUM_MACOS "${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(KELP_BUNDLE_VERSION "${PROJECT_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
               ${CMAKE_BINARY_DIR}/macos/Info.plist @ONLY)

# Turns the installer executable into "Kelp Studio Installer.app", with the icon drawn by
# tools/icns from the one the program draws. Called by the top level once the target exists.
function(kelp_make_macos_bundle target)
  set(icon ${CMAKE_BINARY_DIR}/macos/AppIcon.icns)
  add_custom_command(OUTPUT ${icon} COMMAND kelp-icns ${icon} DEPENDS kelp-icns
                     COMMENT "Drawing AppIcon.icns" VERBATIM)
  add_custom_target(${target}-icon DEPENDS ${icon})
  add_dependencies(${target} ${target}-icon)
  target_sources(${target} PRIVATE ${icon})
  set_source_files_properties(${icon} TARGET_DIRECTORY ${target}
                              PROPERTIES GENERATED TRUE MACOSX_PACKAGE_LOCATION Resources)
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    OUTPUT_NAME "${KELP_BUNDLE_EXECUTABLE}"
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_BINARY_DIR}/macos/Info.plist
    XCODE_ATTRIBUTE_ENABLE_HARDENED_RUNTIME YES)
endfunction()
