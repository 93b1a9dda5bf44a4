# Linux arm64 built by Zig's clang and libc++ (the compiler and runtime of the macOS build) and
# run under qemu-user, so that they are seen to give the renders GCC's build gives. glibc as
# Debian 12's, whose libraries the tests run with.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CORVANE_ZIG_TARGET aarch64-linux-gnu.2.36)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)

set(CORVANE_ARM64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;${CORVANE_ARM64_SYSROOT})

# Zig's compiler-rt is one object that also holds maths and memory functions (sin, cos, memcpy),
# and its atomics helpers bring it into every link, where its definitions would win over
# glibc's. A copy that keeps only the compiler's own "__" names global, linked before it, gives
# the helpers and leaves the maths to glibc, as in the GCC build.
set(corvaneBuiltins ${CORVANE_ZIG_TOOLS}/libbuiltins.a)
if(CORVANE_ZIG_BUILTINS)
  find_program(CORVANE_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
  execute_process(COMMAND ${CORVANE_LLVM_OBJCOPY} --wildcard --keep-global-symbol=__*
                          ${CORVANE_ZIG_BUILTINS} ${corvaneBuiltins}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "llvm-objcopy could not copy ${CORVANE_ZIG_BUILTINS}")
  endif()
endif()
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT ${corvaneBuiltins})
set(CMAKE_C_STANDARD_LIBRARIES_INIT ${corvaneBuiltins})

# Each shared object's static destructors run when it is unloaded (zig-finalize.c).
set(corvaneFinalize ${CORVANE_ZIG_TOOLS}/finalize.o)
if(NOT PROJECT_NAME STREQUAL "CMAKE_TRY_COMPILE")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -O2 -fPIC -c
                          ${CMAKE_CURRENT_LIST_DIR}/zig-finalize.c -o ${corvaneFinalize}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zig could not compile zig-finalize.c")
  endif()
endif()
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${corvaneFinalize})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${corvaneFinalize})
