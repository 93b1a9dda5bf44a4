# macOS arm64, cross-compiled with Zig's clang, its libc++ and its macOS headers and stubs; no
# Apple SDK. Nothing built here runs here: the tests check the library as a Mac would load it.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
# The oldest macOS on Apple's arm64 machines, so the library loads on every one the host runs on.
set(CORVANE_MACOS_MIN 11.0)
set(CORVANE_ZIG_TARGET aarch64-macos.${CORVANE_MACOS_MIN})
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)

# Zig's linker has no exported symbols list and makes no bundles, so LLVM's linker links the
# plug-in (zig-macos-link.sh), against Zig's libSystem stubs for that release.
find_program(CORVANE_LD64_LLD NAMES ld64.lld-14 ld64.lld REQUIRED)
string(REGEX MATCH "^[0-9]+" corvaneMacosMajor ${CORVANE_MACOS_MIN})
set(CORVANE_LIBSYSTEM_STUBS ${CORVANE_ZIG_LIB}/libc/darwin/libSystem.${corvaneMacosMajor}.tbd)
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/macos-arm64-rules.cmake)

# The deployment target is in Zig's target triple; no SDK path, architecture list or
# install_name_tool of CMake's Apple defaults applies.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
