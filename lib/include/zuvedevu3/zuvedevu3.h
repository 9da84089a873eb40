// Umbrella header: every module of the library.
#ifndef ZUVEDEVU3_H
#define ZUVEDEVU3_H

#include <zuvedevu3/version.h>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/core/dizad_cudafunctions.h>
#include <zuvedevu3/core/orvcumath.h>

#include <zuvedevu3/random/orvcufhash.h>
#include <zuvedevu3/random/orvcusplitmix.h>
#include <zuvedevu3/random/orvxoroshiro.h>
#include <zuvedevu3/random/vuzozurivlcg.h>
#include <zuvedevu3/random/vuzozurivom1.h>
#include <zuvedevu3/random/vuzozurivom_tests1.h>

#include <zuvedevu3/arrays/orvcuarray.h>
#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/arrays/orvcurarray.h>

#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/complex/dizad_comp64.h>

#include <zuvedevu3/linalg/cuvec2.h>
#include <zuvedevu3/linalg/cuvec2f.h>
#include <zuvedevu3/linalg/cuvec2i.h>
#include <zuvedevu3/linalg/cuvec3.h>
#include <zuvedevu3/linalg/cuvec3f.h>
#include <zuvedevu3/linalg/cuvec3i.h>
#include <zuvedevu3/linalg/cuvec4.h>
#include <zuvedevu3/linalg/cuvec4f.h>
#include <zuvedevu3/linalg/cuvec4i.h>

#endif
