# Checks of the built libraries that differ by platform, and the reference renders that are
# compared across platforms.

# A Windows DLL's export table, read by the toolchain's objdump (the suite's own export test
# reads ELF); neither the plug-in nor the test program may need the compiler's runtime DLLs.
if(WIN32)
  find_program(CORVANE_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump REQUIRED)
  add_test(NAME module_exports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CORVANE_OBJDUMP} -DIMAGE=$<TARGET_FILE:Corvane>
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/pe_check.cmake
                   c4d_main g_maxon g_CpuYieldDelegate)
  add_test(NAME tests_imports
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CORVANE_OBJDUMP}
                   -DIMAGE=$<TARGET_FILE:corvane_tests> -P ${CMAKE_CURRENT_SOURCE_DIR}/pe_check.cmake)
endif()

# Our arm64 code must hold no fused multiply-add: -ffp-contract=off reaching every target.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$" AND CMAKE_OBJDUMP)
  add_test(NAME no_fused_multiply_add
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/fused_ops_check.cmake
                   $<TARGET_FILE:Corvane> $<TARGET_FILE:corvane_host> $<TARGET_FILE:corvane_pure>)
endif()

# The reference scenes rendered by this build into renders/. Not part of corvane_tests: its
# output is compared with another platform's.
add_executable(corvane_platform_renders platform_renders.cpp)
target_link_libraries(corvane_platform_renders PRIVATE corvane_host corvane_plugin_ids)
target_compile_definitions(corvane_platform_renders PRIVATE
  CORVANE_PLUGIN_PATH="$<TARGET_FILE:Corvane>")
add_dependencies(corvane_platform_renders Corvane)
set(CORVANE_RENDERS_DIR ${CMAKE_BINARY_DIR}/renders)
add_test(NAME platform_renders COMMAND corvane_platform_renders render ${CORVANE_RENDERS_DIR})
set_tests_properties(platform_renders PROPERTIES FIXTURES_SETUP platform_renders)

# The maths functions come from the system's C library, not from a copy linked in.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_NM)
  add_test(NAME system_maths
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/own_maths_check.cmake
                   $<TARGET_FILE:Corvane> $<TARGET_FILE:corvane_platform_renders>)
endif()

# Compared with the Linux x86-64 renders when a native build's program and renders are named:
# CORVANE_REFERENCE_RENDERS (a folder) and CORVANE_RENDER_COMPARE (its corvane_platform_renders).
# The same code must give the same bits on arm64. Windows has another maths library: its sin,
# cos and pow differ from glibc's by up to 2 units in the last place of a double for about one
# argument in a thousand. Rounded to float, that moves a value by one float step at most, which is
# 2.4e-7 for the values below 4 that these scenes give; 1e-6 admits a few such steps and nothing
# that a change of formula would cause.
set(CORVANE_REFERENCE_RENDERS "" CACHE PATH "Linux x86-64 renders to compare with")
set(CORVANE_RENDER_COMPARE "" CACHE FILEPATH "A native corvane_platform_renders")
if(WIN32)
  set(CORVANE_RENDER_TOLERANCE 1e-6)
else()
  set(CORVANE_RENDER_TOLERANCE 0)
endif()
if(CORVANE_REFERENCE_RENDERS AND CORVANE_RENDER_COMPARE)
  add_test(NAME platform_identity
           COMMAND ${CORVANE_RENDER_COMPARE} compare ${CORVANE_REFERENCE_RENDERS}
                   ${CORVANE_RENDERS_DIR} ${CORVANE_RENDER_TOLERANCE})
  set_tests_properties(platform_identity PROPERTIES FIXTURES_REQUIRED platform_renders)
endif()
