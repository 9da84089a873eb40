// The 16 x 16 tiled shared-memory matrix product on a 2-D grid, against the plain triple loop
// (the same order of additions, so the same bits).
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

constexpr int kTile = 16;

// C (m x n) = A (m x k) B (k x n), row-major.
__global__ void matmul_tiled_kf(const float *a, const float *b, float *c, int m, int n, int k) {
    __shared__ float as[kTile][kTile];
    __shared__ float bs[kTile][kTile];
    const int tx = static_cast<int>(threadIdx.x), ty = static_cast<int>(threadIdx.y);
    const int row = static_cast<int>(blockIdx.y) * kTile + ty;
    const int col = static_cast<int>(blockIdx.x) * kTile + tx;
    float sum = 0.0f;
    for (int t0 = 0; t0 < k; t0 += kTile) {
        as[ty][tx] = (row < m && t0 + tx < k) ? a[row * k + t0 + tx] : 0.0f;
        bs[ty][tx] = (t0 + ty < k && col < n) ? b[(t0 + ty) * n + col] : 0.0f;
        __syncthreads();
        const int steps = k - t0 < kTile ? k - t0 : kTile;
        for (int j = 0; j < steps; ++j)
            sum += as[ty][j] * bs[j][tx];
        __syncthreads();
    }
    if (row < m && col < n) c[row * n + col] = sum;
}

std::vector<float> matrix(int rows, int cols, int salt) {
    std::vector<float> v(std::size_t(rows) * cols);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(static_cast<int>((i * 7919 + salt) % 23) - 11) * 0.125f;
    return v;
}

TEST(MatmulTiled, TwoDimensionalGridMatchesTheTripleLoop) {
    const struct {
        int m, n, k;
    } cases[] = {{16, 16, 16}, {1, 1, 1}, {33, 17, 5}, {64, 48, 100}, {5, 70, 31}, {128, 128, 128}};
    for (const auto &c : cases) {
        const std::vector<float> a = matrix(c.m, c.k, 1), b = matrix(c.k, c.n, 2);
        std::vector<float> want(std::size_t(c.m) * c.n);
        for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < c.n; ++j) {
                float s = 0.0f;
                for (int l = 0; l < c.k; ++l)
                    s += a[i * c.k + l] * b[l * c.n + j];
                want[i * c.n + j] = s;
            }
        device_buffer<float> da(a), db(b), dc(want.size());
        const dim3 grid((c.n + kTile - 1) / kTile, (c.m + kTile - 1) / kTile);
        zoruzaz::launch(matmul_tiled_kf, grid, dim3(kTile, kTile), da.get(), db.get(), dc.get(),
                        c.m, c.n, c.k);
        ASSERT_TRUE(ran());
        EXPECT_EQ(dc.read(), want) << c.m << "x" << c.n << "x" << c.k;
    }
}

} // namespace
