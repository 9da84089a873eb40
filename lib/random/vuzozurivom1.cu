// The global host state of the convenience API and its seeding.
#include <zuvedevu3/random/vuzozurivom1.h>

namespace zoruzaz::random {

// Constant-initialised (constexpr seed constructor): the state rand_seed(0) gives, before any
// code runs, so unseeded draws are those of seed 0 rather than the zero state's endless 0.
constexpr xs64ss_state unseeded_state(0u);
xs64ss_state global_rand_cpustate = unseeded_state;

void rand_seed(uint32_t seed) {
    global_rand_cpustate = xs64ss_state(seed);
}

} // namespace zoruzaz::random
