// Kernels and a launch in a header of the program's own, included as "launch_forms.cuh": the
// header's launches and its namespace-scope dynamic shared memory are translated with the .cu.
#ifndef LAUNCH_FORMS_CUH
#define LAUNCH_FORMS_CUH

#include <cuda_runtime.h>

extern __shared__ float header_shared[];

// Reverses each block's slice of data through the block's dynamic shared memory.
__global__ void reverse_block(float *data) {
    const unsigned t = threadIdx.x, n = blockDim.x;
    header_shared[t] = data[blockIdx.x * n + t];
    __syncthreads();
    data[blockIdx.x * n + t] = header_shared[n - 1 - t];
}

inline void reverse_blocks(float *d_data, int blocks, int threads) {
    reverse_block<<<blocks, threads, threads * sizeof(float)>>>(d_data);
}

#endif
