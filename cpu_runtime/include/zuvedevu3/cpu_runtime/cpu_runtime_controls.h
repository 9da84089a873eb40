// The former name of this header, kept for one release: include
// <zuvedevu3/cpu_runtime/testing/controls.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_CONTROLS_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_CONTROLS_H

#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include <zuvedevu3/cpu_runtime/runtime.h>

#endif
