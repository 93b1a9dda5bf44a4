# Fails if arm64 machine code holds a fused multiply-add, which rounds once where the written
# multiply and add round twice and so would part arm64 results from x86-64 ones:
#   cmake -DOBJDUMP=<objdump> -P fused_ops_check.cmake <file>...
include(${CMAKE_CURRENT_LIST_DIR}/script_arguments.cmake)
if(NOT arguments)
  message(FATAL_ERROR "no files to check")
endif()
foreach(file IN LISTS arguments)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
                  OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${file} failed (${status})")
  endif()
  string(REGEX MATCHALL "[\t ](fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)[\t ][^\n]*" fused "${code}")
  list(LENGTH fused count)
  if(count GREATER 0)
    list(GET fused 0 first)
    message(FATAL_ERROR "${file}: ${count} fused multiply-add instructions, first:${first}")
  endif()
  message(STATUS "${file}: no fused multiply-add")
endforeach()
