// The former name of this header, kept for one release: include
// <zuvedevu3/cpu_runtime/translated.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_TRANSLATED_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_TRANSLATED_H

#include <zuvedevu3/cpu_runtime/translated.h>
#include <zuvedevu3/cpu_runtime/runtime.h>

#endif
