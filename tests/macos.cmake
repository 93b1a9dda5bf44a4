# The macOS build runs nothing here. Its tests check the library as the host's loader will meet
# it (macho_check.cmake) and its arm64 code for fused multiply-adds, then run the same checks on
# small libraries that each break one point, so that every check is seen to fail.
#
# A bundle (MH_BUNDLE), the Mach-O type of code loaded at run time, which dlopen takes and no
# program links against: what CMake makes of a MODULE library with Apple's own tools too.
set(CORVANE_MACOS_FILE_TYPE BUNDLE)
if(NOT CMAKE_OBJDUMP OR NOT CMAKE_NM)
  corvane_missing_test_tool("llvm-objdump-14 or llvm-nm-14 (llvm-14)" "the library is not checked")
  return()
endif()
set(macosExports _c4d_main _g_maxon _g_CpuYieldDelegate)
# The maths whose results differ between system libraries come from Apple's.
set(macosMaths _sin _cos _pow)
string(REPLACE ";" "$<SEMICOLON>" macosMaths "${macosMaths}")
set(machoCheck ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM}
    -DFILE_TYPE=${CORVANE_MACOS_FILE_TYPE} -DMACOS_MIN=${CORVANE_MACOS_MIN}
    -DSTUBS=${CORVANE_LIBSYSTEM_STUBS} -DIMPORTS=${macosMaths})
set(fusedCheck ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP})

add_test(NAME macos_library
         COMMAND ${machoCheck} -DLIBRARY=$<TARGET_FILE:Corvane>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/macho_check.cmake ${macosExports})
add_test(NAME no_fused_multiply_add
         COMMAND ${fusedCheck} -P ${CMAKE_CURRENT_SOURCE_DIR}/fused_ops_check.cmake
                 $<TARGET_FILE:Corvane>)

# One library per fault: its name, the check that must catch it (macho or fused), the words that
# must name it in the check's report, and the link options that make it where the source alone
# does not.
function(corvane_macos_fault fault check expected)
  set(library macos_fault_${fault})
  add_library(${library} MODULE data/macos_fault.cpp)
  string(TOUPPER ${fault} macro)
  target_compile_definitions(${library} PRIVATE CORVANE_FAULT_${macro})
  target_link_options(${library} PRIVATE ${ARGN})
  set_target_properties(${library} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  if(check STREQUAL "macho")
    set(command ${machoCheck} -DLIBRARY=$<TARGET_FILE:${library}>
                -P ${CMAKE_CURRENT_SOURCE_DIR}/macho_check.cmake ${macosExports})
  else()
    set(command ${fusedCheck} -P ${CMAKE_CURRENT_SOURCE_DIR}/fused_ops_check.cmake
                $<TARGET_FILE:${library}>)
  endif()
  string(REPLACE ";" "$<SEMICOLON>" command "${command}")
  add_test(NAME macos_checks_catch_${fault}
           COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${command}" "-DEXPECT=${expected}"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_failure.cmake)
endfunction()

set(darwinStubs ${CORVANE_ZIG_LIB}/libc/darwin)
corvane_macos_fault(export macho "exports 4 names in its trie")
corvane_macos_fault(dylib macho "file type DYLIB, expected BUNDLE" -Wl,-dylib)
corvane_macos_fault(import macho "loads \\[.*libc\\+\\+"
                    ${CMAKE_CURRENT_SOURCE_DIR}/data/other_library.tbd)
corvane_macos_fault(unbound macho "_corvane_nowhere \\(dynamically looked up\\)"
                    -Wl,-undefined,dynamic_lookup)
corvane_macos_fault(newer_system macho "_backtrace_async, which libSystem lacks"
                    ${darwinStubs}/libSystem.13.tbd)
corvane_macos_fault(newer_minimum macho "minimum macOS \\[13.0\\]"
                    -Wl,-platform_version,macos,13.0,13.0)
corvane_macos_fault(unsigned macho "no code signature" -Wl,-no_adhoc_codesign)
corvane_macos_fault(own_maths macho "does not import _sin from libSystem")
corvane_macos_fault(fmadd fused "fused multiply-add")
