# Runs COMMAND, which must fail with output that matches EXPECT: a check seen to catch the fault
# it guards against.
#   cmake "-DCOMMAND=<program>;<argument>..." -DEXPECT=<regular expression> -P expect_failure.cmake
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE output ERROR_VARIABLE output
                RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "passed, but should have found \"${EXPECT}\":\n${output}")
endif()
# CMake wraps long messages: the expected text may span lines.
string(REGEX REPLACE "[ \t\r\n]+" " " words "${output}")
if(NOT words MATCHES "${EXPECT}")
  message(FATAL_ERROR "failed, but without \"${EXPECT}\":\n${output}")
endif()
message(STATUS "failed as it should, with \"${EXPECT}\"")
