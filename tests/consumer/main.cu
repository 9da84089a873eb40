// Draws numbers on the host and in a kernel through an installed zuvedevu3 and checks both agree
// (on a machine without a GPU the CUDA build reports the runtime error and exits 1).
#include <cstdio>

#include <zuvedevu3/zuvedevu3.h>

namespace zr = zoruzaz::random;

__global__ void draw_kf(zr::xoroshiro::xs64ss_state state, unsigned *out) {
    if (blockIdx.x == 0 && threadIdx.x == 0) *out = zr::randui32(&state);
}

int main() {
    zr::xoroshiro::xs64ss_state state(0u);
    zr::xoroshiro::xs64ss_state copy = state;
    unsigned *d = nullptr;
    cudaMalloc(&d, sizeof(unsigned));
    zoruzaz::launch(draw_kf, 1, 1, copy, d);
    unsigned from_kernel = 0;
    cudaMemcpy(&from_kernel, d, sizeof from_kernel, cudaMemcpyDeviceToHost);
    cudaFree(d);
    const unsigned from_host = zr::randui32(&state);
    const bool runtime_failed = zoruzaz::cuda_errortrap("consumer") != 0;
    std::printf("host %u kernel %u\n", from_host, from_kernel);
    return !runtime_failed && from_host == from_kernel ? 0 : 1;
}
