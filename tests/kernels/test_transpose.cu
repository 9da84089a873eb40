// Matrix transpose through a padded shared-memory tile: 32 x 8 threads move a 32 x 32 tile.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

constexpr int kTile = 32, kRows = 8;

// out (cols x rows) = transpose of in (rows x cols).
__global__ void transpose_kf(const int *in, int *out, int rows, int cols) {
    __shared__ int tile[kTile][kTile + 1];
    int x = static_cast<int>(blockIdx.x) * kTile + static_cast<int>(threadIdx.x);
    int y = static_cast<int>(blockIdx.y) * kTile + static_cast<int>(threadIdx.y);
    for (int j = 0; j < kTile; j += kRows)
        if (x < cols && y + j < rows) tile[threadIdx.y + j][threadIdx.x] = in[(y + j) * cols + x];
    __syncthreads();
    x = static_cast<int>(blockIdx.y) * kTile + static_cast<int>(threadIdx.x);
    y = static_cast<int>(blockIdx.x) * kTile + static_cast<int>(threadIdx.y);
    for (int j = 0; j < kTile; j += kRows)
        if (x < rows && y + j < cols) out[(y + j) * rows + x] = tile[threadIdx.x][threadIdx.y + j];
}

TEST(Transpose, ThroughSharedTilesMatchesTheHost) {
    const struct {
        int rows, cols;
    } cases[] = {{32, 32}, {1, 1}, {1, 100}, {77, 45}, {256, 64}, {33, 31}};
    for (const auto &c : cases) {
        std::vector<int> in(std::size_t(c.rows) * c.cols);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int>(i * 31 + 7);
        device_buffer<int> din(in), dout(in.size());
        const dim3 grid((c.cols + kTile - 1) / kTile, (c.rows + kTile - 1) / kTile);
        zoruzaz::launch(transpose_kf, grid, dim3(kTile, kRows), din.get(), dout.get(), c.rows,
                        c.cols);
        ASSERT_TRUE(ran());
        const std::vector<int> out = dout.read();
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col)
                ASSERT_EQ(out[std::size_t(col) * c.rows + r], in[std::size_t(r) * c.cols + col])
                    << c.rows << "x" << c.cols << " at " << r << "," << col;
    }
}

} // namespace
