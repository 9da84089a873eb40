// The host-generator calls of the CUDA random library; see peer_curand.h for why they sit apart.
#include "peer_curand.h"

#include <curand.h>

namespace zzbench::curand_host {

struct generator {
    curandGenerator_t handle;
};

generator *create(unsigned long long seed) {
    curandGenerator_t h;
    if (curandCreateGeneratorHost(&h, CURAND_RNG_PSEUDO_XORWOW) != CURAND_STATUS_SUCCESS)
        return nullptr;
    if (curandSetPseudoRandomGeneratorSeed(h, seed) != CURAND_STATUS_SUCCESS) {
        curandDestroyGenerator(h);
        return nullptr;
    }
    return new generator{h};
}

void destroy(generator *gen) {
    if (gen == nullptr) return;
    curandDestroyGenerator(gen->handle);
    delete gen;
}

bool uniform(generator *gen, float *out, std::size_t n) {
    return curandGenerateUniform(gen->handle, out, n) == CURAND_STATUS_SUCCESS;
}

bool normal(generator *gen, float *out, std::size_t n) {
    return curandGenerateNormal(gen->handle, out, n, 0.0f, 1.0f) == CURAND_STATUS_SUCCESS;
}

} // namespace zzbench::curand_host
