// Inclusive prefix sum with warp shuffles: each warp scans its values with __shfl_up_sync, the
// warps' totals go through dynamic shared memory, and the block partial sums are added in a
// second pass; checked against a host scan.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__global__ void shfl_scan_test(int *data, int width, int *partial_sums = NULL) {
    extern __shared__ int sums[];
    int id = ((blockIdx.x * blockDim.x) + threadIdx.x);
    int lane_id = id % warpSize;
    int warp_id = threadIdx.x / warpSize;
    int value = data[id];

#pragma unroll
    for (int i = 1; i <= width; i *= 2) {
        unsigned int mask = 0xffffffff;
        int n = __shfl_up_sync(mask, value, i, width);
        if (lane_id >= i) value += n;
    }
    if (threadIdx.x % warpSize == warpSize - 1) sums[warp_id] = value;
    __syncthreads();

    int warps = blockDim.x / warpSize;
    if (warp_id == 0 && lane_id < warps) {
        int warp_sum = sums[lane_id];
        int mask = (1 << warps) - 1;
        for (int i = 1; i <= warps; i *= 2) {
            int n = __shfl_up_sync(mask, warp_sum, i, warps);
            if (lane_id >= i) warp_sum += n;
        }
        sums[lane_id] = warp_sum;
    }
    __syncthreads();

    int blockSum = 0;
    if (warp_id > 0) blockSum = sums[warp_id - 1];
    value += blockSum;
    data[id] = value;
    if (partial_sums != NULL && threadIdx.x == blockDim.x - 1) partial_sums[blockIdx.x] = value;
}

__global__ void uniform_add(int *data, int *partial_sums, int len) {
    __shared__ int buf;
    int id = ((blockIdx.x * blockDim.x) + threadIdx.x);
    if (id > len) return;
    if (threadIdx.x == 0) buf = partial_sums[blockIdx.x];
    __syncthreads();
    data[id] += buf;
}

int main(int argc, char *argv[]) {
    (void)argc;
    (void)argv;
    printf("Starting shfl_scan\n");
    findCudaDevice();
    int *h_data, *h_partial_sums, *h_result;
    int *d_data, *d_partial_sums;
    const int n_elements = 65536;
    int sz = sizeof(int) * n_elements;
    checkCudaErrors(cudaMallocHost((void **)&h_data, sizeof(int) * n_elements));
    checkCudaErrors(cudaMallocHost((void **)&h_result, sizeof(int) * n_elements));
    unsigned seed = 42;
    for (int i = 0; i < n_elements; i++)
        h_data[i] = sample_rand(&seed) % 10;

    int blockSize = 256;
    int gridSize = n_elements / blockSize;
    int nWarps = blockSize / 32;
    int shmem_sz = nWarps * sizeof(int);
    int n_partialSums = n_elements / blockSize;
    int partial_sz = n_partialSums * sizeof(int);
    checkCudaErrors(cudaMallocHost((void **)&h_partial_sums, partial_sz));
    checkCudaErrors(cudaMalloc((void **)&d_data, sz));
    checkCudaErrors(cudaMalloc((void **)&d_partial_sums, partial_sz));
    checkCudaErrors(cudaMemset(d_partial_sums, 0, partial_sz));
    checkCudaErrors(cudaMemcpy(d_data, h_data, sz, cudaMemcpyHostToDevice));

    shfl_scan_test<<<gridSize, blockSize, shmem_sz>>>(d_data, 32, d_partial_sums);
    // The block sums are one block's worth: scanned by one block, its default argument for the
    // partial sums left to the kernel.
    shfl_scan_test<<<1, blockSize, shmem_sz>>>(d_partial_sums, 32);
    uniform_add<<<gridSize - 1, blockSize>>>(d_data + blockSize, d_partial_sums, n_elements);
    getLastCudaError("shfl_scan failed");
    checkCudaErrors(cudaMemcpy(h_result, d_data, sz, cudaMemcpyDeviceToHost));

    bool ok = true;
    int sum = 0;
    for (int i = 0; i < n_elements; i++) {
        sum += h_data[i];
        if (h_result[i] != sum) {
            printf("element %d: %d, expected %d\n", i, h_result[i], sum);
            ok = false;
            break;
        }
    }
    printf("Test Sum: %d\n", h_result[n_elements - 1]);
    printf("%s\n", ok ? "PASSED" : "FAILED");
    checkCudaErrors(cudaFreeHost(h_data));
    checkCudaErrors(cudaFreeHost(h_result));
    checkCudaErrors(cudaFreeHost(h_partial_sums));
    checkCudaErrors(cudaFree(d_data));
    checkCudaErrors(cudaFree(d_partial_sums));
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
