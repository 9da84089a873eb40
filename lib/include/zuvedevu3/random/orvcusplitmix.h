// Splitmix mixers used to seed the xoroshiro generators: a 32-bit variant with its own
// constants and the SplitMix64 step and output function. Plain wrap-around integer arithmetic.
#ifndef ZUVEDEVU3_RANDOM_ORVCUSPLITMIX_H
#define ZUVEDEVU3_RANDOM_ORVCUSPLITMIX_H

#include <cstdint>

#include <zuvedevu3/core/dizad_constants.h>

namespace zoruzaz::random::xoroshiro {

// Advances a 32-bit splitmix state one step and returns its mixed output.
__host__ __device__ constexpr uint32_t splitmix32_next(uint32_t *state) {
    uint32_t z = (*state += 0x9E3779B9u);
    z = (z ^ (z >> 16)) * 0x21F0AAADu;
    z = (z ^ (z >> 15)) * 0x735A2D97u;
    return z ^ (z >> 15);
}

// Advances a SplitMix64 state one step without computing an output.
__host__ __device__ constexpr void splitmix64_next(uint64_t *state) {
    *state += 0x9E3779B97F4A7C15u;
}

// The SplitMix64 step: advances the state and returns its mixed output.
__host__ __device__ constexpr uint64_t splitmix64_nextint(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

} // namespace zoruzaz::random::xoroshiro

#endif
