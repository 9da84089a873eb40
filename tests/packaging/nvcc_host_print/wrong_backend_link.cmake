# A program compiled by nvcc with the headers of a CUDA-backend build (CONFIG, as in check.cmake)
# and linked against this CPU-backend library (LIBRARY): the link must fail, and its first
# undefined reference must be the symbol that names the backend the headers expected.
file(MAKE_DIRECTORY ${WORK}/zuvedevu3)
configure_file(${CONFIG} ${WORK}/zuvedevu3/config.h COPYONLY)
string(REPLACE "|" ";" INCLUDE "${INCLUDE}") # the include roots
list(TRANSFORM INCLUDE PREPEND -I OUTPUT_VARIABLE include_flags)
execute_process(COMMAND ${NVCC} -std=c++17 -DZUVEDEVU3_CUDA_BACKEND=1 -I${WORK} ${include_flags}
                        -c ${SOURCE} -o ${WORK}/wrong_backend.o
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nvcc could not compile ${SOURCE}:\n${out}")
endif()
execute_process(COMMAND ${NVCC} ${WORK}/wrong_backend.o ${LIBRARY} -o ${WORK}/wrong_backend
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "CUDA-backend headers linked against the CPU-backend library")
endif()
string(REGEX MATCH "undefined reference to [^\n]*" first "${out}")
if(NOT first MATCHES "zuvedevu3_built_for_cuda_backend")
  message(FATAL_ERROR "the first undefined reference does not name the backend:\n${out}")
endif()
message(STATUS "refused: ${first}")
