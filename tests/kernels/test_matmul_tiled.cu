// The 16 x 16 tiled shared-memory matrix product on a 2-D grid, against the plain triple loop
// (the same order of additions, so the same bits).
#include <gtest/gtest.h>

#include <vector>

#include "classic_kernels.h"
#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::kTile;
using zzkernels::matmul_tiled_kf;
using zzkernels::ran;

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
        zoruzaz::launch(matmul_tiled_kf<kTile>, grid, dim3(kTile, kTile), da.get(), db.get(),
                        dc.get(), c.m, c.n, c.k);
        ASSERT_TRUE(ran());
        EXPECT_EQ(dc.read(), want) << c.m << "x" << c.n << "x" << c.k;
    }
}

} // namespace
