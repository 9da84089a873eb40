// The global host state of the convenience API and its seeding.
#include <zuvedevu3/random/vuzozurivom1.h>

namespace zoruzaz::random {

// Constant-initialised (constexpr default constructor): zero before any code runs.
xs64ss_state global_rand_cpustate;

void rand_seed(uint32_t seed) {
    global_rand_cpustate = xs64ss_state(seed);
}

} // namespace zoruzaz::random
