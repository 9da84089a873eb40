// A plain compiler-line user: g++ main.cpp $(pkg-config --cflags --libs zuvedevu3). Prints the
// version the headers carry (the packaging test compares it with pkg-config's) and runs a kernel
// on the CPU backend's stand-in.
#include <cstdio>

#include <zuvedevu3/version.h>
#include <zuvedevu3/zuvedevu3.h>

namespace {
__global__ void square_kf(float *x, int n) {
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (k < n) x[k] = x[k] * x[k];
}
} // namespace

int main() {
    float host[256];
    for (int k = 0; k < 256; ++k)
        host[k] = static_cast<float>(k);
    float *d = nullptr;
    cudaMalloc(&d, sizeof host);
    cudaMemcpy(d, host, sizeof host, cudaMemcpyHostToDevice);
    zoruzaz::launch(square_kf, 4, 64, d, 256);
    const float sum = zoruzaz::dbuff_sum(d, 256);
    cudaFree(d);
    std::printf("%d.%d.%d %s\n", ZUVEDEVU3_VERSION_MAJOR, ZUVEDEVU3_VERSION_MINOR,
                ZUVEDEVU3_VERSION_PATCH, ZUVEDEVU3_VERSION_STRING);
    // 0^2 + ... + 255^2 = 5559680, exact in float.
    return sum == 5559680.0f && zoruzaz::cuda_errortrap("pkg-config consumer") == 0 ? 0 : 1;
}
