# Runs COMMAND (a list) and passes only when it fails and its output holds each of MESSAGES (a
# list); CMake wraps its messages, so whitespace is folded before the search.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "succeeded, but should have been refused:\n${out}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " folded "${out}")
foreach(m IN LISTS MESSAGES)
  string(FIND "${folded}" "${m}" at)
  if(at LESS 0)
    message(FATAL_ERROR "refused without the message '${m}':\n${out}")
  endif()
endforeach()
message(STATUS "refused as expected")
