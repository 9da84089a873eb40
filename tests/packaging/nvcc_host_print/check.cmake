# nvcc compiles and links SOURCE with the headers of INCLUDE told by CONFIG (a CUDA build's
# config.h, found first) that they serve the CUDA backend, then runs the program and compares
# its lines with those std::complex and the component lists give. The program uses only the
# headers' inline code; of a CUDA-backend library it needs only the symbol naming that backend,
# which a one-line file supplies here (the CUDA build links the same file against its library).
file(MAKE_DIRECTORY ${WORK}/zuvedevu3)
configure_file(${CONFIG} ${WORK}/zuvedevu3/config.h COPYONLY)
file(WRITE ${WORK}/backend_symbol.cpp "extern \"C\" const int zuvedevu3_built_for_cuda_backend = 1;\n")
string(REPLACE "|" ";" INCLUDE "${INCLUDE}") # the include roots
list(TRANSFORM INCLUDE PREPEND -I OUTPUT_VARIABLE include_flags)
execute_process(COMMAND ${NVCC} -std=c++17 -DZUVEDEVU3_CUDA_BACKEND=1 -I${WORK} ${include_flags}
                        ${SOURCE} ${WORK}/backend_symbol.cpp -o ${WORK}/print_values
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nvcc could not build ${SOURCE}:\n${out}")
endif()
execute_process(COMMAND ${WORK}/print_values RESULT_VARIABLE rc OUTPUT_VARIABLE printed)
set(expected "(1.5,-0.25) (2,0.5)\n(1, 2, 3) (0.5, -1) (1, 2, 3, 4)\n((1, 2), (-3, 4))\n")
if(NOT rc EQUAL 0 OR NOT printed STREQUAL expected)
  message(FATAL_ERROR "the nvcc-built program printed:\n${printed}")
endif()
