// The library's generated config.h as a CUDA-backend build writes it, for compiling the headers
// with nvcc from the CPU build's tree (the check of tests/CMakeLists.txt, nvcc_host_print).
#ifndef ZUVEDEVU3_CONFIG_H
#define ZUVEDEVU3_CONFIG_H
#define ZUVEDEVU3_BUILT_FOR_CUDA 1
#define ZUVEDEVU3_KERNELS_DEVICE_BRANCH 1
#endif
