# Installs the build in BUILD into PREFIX and fails unless each of FILES (paths under PREFIX, a
# list) is there afterwards.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing ${BUILD} into ${PREFIX} failed:\n${err}")
endif()
foreach(f IN LISTS FILES)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${PREFIX}/${f}")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}")
