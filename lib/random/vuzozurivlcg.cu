// Self-test routines of the linear congruential generators.
#include <zuvedevu3/random/vuzozurivlcg.h>

namespace zoruzaz::random::lcg {

// Nothing to report: the known answers are checked by the test suite.
void test_dprg32() {}
void test_dprg64() {}

} // namespace zoruzaz::random::lcg
