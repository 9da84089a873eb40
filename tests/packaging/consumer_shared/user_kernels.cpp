// Kernels inside a user's shared library: their thread indices are the stand-in's thread-locals
// of the static zuvedevu3 linked into this library.
#include "user_kernels.h"

#include <zuvedevu3/zuvedevu3.h>

namespace {
__global__ void index_kf(unsigned *out, int n) {
    const int stride = static_cast<int>(blockDim.x * gridDim.x);
    for (int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); k < n; k += stride)
        out[k] = static_cast<unsigned>(k);
}
} // namespace

int fill_with_thread_index(unsigned *out, int n) {
    unsigned *d = nullptr;
    if (cudaMalloc(&d, sizeof(unsigned) * n) != cudaSuccess) return n;
    cudaMemset(d, 0xff, sizeof(unsigned) * n);
    zoruzaz::launch(index_kf, 64, 128, d, n);
    cudaMemcpy(out, d, sizeof(unsigned) * n, cudaMemcpyDeviceToHost);
    cudaFree(d);
    int wrong = zoruzaz::cuda_errortrap("fill_with_thread_index") != 0 ? n : 0;
    for (int k = 0; k < n; ++k)
        wrong += out[k] != static_cast<unsigned>(k);
    return wrong;
}
