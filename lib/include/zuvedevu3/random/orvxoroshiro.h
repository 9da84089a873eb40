// The xoroshiro64** generator (32-bit outputs, drives the convenience API) and the
// xoroshiro128+ generator (64-bit outputs) with its 2^64-step jump, both seeded by splitmix.
#ifndef ZUVEDEVU3_RANDOM_ORVXOROSHIRO_H
#define ZUVEDEVU3_RANDOM_ORVXOROSHIRO_H

#include <cstdint>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/random/orvcusplitmix.h>

namespace zoruzaz::random::xoroshiro {

// State of xoroshiro64**. The all-zero state is a fixed point: it stays zero and yields 0.
struct xs64ss_state {
    uint32_t s0 = 0; // the first word
    uint32_t s1 = 0; // the second word

    __host__ __device__ constexpr xs64ss_state() {}
    // The first splitmix32 output of the seed is skipped; the next two are the words.
    __host__ __device__ constexpr explicit xs64ss_state(uint32_t seed) {
        uint32_t t = seed;
        splitmix32_next(&t);
        s0 = splitmix32_next(&t);
        s1 = splitmix32_next(&t);
    }
    // The words a and b as given.
    __host__ __device__ constexpr xs64ss_state(uint32_t a, uint32_t b) : s0(a), s1(b) {}
};

// State of xoroshiro128+. The all-zero state is a fixed point as for xs64ss_state.
struct xs128pp_state {
    uint64_t s0 = 0; // the first word
    uint64_t s1 = 0; // the second word

    __host__ __device__ constexpr xs128pp_state() {}
    // The words are the second and third outputs of a SplitMix64 sequence started at the seed.
    __host__ __device__ constexpr explicit xs128pp_state(uint64_t seed) {
        uint64_t t = seed;
        splitmix64_next(&t);
        s0 = splitmix64_nextint(&t);
        s1 = splitmix64_nextint(&t);
    }
    // The words a and b as given.
    __host__ __device__ constexpr xs128pp_state(uint64_t a, uint64_t b) : s0(a), s1(b) {}
};

// Host-only shared sequences for library users. Until xs64ss_seed / xs128pp_seed they hold the
// states that seed 0 constructs (never the all-zero fixed point), set before any code runs.
extern xs64ss_state xs64ss_globalstate;
// The same for xoroshiro128+.
extern xs128pp_state xs128pp_globalstate;

namespace detail {
__host__ __device__ inline uint32_t rotl32(uint32_t x, unsigned k) {
    return (x << (k & 31u)) | (x >> ((32u - k) & 31u));
}
} // namespace detail

// One xoroshiro64** step: returns the output and advances the state.
__host__ __device__ __forceinline__ uint32_t xs64ss_next(xs64ss_state *st) {
    const uint32_t s0 = st->s0;
    const uint32_t t = st->s1 ^ s0;
    const uint32_t result = detail::rotl32(s0 * 0x9E3779BBu, 5) * 5u;
    st->s0 = detail::rotl32(s0, 26) ^ t ^ (t << 9);
    st->s1 = detail::rotl32(t, 13);
    return result;
}

// x rotated left by k bits (k taken modulo 64, so k = 0 returns x).
__host__ __device__ inline uint64_t xs128pp_rotl(uint64_t x, int32_t k) {
    const unsigned n = static_cast<unsigned>(k) & 63u;
    return (x << n) | (x >> ((64u - n) & 63u));
}

// One xoroshiro128+ step: returns the output and advances the state.
__host__ __device__ inline uint64_t xs128pp_next(xs128pp_state *st) {
    const uint64_t s0 = st->s0;
    const uint64_t t = st->s1 ^ s0;
    const uint64_t result = s0 + st->s1;
    st->s0 = xs128pp_rotl(s0, 24) ^ t ^ (t << 16);
    st->s1 = xs128pp_rotl(t, 37);
    return result;
}

// Moves the state 2^64 steps ahead, so successive jumps give non-overlapping sub-sequences.
__host__ __device__ inline void xs128pp_jump(xs128pp_state *st) {
    constexpr uint64_t JUMP[2] = {0xdf900294d8f554a5u, 0x170865df4b3201fcu};
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 2; ++i) {
        for (unsigned k = 0; k < 64; ++k) {
            const uint64_t take = uint64_t{0} - ((JUMP[i] >> k) & 1u); // all ones if bit k is set
            a ^= st->s0 & take;
            b ^= st->s1 & take;
            xs128pp_next(st);
        }
    }
    st->s0 = a;
    st->s1 = b;
}

// Host only: set the matching global state to the state constructed from the seed.
void xs64ss_seed(uint32_t seed);
// The same for xs128pp_globalstate.
void xs128pp_seed(uint64_t seed);

} // namespace zoruzaz::random::xoroshiro

#endif
