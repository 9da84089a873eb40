// CPU backend only: the host walk of the uniform stream fill, a block's states as two word
// arrays stepped row by row (with AVX2 clones), and for float rows an AVX2 xoroshiro128+ on four
// 64-bit lanes per register, with streaming stores for fills past the last-level cache.
#include <cstdint>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#define ZZ_STREAM_AVX2_ROWS 1
#include <immintrin.h>
#else
#define ZZ_STREAM_AVX2_ROWS 0
#endif

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "internal/orvcuarray_dops_host.h"
#include "internal/orvcuarray_dops.h"

namespace zoruzaz {
namespace detail {

namespace {

using random::xoroshiro::xs128pp_state;

#if ZZ_STREAM_AVX2_ROWS
// Threads of a block taken by stream_uniform_rows_avx2 at a time: four registers of four
// 64-bit states, four independent chains to cover the step's latency.
constexpr int64_t stream_avx2_threads = 16;

// Rows full rows of float uniforms for threads [0, width) of a block, width a multiple of
// stream_avx2_threads, with xoroshiro128+ on four 64-bit lanes per register. The rotation by 24 and
// the top 24 bits of each output are byte shuffles, which leaves three shifts per step instead of
// six (the shifts are what the compiler's own vector loop waits on). Same integer steps and the
// same exact conversion as stream_randf, so the same values.
// With Direct, the rows go straight to memory (streaming stores; out 32-byte aligned and
// stride a multiple of 8), for fills past the last-level cache.
template <int Rows, bool Direct>
__attribute__((target("avx2"))) void
stream_uniform_rows_avx2(float *out, int64_t stride, uint64_t *s0, uint64_t *s1, int64_t width) {
    const __m256i rot24 = _mm256_setr_epi8(5, 6, 7, 0, 1, 2, 3, 4, 13, 14, 15, 8, 9, 10, 11, 12, 5,
                                           6, 7, 0, 1, 2, 3, 4, 13, 14, 15, 8, 9, 10, 11, 12);
    // The top three bytes of each 64-bit word into 32-bit lanes: the first four words into
    // dwords 0-1 of each 128-bit half, the next four into dwords 2-3.
    const __m256i top_lo =
        _mm256_setr_epi8(5, 6, 7, -1, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, 6, 7, -1,
                         13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i top_hi =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 5, 6, 7, -1, 13, 14, 15, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, 5, 6, 7, -1, 13, 14, 15, -1);
    const __m256 scale = _mm256_set1_ps(0x1p-24f);
    constexpr int kPairs = stream_avx2_threads / 4; // registers; two make an output vector
    for (int64_t t = 0; t < width; t += stream_avx2_threads) {
        __m256i a[kPairs], b[kPairs];
        for (int p = 0; p < kPairs; ++p) {
            a[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + t + 4 * p));
            b[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + t + 4 * p));
        }
        for (int r = 0; r < Rows; ++r) {
            __m256i x[kPairs];
            for (int p = 0; p < kPairs; ++p) {
                x[p] = _mm256_add_epi64(a[p], b[p]);
                const __m256i d = _mm256_xor_si256(b[p], a[p]);
                a[p] = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(a[p], rot24), d),
                                        _mm256_slli_epi64(d, 16));
                b[p] = _mm256_or_si256(_mm256_slli_epi64(d, 37), _mm256_srli_epi64(d, 27));
            }
            for (int p = 0; p < kPairs; p += 2) {
                // dwords [x[p] 0, 1, x[p+1] 0, 1 | x[p] 2, 3, x[p+1] 2, 3], then in thread order
                const __m256i top =
                    _mm256_permute4x64_epi64(_mm256_or_si256(_mm256_shuffle_epi8(x[p], top_lo),
                                                             _mm256_shuffle_epi8(x[p + 1], top_hi)),
                                             0xD8);
                const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(top), scale);
                if (Direct)
                    _mm256_stream_ps(out + r * stride + t + 4 * p, v);
                else
                    _mm256_storeu_ps(out + r * stride + t + 4 * p, v);
            }
        }
        for (int p = 0; p < kPairs; ++p) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s0 + t + 4 * p), a[p]);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s1 + t + 4 * p), b[p]);
        }
    }
}

#endif

// Four full rows of a block: threads [0, nthreads) draw four values each, one per row.
template <class T>
__attribute__((always_inline)) inline void rows4(T *buf, int64_t stride, uint64_t *s0, uint64_t *s1,
                                                 int64_t from, int64_t nthreads) {
    T *__restrict const o0 = buf;
    T *__restrict const o1 = o0 + stride;
    T *__restrict const o2 = o1 + stride;
    T *__restrict const o3 = o2 + stride;
    for (int64_t t = from; t < nthreads; ++t) {
        xs128pp_state st(s0[t], s1[t]);
        o0[t] = stream_draw<T>::uniform(&st);
        o1[t] = stream_draw<T>::uniform(&st);
        o2[t] = stream_draw<T>::uniform(&st);
        o3[t] = stream_draw<T>::uniform(&st);
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
}

// rows4 compiled for AVX2 as well, per element type (compilers clone no templates).
#define ZUVEDEVU3_ROWS4(T)                                                                         \
    ZZ_HOST_CLONES void stream_uniform_rows4(T *buf, int64_t stride, uint64_t *s0, uint64_t *s1,   \
                                             int64_t from, int64_t nthreads) {                     \
        rows4(buf, stride, s0, s1, from, nthreads);                                                \
    }
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_ROWS4)
#undef ZUVEDEVU3_ROWS4

// Rows (4 or 8) full rows of a block; direct: streaming stores allowed (float, AVX2 only).
template <int Rows, class T>
void full_rows(T *buf, int64_t stride, uint64_t *s0, uint64_t *s1, int64_t nthreads, bool) {
    for (int r = 0; r < Rows; r += 4)
        stream_uniform_rows4(buf + r * stride, stride, s0, s1, 0, nthreads);
}
#if ZZ_STREAM_AVX2_ROWS
template <int Rows>
void full_rows(float *buf, int64_t stride, uint64_t *s0, uint64_t *s1, int64_t nthreads,
               bool direct) {
    int64_t done = 0;
    if (have_avx2()) {
        done = nthreads - nthreads % stream_avx2_threads;
        if (direct)
            stream_uniform_rows_avx2<Rows, true>(buf, stride, s0, s1, done);
        else
            stream_uniform_rows_avx2<Rows, false>(buf, stride, s0, s1, done);
    }
    for (int r = 0; r < Rows; r += 4)
        stream_uniform_rows4(buf + r * stride, stride, s0, s1, done, nthreads);
}
#endif

// The host walk of walk_share for the uniform fill (a block's first thread takes all the
// block's shares row by row), with the states as two word arrays so a row's steps vectorize.
template <class T>
__attribute__((always_inline)) inline void uniform_block(T *buf, int64_t n, uint64_t seed,
                                                         uint64_t sequence, int64_t base,
                                                         int64_t nthreads, int64_t stride) {
    uint64_t s0[1024], s1[1024]; // a block never has more threads
    const stream_key key = make_stream_key(seed, sequence);
    for (int64_t t = 0; t < nthreads; ++t) {
        const xs128pp_state st = stream_state(key, static_cast<uint64_t>(base + t));
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
    // A fill past the last-level cache writes its full rows straight to memory where the rows
    // are aligned for it (as the LCG fill does), so no line is read before it is written.
#if ZZ_STREAM_AVX2_ROWS
    const bool direct = std::is_same<T, float>::value && n >= uniform_stream_from &&
                        reinterpret_cast<uintptr_t>(buf + base) % 32 == 0 && stride % 8 == 0;
#else
    const bool direct = false;
#endif
    // Eight full rows per pass over the states, then four: one load and store of each state per
    // eight (four) draws, as many sequential output streams. The rest row by row, the last
    // possibly partial.
    int64_t row = base;
    for (; row + 7 * stride + nthreads <= n; row += 8 * stride)
        full_rows<8>(buf + row, stride, s0, s1, nthreads, direct);
    for (; row + 3 * stride + nthreads <= n; row += 4 * stride)
        full_rows<4>(buf + row, stride, s0, s1, nthreads, direct);
    for (; row < n; row += stride) {
        const int64_t width = n - row < nthreads ? n - row : nthreads;
        T *const out = buf + row;
        for (int64_t t = 0; t < width; ++t) {
            xs128pp_state st(s0[t], s1[t]);
            out[t] = stream_draw<T>::uniform(&st);
            s0[t] = st.s0;
            s1[t] = st.s1;
        }
    }
#if ZZ_STREAM_AVX2_ROWS
    if (direct) _mm_sfence(); // the streamed rows before the launch is seen to end
#endif
}

// uniform_block compiled for AVX2 as well, per element type.
#define ZUVEDEVU3_UNIFORM_BLOCK(T)                                                                 \
    ZZ_HOST_CLONES void uniform_block_cloned(T *buf, int64_t n, uint64_t seed, uint64_t sequence,  \
                                             int64_t base, int64_t nthreads, int64_t stride) {     \
        uniform_block(buf, n, seed, sequence, base, nthreads, stride);                             \
    }
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_UNIFORM_BLOCK)
#undef ZUVEDEVU3_UNIFORM_BLOCK

} // namespace

#define ZUVEDEVU3_STREAM_UNIFORM_BLOCK(T)                                                          \
    void stream_uniform_block(T *buf, int64_t n, uint64_t seed, uint64_t sequence, int64_t base,   \
                              int64_t nthreads, int64_t stride) {                                  \
        uniform_block_cloned(buf, n, seed, sequence, base, nthreads, stride);                      \
    }
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_STREAM_UNIFORM_BLOCK)
#undef ZUVEDEVU3_STREAM_UNIFORM_BLOCK

} // namespace detail
} // namespace zoruzaz
