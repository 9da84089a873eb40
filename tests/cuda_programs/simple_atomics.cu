// Global-memory atomics: every thread of the grid applies each atomic operation once; the host
// then checks the final values against what the operations must give in any order.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__global__ void testKernel(int *g_odata) {
    const unsigned int tid = blockDim.x * blockIdx.x + threadIdx.x;
    atomicAdd(&g_odata[0], 10);
    atomicExch(&g_odata[1], tid);
    atomicMax(&g_odata[2], tid);
    atomicMin(&g_odata[3], tid);
    atomicInc((unsigned int *)&g_odata[4], 17);
    atomicDec((unsigned int *)&g_odata[5], 137);
    atomicCAS(&g_odata[6], tid - 1, tid);
    atomicAnd(&g_odata[7], 2 * tid + 7);
    atomicOr(&g_odata[8], 1 << tid % 32);
    atomicXor(&g_odata[9], tid);
    atomicSub(&g_odata[10], 10);
}

static int computeGold(const int *gpuData, const int len) {
    int val = 0;
    for (int i = 0; i < len; ++i)
        val += 10;
    if (val != gpuData[0]) {
        printf("atomicAdd failed\n");
        return false;
    }

    bool found = false;
    for (int i = 0; i < len; ++i)
        if (i == gpuData[1]) {
            found = true;
            break;
        }
    if (!found) {
        printf("atomicExch failed\n");
        return false;
    }

    if (gpuData[2] != len - 1) {
        printf("atomicMax failed\n");
        return false;
    }
    if (gpuData[3] != 0) {
        printf("atomicMin failed\n");
        return false;
    }

    int limit = 17;
    val = 0;
    for (int i = 0; i < len; ++i)
        val = (val >= limit) ? 0 : val + 1;
    if (val != gpuData[4]) {
        printf("atomicInc failed\n");
        return false;
    }

    limit = 137;
    val = 0;
    for (int i = 0; i < len; ++i)
        val = ((val == 0) || (val > limit)) ? limit : val - 1;
    if (val != gpuData[5]) {
        printf("atomicDec failed\n");
        return false;
    }

    found = false;
    for (int i = 0; i < len; ++i)
        if (i == gpuData[6]) {
            found = true;
            break;
        }
    if (!found) {
        printf("atomicCAS failed\n");
        return false;
    }

    val = 0xff;
    for (int i = 0; i < len; ++i)
        val &= (2 * i + 7);
    if (val != gpuData[7]) {
        printf("atomicAnd failed\n");
        return false;
    }

    val = 0;
    for (int i = 0; i < len; ++i)
        val |= (1 << i % 32);
    if (val != gpuData[8]) {
        printf("atomicOr failed\n");
        return false;
    }

    val = 0xff;
    for (int i = 0; i < len; ++i)
        val ^= i;
    if (val != gpuData[9]) {
        printf("atomicXor failed\n");
        return false;
    }

    if (gpuData[10] != -10 * len) {
        printf("atomicSub failed\n");
        return false;
    }
    return true;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    printf("simpleAtomicIntrinsics starting...\n");
    findCudaDevice();
    unsigned int numThreads = 256;
    unsigned int numBlocks = 64;
    unsigned int numData = 11;
    unsigned int memSize = sizeof(int) * numData;

    int *hOData = (int *)malloc(memSize);
    for (unsigned int i = 0; i < numData; i++)
        hOData[i] = 0;
    hOData[7] = hOData[9] = 0xff;

    int *dOData;
    checkCudaErrors(cudaMalloc((void **)&dOData, memSize));
    checkCudaErrors(cudaMemcpy(dOData, hOData, memSize, cudaMemcpyHostToDevice));
    testKernel<<<numBlocks, numThreads, 0>>>(dOData);
    getLastCudaError("Kernel execution failed");
    checkCudaErrors(cudaMemcpy(hOData, dOData, memSize, cudaMemcpyDeviceToHost));

    int testResult = computeGold(hOData, numThreads * numBlocks);
    free(hOData);
    checkCudaErrors(cudaFree(dOData));
    printf("simpleAtomicIntrinsics completed, returned %s\n", testResult ? "OK" : "ERROR!");
    exit(testResult ? EXIT_SUCCESS : EXIT_FAILURE);
}
