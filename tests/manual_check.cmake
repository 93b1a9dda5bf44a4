# Makes the help document again and checks it against the one the build put beside the plug-in:
# the same bytes (the document depends on nothing but the plug-in and the options), and, in the
# text a PDF reader extracts, every control's parameter name and label as the editor shows them,
# and the version the About box shows.
#   cmake -DCLI=<corvane> -DPLUGIN=<library> -DBUILT=<corvaneshader.pdf> -DDPI=<n>
#         -DPDFTOTEXT=<pdftotext> -DWORK=<empty folder> -P manual_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run output)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${err}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# The build makes it without the builder's colour configuration, and so does this.
run(made ${CMAKE_COMMAND} -E env --unset=OCIO ${CLI} --plugin ${PLUGIN} manual --dpi ${DPI} -o again.pdf)
file(SHA256 ${WORK}/again.pdf again)
file(SHA256 ${BUILT} built)
if(NOT again STREQUAL built)
  message(FATAL_ERROR "a second generation differs from ${BUILT}: the document is not "
                      "reproducible (${made})")
endif()

run(text ${PDFTOTEXT} -enc UTF-8 again.pdf -)
string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
run(describe ${CLI} --plugin ${PLUGIN} describe --json)
string(JSON count LENGTH "${describe}" controls)
math(EXPR last "${count} - 1")
set(missing "")
foreach(i RANGE ${last})
  string(JSON name GET "${describe}" controls ${i} name)
  string(JSON label GET "${describe}" controls ${i} label)
  foreach(word "${name}" "${label}")
    string(FIND "${text}" "${word}" at)
    if(at EQUAL -1)
      list(APPEND missing "${word}")
    endif()
  endforeach()
endforeach()
string(JSON groups LENGTH "${describe}" groups)
math(EXPR last "${groups} - 1")
foreach(i RANGE ${last})
  string(JSON group GET "${describe}" groups ${i})
  string(FIND "${text}" "${group}" at)
  if(at EQUAL -1)
    list(APPEND missing "group ${group}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the document does not name: ${missing}")
endif()

# The footer's version is the About box's.
run(about ${CLI} --plugin ${PLUGIN} press about)
if(NOT about MATCHES "\\| Version ([^\n]+)\n")
  message(FATAL_ERROR "the About text names no version:\n${about}")
endif()
set(version "${CMAKE_MATCH_1}")
string(FIND "${text}" "version ${version} " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the document's footer does not give the About box's version ${version}")
endif()
message(STATUS "${made}")
