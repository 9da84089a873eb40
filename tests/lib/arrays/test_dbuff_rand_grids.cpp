// The fills' per-thread seed table over grid sizes on both sides of the width the host builds
// it in (eight entries at a time), and the grid the library's own callers use: the seed comes
// back as the table's last entry and each element is drawn from its own thread's seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include <zuvedevu3/random/vuzozurivlcg.h>
#include "test_support.h"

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
    // Tables about the builder's rows of 64 entries: one by one below 128, rows from 128 on,
    // with and without a tail.
    for (int32_t s : {127, 128, 129, 191, 192, 1005})
        grids.push_back({1, s});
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

// Entry j of the sequential chain for every j in `wanted`, from `start`.
std::map<int64_t, int32_t> chain_entries(int32_t start, const std::set<int64_t> &wanted) {
    std::map<int64_t, int32_t> at;
    uint32_t s = static_cast<uint32_t>(start);
    int64_t j = 0;
    for (const int64_t upto : wanted) {
        for (; j <= upto; ++j)
            s = ((s + static_cast<uint32_t>(j) + 1u) * 25137u + 1u) & 0x1FFFFFFFu;
        at[upto] = static_cast<int32_t>(s);
    }
    return at;
}

// A fill makes the seeds of its first min(n, S) threads one after the other and reaches the
// seed it hands back, the table's entry S - 1, in closed form. Both against the sequential
// chain, for grids from 1 x 1 to 2^31 - 1 threads and fills of one element to more than the
// grid. A grid of more than 1024 threads per block is refused by the device, but only after
// the seed advanced, so it reaches the largest tables without running them.
TEST_F(DbuffRandGrids, LastSeedInClosedFormMatchesTheSequentialChain) {
    struct grid {
        int32_t nblocks, nthreads;
    };
    const std::vector<grid> grids = {
        {1, 1},       {1, 2},        {2, 1},         {1, 7},       {3, 333},     {17, 9},
        {5, 1000},    {255, 1023},   {256, 512},     {1000, 1000}, {8191, 1024}, {1, 2048},
        {3, 1 << 20}, {7, 99999999}, {46341, 46340}, {1, INT_MAX},
    };
    struct fill_case {
        grid g;
        int32_t n;
    };
    const int32_t most_n = 1 << 21;
    std::vector<fill_case> cases;
    for (const grid &g : grids) {
        const int64_t S = static_cast<int64_t>(g.nblocks) * g.nthreads;
        for (const int64_t n : {int64_t{1}, int64_t{2}, S / 2 + 1, S - 1, S, S + 3, 2 * S + 1})
            if (n >= 1 && n <= most_n) cases.push_back({g, static_cast<int32_t>(n)});
    }
    // Every start for the grids the chain reaches quickly, one for the largest.
    const int32_t starts[] = {15, -5, INT_MIN, INT_MAX, 0x1FFFFFFF};
    const int64_t quick = int64_t{1} << 24;
    for (const int32_t start : starts) {
        std::set<int64_t> wanted;
        for (const fill_case &c : cases) {
            const int64_t S = static_cast<int64_t>(c.g.nblocks) * c.g.nthreads;
            if (start != 15 && S > quick) continue;
            wanted.insert(S - 1);
            wanted.insert(std::min<int64_t>(c.n, S) - 1);
        }
        const std::map<int64_t, int32_t> chain = chain_entries(start, wanted);
        for (const fill_case &c : cases) {
            const int64_t S = static_cast<int64_t>(c.g.nblocks) * c.g.nthreads;
            if (start != 15 && S > quick) continue;
            const int64_t made = std::min<int64_t>(c.n, S);
            device_buffer<float> buf(c.n);
            int32_t seed = start;
            const std::string out = zztest::capture_stdout([&] {
                zoruzaz::dbuff_rand_dpr32(buf.get(), c.n, &seed, c.g.nblocks, c.g.nthreads);
            });
            const bool refused = c.g.nthreads > 1024;
            EXPECT_EQ(out, refused ? "dizad::dbuff_rand_dpr32 error: invalid configuration "
                                     "argument\n"
                                   : "");
            ASSERT_EQ(seed, chain.at(S - 1))
                << c.g.nblocks << " x " << c.g.nthreads << ", n = " << c.n << ", from " << start;
            if (refused) continue;
            // The last seed made drew element made - 1.
            int32_t last_made = chain.at(made - 1);
            float first_draw = zoruzaz::random::lcg::dpr32_randf(&last_made);
            float got = 0.0f;
            cudaMemcpy(&got, buf.get() + (made - 1), sizeof got, cudaMemcpyDeviceToHost);
            ASSERT_EQ(got, first_draw)
                << c.g.nblocks << " x " << c.g.nthreads << ", n = " << c.n << ", from " << start;
        }
    }
}

} // namespace
