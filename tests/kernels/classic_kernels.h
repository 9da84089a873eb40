// Two classic shared-memory kernels, written as for a GPU: the tiled matrix product and the
// block tree reduction. The kernel suites check them against host computations and the
// benchmarks time these same kernels, so what is timed is what is tested.
#ifndef ZUVEDEVU3_TESTS_KERNELS_CLASSIC_KERNELS_H
#define ZUVEDEVU3_TESTS_KERNELS_CLASSIC_KERNELS_H

#include <zuvedevu3/core/dizad_backend.h>

namespace zzkernels {

// The tile side of the product's blocks in the suites and the benchmarks.
constexpr int kTile = 16;

// C (m x n) = A (m x k) B (k x n), row-major, on blocks of Tile x Tile threads and a grid of
// ceil(n / Tile) x ceil(m / Tile) blocks. Tiles reaching past an edge load zeros there and add
// only the k terms that exist, and threads outside C write nothing, so any m, n, k work; the
// additions run in l = 0, 1, ... order, as the plain triple loop's do. Offsets are 64-bit.
template <int Tile>
__global__ void matmul_tiled_kf(const float *a, const float *b, float *c, int m, int n, int k) {
    __shared__ float as[Tile][Tile];
    __shared__ float bs[Tile][Tile];
    const int tx = static_cast<int>(threadIdx.x), ty = static_cast<int>(threadIdx.y);
    const int row = static_cast<int>(blockIdx.y) * Tile + ty;
    const int col = static_cast<int>(blockIdx.x) * Tile + tx;
    float sum = 0.0f;
    for (int t0 = 0; t0 < k; t0 += Tile) {
        as[ty][tx] = (row < m && t0 + tx < k) ? a[static_cast<long long>(row) * k + t0 + tx] : 0.0f;
        bs[ty][tx] = (t0 + ty < k && col < n) ? b[static_cast<long long>(t0 + ty) * n + col] : 0.0f;
        __syncthreads();
        const int steps = k - t0 < Tile ? k - t0 : Tile;
        for (int j = 0; j < steps; ++j)
            sum += as[ty][j] * bs[j][tx];
        __syncthreads();
    }
    if (row < m && col < n) c[static_cast<long long>(row) * n + col] = sum;
}

// Sums of in[0, n) per block: each thread accumulates its grid-stride share (64-bit indices),
// then the block adds the threads' values in a tree in shared memory, partial[t] +=
// partial[t + s] for s = P / 2, P / 4, ..., 1 (P the least power of two >= the block's
// threads, terms past the block left out). Shared memory holds Block threads: a launch with
// larger blocks writes nothing. Thread 0 writes the block's sum to sums[blockIdx.x] when sums is
// not null and adds it to *total atomically when total is not null.
template <unsigned Block>
__global__ void block_sums_kf(const float *in, int n, float *sums, float *total) {
    __shared__ float partial[Block];
    const unsigned nthreads = blockDim.x;
    if (nthreads > Block) return; // every thread of the block leaves: no barrier is left waiting
    const unsigned t = threadIdx.x;
    const long long stride = static_cast<long long>(gridDim.x) * nthreads;
    float acc = 0.0f;
    for (long long i = static_cast<long long>(blockIdx.x) * nthreads + t; i < n; i += stride)
        acc += in[i];
    partial[t] = acc;
    __syncthreads();
    unsigned top = 1;
    while (top < nthreads)
        top <<= 1;
    for (unsigned s = top / 2; s > 0; s >>= 1) {
        if (t < s && t + s < nthreads) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t != 0) return;
    if (sums != nullptr) sums[blockIdx.x] = partial[0];
    if (total != nullptr) atomicAdd(total, partial[0]);
}

} // namespace zzkernels

#endif
