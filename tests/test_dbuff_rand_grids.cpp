// The fills' per-thread seed table over grid sizes on both sides of the width the host builds
// it in (eight entries at a time), and the grid the library's own callers use: the seed comes
// back as the table's last entry and each element is drawn from its own thread's seed.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include <zuvedevu3/random/vuzozurivlcg.h>

namespace {

using zztest::device_buffer;

struct model {
    std::vector<float> fill;
    int32_t seed_after;
};

// Straight from the definition: table[j] = (25137 (table[j - 1] + j + 1) + 1) mod 2^29 one
// entry after the other, then thread t draws elements t, t + S, ... from table[t].
model uniform_model(int32_t start, int32_t nthreads_total, int32_t n) {
    std::vector<int32_t> table(nthreads_total);
    int64_t s = start;
    for (int32_t j = 0; j < nthreads_total; ++j) {
        const int64_t sum = static_cast<int32_t>(static_cast<uint32_t>(s) + uint32_t(j) + 1u);
        int64_t r = (sum * 25137 + 1) % 536870912;
        if (r < 0) r += 536870912;
        table[j] = static_cast<int32_t>(r);
        s = r;
    }
    model m{std::vector<float>(n), static_cast<int32_t>(s)};
    for (int32_t t = 0; t < nthreads_total && t < n; ++t)
        for (int64_t k = t; k < n; k += nthreads_total)
            m.fill[k] = zoruzaz::random::lcg::dpr32_randf(&table[t]);
    return m;
}

using DbuffRandGrids = zztest::device_memory_test;

TEST_F(DbuffRandGrids, EveryTableLengthMatchesTheSequentialDefinition) {
    struct grid {
        int32_t nblocks, nthreads;
    };
    std::vector<grid> grids;
    for (int32_t s = 1; s <= 40; ++s)
        grids.push_back({s % 2 ? 1 : 2, s % 2 ? s : s / 2});
    grids.push_back({3, 333});
    grids.push_back({256, 512});
    const int32_t starts[] = {15, -5, 0, INT_MIN, INT_MAX, 0x20000000};
    for (const grid &g : grids) {
        const int32_t total = g.nblocks * g.nthreads;
        const int32_t n = 2 * total + 3;
        device_buffer<float> buf(n);
        for (int32_t start : starts) {
            const model m = uniform_model(start, total, n);
            int32_t seed = start;
            zoruzaz::dbuff_rand_dpr32(buf.get(), n, &seed, g.nblocks, g.nthreads);
            ASSERT_EQ(seed, m.seed_after) << g.nblocks << " x " << g.nthreads << " from " << start;
            const std::vector<float> got = buf.download();
            for (int32_t k = 0; k < n; ++k)
                ASSERT_EQ(got[k], m.fill[k]) << "element " << k << " of " << g.nblocks << " x "
                                             << g.nthreads << " from " << start;
        }
    }
}

} // namespace
