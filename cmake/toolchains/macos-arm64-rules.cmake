# Loaded after CMake's Apple defaults. A loadable module is linked by zig-macos-link.sh; and the
# compiler's verbose flag is clang's alone, since zig refuses the linker flag Apple's adds.
set(CMAKE_CXX_VERBOSE_FLAG "-v")
string(REPLACE ";" "' '" corvaneRuntime "${CORVANE_ZIG_RUNTIME}")
set(corvaneLinker "'${CMAKE_CURRENT_LIST_DIR}/zig-macos-link.sh' '${CORVANE_LD64_LLD}'")
string(APPEND corvaneLinker " ${CORVANE_MACOS_MIN} '${CORVANE_LIBSYSTEM_STUBS}'")
string(APPEND corvaneLinker " '${corvaneRuntime}' --")
set(CMAKE_CXX_CREATE_SHARED_MODULE "${corvaneLinker} <CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS>")
string(APPEND CMAKE_CXX_CREATE_SHARED_MODULE
       " <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
