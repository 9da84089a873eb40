// Must not compile: the compiled array code takes six element types, and any other is refused
// where it is used, with a message, instead of failing at link time. REFUSED selects the call.
#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/arrays/orvcurarray.h>

int main() {
    short *buf = nullptr;
#if REFUSED == 1
    return static_cast<int>(zoruzaz::dbuff_sum(buf, 4));
#elif REFUSED == 2
    zoruzaz::dbuff_minmax(buf, 4, nullptr, nullptr);
#elif REFUSED == 3
    zoruzaz::dbuff_setall(buf, 4, short(1));
#elif REFUSED == 4
    zoruzaz::cuarray<int> shape;
    zoruzaz::cuarray<short> data;
    return zoruzaz::fwrite_ndarray(stdout, &shape, &data);
#elif REFUSED == 5
    zoruzaz::curarray<short> q;
    return q.narrays;
#endif
    return buf == nullptr ? 0 : 1;
}
