// Sum reduction with cooperative groups: the block, its 32-thread tiles (cg::reduce over each),
// and tiles of 16 from the run-time partition, their partial sums meeting in shared memory;
// checked against the host's sum.
#include <stdio.h>
#include <stdlib.h>

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda_runtime.h>

#include "sample_helpers.h"

namespace cg = cooperative_groups;

__global__ void sumTiles(const int *in, int *out, int n) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
    __shared__ int partial[32];
    int i = blockIdx.x * block.size() + block.thread_rank();
    int v = (i < n) ? in[i] : 0;
    int tile_sum = cg::reduce(tile, v, cg::plus<int>());
    if (tile.thread_rank() == 0) partial[tile.meta_group_rank()] = tile_sum;
    block.sync();
    if (tile.meta_group_rank() == 0) {
        int s = (tile.thread_rank() < tile.meta_group_size()) ? partial[tile.thread_rank()] : 0;
        s = cg::reduce(tile, s, cg::plus<int>());
        if (tile.thread_rank() == 0) atomicAdd(out, s);
    }
}

// The same with tiles of 16 from the run-time partition and shuffles written out.
__global__ void sumHalfWarps(const int *in, int *out, int n) {
    cg::thread_block block = cg::this_thread_block();
    cg::thread_group tile = cg::tiled_partition(block, 16);
    int i = blockIdx.x * block.size() + block.thread_rank();
    int v = (i < n) ? in[i] : 0;
    cg::thread_block_tile<16> t16 = cg::tiled_partition<16>(block);
    for (int offset = t16.size() / 2; offset > 0; offset /= 2)
        v += t16.shfl_down(v, offset);
    if (tile.thread_rank() == 0) atomicAdd(out, v);
}

int main(void) {
    printf("[cooperative groups reduction]\n");
    findCudaDevice();
    const int n = 1 << 16, threads = 256, blocks = (n + threads - 1) / threads;
    int *h_in = (int *)malloc(n * sizeof(int));
    unsigned seed = 9;
    long long ref = 0;
    for (int i = 0; i < n; ++i) {
        h_in[i] = (int)(sample_rand(&seed) % 100);
        ref += h_in[i];
    }
    int *d_in, *d_out;
    checkCudaErrors(cudaMalloc((void **)&d_in, n * sizeof(int)));
    checkCudaErrors(cudaMalloc((void **)&d_out, sizeof(int)));
    checkCudaErrors(cudaMemcpy(d_in, h_in, n * sizeof(int), cudaMemcpyHostToDevice));
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
        checkCudaErrors(cudaMemset(d_out, 0, sizeof(int)));
        if (k == 0)
            sumTiles<<<blocks, threads>>>(d_in, d_out, n);
        else
            sumHalfWarps<<<blocks, threads>>>(d_in, d_out, n);
        getLastCudaError("reduction kernel failed");
        int h_out = 0;
        checkCudaErrors(cudaMemcpy(&h_out, d_out, sizeof(int), cudaMemcpyDeviceToHost));
        printf("%s: GPU %d, CPU %lld\n", k == 0 ? "cg::reduce" : "tile shuffles", h_out, ref);
        ok = ok && h_out == ref;
    }
    checkCudaErrors(cudaFree(d_in));
    checkCudaErrors(cudaFree(d_out));
    free(h_in);
    printf("%s\n", ok ? "Test passed" : "Test failed!");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
