# Runs COMPILER with ARGS (a ;-list) and passes only when it fails and its first error line holds
# MESSAGE: the library's refusal comes before any error of the code it guards.
execute_process(COMMAND ${COMPILER} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "compiled, but should have been refused:\n${out}")
endif()
string(REGEX MATCH "[^\n]*error[^\n]*" first "${out}")
string(FIND "${first}" "${MESSAGE}" at)
if(at LESS 0)
  message(FATAL_ERROR "first error is not the library's (${MESSAGE}):\n${out}")
endif()
message(STATUS "refused: ${first}")
