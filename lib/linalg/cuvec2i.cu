// cuvec2i: everything is inline in the header; this unit instantiates the family's templates once
// so every member is compiled for host and device.
#include <zuvedevu3/linalg/cuvec2i.h>

template struct zoruzaz::detail::vec<2, int32_t>;
