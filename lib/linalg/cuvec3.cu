// cuvec3: everything is inline in the header; this unit holds the empty self-test hook and
// instantiates the family's templates once so every member is compiled for host and device.
#include <zuvedevu3/linalg/cuvec3.h>

namespace zoruzaz {

void test_cudavect_logic1() {}

} // namespace zoruzaz

template struct zoruzaz::detail::vec<3, double>;
template struct zoruzaz::detail::mat<3, double>;
