// A histogram of bytes per block in dynamic shared memory (its size given at launch), the
// blocks' counts then added up on the host. Threads update the shared bins in turns ordered by
// __syncthreads.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

__global__ void block_histogram_kf(const unsigned char *in, int n, int nbins, unsigned *out) {
    ZUVEDEVU3_DYNAMIC_SHARED(unsigned, bins);
    for (int b = static_cast<int>(threadIdx.x); b < nbins; b += static_cast<int>(blockDim.x))
        bins[b] = 0;
    __syncthreads();
    const int stride = static_cast<int>(gridDim.x * blockDim.x);
    for (unsigned turn = 0; turn < blockDim.x; ++turn) {
        if (threadIdx.x == turn)
            for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
                 i += stride)
                ++bins[in[i] % nbins];
        __syncthreads();
    }
    for (int b = static_cast<int>(threadIdx.x); b < nbins; b += static_cast<int>(blockDim.x))
        out[blockIdx.x * nbins + b] = bins[b];
}

TEST(Histogram, DynamicSharedBinsPerBlock) {
    const struct {
        int n, nbins, grid, block;
    } cases[] = {{10000, 256, 8, 64}, {1, 7, 1, 32}, {4096, 12288, 4, 128}, {50000, 3, 16, 256}};
    for (const auto &c : cases) {
        std::vector<unsigned char> in(c.n);
        for (int i = 0; i < c.n; ++i)
            in[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
        device_buffer<unsigned char> din(in);
        device_buffer<unsigned> dout(std::size_t(c.grid) * c.nbins);
        zoruzaz::launch(zoruzaz::launch_options{c.nbins * sizeof(unsigned), nullptr},
                        block_histogram_kf, c.grid, c.block, din.get(), c.n, c.nbins, dout.get());
        ASSERT_TRUE(ran()) << c.nbins;
        // Each block's own part of the data, so bins shared between blocks would show.
        const std::vector<unsigned> out = dout.read();
        const int stride = c.grid * c.block;
        for (int b = 0; b < c.grid; ++b) {
            std::vector<unsigned> want(c.nbins, 0);
            for (int t = 0; t < c.block; ++t)
                for (int i = b * c.block + t; i < c.n; i += stride)
                    ++want[in[i] % c.nbins];
            const std::vector<unsigned> got(out.begin() + std::size_t(b) * c.nbins,
                                            out.begin() + std::size_t(b + 1) * c.nbins);
            ASSERT_EQ(got, want) << "block " << b << " of " << c.n << "/" << c.nbins;
        }
    }
}

} // namespace
