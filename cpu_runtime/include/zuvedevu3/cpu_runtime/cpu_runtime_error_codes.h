// The former list of further error codes, kept for one release: every code is now an
// enumerator of cudaError_t in <zuvedevu3/cpu_runtime/api/errors.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_ERROR_CODES_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_ERROR_CODES_H

#include <zuvedevu3/cpu_runtime/api/errors.h>

#endif
