// The LCG fills' seed table, made on the host: entries side by side from closed-form starting
// points, and any entry reached from another in O(log) steps.
#include <cstdint>

#include <zuvedevu3/arrays/orvcuarray_dops_internal.h>
#include <zuvedevu3/random/vuzozurivlcg.h>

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

} // namespace

uint32_t seed_after(uint32_t x, uint32_t c, uint32_t count) {
    seed_map total{1, 0, 0, 0};
    seed_map power{seed_mult, seed_mult, 1, 1};
    for (; count != 0; count >>= 1) {
        if (count & 1u) total = power.after(total);
        power = power.after(power);
    }
    return (total.a * x + total.b * c + total.d) & seed_mask;
}

// Eight stretches of the table are made side by side, each begun from its first entry reached
// in closed form, so the chain runs eight independent steps at a time.
uint32_t build_seed_table(uint32_t start, int32_t count, int32_t *table) {
    constexpr int32_t lanes = 8;
    const int32_t len = count / lanes; // entries per stretch; the rest follow one by one
    uint32_t x[lanes];
    for (int32_t l = 0; l < lanes; ++l) // entry l * len - 1, or the start
        x[l] = l == 0 ? start : seed_after(start, 1, static_cast<uint32_t>(l * len));
    for (int32_t i = 0; i < len; ++i) {
        for (int32_t l = 0; l < lanes; ++l) {
            const uint32_t c = static_cast<uint32_t>(l * len + i) + 1u;
            x[l] = ((x[l] + c) * seed_mult + 1u) & seed_mask;
            table[l * len + i] = static_cast<int32_t>(x[l]);
        }
    }
    uint32_t s = len > 0 ? x[lanes - 1] : start;
    for (int32_t j = lanes * len; j < count; ++j) {
        s = ((s + static_cast<uint32_t>(j) + 1u) * seed_mult + 1u) & seed_mask;
        table[j] = static_cast<int32_t>(s);
    }
    return s;
}

} // namespace detail
} // namespace zoruzaz
