// Error checks and small utilities shared by the sample programs, in the way CUDA samples keep
// them in a helper header of their own.
#ifndef SAMPLE_HELPERS_H
#define SAMPLE_HELPERS_H

#include <cuda_runtime.h>

#include <stdio.h>
#include <stdlib.h>

#define checkCudaErrors(val) check_cuda((val), #val, __FILE__, __LINE__)

static inline void check_cuda(cudaError_t result, const char *func, const char *file, int line) {
    if (result != cudaSuccess) {
        fprintf(stderr, "CUDA error at %s:%d code=%d (%s) \"%s\"\n", file, line,
                static_cast<int>(result), cudaGetErrorString(result), func);
        exit(EXIT_FAILURE);
    }
}

#define getLastCudaError(msg) last_cuda_error((msg), __FILE__, __LINE__)

static inline void last_cuda_error(const char *msg, const char *file, int line) {
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) {
        fprintf(stderr, "%s(%d) : getLastCudaError() CUDA error : %s : (%d) %s.\n", file, line, msg,
                static_cast<int>(err), cudaGetErrorString(err));
        exit(EXIT_FAILURE);
    }
}

// Picks device 0 and prints what it is, as the samples do before their work.
static inline int findCudaDevice() {
    int count = 0;
    checkCudaErrors(cudaGetDeviceCount(&count));
    if (count == 0) {
        fprintf(stderr, "no CUDA device\n");
        exit(EXIT_FAILURE);
    }
    int dev = 0;
    checkCudaErrors(cudaSetDevice(dev));
    cudaDeviceProp prop;
    checkCudaErrors(cudaGetDeviceProperties(&prop, dev));
    printf("GPU Device %d: \"%s\" with compute capability %d.%d, %d multiprocessors\n", dev,
           prop.name, prop.major, prop.minor, prop.multiProcessorCount);
    return dev;
}

// A fixed pseudo-random sequence, so every run checks the same data.
static inline unsigned sample_rand(unsigned *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

static inline float sample_randf(unsigned *state) {
    return static_cast<float>(sample_rand(state) & 0xFFFFFF) / 16777216.0f;
}

#endif
