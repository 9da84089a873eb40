// The same program for nvcc against the CUDA install:
// nvcc main.cu $(pkg-config --cflags --libs zuvedevu3). Built only where there is no GPU.
#include "main.cpp"
