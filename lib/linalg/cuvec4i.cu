// cuvec4i: everything is inline in the header; this unit instantiates the family's templates once
// so every member is compiled for host and device.
#include <zuvedevu3/linalg/cuvec4i.h>

template struct zoruzaz::detail::vec<4, int32_t>;
