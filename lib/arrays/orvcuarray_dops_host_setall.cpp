// CPU backend only: the host stores of dbuff_setall_kf, compiled for AVX2 as well where the
// compiler can (the same stores either way), and for buffers past the last-level cache with
// streaming stores.
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "internal/orvcuarray_dops_host.h"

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

#if defined(__x86_64__)
// The same stores for a fill of at least uniform_stream_from elements: each row's 16-byte
// aligned middle goes straight to memory (SSE2, which every x86-64 has), so no line is read
// before it is written, as a large memset does; its head and tail as above. The fence makes
// the stores visible before the block is reported done.
template <class T>
void setall_stream(T *dbuff, int64_t n, T value, int64_t base, int64_t width, int64_t stride) {
    static_assert(16 % sizeof(T) == 0, "a vector holds whole elements");
    constexpr int64_t per = 16 / sizeof(T);
    T lane[per];
    for (int64_t l = 0; l < per; ++l)
        lane[l] = value;
    __m128i v;
    std::memcpy(&v, lane, sizeof v);
    for (int64_t row = base; row < n; row += stride) {
        T *const out = dbuff + row;
        const int64_t w = n - row < width ? n - row : width;
        int64_t t = 0;
        for (; t < w && (reinterpret_cast<uintptr_t>(out + t) & 15u) != 0; ++t)
            out[t] = value;
        for (; t + per <= w; t += per)
            _mm_stream_si128(reinterpret_cast<__m128i *>(out + t), v);
        for (; t < w; ++t)
            out[t] = value;
    }
    _mm_sfence();
}
#else
template <class T>
void setall_stream(T *dbuff, int64_t n, T value, int64_t base, int64_t width, int64_t stride) {
    setall_block(dbuff, n, value, base, width, stride);
}
#endif

} // namespace

#define ZUVEDEVU3_SETALL_SPAN(T)                                                                   \
    void setall_span(T *dbuff, int64_t begin, int64_t end, T value, bool stream) {                 \
        if (begin >= end) return;                                                                  \
        if (stream && reinterpret_cast<uintptr_t>(dbuff) % sizeof(T) == 0)                         \
            setall_stream(dbuff, end, value, begin, end - begin, end - begin);                     \
        else                                                                                       \
            setall_cloned(dbuff, end, value, begin, end - begin, end - begin);                     \
    }
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_SETALL_SPAN)
#undef ZUVEDEVU3_SETALL_SPAN

} // namespace detail
} // namespace zoruzaz
