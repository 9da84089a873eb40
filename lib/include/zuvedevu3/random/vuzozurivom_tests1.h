// Self-test of the convenience generators: outputs from fixed seeds and randf statistics.
#ifndef ZUVEDEVU3_RANDOM_VUZOZURIVOM_TESTS1_H
#define ZUVEDEVU3_RANDOM_VUZOZURIVOM_TESTS1_H

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/random/vuzozurivom1.h>

namespace zoruzaz::random {

// Host only: reseeds the global state and prints the generator report to standard output.
void vuzozuriv_tests1();

} // namespace zoruzaz::random

#endif
