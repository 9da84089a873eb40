// CPU backend only: the host rows of dbuff_setall_kf, compiled for AVX2 as well where the
// compiler can (the same stores either way).
#include <cstdint>

#include <zuvedevu3/arrays/orvcuarray_dops_host_internal.h>

namespace zoruzaz {
namespace detail {

namespace {
// The loop, inlined into a cloned function per element type (compilers clone no templates).
template <class T>
__attribute__((always_inline)) inline void
setall_block(T *__restrict dbuff, int64_t n, T value, int64_t base, int64_t width, int64_t stride) {
    for (int64_t row = base; row < n; row += stride) {
        T *const out = dbuff + row;
        const int64_t w = n - row < width ? n - row : width;
        for (int64_t t = 0; t < w; ++t)
            out[t] = value;
    }
}
#define ZUVEDEVU3_SETALL_CLONED(T)                                                                 \
    ZZ_HOST_CLONES void setall_cloned(T *dbuff, int64_t n, T value, int64_t base, int64_t width,   \
                                      int64_t stride) {                                            \
        setall_block(dbuff, n, value, base, width, stride);                                        \
    }
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_SETALL_CLONED)
#undef ZUVEDEVU3_SETALL_CLONED

} // namespace

#define ZUVEDEVU3_SETALL_ROWS(T)                                                                   \
    void setall_rows(T *dbuff, int64_t n, T value, int64_t base, int64_t width, int64_t stride) {  \
        setall_cloned(dbuff, n, value, base, width, stride);                                       \
    }
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_SETALL_ROWS)
#undef ZUVEDEVU3_SETALL_ROWS

} // namespace detail
} // namespace zoruzaz
