# Helpers of the install tests' scripts.
cmake_minimum_required(VERSION 3.25)

# Runs a command; fails the test with its output when it exits non-zero. OUTPUT_VARIABLE <var>
# keeps what it printed on standard output.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT_VARIABLE" "")
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${arg_UNPARSED_ARGUMENTS}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}${errors}")
  endif()
  if(arg_OUTPUT_VARIABLE)
    set(${arg_OUTPUT_VARIABLE} "${output}" PARENT_SCOPE)
  endif()
endfunction()

# Fails unless <text> equals <expected>.
function(expect_equal what text expected)
  if(NOT text STREQUAL expected)
    message(FATAL_ERROR "${what}: expected\n${expected}\ngot\n${text}")
  endif()
endfunction()
