// The LCG fills' seed table, made on the host: rows of entries side by side, each row from the
// one before in one jump, and any entry reached from another in O(log) steps.
#include <cstdint>

#include "internal/orvcuarray_dops.h"
#include <zuvedevu3/random/vuzozurivlcg.h>
#if ZUVEDEVU3_HOST_WALK
#include "internal/orvcuarray_dops_host.h"
#define ZZ_SEED_CLONES ZZ_HOST_CLONES
#else
#define ZZ_SEED_CLONES
#endif

namespace zoruzaz {
namespace detail {

namespace {

// The seed table's recurrence, table[j] = (25137 (table[j - 1] + j + 1) + 1) mod 2^29, is one
// affine map of the pair (x, c) of the last entry and the next entry's 1-based index:
// x' = 25137 (x + c) + 1, c' = c + 1. Its powers take the table any number of entries on in
// O(log) steps. Arithmetic wraps mod 2^32; since 2^29 divides 2^32, the low 29 bits at the end
// are those of the entry-by-entry chain (whose 32-bit sums wrap too).
struct seed_map {
    uint32_t a, b, d, e; // x' = a x + b c + d, c' = c + e

    // this map after g
    seed_map after(const seed_map &g) const {
        return {a * g.a, a * g.b + b, a * g.d + b * g.e + d, g.e + e};
    }
};

constexpr uint32_t seed_mult = static_cast<uint32_t>(random::lcg::dpr32_mult);
constexpr uint32_t seed_mask = static_cast<uint32_t>(random::lcg::dpr32_mod) - 1u;

// Entries a row of the table builder makes at a time.
constexpr int32_t seed_table_lanes = 64;

// The map of `count` steps.
seed_map seed_steps(uint32_t count) {
    seed_map total{1, 0, 0, 0};
    seed_map power{seed_mult, seed_mult, 1, 1};
    for (; count != 0; count >>= 1) {
        if (count & 1u) total = power.after(total);
        power = power.after(power);
    }
    return total;
}

// One step of the chain: the entry after x, whose 1-based index is c.
inline uint32_t seed_step(uint32_t x, uint32_t c) {
    return ((x + c) * seed_mult + 1u) & seed_mask;
}

// Entries [lanes, count) of a run of `count` >= 2 lanes entries whose first `lanes` are made,
// out[j] being table entry first + j: lane l holds entry j + l of the run and jumps `lanes`
// entries at a time with the map of that many steps, x' = a x + b c + d (c = first + j + l + 2,
// the 1-based index after that entry), whose b c + d part grows by b lanes per jump. The lanes
// are independent, so the loop runs as vector products. Returns the index in the run of the
// first entry it did not make.
ZZ_SEED_CLONES int32_t seed_table_jumps(uint32_t first, int32_t count, int32_t *table) {
    constexpr int32_t lanes = seed_table_lanes;
    const seed_map jump = seed_steps(lanes);
    uint32_t x[lanes], k[lanes];
    for (int32_t l = 0; l < lanes; ++l) {
        x[l] = static_cast<uint32_t>(table[l]);
        k[l] = jump.b * (first + static_cast<uint32_t>(l) + 2u) + jump.d;
    }
    const uint32_t k_step = jump.b * static_cast<uint32_t>(lanes);
    int32_t j = lanes;
    for (; j + lanes <= count; j += lanes) {
        for (int32_t l = 0; l < lanes; ++l) {
            x[l] = (jump.a * x[l] + k[l]) & seed_mask;
            k[l] += k_step;
            table[j + l] = static_cast<int32_t>(x[l]);
        }
    }
    return j;
}

} // namespace

uint32_t seed_after(uint32_t x, uint32_t c, uint32_t count) {
    const seed_map total = seed_steps(count);
    return (total.a * x + total.b * c + total.d) & seed_mask;
}

// The first entries one by one, then whole rows of seed_table_lanes entries at a time, each
// from the row before, then the rest one by one.
uint32_t build_seed_run(uint32_t before, uint32_t first, int32_t count, int32_t *out) {
    constexpr int32_t lanes = seed_table_lanes;
    uint32_t s = before;
    int32_t j = 0;
    const int32_t head = count < 2 * lanes ? count : lanes;
    for (; j < head; ++j) {
        s = seed_step(s, first + static_cast<uint32_t>(j) + 1u);
        out[j] = static_cast<int32_t>(s);
    }
    if (j < count) {
        j = seed_table_jumps(first, count, out);
        s = static_cast<uint32_t>(out[j - 1]);
    }
    for (; j < count; ++j) {
        s = seed_step(s, first + static_cast<uint32_t>(j) + 1u);
        out[j] = static_cast<int32_t>(s);
    }
    return s;
}

uint32_t build_seed_table(uint32_t start, int32_t count, int32_t *table) {
    return build_seed_run(start, 0, count, table);
}

} // namespace detail
} // namespace zoruzaz
