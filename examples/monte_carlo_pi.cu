// Monte Carlo estimate of pi on the device: two uniform stream fills give the points, a small
// kernel marks those inside the unit circle, and dbuff_sum counts them.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/core/dizad_cudafunctions.h>

// hit[i] = 1 when (x[i], y[i]) lies inside the quarter circle, else 0.
__global__ void mark_hits_kf(const float *x, const float *y, float *hit, int n) {
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride)
        hit[i] = x[i] * x[i] + y[i] * y[i] <= 1.0f ? 1.0f : 0.0f;
}

int main() {
    const int n = 4000000; // below 2^24, so the float count is exact
    float *x = nullptr, *y = nullptr, *hit = nullptr;
    cudaMalloc(&x, n * sizeof(float));
    cudaMalloc(&y, n * sizeof(float));
    cudaMalloc(&hit, n * sizeof(float));
    if (zoruzaz::cuda_errortrap("monte_carlo_pi: allocation failed")) return 1;

    // The stream fills: independent sequences for every (seed, stream, thread), so x and y
    // come from streams 0 and 1 of one seed. (dbuff_rand_dpr32's threads share one short LCG
    // cycle, which a Monte Carlo across threads must not rely on.)
    const uint64_t seed = 12345;
    const bool filled = zoruzaz::dbuff_rand_stream(x, n, seed, 0) == 1 &&
                        zoruzaz::dbuff_rand_stream(y, n, seed, 1) == 1;
    zoruzaz::launch(mark_hits_kf, zoruzaz::dizad_defnblocks, zoruzaz::dizad_defnthreads, x, y, hit,
                    n);
    cudaDeviceSynchronize();
    const bool failed = !filled || zoruzaz::cuda_errortrap("monte_carlo_pi: kernel failed") != 0;
    const double hits = zoruzaz::dbuff_sum(hit, n);
    cudaFree(x);
    cudaFree(y);
    cudaFree(hit);

    const double estimate = 4.0 * hits / n;
    const double sigma = 4.0 * std::sqrt(zoruzaz::pi / 4 * (1 - zoruzaz::pi / 4) / n);
    std::printf("points: %d, inside: %.0f\n", n, hits);
    std::printf("pi estimate: %.6f, error %+.6f (one standard deviation: %.6f)\n", estimate,
                estimate - zoruzaz::pi, sigma);
    return !failed && std::fabs(estimate - zoruzaz::pi) < 5 * sigma ? 0 : 1;
}
