// A kernel calling a device function of another file; the host check in OpenMP, which the
// options given through -Xcompiler turn on.
#include <cstdio>

#include <cuda_runtime.h>

#include "axpy.h"

#ifndef _OPENMP
#error "-Xcompiler's -fopenmp did not reach the compiler"
#endif

__global__ void axpy_k(float a, const float *x, float *y, int n) {
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (k < n) y[k] = axpy(a, x[k], y[k]);
}

int main() {
    constexpr int n = 1000;
    static float x[n], y[n];
    for (int k = 0; k < n; ++k) {
        x[k] = static_cast<float>(k) * 0.5f;
        y[k] = static_cast<float>(n - k);
    }
    float *dx = nullptr, *dy = nullptr;
    cudaMalloc(&dx, sizeof x);
    cudaMalloc(&dy, sizeof y);
    cudaMemcpy(dx, x, sizeof x, cudaMemcpyHostToDevice);
    cudaMemcpy(dy, y, sizeof y, cudaMemcpyHostToDevice);
    axpy_k<<<(n + 127) / 128, 128>>>(3.0f, dx, dy, n);
    static float out[n];
    cudaMemcpy(out, dy, sizeof out, cudaMemcpyDeviceToHost);
    cudaFree(dx);
    cudaFree(dy);
    int wrong = 0;
#pragma omp parallel for reduction(+ : wrong)
    for (int k = 0; k < n; ++k)
        wrong += out[k] != axpy_expected(3.0f, x[k], y[k]);
    std::printf("%d wrong\n", wrong);
    return wrong == 0 ? 0 : 1;
}
