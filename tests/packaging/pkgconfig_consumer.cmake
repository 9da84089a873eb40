# A plain compiler line from zuvedevu3.pc: compiles SOURCE with CXX and the flags pkg-config gives
# for the install in PREFIX (its .pc in PREFIX/LIBDIR/pkgconfig), runs the program OUT and fails
# unless it exits 0 printing the headers' version twice, equal to pkg-config's. With RPATH the
# program finds the shared library in PREFIX/LIBDIR.
set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig ${PKG_CONFIG})
execute_process(COMMAND ${env} --cflags --libs zuvedevu3 OUTPUT_VARIABLE flags
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${env} --modversion zuvedevu3 OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR version STREQUAL "")
  message(FATAL_ERROR "pkg-config does not know zuvedevu3 in ${PREFIX}/${LIBDIR}/pkgconfig")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
if(RPATH)
  list(APPEND flags -Wl,-rpath,${PREFIX}/${LIBDIR})
endif()
execute_process(COMMAND ${CXX} ${SOURCE} ${flags} -o ${OUT} RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CXX} ${SOURCE} ${flags} failed:\n${err}")
endif()
execute_process(COMMAND ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "${version} ${version}")
  message(FATAL_ERROR "${OUT} exited with ${rc} printing '${out}', expected '${version} ${version}'")
endif()
message(STATUS "${out}")
