// The library's error trap: reports and clears the runtime's pending error under a label.
#ifndef ZUVEDEVU3_CORE_DIZAD_CUDAFUNCTIONS_H
#define ZUVEDEVU3_CORE_DIZAD_CUDAFUNCTIONS_H

#include <zuvedevu3/core/dizad_constants.h>

namespace zoruzaz {

// Takes the pending runtime error (clearing it). With none, prints nothing and returns 0;
// otherwise prints "<msg> :<error text>" and a newline to standard output and returns 1.
int cuda_errortrap(const char *msg);

} // namespace zoruzaz

#endif
