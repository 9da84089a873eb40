// The kernels each object of the test compiles for itself (hidden, as everything of a user
// built with hidden visibility): one that records every thread's indices, one that reverses a
// block through static shared memory across a barrier. Returns the number of wrong values and
// failed launches, and says what went wrong on stderr.
#ifndef CONSUMER_VISIBILITY_KERNELS_H
#define CONSUMER_VISIBILITY_KERNELS_H

#include <cstdio>
#include <vector>

#include <zuvedevu3/zuvedevu3.h>

namespace {

constexpr int kBlocks = 4, kThreads = 64;

__global__ void index_kf(unsigned *out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    // Every index and size the launch set: a copy the launch did not write reads 0 or 1.
    out[i] = i * 4096u + gridDim.x * 1024u + blockDim.x;
}

__global__ void reverse_kf(unsigned *out) {
    __shared__ unsigned tile[kThreads];
    tile[threadIdx.x] = blockIdx.x * blockDim.x + threadIdx.x;
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] = tile[blockDim.x - 1 - threadIdx.x];
}

inline int check_kernels(const char *who) {
    const int n = kBlocks * kThreads;
    unsigned *d = nullptr;
    if (cudaMalloc(&d, n * sizeof(unsigned)) != cudaSuccess) return n;
    std::vector<unsigned> h(n);
    int wrong = 0;
    for (int kernel = 0; kernel < 2; ++kernel) {
        cudaMemset(d, 0xff, n * sizeof(unsigned));
        zoruzaz::launch(kernel == 0 ? index_kf : reverse_kf, kBlocks, kThreads, d);
        const cudaError_t e = cudaGetLastError();
        if (e != cudaSuccess) {
            std::fprintf(stderr, "%s: kernel %d failed: %s\n", who, kernel, cudaGetErrorName(e));
            ++wrong;
        }
        cudaMemcpy(h.data(), d, n * sizeof(unsigned), cudaMemcpyDeviceToHost);
        int bad = 0;
        for (int i = 0; i < n; ++i) {
            const unsigned b = unsigned(i) / kThreads, t = unsigned(i) % kThreads;
            const unsigned want = kernel == 0 ? unsigned(i) * 4096u + kBlocks * 1024u + kThreads
                                              : b * kThreads + (kThreads - 1 - t);
            bad += h[i] != want;
        }
        if (bad) std::fprintf(stderr, "%s: kernel %d: %d of %d wrong\n", who, kernel, bad, n);
        wrong += bad;
    }
    cudaFree(d);
    return wrong;
}

} // namespace

#endif
