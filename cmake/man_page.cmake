# Makes the man page corvane.1 with help2man from the command's own help: the top-level help and
# version, then each subcommand's help in a section of its own, so the page always says what the
# command does. The date is fixed, so the same command gives the same page.
#   cmake -DCLI=<corvane> -DHELP2MAN=<help2man> -DOUTPUT=<corvane.1> -P man_page.cmake
set(ENV{COLUMNS} 80)
set(ENV{SOURCE_DATE_EPOCH} 1767225600)  # 2026-01-01, the help document's date too
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed (${status})")
endif()

# The subcommands, as the top-level help lists them.
string(REPLACE "\n" ";" lines "${top}")
set(subcommands "")
set(inList FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "Subcommands:")
    set(inList TRUE)
  elseif(inList AND line MATCHES "^  ([a-z]+) ")
    list(APPEND subcommands ${CMAKE_MATCH_1})
  elseif(inList AND line STREQUAL "")
    set(inList FALSE)
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "${CLI} --help lists no subcommands")
endif()

# Each subcommand's help as it prints it, in roff: no fill, backslashes escaped, and no line
# taken for a request.
set(include "[SUBCOMMANDS]\n")
foreach(sub IN LISTS subcommands)
  execute_process(COMMAND ${CLI} ${sub} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CLI} ${sub} --help failed (${status})")
  endif()
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS corvane ${sub}\n.nf\n${help}.fi\n")
endforeach()
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(WRITE ${folder}/corvane.h2m "${include}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --name "the Corvane shader in the stand-in host"
          --include ${folder}/corvane.h2m --output ${OUTPUT} ${CLI}
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status}): ${err}")
endif()
