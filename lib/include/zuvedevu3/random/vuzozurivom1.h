// Everyday random numbers from an xs64ss_state held by the caller: uniform integers and reals
// and normal deviates. On the host a null state draws from global_rand_cpustate.
#ifndef ZUVEDEVU3_RANDOM_VUZOZURIVOM1_H
#define ZUVEDEVU3_RANDOM_VUZOZURIVOM1_H

#include <cmath>
#include <cstdint>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/random/orvxoroshiro.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz::random {

using xoroshiro::xs64ss_state;

// The host state behind a null state pointer: until the first rand_seed, the state that
// rand_seed(0) gives. Device code has none.
extern xs64ss_state global_rand_cpustate;

// Host only: global_rand_cpustate becomes the state constructed from the seed.
void rand_seed(uint32_t seed);

namespace detail {
// The state a call draws from: on the host null means the global state; device code must
// pass a state of its own and pays no test.
__host__ __device__ __forceinline__ xs64ss_state *use_state(xs64ss_state *state) {
#ifndef __CUDA_ARCH__
    if (state == nullptr) state = &global_rand_cpustate;
#endif
    return state;
}
} // namespace detail

// Adds delta to the first state word (modulo 2^32), then advances the state one step.
__host__ __device__ inline void rand_state_increment(int32_t delta, xs64ss_state *state = nullptr) {
    state = detail::use_state(state);
    state->s0 += static_cast<uint32_t>(delta);
    xoroshiro::xs64ss_next(state);
}

// Advances the state one step, dropping the output.
__host__ __device__ inline void rand_next(xs64ss_state *state = nullptr) {
    xoroshiro::xs64ss_next(detail::use_state(state));
}

// The raw 32-bit output of one step.
__host__ __device__ __forceinline__ uint32_t randui32(xs64ss_state *state = nullptr) {
    return xoroshiro::xs64ss_next(detail::use_state(state));
}

// a + (v mod (b - a)) with v the 16 bits 1..16 of one output: in [a, b - 1] for
// 0 < b - a <= 65536, in [a, a + 65535] above, in [a, a - (b - a) - 1] for b < a.
// b == a gives a (the step is still taken).
__host__ __device__ inline int32_t randint(int32_t a, int32_t b, xs64ss_state *state = nullptr) {
    const int32_t v = static_cast<int32_t>((randui32(state) >> 1) & 0xFFFFu);
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
    const int32_t r = v % (d == 0 ? 1 : d); // v >= 0, so never INT_MIN % -1; r has v's sign
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(r));
}

// Float uniform on [0, 1]: the output rounded to float times 2^-32 (1.0 for the top 128 outputs).
__host__ __device__ __forceinline__ float randf(xs64ss_state *state = nullptr) {
    return static_cast<float>(randui32(state)) * 0x1p-32f;
}

// Double uniform on [0, 1 - 2^-32], exact.
__host__ __device__ __forceinline__ double rand(xs64ss_state *state = nullptr) {
    return static_cast<double>(randui32(state)) * 0x1p-32;
}

// Float normal deviate: the cosine branch of Box-Muller over two randf draws (u1 first).
// u1 = 0 gives an infinity.
__host__ __device__ inline float randnf(xs64ss_state *state = nullptr) {
    state = detail::use_state(state);
    const float u1 = randf(state);
    const float u2 = randf(state);
    const float m = ::sqrtf(-2.0f * ::logf(u1));
    return ::cosf(u2 * dizad_2pif) * m;
}

// Double normal deviate, as randnf over two rand draws.
__host__ __device__ inline double randn(xs64ss_state *state = nullptr) {
    state = detail::use_state(state);
    const double u1 = rand(state);
    const double u2 = rand(state);
    const double m = ::sqrt(-2.0 * ::log(u1));
    return ::cos(u2 * dizad_2pi) * m;
}

} // namespace zoruzaz::random

ZUVEDEVU3_HOST_UNFUSED_END

#endif
