// Draws numbers on the host and in a kernel through an installed zuvedevu3 and checks both agree
// (on a machine without a GPU the CUDA build reports the runtime error and exits 1), and that the
// headers are the installed package's version and backend.
#include <cstdio>
#include <cstring>

#include <zuvedevu3/zuvedevu3.h>

static_assert(ZUVEDEVU3_BUILT_FOR_CUDA == EXPECTED_CUDA, "headers of the found package");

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
    std::printf("zuvedevu3 %s: host %u kernel %u\n", ZUVEDEVU3_VERSION_STRING, from_host,
                from_kernel);
    const bool version_ok = std::strcmp(ZUVEDEVU3_VERSION_STRING, EXPECTED_VERSION) == 0;
    return version_ok && !runtime_failed && from_host == from_kernel ? 0 : 1;
}
