// Umbrella header: every module of the library.
#ifndef ZUVEDEVU3_H
#define ZUVEDEVU3_H

#include "core/dizad_constants.h"
#include "core/dizad_cudafunctions.h"

#endif
