// The parent's library: the mean of n uniform draws made in a kernel.
#include <zuvedevu3/zuvedevu3.h>

namespace {
__global__ void draws_kf(unsigned seed, float *out, int n) {
    if (blockIdx.x != 0 || threadIdx.x != 0) return;
    zoruzaz::random::xoroshiro::xs64ss_state state(seed);
    for (int k = 0; k < n; ++k)
        out[k] = zoruzaz::random::randf(&state);
}
} // namespace

double parent_mean_of_draws(unsigned seed, int n) {
    float *d = nullptr;
    cudaMalloc(&d, sizeof(float) * n);
    zoruzaz::launch(draws_kf, 1, 1, seed, d, n);
    const float sum = zoruzaz::dbuff_sum(d, n);
    cudaFree(d);
    return static_cast<double>(sum) / n;
}
