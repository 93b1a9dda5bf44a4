# Installs a build into a prefix of its own and runs the installed command from another folder,
# found through PATH: it must load the installed plug-in and find its resources and its help
# document there, whatever the folder it is started from.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -DBIN_DIR=bin
#         -DPLUGIN_DIR=lib/corvane/plugins/Corvane -DPLUGIN_NAME=<library file> -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed (${status}):\n${log}")
endif()

set(plugins ${PREFIX}/${PLUGIN_DIR})
foreach(file ${BIN_DIR}/corvane ${PLUGIN_DIR}/${PLUGIN_NAME} ${PLUGIN_DIR}/corvaneshader.pdf
             ${PLUGIN_DIR}/res/description/XCorvane.json ${PLUGIN_DIR}/res/strings/strings.json)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The man page (where the build made one) and the bash completion.
if(NOT EXISTS ${PREFIX}/share/bash-completion/completions/corvane)
  message(FATAL_ERROR "not installed: share/bash-completion/completions/corvane")
endif()
if(EXISTS ${BUILD_DIR}/host/cli/corvane.1)
  if(NOT EXISTS ${PREFIX}/share/man/man1/corvane.1)
    message(FATAL_ERROR "not installed: share/man/man1/corvane.1")
  endif()
  file(READ ${PREFIX}/share/man/man1/corvane.1 page)
  foreach(part ".TH CORVANE \"1\"" ".SS corvane render" ".SS corvane manual" "--from IMAGE"
               "Exit status")
    string(FIND "${page}" "${part}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the man page lacks ${part}")
    endif()
  endforeach()
endif()
file(GLOB_RECURSE headers ${plugins}/*.h)
if(headers)
  message(FATAL_ERROR "C++ headers are for building, not for the plug-in folder: ${headers}")
endif()

# Run by name from a folder outside the prefix's bin/, as a person with it on PATH would.
set(elsewhere ${PREFIX}/elsewhere)
file(MAKE_DIRECTORY ${elsewhere})
set(ENV{PATH} "${PREFIX}/${BIN_DIR}:$ENV{PATH}")
function(run_corvane expected)
  execute_process(COMMAND corvane ${ARGN} WORKING_DIRECTORY ${elsewhere}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "corvane ${ARGN} failed (${status}): ${err}")
  endif()
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "corvane ${ARGN} printed\n${out}\nwithout \"${expected}\"")
  endif()
endfunction()

run_corvane("plug-in ${plugins}/${PLUGIN_NAME} " info)
run_corvane("opens ${plugins}/corvaneshader.pdf (exists)" press help)
run_corvane("installed.png: 16x16" render --size 16x16 -o installed.png)
file(READ ${elsewhere}/installed.png signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "installed.png is not a PNG file (starts ${signature})")
endif()
