// cuvec3i: everything is inline in the header; this unit instantiates the family's templates once
// so every member is compiled for host and device.
#include <zuvedevu3/linalg/cuvec3i.h>

template struct zoruzaz::detail::vec<3, int32_t>;
