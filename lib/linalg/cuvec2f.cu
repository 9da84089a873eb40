// cuvec2f: everything is inline in the header; this unit holds the empty self-test hook and
// instantiates the family's templates once so every member is compiled for host and device.
#include <zuvedevu3/linalg/cuvec2f.h>

namespace zoruzaz {

void test_cuvec2f_1() {}

} // namespace zoruzaz

template struct zoruzaz::detail::vec<2, float>;
template struct zoruzaz::detail::mat<2, float>;
