// Int 3D vector cuvec3i: the shared vector operators in wrapping 32-bit arithmetic, on host
// and device.
#ifndef ZUVEDEVU3_LINALG_CUVEC3I_H
#define ZUVEDEVU3_LINALG_CUVEC3I_H

#include <stdint.h>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

namespace zoruzaz {

// A 3-D vector of int32_t (x, y, z), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec3i = detail::vec<3, int32_t>;
static_assert(detail::is_plain_value<cuvec3i, 3>::value, "cuvec3i is 3 scalars");

} // namespace zoruzaz

#endif
