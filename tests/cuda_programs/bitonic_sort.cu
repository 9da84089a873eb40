// Bitonic sorting network in shared memory: each block sorts one array of SHARED_SIZE keys with
// their values (both directions), held in dynamic shared memory as two aliased arrays; checked
// on the host that every array is sorted and that the key/value pairs are the ones given.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

#define SHARED_SIZE 1024

typedef unsigned int uint;

__device__ inline void Comparator(uint &keyA, uint &valA, uint &keyB, uint &valB, uint dir) {
    uint t;
    if ((keyA > keyB) == dir) {
        t = keyA;
        keyA = keyB;
        keyB = t;
        t = valA;
        valA = valB;
        valB = t;
    }
}

__global__ void bitonicSortShared(uint *d_DstKey, uint *d_DstVal, uint *d_SrcKey, uint *d_SrcVal,
                                  uint arrayLength, uint dir) {
    // Keys in the first half of the block's dynamic shared memory, values in the second.
    extern __shared__ uint s_key[];
    extern __shared__ uint s_shared[];
    uint *s_val = s_shared + arrayLength;

    d_SrcKey += blockIdx.x * arrayLength + threadIdx.x;
    d_SrcVal += blockIdx.x * arrayLength + threadIdx.x;
    d_DstKey += blockIdx.x * arrayLength + threadIdx.x;
    d_DstVal += blockIdx.x * arrayLength + threadIdx.x;
    s_key[threadIdx.x + 0] = d_SrcKey[0];
    s_val[threadIdx.x + 0] = d_SrcVal[0];
    s_key[threadIdx.x + (arrayLength / 2)] = d_SrcKey[(arrayLength / 2)];
    s_val[threadIdx.x + (arrayLength / 2)] = d_SrcVal[(arrayLength / 2)];

    for (uint size = 2; size < arrayLength; size <<= 1) {
        uint ddd = dir ^ ((threadIdx.x & (size / 2)) != 0);
        for (uint stride = size / 2; stride > 0; stride >>= 1) {
            __syncthreads();
            uint pos = 2 * threadIdx.x - (threadIdx.x & (stride - 1));
            Comparator(s_key[pos + 0], s_val[pos + 0], s_key[pos + stride], s_val[pos + stride],
                       ddd);
        }
    }
    for (uint stride = arrayLength / 2; stride > 0; stride >>= 1) {
        __syncthreads();
        uint pos = 2 * threadIdx.x - (threadIdx.x & (stride - 1));
        Comparator(s_key[pos + 0], s_val[pos + 0], s_key[pos + stride], s_val[pos + stride], dir);
    }
    __syncthreads();
    d_DstKey[0] = s_key[threadIdx.x + 0];
    d_DstVal[0] = s_val[threadIdx.x + 0];
    d_DstKey[(arrayLength / 2)] = s_key[threadIdx.x + (arrayLength / 2)];
    d_DstVal[(arrayLength / 2)] = s_val[threadIdx.x + (arrayLength / 2)];
}

static int validate(const uint *key, const uint *val, const uint *srcKey, uint batch,
                    uint arrayLength, uint dir) {
    int errors = 0;
    for (uint j = 0; j < batch; ++j) {
        const uint *k = key + j * arrayLength, *v = val + j * arrayLength;
        for (uint i = 0; i < arrayLength; ++i) {
            if (i > 0 && (dir ? k[i - 1] > k[i] : k[i - 1] < k[i])) ++errors;
            // Values are the keys' original positions.
            if (v[i] >= arrayLength || srcKey[j * arrayLength + v[i]] != k[i]) ++errors;
        }
    }
    return errors;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    printf("bitonicSort Starting...\n");
    findCudaDevice();
    const uint N = SHARED_SIZE, batch = 16;
    const size_t bytes = N * batch * sizeof(uint);
    uint *h_InputKey = (uint *)malloc(bytes), *h_InputVal = (uint *)malloc(bytes);
    uint *h_OutputKey = (uint *)malloc(bytes), *h_OutputVal = (uint *)malloc(bytes);
    unsigned seed = 2;
    for (uint i = 0; i < N * batch; i++) {
        h_InputKey[i] = sample_rand(&seed) % 5000;
        h_InputVal[i] = i % N;
    }
    uint *d_InputKey, *d_InputVal, *d_OutputKey, *d_OutputVal;
    checkCudaErrors(cudaMalloc((void **)&d_InputKey, bytes));
    checkCudaErrors(cudaMalloc((void **)&d_InputVal, bytes));
    checkCudaErrors(cudaMalloc((void **)&d_OutputKey, bytes));
    checkCudaErrors(cudaMalloc((void **)&d_OutputVal, bytes));
    checkCudaErrors(cudaMemcpy(d_InputKey, h_InputKey, bytes, cudaMemcpyHostToDevice));
    checkCudaErrors(cudaMemcpy(d_InputVal, h_InputVal, bytes, cudaMemcpyHostToDevice));

    int errors = 0;
    for (uint dir = 0; dir < 2; dir++) {
        bitonicSortShared<<<batch, N / 2, 2 * N * sizeof(uint)>>>(d_OutputKey, d_OutputVal,
                                                                  d_InputKey, d_InputVal, N, dir);
        getLastCudaError("bitonicSortShared failed");
        checkCudaErrors(cudaMemcpy(h_OutputKey, d_OutputKey, bytes, cudaMemcpyDeviceToHost));
        checkCudaErrors(cudaMemcpy(h_OutputVal, d_OutputVal, bytes, cudaMemcpyDeviceToHost));
        int e = validate(h_OutputKey, h_OutputVal, h_InputKey, batch, N, dir);
        printf("Testing array length %u (%u arrays) %s: %s\n", N, batch,
               dir ? "ascending" : "descending", e ? "FAILED" : "OK");
        errors += e;
    }
    checkCudaErrors(cudaFree(d_OutputVal));
    checkCudaErrors(cudaFree(d_OutputKey));
    checkCudaErrors(cudaFree(d_InputVal));
    checkCudaErrors(cudaFree(d_InputKey));
    free(h_OutputVal);
    free(h_OutputKey);
    free(h_InputVal);
    free(h_InputKey);
    exit(errors == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}
