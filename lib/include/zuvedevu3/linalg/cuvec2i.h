// Int 2D vector cuvec2i: the shared vector operators in wrapping 32-bit arithmetic, on host
// and device.
#ifndef ZUVEDEVU3_LINALG_CUVEC2I_H
#define ZUVEDEVU3_LINALG_CUVEC2I_H

#include <stdint.h>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

namespace zoruzaz {

// A 2-D vector of int32_t (x, y), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec2i = detail::vec<2, int32_t>;
static_assert(detail::is_plain_value<cuvec2i, 2>::value, "cuvec2i is 2 scalars");

} // namespace zoruzaz

#endif
