// Exclusive prefix sum: the work-efficient (up-sweep, down-sweep) scan of one block's tile in
// dynamic shared memory, the block sums scanned the same way, then added back; checked against
// a host scan. Several sizes, including ones that are not a multiple of the tile.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

// Scans 2 * blockDim.x elements of g_idata per block; the block's total goes to g_sums.
__global__ void prescan(unsigned int *g_odata, const unsigned int *g_idata, unsigned int *g_sums,
                        int n) {
    extern __shared__ __align__(16) unsigned int temp[];
    int thid = threadIdx.x;
    int tile = 2 * blockDim.x;
    int base = blockIdx.x * tile;
    int ai = thid, bi = thid + blockDim.x;
    temp[ai] = (base + ai < n) ? g_idata[base + ai] : 0;
    temp[bi] = (base + bi < n) ? g_idata[base + bi] : 0;
    int offset = 1;
    for (int d = tile >> 1; d > 0; d >>= 1) {
        __syncthreads();
        if (thid < d) {
            int a = offset * (2 * thid + 1) - 1;
            int b = offset * (2 * thid + 2) - 1;
            temp[b] += temp[a];
        }
        offset *= 2;
    }
    if (thid == 0) {
        if (g_sums) g_sums[blockIdx.x] = temp[tile - 1];
        temp[tile - 1] = 0;
    }
    for (int d = 1; d < tile; d *= 2) {
        offset >>= 1;
        __syncthreads();
        if (thid < d) {
            int a = offset * (2 * thid + 1) - 1;
            int b = offset * (2 * thid + 2) - 1;
            unsigned int t = temp[a];
            temp[a] = temp[b];
            temp[b] += t;
        }
    }
    __syncthreads();
    if (base + ai < n) g_odata[base + ai] = temp[ai];
    if (base + bi < n) g_odata[base + bi] = temp[bi];
}

__global__ void uniformAdd(unsigned int *g_data, const unsigned int *uniforms, int n) {
    __shared__ unsigned int uni;
    if (threadIdx.x == 0) uni = uniforms[blockIdx.x];
    __syncthreads();
    int base = blockIdx.x * 2 * blockDim.x;
    int a = base + threadIdx.x, b = a + blockDim.x;
    if (a < n) g_data[a] += uni;
    if (b < n) g_data[b] += uni;
}

static bool scanTest(int n) {
    const int threads = 256, tile = 2 * threads;
    const int blocks = (n + tile - 1) / tile;
    if (blocks > tile) {
        printf("size %d too large for a two-level scan\n", n);
        return false;
    }
    unsigned int *h_in = (unsigned int *)malloc(n * sizeof(unsigned int));
    unsigned int *h_out = (unsigned int *)malloc(n * sizeof(unsigned int));
    unsigned seed = n;
    for (int i = 0; i < n; ++i)
        h_in[i] = sample_rand(&seed) % 1000;
    unsigned int *d_in, *d_out, *d_sums, *d_sums_scanned;
    checkCudaErrors(cudaMalloc((void **)&d_in, n * sizeof(unsigned int)));
    checkCudaErrors(cudaMalloc((void **)&d_out, n * sizeof(unsigned int)));
    checkCudaErrors(cudaMalloc((void **)&d_sums, tile * sizeof(unsigned int)));
    checkCudaErrors(cudaMalloc((void **)&d_sums_scanned, tile * sizeof(unsigned int)));
    checkCudaErrors(cudaMemcpy(d_in, h_in, n * sizeof(unsigned int), cudaMemcpyHostToDevice));

    const size_t smem = tile * sizeof(unsigned int);
    prescan<<<blocks, threads, smem>>>(d_out, d_in, d_sums, n);
    getLastCudaError("prescan failed");
    prescan<<<1, threads, smem>>>(d_sums_scanned, d_sums, NULL, blocks);
    getLastCudaError("prescan of the block sums failed");
    uniformAdd<<<blocks, threads>>>(d_out, d_sums_scanned, n);
    getLastCudaError("uniformAdd failed");
    checkCudaErrors(cudaMemcpy(h_out, d_out, n * sizeof(unsigned int), cudaMemcpyDeviceToHost));

    bool ok = true;
    unsigned int sum = 0;
    for (int i = 0; i < n; ++i) {
        if (h_out[i] != sum) {
            printf("n = %d: element %d is %u, expected %u\n", n, i, h_out[i], sum);
            ok = false;
            break;
        }
        sum += h_in[i];
    }
    printf("scan of %d elements: %s\n", n, ok ? "OK" : "FAILED");
    checkCudaErrors(cudaFree(d_in));
    checkCudaErrors(cudaFree(d_out));
    checkCudaErrors(cudaFree(d_sums));
    checkCudaErrors(cudaFree(d_sums_scanned));
    free(h_in);
    free(h_out);
    return ok;
}

int main(void) {
    findCudaDevice();
    bool ok = true;
    const int sizes[] = {1, 511, 512, 513, 10000, 65536};
    for (int n : sizes)
        ok = scanTest(n) && ok;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
