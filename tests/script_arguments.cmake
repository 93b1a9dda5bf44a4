# Included by the check scripts run with `cmake -P script.cmake ARG...`: sets `arguments` to the
# words after the script's own path.
set(arguments "")
set(scriptAt -1)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(scriptAt GREATER_EQUAL 0 AND i GREATER scriptAt)
    list(APPEND arguments "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR scriptAt "${i} + 1")
  endif()
endforeach()
