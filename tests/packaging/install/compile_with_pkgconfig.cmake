# Runs COMPILER with ARGS (a ;-list) followed by the installed zuvedevu3.pc's Cflags
# (-DPKG_CONFIG, -DPC_DIR). Without -DMESSAGE it must succeed with no output (no warning);
# with it, it must fail and its first error line must hold MESSAGE (and FORBID, if given, must
# appear nowhere).
set(ENV{PKG_CONFIG_PATH} "${PC_DIR}")
execute_process(COMMAND ${PKG_CONFIG} --cflags zuvedevu3 OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config found no zuvedevu3 in ${PC_DIR}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${COMPILER} ${ARGS} ${flags} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT DEFINED MESSAGE)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "${COMPILER} ${ARGS} ${flags}:\n${out}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "compiled, but should have been refused:\n${out}")
endif()
if(DEFINED FORBID AND out MATCHES "${FORBID}")
  message(FATAL_ERROR "refused with ${FORBID}, not with the library's message:\n${out}")
endif()
string(REGEX MATCH "[^\n]*(error|fatal)[^\n]*" first "${out}")
string(FIND "${first}" "${MESSAGE}" at)
if(at LESS 0)
  message(FATAL_ERROR "first error is not the library's (${MESSAGE}):\n${out}")
endif()
message(STATUS "refused: ${first}")
