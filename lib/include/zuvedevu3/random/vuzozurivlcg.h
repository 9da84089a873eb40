// Linear congruential generators with a caller-held integer seed: a 32-bit one modulo 2^29
// (feeds the device random fill) and a 64-bit one modulo 2^32 - 1.
#ifndef ZUVEDEVU3_RANDOM_VUZOZURIVLCG_H
#define ZUVEDEVU3_RANDOM_VUZOZURIVLCG_H

#include <cmath>
#include <cstdint>

#include <zuvedevu3/core/dizad_constants.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz::random::lcg {

constexpr int32_t dpr32_mod = 536870912;         // 2^29
constexpr int32_t dpr32_mult = 25137;            // its multiplier
constexpr int64_t random_dpr64_mod = 4294967295; // 2^32 - 1
constexpr int64_t random_dpr64_mult = 1201633;   // its multiplier

namespace detail {
// seed = (mult * seed + 1) mod m as a non-negative residue; the product and sum wrap in the
// unsigned type U of the seed's width.
template <class S, class U> __host__ __device__ inline void lcg_step(S *seed, S mult, S mod) {
    const S t = static_cast<S>(static_cast<U>(*seed) * static_cast<U>(mult) + U{1});
    S r = t % mod;
    if (r < 0) r += mod;
    *seed = r;
}
} // namespace detail

// One step of the 32-bit generator; the result lies in [0, 2^29 - 1]. Null does nothing.
__host__ __device__ inline void dpr32_nextseed(int32_t *seed) {
    if (seed != nullptr) detail::lcg_step<int32_t, uint32_t>(seed, dpr32_mult, dpr32_mod);
}

// One step of the 64-bit generator; the result lies in [0, 2^32 - 2]. Null does nothing.
__host__ __device__ inline void dpr64_nextseed(int64_t *seed) {
    if (seed != nullptr)
        detail::lcg_step<int64_t, uint64_t>(seed, random_dpr64_mult, random_dpr64_mod);
}

namespace detail {
// Steps the seed and returns its new value; a null pointer steps the generator's fixed start
// value (1 for 32 bits, 0 for 64 bits) and stores nothing.
__host__ __device__ inline int32_t dpr32_draw(int32_t *seed) {
    int32_t v = seed != nullptr ? *seed : 1;
    dpr32_nextseed(&v);
    if (seed != nullptr) *seed = v;
    return v;
}
__host__ __device__ inline int64_t dpr64_draw(int64_t *seed) {
    int64_t v = seed != nullptr ? *seed : 0;
    dpr64_nextseed(&v);
    if (seed != nullptr) *seed = v;
    return v;
}
} // namespace detail

// Float uniform on [0, 1]: the new seed rounded to float times 2^-29 (1.0 for the top 16
// seeds). A null pointer starts from 1 each call, so it always gives 25138 * 2^-29.
__host__ __device__ inline float dpr32_randf(int32_t *seed) {
    return static_cast<float>(detail::dpr32_draw(seed)) * 0x1p-29f;
}

// Float normal deviate: the cosine branch of Box-Muller over two dpr32_randf draws (two
// steps). u1 = 0 gives an infinity; a null pointer starts from 1 each call.
__host__ __device__ inline float dpr32_randnf(int32_t *seed) {
    int32_t v = seed != nullptr ? *seed : 1;
    const float u1 = dpr32_randf(&v);
    const float u2 = dpr32_randf(&v);
    const float m = ::sqrtf(-2.0f * ::logf(u1));
    const float q = ::cosf(u2 * dizad_2pif);
    if (seed != nullptr) *seed = v;
    return q * m;
}

// Double uniform on [0, 1]: the new seed divided by 2^32 - 2. A null pointer starts from 0
// each call, so it always gives 1 / 4294967294.
__host__ __device__ inline double dpr64_randd(int64_t *seed) {
    return static_cast<double>(detail::dpr64_draw(seed)) / 4294967294.0;
}

// Float uniform on [0, 1]: the new seed rounded to float times 2^-32 (null starts from 0).
__host__ __device__ inline float dpr64_randf(int64_t *seed) {
    return static_cast<float>(detail::dpr64_draw(seed)) * 0x1p-32f;
}

// Host only self-test routines of the generators; both are empty.
void test_dprg32();
// The same for the 2^32 - 1 generator.
void test_dprg64();

} // namespace zoruzaz::random::lcg

ZUVEDEVU3_HOST_UNFUSED_END

#endif
