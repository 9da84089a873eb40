// Three-dimensional grids and blocks: every thread's indices, and a block-wide reversal of a 3-D
// shared array across a barrier.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

__global__ void indices_kf(unsigned *out) {
    const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    unsigned *mine = out + 12 * (block * blockDim.x * blockDim.y * blockDim.z + thread);
    const unsigned v[12] = {threadIdx.x, threadIdx.y, threadIdx.z, blockIdx.x,
                            blockIdx.y,  blockIdx.z,  blockDim.x,  blockDim.y,
                            blockDim.z,  gridDim.x,   gridDim.y,   gridDim.z};
    for (int i = 0; i < 12; ++i)
        mine[i] = v[i];
}

TEST(Blocks3d, EveryThreadSeesItsIndices) {
    const struct {
        dim3 grid, block;
    } cases[] = {{dim3(3, 2, 4), dim3(4, 3, 5)},
                 {dim3(1, 1, 7), dim3(1, 1, 64)},
                 {dim3(2, 5), dim3(32, 2)},
                 {dim3(1, 300), dim3(2, 1, 2)}};
    for (const auto &c : cases) {
        const unsigned nb = c.grid.x * c.grid.y * c.grid.z, nt = c.block.x * c.block.y * c.block.z;
        device_buffer<unsigned> d(std::size_t(12) * nb * nt);
        zoruzaz::launch(indices_kf, c.grid, c.block, d.get());
        ASSERT_TRUE(ran());
        const std::vector<unsigned> h = d.read();
        std::size_t k = 0;
        for (unsigned bz = 0; bz < c.grid.z; ++bz)
            for (unsigned by = 0; by < c.grid.y; ++by)
                for (unsigned bx = 0; bx < c.grid.x; ++bx)
                    for (unsigned tz = 0; tz < c.block.z; ++tz)
                        for (unsigned ty = 0; ty < c.block.y; ++ty)
                            for (unsigned tx = 0; tx < c.block.x; ++tx, k += 12) {
                                const unsigned want[12] = {
                                    tx,        ty,        tz,        bx,       by,       bz,
                                    c.block.x, c.block.y, c.block.z, c.grid.x, c.grid.y, c.grid.z};
                                for (int i = 0; i < 12; ++i)
                                    ASSERT_EQ(h[k + i], want[i])
                                        << "entry " << i << " of thread " << k / 12;
                            }
    }
}

constexpr unsigned kX = 8, kY = 4, kZ = 4;

// Each thread writes its slot, then reads the slot mirrored through the block's centre.
__global__ void mirror_kf(const int *in, int *out) {
    __shared__ int s[kZ][kY][kX];
    const unsigned x = threadIdx.x, y = threadIdx.y, z = threadIdx.z;
    const unsigned base = blockIdx.x * kX * kY * kZ;
    s[z][y][x] = in[base + (z * kY + y) * kX + x];
    __syncthreads();
    out[base + (z * kY + y) * kX + x] = s[kZ - 1 - z][kY - 1 - y][kX - 1 - x];
}

TEST(Blocks3d, SharedArrayMirroredAcrossABarrier) {
    const unsigned blocks = 6, n = blocks * kX * kY * kZ;
    std::vector<int> in(n);
    for (unsigned i = 0; i < n; ++i)
        in[i] = static_cast<int>(i * 7 + 1);
    device_buffer<int> din(in), dout(n);
    zoruzaz::launch(mirror_kf, blocks, dim3(kX, kY, kZ), din.get(), dout.get());
    ASSERT_TRUE(ran());
    const std::vector<int> out = dout.read();
    const unsigned per = kX * kY * kZ;
    for (unsigned i = 0; i < n; ++i)
        ASSERT_EQ(out[i], in[i / per * per + (per - 1 - i % per)]) << i;
}

} // namespace
