// cuvec3f: everything is inline in the header; this unit holds the empty self-test hook and
// instantiates the family's templates once so every member is compiled for host and device.
#include <zuvedevu3/linalg/cuvec3f.h>

namespace zoruzaz {

void test_cudavectf_logic1() {}

} // namespace zoruzaz

template struct zoruzaz::detail::vec<3, float>;
template struct zoruzaz::detail::mat<3, float>;
