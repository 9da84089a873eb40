// A call of the placeholder 64-bit fill is told, when compiled, that it does nothing.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

void fill(float *d, int64_t *seed) {
    zoruzaz::dbuff_rand_dpr64(d, 100, seed);
}
