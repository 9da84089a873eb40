// 256-bin histogram of bytes: per-block sub-histograms in shared memory built with shared
// atomics, merged into the global histogram with global atomics; checked against a host count.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

#define HISTOGRAM256_BIN_COUNT 256
#define HISTOGRAM256_THREADBLOCK_SIZE 192
#define PARTIAL_HISTOGRAM256_COUNT 120

typedef unsigned int uint;
typedef unsigned char uchar;

__global__ void histogram256Kernel(uint *d_PartialHistograms, const uint *d_Data, uint dataCount) {
    __shared__ uint s_Hist[HISTOGRAM256_BIN_COUNT];
    for (uint i = threadIdx.x; i < HISTOGRAM256_BIN_COUNT; i += blockDim.x)
        s_Hist[i] = 0;
    __syncthreads();
    for (uint pos = blockIdx.x * blockDim.x + threadIdx.x; pos < dataCount;
         pos += blockDim.x * gridDim.x) {
        uint data = d_Data[pos];
        atomicAdd(s_Hist + ((data >> 0) & 0xFFU), 1);
        atomicAdd(s_Hist + ((data >> 8) & 0xFFU), 1);
        atomicAdd(s_Hist + ((data >> 16) & 0xFFU), 1);
        atomicAdd(s_Hist + ((data >> 24) & 0xFFU), 1);
    }
    __syncthreads();
    for (uint bin = threadIdx.x; bin < HISTOGRAM256_BIN_COUNT; bin += blockDim.x) {
        d_PartialHistograms[blockIdx.x * HISTOGRAM256_BIN_COUNT + bin] = s_Hist[bin];
    }
}

#define MERGE_THREADBLOCK_SIZE 256

// One block per bin sums that bin over the partial histograms.
__global__ void mergeHistogram256Kernel(uint *d_Histogram, uint *d_PartialHistograms,
                                        uint histogramCount) {
    uint sum = 0;
    for (uint i = threadIdx.x; i < histogramCount; i += MERGE_THREADBLOCK_SIZE)
        sum += d_PartialHistograms[blockIdx.x + i * HISTOGRAM256_BIN_COUNT];
    __shared__ uint data[MERGE_THREADBLOCK_SIZE];
    data[threadIdx.x] = sum;
    for (uint stride = MERGE_THREADBLOCK_SIZE / 2; stride > 0; stride >>= 1) {
        __syncthreads();
        if (threadIdx.x < stride) data[threadIdx.x] += data[threadIdx.x + stride];
    }
    if (threadIdx.x == 0) d_Histogram[blockIdx.x] = data[0];
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    printf("[histogram] - Starting...\n");
    findCudaDevice();
    const uint byteCount = 1 << 20;
    uchar *h_Data = (uchar *)malloc(byteCount);
    uint h_HistogramCPU[HISTOGRAM256_BIN_COUNT];
    uint h_HistogramGPU[HISTOGRAM256_BIN_COUNT];
    unsigned seed = 2009;
    for (uint i = 0; i < byteCount; i++) {
        // Skewed towards low bins, so some bins see many more conflicts than others.
        uint r = sample_rand(&seed);
        h_Data[i] = (uchar)((r & 1) ? (r >> 1) % 16 : (r >> 1) % 256);
    }
    memset(h_HistogramCPU, 0, sizeof(h_HistogramCPU));
    for (uint i = 0; i < byteCount; i++)
        h_HistogramCPU[h_Data[i]]++;

    uchar *d_Data;
    uint *d_Histogram, *d_PartialHistograms;
    checkCudaErrors(cudaMalloc((void **)&d_Data, byteCount));
    checkCudaErrors(cudaMalloc((void **)&d_Histogram, HISTOGRAM256_BIN_COUNT * sizeof(uint)));
    checkCudaErrors(cudaMalloc((void **)&d_PartialHistograms,
                               PARTIAL_HISTOGRAM256_COUNT * HISTOGRAM256_BIN_COUNT * sizeof(uint)));
    checkCudaErrors(cudaMemcpy(d_Data, h_Data, byteCount, cudaMemcpyHostToDevice));

    histogram256Kernel<<<PARTIAL_HISTOGRAM256_COUNT, HISTOGRAM256_THREADBLOCK_SIZE>>>(
        d_PartialHistograms, (uint *)d_Data, byteCount / sizeof(uint));
    getLastCudaError("histogram256Kernel() execution failed\n");
    mergeHistogram256Kernel<<<HISTOGRAM256_BIN_COUNT, MERGE_THREADBLOCK_SIZE>>>(
        d_Histogram, d_PartialHistograms, PARTIAL_HISTOGRAM256_COUNT);
    getLastCudaError("mergeHistogram256Kernel() execution failed\n");
    checkCudaErrors(
        cudaMemcpy(h_HistogramGPU, d_Histogram, sizeof(h_HistogramGPU), cudaMemcpyDeviceToHost));

    int PassFailFlag = 1;
    for (uint i = 0; i < HISTOGRAM256_BIN_COUNT; i++)
        if (h_HistogramGPU[i] != h_HistogramCPU[i]) {
            printf("bin %u: GPU %u, CPU %u\n", i, h_HistogramGPU[i], h_HistogramCPU[i]);
            PassFailFlag = 0;
        }
    printf(PassFailFlag ? " ...histograms match\n\n" : " ***histograms do not match!!!***\n\n");
    checkCudaErrors(cudaFree(d_PartialHistograms));
    checkCudaErrors(cudaFree(d_Histogram));
    checkCudaErrors(cudaFree(d_Data));
    free(h_Data);
    exit(PassFailFlag ? EXIT_SUCCESS : EXIT_FAILURE);
}
