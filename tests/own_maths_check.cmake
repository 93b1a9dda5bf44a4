# Fails if a library holds a maths function of the C library itself (sin, cos, pow...): every
# build takes its system's, which the renders are compared under, and a static copy would win
# unseen (Zig's compiler-rt carries sin and cos).
#   cmake -DNM=<nm> -P own_maths_check.cmake <library>...
include(${CMAKE_CURRENT_LIST_DIR}/script_arguments.cmake)
set(maths sin cos sincos tan pow exp exp2 log log2 sqrt fma)
list(JOIN maths "|" pattern)
foreach(library IN LISTS arguments)
  execute_process(COMMAND ${NM} --defined-only ${library} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} --defined-only ${library} failed (${status})")
  endif()
  string(REGEX MATCHALL " [A-Za-z] (${pattern})\n" own "${symbols}")
  string(REGEX REPLACE " [A-Za-z] ([a-z0-9]+)\n" "\\1" own "${own}")
  # A sanitizer's runtime intercepts some of them and calls the system's own in turn.
  foreach(name IN LISTS own)
    if(symbols MATCHES " [A-Za-z] __interceptor_${name}\n")
      list(REMOVE_ITEM own ${name})
    endif()
  endforeach()
  if(own)
    message(FATAL_ERROR "${library} holds its own [${own}]: the system's maths are not used")
  endif()
  message(STATUS "${library}: the system's maths")
endforeach()
