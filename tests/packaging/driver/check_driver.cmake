# Builds kern/main.cu with the installed zuvedevu3-c++ from several working folders, each time by
# a relative path (with .. or .), with the flags of the installed zuvedevu3.pc, and runs it.
#   -DDRIVER=... -DPKG_CONFIG=... -DPC_DIR=<prefix>/lib/pkgconfig -DWORK=<output folder>
#   -DCASES="<working folder>|<source path as given>;..." [-DEXTRA=<more flags, a ;-list>]
set(ENV{PKG_CONFIG_PATH} "${PC_DIR}")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zuvedevu3 OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config found no zuvedevu3 in ${PC_DIR}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK})
set(n 0)
foreach(entry IN LISTS CASES)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 dir)
  list(GET entry 1 src)
  math(EXPR n "${n} + 1")
  set(exe ${WORK}/driver_case_${n})
  file(REMOVE ${exe})
  execute_process(COMMAND ${DRIVER} -std=c++17 -Wall -Wextra -Werror ${src} -o ${exe} ${flags} ${EXTRA}
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zuvedevu3-c++ ${src} (in ${dir}) failed:\n${out}")
  endif()
  execute_process(COMMAND ${exe} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "0 wrong\n")
    message(FATAL_ERROR "the program built from ${src} (in ${dir}) printed: ${out}")
  endif()
  message(STATUS "built and ran: ${src} from ${dir}")
endforeach()
