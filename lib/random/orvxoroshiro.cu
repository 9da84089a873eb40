// Global xoroshiro states and their seeding functions (host only).
#include <zuvedevu3/random/orvxoroshiro.h>

namespace zoruzaz::random::xoroshiro {

// Constant-initialised (constexpr seed constructors): the seed-0 states before any code runs, so
// a draw before the first seeding moves on instead of returning 0 for ever.
constexpr xs64ss_state xs64ss_unseeded(0u);
constexpr xs128pp_state xs128pp_unseeded(uint64_t{0});
xs64ss_state xs64ss_globalstate = xs64ss_unseeded;
xs128pp_state xs128pp_globalstate = xs128pp_unseeded;

void xs64ss_seed(uint32_t seed) {
    xs64ss_globalstate = xs64ss_state(seed);
}

void xs128pp_seed(uint64_t seed) {
    xs128pp_globalstate = xs128pp_state(seed);
}

} // namespace zoruzaz::random::xoroshiro
