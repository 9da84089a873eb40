// CPU backend only: the host rows of the LCG fills. Uniform rows as plain loops the compiler
// vectorizes (with AVX2 clones), with AVX2 streaming stores for fills past the last-level cache;
// normal rows with SLEEF's deterministic vector logarithm and cosine.
#include <atomic>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sleef.h>

#include "internal/orvcuarray_dops_host.h"
#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/random/vuzozurivlcg.h>

namespace zoruzaz {
namespace detail {

namespace {

// dpr32_randf on a seed held as the low 29 bits of its wrapped 32-bit step, the form the
// step takes for every seed; with no branch and no pointer left to test, the loops below
// vectorize, and the AVX2 clones (eight 32-bit products at a time) give the baseline's bits.
inline float next_uniform(uint32_t &s) {
    s = (s * static_cast<uint32_t>(random::lcg::dpr32_mult) + 1u) &
        (static_cast<uint32_t>(random::lcg::dpr32_mod) - 1u);
    return static_cast<float>(static_cast<int32_t>(s)) * 0x1p-29f;
}

// A row's uniforms, and the two uniforms of each of a row's normal deviates (the second
// scaled to the angle).
ZZ_HOST_CLONES void uniform_row_host(int32_t *__restrict seeds, float *__restrict out,
                                     int64_t width) {
    for (int64_t t = 0; t < width; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        out[t] = next_uniform(s);
        seeds[t] = static_cast<int32_t>(s);
    }
}

// A thread's last row: the seeds are read, not stepped in place (nothing draws after it).
ZZ_HOST_CLONES void uniform_last_row_host(const int32_t *__restrict seeds, float *__restrict out,
                                          int64_t width) {
    for (int64_t t = 0; t < width; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        out[t] = next_uniform(s);
    }
}

// `rows` full rows `stride` apart: 64 neighbouring threads at a time take all their rows, so
// their seeds stay in registers between the rows (each still steps once per row, in order).
ZZ_HOST_CLONES void uniform_rows_host(int32_t *__restrict seeds, float *__restrict out,
                                      int64_t width, int64_t rows, int64_t stride) {
    constexpr int64_t lanes = 64;
    int64_t t0 = 0;
    for (; t0 + lanes <= width; t0 += lanes) {
        uint32_t s[lanes];
        for (int64_t t = 0; t < lanes; ++t)
            s[t] = static_cast<uint32_t>(seeds[t0 + t]);
        for (int64_t r = 0; r < rows; ++r) {
            float *__restrict const o = out + r * stride + t0;
            for (int64_t t = 0; t < lanes; ++t)
                o[t] = next_uniform(s[t]);
        }
        for (int64_t t = 0; t < lanes; ++t)
            seeds[t0 + t] = static_cast<int32_t>(s[t]);
    }
    for (int64_t r = 0; r < rows && t0 < width; ++r) {
        float *__restrict const o = out + r * stride;
        for (int64_t t = t0; t < width; ++t) {
            uint32_t x = static_cast<uint32_t>(seeds[t]);
            o[t] = next_uniform(x);
            seeds[t] = static_cast<int32_t>(x);
        }
    }
}

ZZ_HOST_CLONES void normal_uniforms(int32_t *__restrict seeds, float *__restrict u1,
                                    float *__restrict angle, int64_t width) {
    for (int64_t t = 0; t < width; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        u1[t] = next_uniform(s);
        angle[t] = next_uniform(s) * dizad_2pif;
        seeds[t] = static_cast<int32_t>(s);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// uniform_row_host with AVX2 and streaming stores: the same steps and conversions, so the same
// bits. A row's head up to a 32-byte boundary and its tail go one element at a time; the fence
// makes the row's stores visible before the block is reported done.
__attribute__((target("avx2"))) void uniform_row_stream_avx2(int32_t *__restrict seeds,
                                                             float *__restrict out, int64_t width) {
    int64_t t = 0;
    for (; t < width && (reinterpret_cast<uintptr_t>(out + t) & 31u) != 0; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        out[t] = next_uniform(s);
        seeds[t] = static_cast<int32_t>(s);
    }
    const __m256i mult = _mm256_set1_epi32(random::lcg::dpr32_mult);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i mask = _mm256_set1_epi32(random::lcg::dpr32_mod - 1);
    const __m256 scale = _mm256_set1_ps(0x1p-29f);
    for (; t + 8 <= width; t += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(seeds + t));
        s = _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(s, mult), one), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(seeds + t), s);
        _mm256_stream_ps(out + t, _mm256_mul_ps(_mm256_cvtepi32_ps(s), scale));
    }
    for (; t < width; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        out[t] = next_uniform(s);
        seeds[t] = static_cast<int32_t>(s);
    }
    _mm_sfence();
}
#endif

// The normal deviates of a row with the logarithm and cosine of SLEEF's deterministic
// ("cinz") functions, within 1 ulp, which give the same bits on every instruction set and
// vector width: 16 lanes with AVX-512 where the processor has it (some 2.7 times the speed of
// AVX on the machine the benchmarks ran on), else 8 with AVX, else SSE2, which every x86-64
// has (elsewhere the portable scalar form). The square root, the products and the 2 pi
// scaling are single IEEE operations, as in dpr32_randnf; only the log and cos may differ
// from the C library's in the last bit, as a device's do. Each path takes a multiple of
// normal_lanes deviates at a time.
constexpr int normal_lanes = 16;

std::atomic<bool> normal_sse2_only{false}; // set by tests only
std::atomic<bool> normal_no_avx512{false}; // set by tests only

using normal_fn = void (*)(const float *, const float *, float *, int64_t);

#if defined(__x86_64__)
#if !defined(__AVX__) // sleef.h declares these only for AVX builds; they take AVX registers
extern "C" __attribute__((target("avx"))) __m256 Sleef_cinz_logf8_u10avx(__m256);
extern "C" __attribute__((target("avx"))) __m256 Sleef_cinz_cosf8_u10avx(__m256);
#endif
#if !defined(__AVX512F__) // likewise for AVX-512 builds
extern "C" __attribute__((target("avx512f"))) __m512 Sleef_cinz_logf16_u10avx512fnofma(__m512);
extern "C" __attribute__((target("avx512f"))) __m512 Sleef_cinz_cosf16_u10avx512fnofma(__m512);
#endif

__attribute__((target("avx512f"))) void normal_avx512(const float *u1, const float *angle,
                                                      float *out, int64_t count) {
    for (int64_t t = 0; t < count; t += 16) {
        // the zero-masked square root (every lane kept): the plain one leaves GCC 12 seeing an
        // unset pass-through operand
        const __m512 m = _mm512_maskz_sqrt_ps(
            0xFFFF, _mm512_mul_ps(_mm512_set1_ps(-2.0f),
                                  Sleef_cinz_logf16_u10avx512fnofma(_mm512_loadu_ps(u1 + t))));
        const __m512 q = Sleef_cinz_cosf16_u10avx512fnofma(_mm512_loadu_ps(angle + t));
        _mm512_storeu_ps(out + t, _mm512_mul_ps(q, m));
    }
}

__attribute__((target("avx"))) void normal_avx(const float *u1, const float *angle, float *out,
                                               int64_t count) {
    for (int64_t t = 0; t < count; t += 8) {
        const __m256 m = _mm256_sqrt_ps(
            _mm256_mul_ps(_mm256_set1_ps(-2.0f), Sleef_cinz_logf8_u10avx(_mm256_loadu_ps(u1 + t))));
        const __m256 q = Sleef_cinz_cosf8_u10avx(_mm256_loadu_ps(angle + t));
        _mm256_storeu_ps(out + t, _mm256_mul_ps(q, m));
    }
}

void normal_sse2(const float *u1, const float *angle, float *out, int64_t count) {
    for (int64_t t = 0; t < count; t += 4) {
        const __m128 m = _mm_sqrt_ps(
            _mm_mul_ps(_mm_set1_ps(-2.0f), Sleef_cinz_logf4_u10sse2(_mm_loadu_ps(u1 + t))));
        const __m128 q = Sleef_cinz_cosf4_u10sse2(_mm_loadu_ps(angle + t));
        _mm_storeu_ps(out + t, _mm_mul_ps(q, m));
    }
}

// Whether the processor runs AVX-512F (asked once).
bool have_avx512f() {
    static const bool avx512f = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return avx512f;
}

normal_fn pick_normal() {
    if (normal_sse2_only.load(std::memory_order_relaxed)) return normal_sse2;
    if (have_avx512f() && !normal_no_avx512.load(std::memory_order_relaxed)) return normal_avx512;
    return have_avx() ? normal_avx : normal_sse2;
}
#else
void normal_portable(const float *u1, const float *angle, float *out, int64_t count) {
    for (int64_t l = 0; l < count; ++l)
        out[l] =
            Sleef_cinz_cosf1_u10purec(angle[l]) * ::sqrtf(-2.0f * Sleef_cinz_logf1_u10purec(u1[l]));
}
normal_fn pick_normal() {
    return normal_portable;
}
#endif

} // namespace

void lcg_uniform_row(int32_t *seeds, float *out, int64_t width, bool stream) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (stream && have_avx2()) {
        uniform_row_stream_avx2(seeds, out, width);
        return;
    }
#else
    (void)stream;
#endif
    uniform_row_host(seeds, out, width);
}

void lcg_uniform_rows(int32_t *seeds, float *out, int64_t width, int64_t rows, int64_t stride) {
    uniform_rows_host(seeds, out, width, rows, stride);
}

void lcg_uniform_last_row(const int32_t *seeds, float *out, int64_t width) {
    uniform_last_row_host(seeds, out, width);
}

void lcg_normal_row(int32_t *seeds, float *out, int64_t width) {
    // A row of up to `most` threads at a time.
    constexpr int64_t most = 1024;
    for (; width > most; width -= most, seeds += most, out += most)
        lcg_normal_row(seeds, out, most);
    const normal_fn normal = pick_normal();
    // The row's uniforms first, then the deviates a multiple of the lanes at a time; lanes past
    // the row's end compute a deviate that is not stored.
    float u1[most + normal_lanes], angle[most + normal_lanes], dev[normal_lanes];
    normal_uniforms(seeds, u1, angle, width);
    const int64_t whole = width / normal_lanes * normal_lanes;
    for (int64_t t = width; t < whole + normal_lanes; ++t) {
        u1[t] = 1.0f;
        angle[t] = 0.0f;
    }
    normal(u1, angle, out, whole);
    if (whole < width) {
        normal(u1 + whole, angle + whole, dev, normal_lanes);
        for (int64_t t = whole; t < width; ++t)
            out[t] = dev[t - whole];
    }
}

void lcg_normal_sse2_only(bool on) {
    normal_sse2_only.store(on, std::memory_order_relaxed);
}

bool lcg_normal_sse2_held() {
    return normal_sse2_only.load(std::memory_order_relaxed);
}

void lcg_normal_no_avx512(bool on) {
    normal_no_avx512.store(on, std::memory_order_relaxed);
}

} // namespace detail
} // namespace zoruzaz
