// CPU backend only: the host walk of the normal stream fill, and the deterministic logarithm,
// sine and cosine its one-at-a-time draws take. A block's rows are made two at a time, the
// cosines of a row of Box-Muller pairs and the sines of the next row, with SLEEF's
// deterministic vector functions: eight (float) or four (double) lanes with AVX where the
// processor has it, else four or two with SSE2, the same bits either way and the same as the
// scalar functions stream_randnf2 and stream_randn2 take.
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sleef.h>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "internal/orvcuarray_dops_host.h"
#include "internal/orvcuarray_dops.h"

namespace zoruzaz {
namespace detail {

float stream_logf(float x) {
    return Sleef_cinz_logf1_u10purec(x);
}
void stream_sincosf(float x, float *s, float *c) {
    const Sleef_float_2 sc = Sleef_cinz_sincosf1_u10purec(x);
    *s = sc.x;
    *c = sc.y;
}
double stream_log(double x) {
    return Sleef_cinz_logd1_u10purec(x);
}
void stream_sincos(double x, double *s, double *c) {
    const Sleef_double_2 sc = Sleef_cinz_sincosd1_u10purec(x);
    *s = sc.x;
    *c = sc.y;
}

namespace {

using random::xoroshiro::xs128pp_state;

// Lanes of the widest vector path, and the padding of the work arrays past a row's end.
constexpr int64_t pad = 8;

// A row's pairs: both generator outputs of each of `width` neighbouring threads, turned into
// the radius's uniform and the angle (as stream_randnf2 and stream_randn2 make them).
__attribute__((always_inline)) inline void pair_inputs(uint64_t *s0, uint64_t *s1, float *u,
                                                       float *angle, int64_t width) {
    for (int64_t t = 0; t < width; ++t) {
        xs128pp_state st(s0[t], s1[t]);
        const uint64_t x1 = random::xoroshiro::xs128pp_next(&st);
        const uint64_t x2 = random::xoroshiro::xs128pp_next(&st);
        u[t] = stream_radius_uniformf(x1);
        angle[t] = stream_angle_uniformf(x2) * dizad_2pif;
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
}
__attribute__((always_inline)) inline void pair_inputs(uint64_t *s0, uint64_t *s1, double *u,
                                                       double *angle, int64_t width) {
    for (int64_t t = 0; t < width; ++t) {
        xs128pp_state st(s0[t], s1[t]);
        u[t] = static_cast<double>((random::xoroshiro::xs128pp_next(&st) >> 11) + 1u) * 0x1p-53;
        angle[t] = stream_randd(&st) * dizad_2pi;
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
}
#define ZUVEDEVU3_PAIR_INPUTS(T)                                                                   \
    ZZ_HOST_CLONES void pair_inputs_cloned(uint64_t *s0, uint64_t *s1, T *u, T *angle,             \
                                           int64_t width) {                                        \
        pair_inputs(s0, s1, u, angle, width);                                                      \
    }
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_PAIR_INPUTS)
#undef ZUVEDEVU3_PAIR_INPUTS

// r cos t and r sin t of `count` pairs (a multiple of the lanes), r = sqrt(-2 log u): the
// square root and the products are single IEEE operations, as in the one-at-a-time draws.
template <class T> using pairs_fn = void (*)(const T *, const T *, T *, T *, int64_t);

#if defined(__x86_64__)
#if !defined(__AVX__) // sleef.h declares these only for AVX builds; they take AVX registers
struct sleef_m256_2 {
    __m256 x, y;
};
struct sleef_m256d_2 {
    __m256d x, y;
};
extern "C" __attribute__((target("avx"))) __m256 Sleef_cinz_logf8_u10avx(__m256);
extern "C" __attribute__((target("avx"))) sleef_m256_2 Sleef_cinz_sincosf8_u10avx(__m256);
extern "C" __attribute__((target("avx"))) __m256d Sleef_cinz_logd4_u10avx(__m256d);
extern "C" __attribute__((target("avx"))) sleef_m256d_2 Sleef_cinz_sincosd4_u10avx(__m256d);
#endif

__attribute__((target("avx"))) void pairs_avx(const float *u, const float *angle, float *c,
                                              float *s, int64_t count) {
    for (int64_t t = 0; t < count; t += 8) {
        const __m256 r = _mm256_sqrt_ps(
            _mm256_mul_ps(_mm256_set1_ps(-2.0f), Sleef_cinz_logf8_u10avx(_mm256_loadu_ps(u + t))));
        const auto sc = Sleef_cinz_sincosf8_u10avx(_mm256_loadu_ps(angle + t));
        _mm256_storeu_ps(c + t, _mm256_mul_ps(r, sc.y));
        _mm256_storeu_ps(s + t, _mm256_mul_ps(r, sc.x));
    }
}
__attribute__((target("avx"))) void pairs_avx(const double *u, const double *angle, double *c,
                                              double *s, int64_t count) {
    for (int64_t t = 0; t < count; t += 4) {
        const __m256d r = _mm256_sqrt_pd(
            _mm256_mul_pd(_mm256_set1_pd(-2.0), Sleef_cinz_logd4_u10avx(_mm256_loadu_pd(u + t))));
        const auto sc = Sleef_cinz_sincosd4_u10avx(_mm256_loadu_pd(angle + t));
        _mm256_storeu_pd(c + t, _mm256_mul_pd(r, sc.y));
        _mm256_storeu_pd(s + t, _mm256_mul_pd(r, sc.x));
    }
}

void pairs_sse2(const float *u, const float *angle, float *c, float *s, int64_t count) {
    for (int64_t t = 0; t < count; t += 4) {
        const __m128 r = _mm_sqrt_ps(
            _mm_mul_ps(_mm_set1_ps(-2.0f), Sleef_cinz_logf4_u10sse2(_mm_loadu_ps(u + t))));
        const Sleef___m128_2 sc = Sleef_cinz_sincosf4_u10sse2(_mm_loadu_ps(angle + t));
        _mm_storeu_ps(c + t, _mm_mul_ps(r, sc.y));
        _mm_storeu_ps(s + t, _mm_mul_ps(r, sc.x));
    }
}
void pairs_sse2(const double *u, const double *angle, double *c, double *s, int64_t count) {
    for (int64_t t = 0; t < count; t += 2) {
        const __m128d r = _mm_sqrt_pd(
            _mm_mul_pd(_mm_set1_pd(-2.0), Sleef_cinz_logd2_u10sse2(_mm_loadu_pd(u + t))));
        const Sleef___m128d_2 sc = Sleef_cinz_sincosd2_u10sse2(_mm_loadu_pd(angle + t));
        _mm_storeu_pd(c + t, _mm_mul_pd(r, sc.y));
        _mm_storeu_pd(s + t, _mm_mul_pd(r, sc.x));
    }
}

template <class T> pairs_fn<T> pick_pairs() {
    // Clang passes SLEEF's two-vector sincos result differently from the library built by GCC
    // when the translation unit is not compiled for AVX (the upper lanes come back wrong), so a
    // Clang build takes the SSE2 rows, which give the same bits.
#if defined(__clang__)
    const bool avx = false;
#else
    const bool avx = have_avx();
#endif
    if (avx && !lcg_normal_sse2_held()) return static_cast<pairs_fn<T>>(pairs_avx);
    return static_cast<pairs_fn<T>>(pairs_sse2);
}
#else
inline float log_of(float x) {
    return stream_logf(x);
}
inline double log_of(double x) {
    return stream_log(x);
}
inline void sincos_of(float x, float *s, float *c) {
    stream_sincosf(x, s, c);
}
inline void sincos_of(double x, double *s, double *c) {
    stream_sincos(x, s, c);
}
template <class T> void pairs_portable(const T *u, const T *angle, T *c, T *s, int64_t count) {
    for (int64_t t = 0; t < count; ++t) {
        T sine, cosine;
        sincos_of(angle[t], &sine, &cosine);
        const T r = std::sqrt(T(-2) * log_of(u[t]));
        c[t] = r * cosine;
        s[t] = r * sine;
    }
}
template <class T> pairs_fn<T> pick_pairs() {
    return pairs_portable<T>;
}
#endif

// The host walk of walk_share for the normal fill (a block's first thread takes all the
// block's shares row by row). Thread t's elements of rows 2j and 2j + 1 are the cosine and
// sine of its pair j, so each pass makes a row of pairs and stores its cosines in the one row
// and its sines in the next (as many as that row holds: the last may be partial or missing).
// A row's pairs go through the vector code `chunk` threads at a time, which keeps the frame
// small (the states take 16 KiB already).
template <class T>
void normal_block(T *buf, int64_t n, uint64_t seed, uint64_t sequence, int64_t base,
                  int64_t nthreads, int64_t stride) {
    constexpr int64_t chunk = 256;
    const pairs_fn<T> pairs = pick_pairs<T>();
    uint64_t s0[1024], s1[1024]; // a block never has more threads
    T u[chunk + pad], angle[chunk + pad], c[chunk + pad], s[chunk + pad];
    const stream_key key = make_stream_key(seed, sequence);
    for (int64_t t = 0; t < nthreads; ++t) {
        const xs128pp_state st = stream_state(key, static_cast<uint64_t>(base + t));
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
    for (int64_t row = base; row < n; row += 2 * stride) {
        const int64_t width = n - row < nthreads ? n - row : nthreads;
        const int64_t next = row + stride;
        const int64_t next_width = next >= n ? 0 : n - next < nthreads ? n - next : nthreads;
        for (int64_t from = 0; from < width; from += chunk) {
            const int64_t w = width - from < chunk ? width - from : chunk;
            pair_inputs_cloned(s0 + from, s1 + from, u, angle, w);
            // Lanes past the chunk's end make a pair that is not stored.
            const int64_t whole = (w + pad - 1) / pad * pad;
            for (int64_t t = w; t < whole; ++t) {
                u[t] = T(0.5);
                angle[t] = T(0);
            }
            pairs(u, angle, c, s, whole);
            std::memcpy(buf + row + from, c, static_cast<std::size_t>(w) * sizeof(T));
            const int64_t sines = next_width - from < w ? next_width - from : w;
            if (sines > 0)
                std::memcpy(buf + next + from, s, static_cast<std::size_t>(sines) * sizeof(T));
        }
    }
}

} // namespace

#define ZUVEDEVU3_STREAM_NORMAL_BLOCK(T)                                                           \
    void stream_normal_block(T *buf, int64_t n, uint64_t seed, uint64_t sequence, int64_t base,    \
                             int64_t nthreads, int64_t stride) {                                   \
        normal_block(buf, n, seed, sequence, base, nthreads, stride);                              \
    }
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_STREAM_NORMAL_BLOCK)
#undef ZUVEDEVU3_STREAM_NORMAL_BLOCK

} // namespace detail
} // namespace zoruzaz
