// cuvec4: everything is inline in the header; this unit instantiates the family's templates once
// so every member is compiled for host and device.
#include <zuvedevu3/linalg/cuvec4.h>

template struct zoruzaz::detail::vec<4, double>;
template struct zoruzaz::detail::mat<4, double>;
