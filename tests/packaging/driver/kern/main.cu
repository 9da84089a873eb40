// A CUDA program the driver builds from a path with .. in it; its header comes through .. too.
#include <cstdio>

#include <zuvedevu3/zuvedevu3.h>

#include "../common/expected.h"

__global__ void affine_kf(float *x, int n) {
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (k < n) x[k] = 2.0f * x[k] + 1.0f;
}

int main() {
    constexpr int n = 300;
    float host[n];
    for (int k = 0; k < n; ++k)
        host[k] = static_cast<float>(k);
    float *d = nullptr;
    cudaMalloc(&d, sizeof host);
    cudaMemcpy(d, host, sizeof host, cudaMemcpyHostToDevice);
    affine_kf<<<3, 128>>>(d, n);
    cudaMemcpy(host, d, sizeof host, cudaMemcpyDeviceToHost);
    cudaFree(d);
    int wrong = 0;
    for (int k = 0; k < n; ++k)
        wrong += host[k] != driver_expected(k);
    std::printf("%d wrong\n", wrong);
    return wrong == 0 ? 0 : 1;
}
