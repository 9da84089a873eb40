// Internal to the library (not installed), CPU backend only: the host walks of the buffer
// kernels, rows of a block's neighbouring threads handed to host vector code. They are defined in
// the host-only sources orvcuarray_dops_host_*.cpp, which the CUDA build never compiles; a kernel
// calls them from its host branch (ZUVEDEVU3_HOST_WALK) only.
#ifndef ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_HOST_INTERNAL_H
#define ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_HOST_INTERNAL_H

#ifndef ZUVEDEVU3_LIBRARY_BUILDING
#error                                                                                             \
    "internal/orvcuarray_dops_host.h is private to the library's sources; include the module's public header"
#endif

#include <cstdint>

#include "orvcuarray_elements.h"
#include <zuvedevu3/core/dizad_backend.h>

#if !ZUVEDEVU3_HOST_WALK
#error "the host walks of the buffer kernels belong to the CPU backend"
#endif

// Host loops compiled for AVX2 as well and picked at load time, where GCC or Clang build the
// CPU backend for x86-64; not under ThreadSanitizer, whose runtime is not yet up when the
// loader runs the pickers.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZZ_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZZ_UNDER_TSAN 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZZ_UNDER_TSAN)
#define ZZ_HOST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZZ_HOST_CLONES
#endif

namespace zoruzaz {
namespace detail {

// Fills at least this many elements write past the last-level cache of any machine this runs
// on: their rows go straight to memory (streaming stores), so a line is written without being
// read first, as a large memset does.
constexpr int64_t uniform_stream_from = int64_t(1) << 23; // 32 MiB of floats

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor runs AVX (asked once).
inline bool have_avx() {
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}
// Whether the processor runs AVX2 (asked once).
inline bool have_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

// value into dbuff[begin, end) for dbuff_setall_kf; stream: with streaming stores (a fill of at
// least uniform_stream_from elements).
#define ZUVEDEVU3_SETALL_SPAN(T)                                                                   \
    void setall_span(T *dbuff, int64_t begin, int64_t end, T value, bool stream);
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_SETALL_SPAN)
#undef ZUVEDEVU3_SETALL_SPAN

// One row of an LCG fill: out[t] from seeds[t] for `width` neighbouring threads, each seed
// stepped as dpr32_randf steps it. stream: streaming stores (a fill of at least
// uniform_stream_from elements).
void lcg_uniform_row(int32_t *seeds, float *out, int64_t width, bool stream);
// `rows` full rows of `width` neighbouring threads, `stride` elements apart (no streaming
// stores): the same values as that many calls of lcg_uniform_row.
void lcg_uniform_rows(int32_t *seeds, float *out, int64_t width, int64_t rows, int64_t stride);
// The same for threads whose last element the row holds: the seeds are only read (a fill of
// fewer elements than uniform_stream_from, whose threads own one row each).
void lcg_uniform_last_row(const int32_t *seeds, float *out, int64_t width);
// The same for the normal fill (dpr32_randnf's deviates; see the header on their last bits),
// a row of any width.
void lcg_normal_row(int32_t *seeds, float *out, int64_t width);
// Holds the normal rows of the LCG and stream fills to SSE2 (see normal_fill_sse2_only), and
// whether they are held.
void lcg_normal_sse2_only(bool on);
bool lcg_normal_sse2_held();
// Keeps the LCG fill's normal rows off AVX-512 (see normal_fill_no_avx512).
void lcg_normal_no_avx512(bool on);

// The uniform stream fill of one block: threads [base, base + nthreads) of a grid of `stride`
// threads, each from its own stream state, row by row of buf[0, n).
#define ZUVEDEVU3_STREAM_UNIFORM_BLOCK(T)                                                          \
    void stream_uniform_block(T *buf, int64_t n, uint64_t seed, uint64_t sequence, int64_t base,   \
                              int64_t nthreads, int64_t stride);
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_STREAM_UNIFORM_BLOCK)
#undef ZUVEDEVU3_STREAM_UNIFORM_BLOCK

// The same for the normal stream fill: a thread's elements are the cosine and then the sine
// of each of its Box-Muller pairs (stream_randnf2, stream_randn2), with the deterministic
// vector functions.
#define ZUVEDEVU3_STREAM_NORMAL_BLOCK(T)                                                           \
    void stream_normal_block(T *buf, int64_t n, uint64_t seed, uint64_t sequence, int64_t base,    \
                             int64_t nthreads, int64_t stride);
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_STREAM_NORMAL_BLOCK)
#undef ZUVEDEVU3_STREAM_NORMAL_BLOCK

} // namespace detail
} // namespace zoruzaz

#endif
