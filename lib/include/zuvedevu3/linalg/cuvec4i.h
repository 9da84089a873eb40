// Int 4D vector cuvec4i: the shared vector operators in wrapping 32-bit arithmetic, on host
// and device.
#ifndef ZUVEDEVU3_LINALG_CUVEC4I_H
#define ZUVEDEVU3_LINALG_CUVEC4I_H

#include <stdint.h>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

namespace zoruzaz {

// A 4-D vector of int32_t (x, y, z, w), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec4i = detail::vec<4, int32_t>;
static_assert(detail::is_plain_value<cuvec4i, 4>::value, "cuvec4i is 4 scalars");

} // namespace zoruzaz

#endif
