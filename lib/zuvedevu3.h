// Umbrella header: every module of the library.
#ifndef ZUVEDEVU3_H
#define ZUVEDEVU3_H

#include "core/dizad_constants.h"
#include "core/dizad_cudafunctions.h"
#include "core/orvcumath.h"

#include "random/orvcufhash.h"
#include "random/orvcusplitmix.h"
#include "random/orvxoroshiro.h"
#include "random/vuzozurivlcg.h"
#include "random/vuzozurivom1.h"
#include "random/vuzozurivom_tests1.h"

#include "arrays/orvcuarray.h"
#include "arrays/orvcuarray_dops.h"
#include "arrays/orvcurarray.h"

#include "complex/dizad_comp128.h"
#include "complex/dizad_comp64.h"

#include "linalg/cuvec2.h"
#include "linalg/cuvec2f.h"
#include "linalg/cuvec2i.h"
#include "linalg/cuvec3.h"
#include "linalg/cuvec3f.h"
#include "linalg/cuvec3i.h"
#include "linalg/cuvec4.h"
#include "linalg/cuvec4f.h"
#include "linalg/cuvec4i.h"

#endif
