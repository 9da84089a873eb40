// Umbrella header: every module of the library.
#ifndef ZUVEDEVU3_H
#define ZUVEDEVU3_H

#include "core/dizad_constants.h"
#include "core/dizad_cudafunctions.h"

#include "random/orvcufhash.h"
#include "random/orvcusplitmix.h"
#include "random/orvxoroshiro.h"
#include "random/vuzozurivlcg.h"
#include "random/vuzozurivom1.h"
#include "random/vuzozurivom_tests1.h"

#endif
