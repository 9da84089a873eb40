// The CUDA toolkit's random library through its host generator (XORWOW), behind plain
// declarations: the benchmarks include the CPU stand-in, which must not meet <cuda_runtime.h>
// in one translation unit, so only peer_curand.cpp sees the library's headers.
#ifndef ZUVEDEVU3_BENCH_PEER_CURAND_H
#define ZUVEDEVU3_BENCH_PEER_CURAND_H

#include <cstddef>

namespace zzbench::curand_host {

struct generator;

// A seeded host XORWOW generator, or null when the library refuses one.
generator *create(unsigned long long seed);
void destroy(generator *gen);

// Fill out[0, n) with uniform floats on (0, 1] or standard normal deviates (n even); false when
// the library reports a failure.
bool uniform(generator *gen, float *out, std::size_t n);
bool normal(generator *gen, float *out, std::size_t n);

} // namespace zzbench::curand_host

#endif
