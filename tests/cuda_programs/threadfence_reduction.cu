// Sum reduction in a single pass: each block writes its partial sum, makes it visible with
// __threadfence(), and takes a ticket from a global counter; the block that draws the last
// ticket sums the partial results. Checked against the host's sum over several runs (the
// counter, a __device__ variable, must be back at zero after each).
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__device__ unsigned int retirementCount = 0;

template <unsigned int blockSize>
__device__ void reduceBlock(volatile float *sdata, float mySum, const unsigned int tid) {
    sdata[tid] = mySum;
    __syncthreads();
    for (unsigned int s = blockSize / 2; s > 0; s >>= 1) {
        if (tid < s) sdata[tid] = mySum = mySum + sdata[tid + s];
        __syncthreads();
    }
}

template <unsigned int blockSize, bool nIsPow2>
__device__ void reduceBlocks(const float *g_idata, float *g_odata, unsigned int n) {
    extern __shared__ float sdata[];
    unsigned int tid = threadIdx.x;
    unsigned int i = blockIdx.x * (blockSize * 2) + threadIdx.x;
    unsigned int gridSize = blockSize * 2 * gridDim.x;
    float mySum = 0;
    while (i < n) {
        mySum += g_idata[i];
        if (nIsPow2 || i + blockSize < n) mySum += g_idata[i + blockSize];
        i += gridSize;
    }
    reduceBlock<blockSize>(sdata, mySum, tid);
    if (tid == 0) g_odata[blockIdx.x] = sdata[0];
}

template <unsigned int blockSize, bool nIsPow2>
__global__ void reduceSinglePass(const float *g_idata, float *g_odata, unsigned int n) {
    reduceBlocks<blockSize, nIsPow2>(g_idata, g_odata, n);
    if (gridDim.x > 1) {
        const unsigned int tid = threadIdx.x;
        __shared__ bool amLast;
        extern __shared__ float smem[];
        if (tid == 0) {
            // The partial sum must be visible to every block before the ticket is taken.
            __threadfence();
            unsigned int ticket = atomicInc(&retirementCount, gridDim.x);
            amLast = (ticket == gridDim.x - 1);
        }
        __syncthreads();
        if (amLast) {
            int i = tid;
            float mySum = 0;
            while (i < (int)gridDim.x) {
                mySum += g_odata[i];
                i += blockSize;
            }
            reduceBlock<blockSize>(smem, mySum, tid);
            if (tid == 0) {
                g_odata[0] = smem[0];
                retirementCount = 0;
            }
        }
    }
}

static bool isPow2(unsigned int x) {
    return ((x & (x - 1)) == 0);
}

static void reduce(int size, int threads, int blocks, float *d_idata, float *d_odata) {
    dim3 dimBlock(threads, 1, 1);
    dim3 dimGrid(blocks, 1, 1);
    int smemSize = threads * sizeof(float);
    if (isPow2(size)) {
        switch (threads) {
        case 128:
            reduceSinglePass<128, true><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
            break;
        case 64:
            reduceSinglePass<64, true><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
            break;
        }
    } else {
        switch (threads) {
        case 128:
            reduceSinglePass<128, false><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
            break;
        case 64:
            reduceSinglePass<64, false><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
            break;
        }
    }
}

static bool runTest(int size, int threads, int blocks) {
    float *h_idata = (float *)malloc(size * sizeof(float));
    unsigned seed = size;
    for (int i = 0; i < size; i++)
        h_idata[i] = (float)(sample_rand(&seed) & 0xFF) / 64.0f;
    double cpu = 0;
    for (int i = 0; i < size; i++)
        cpu += h_idata[i];
    float *d_idata, *d_odata;
    checkCudaErrors(cudaMalloc((void **)&d_idata, size * sizeof(float)));
    checkCudaErrors(cudaMalloc((void **)&d_odata, blocks * sizeof(float)));
    checkCudaErrors(cudaMemcpy(d_idata, h_idata, size * sizeof(float), cudaMemcpyHostToDevice));
    unsigned int zero = 0;
    checkCudaErrors(cudaMemcpyToSymbol(retirementCount, &zero, sizeof(unsigned int)));
    bool ok = true;
    for (int run = 0; run < 3 && ok; ++run) {
        reduce(size, threads, blocks, d_idata, d_odata);
        getLastCudaError("reduceSinglePass failed");
        float gpu = 0;
        checkCudaErrors(cudaMemcpy(&gpu, d_odata, sizeof(float), cudaMemcpyDeviceToHost));
        unsigned int count = 1;
        checkCudaErrors(cudaMemcpyFromSymbol(&count, retirementCount, sizeof(unsigned int)));
        ok = (gpu - cpu) * (gpu - cpu) < 1e-6 * cpu * cpu && count == 0;
        printf("n = %d, %d blocks of %d: GPU %f, CPU %f, counter %u %s\n", size, blocks, threads,
               gpu, cpu, count, ok ? "" : "MISMATCH");
    }
    checkCudaErrors(cudaFree(d_idata));
    checkCudaErrors(cudaFree(d_odata));
    free(h_idata);
    return ok;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    printf("threadFenceReduction Starting...\n");
    findCudaDevice();
    bool ok = runTest(1 << 20, 128, 64);
    ok = runTest(100003, 64, 48) && ok;
    printf("%s\n", ok ? "Test passed" : "Test failed!");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
