// Device functions as kernels call them: integer and bit intrinsics, arithmetic and conversions in
// each rounding mode, bit casts, min/max on host and device, vector types, cached loads, the
// cycle counter and __nanosleep, __trap, warp match and reduce, and the 16-bit atomicCAS. Every
// expected value is a known answer (the IEEE result in that mode, the bit pattern CUDA defines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include <time.h>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

// ---- integer and bit intrinsics ------------------------------------------------------------

enum int_op : int {
    op_popc,
    op_popcll,
    op_ffs,
    op_ffsll,
    op_clz,
    op_clzll,
    op_brev,
    op_brevll,
    op_mul24,
    op_umul24,
    op_mulhi,
    op_umulhi,
    op_mul64hi,
    op_umul64hi,
    op_sad,
    op_usad,
    op_byte_perm,
    op_funnel_l,
    op_funnel_lc,
    op_funnel_r,
    op_funnel_rc,
    op_hadd,
    op_rhadd,
};

struct int_case {
    int op;
    unsigned long long x, y, z;
    unsigned long long want;
};

__global__ void int_ops_kf(const int_case *cases, unsigned long long *out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const int_case c = cases[i];
    const unsigned ux = static_cast<unsigned>(c.x), uy = static_cast<unsigned>(c.y),
                   uz = static_cast<unsigned>(c.z);
    const int sx = static_cast<int>(ux), sy = static_cast<int>(uy);
    unsigned long long r = 0;
    switch (c.op) {
    case op_popc:
        r = static_cast<unsigned>(__popc(ux));
        break;
    case op_popcll:
        r = static_cast<unsigned>(__popcll(c.x));
        break;
    case op_ffs:
        r = static_cast<unsigned>(__ffs(sx));
        break;
    case op_ffsll:
        r = static_cast<unsigned>(__ffsll(static_cast<long long>(c.x)));
        break;
    case op_clz:
        r = static_cast<unsigned>(__clz(sx));
        break;
    case op_clzll:
        r = static_cast<unsigned>(__clzll(static_cast<long long>(c.x)));
        break;
    case op_brev:
        r = __brev(ux);
        break;
    case op_brevll:
        r = __brevll(c.x);
        break;
    case op_mul24:
        r = static_cast<unsigned>(__mul24(sx, sy));
        break;
    case op_umul24:
        r = __umul24(ux, uy);
        break;
    case op_mulhi:
        r = static_cast<unsigned>(__mulhi(sx, sy));
        break;
    case op_umulhi:
        r = __umulhi(ux, uy);
        break;
    case op_mul64hi:
        r = static_cast<unsigned long long>(
            __mul64hi(static_cast<long long>(c.x), static_cast<long long>(c.y)));
        break;
    case op_umul64hi:
        r = __umul64hi(c.x, c.y);
        break;
    case op_sad:
        r = __sad(sx, sy, uz);
        break;
    case op_usad:
        r = __usad(ux, uy, uz);
        break;
    case op_byte_perm:
        r = __byte_perm(ux, uy, uz);
        break;
    case op_funnel_l:
        r = __funnelshift_l(ux, uy, uz);
        break;
    case op_funnel_lc:
        r = __funnelshift_lc(ux, uy, uz);
        break;
    case op_funnel_r:
        r = __funnelshift_r(ux, uy, uz);
        break;
    case op_funnel_rc:
        r = __funnelshift_rc(ux, uy, uz);
        break;
    case op_hadd:
        r = static_cast<unsigned>(__hadd(sx, sy));
        break;
    case op_rhadd:
        r = static_cast<unsigned>(__rhadd(sx, sy));
        break;
    }
    out[i] = r;
}

constexpr unsigned long long m32(int v) {
    return static_cast<unsigned>(v);
}

TEST(Intrinsics, IntegerAndBitOperationsGiveTheirKnownResults) {
    const std::vector<int_case> cases = {
        {op_popc, 0, 0, 0, 0},
        {op_popc, 0xFFFFFFFFu, 0, 0, 32},
        {op_popc, 0x80000001u, 0, 0, 2},
        {op_popcll, 0xFFFFFFFFFFFFFFFFull, 0, 0, 64},
        {op_popcll, 0x8000000100000000ull, 0, 0, 2},
        {op_ffs, 0, 0, 0, 0},
        {op_ffs, 1, 0, 0, 1},
        {op_ffs, 0x80000000u, 0, 0, 32},
        {op_ffs, 0x00000A00u, 0, 0, 10},
        {op_ffsll, 0x8000000000000000ull, 0, 0, 64},
        {op_ffsll, 0x0000000100000000ull, 0, 0, 33},
        {op_clz, 0, 0, 0, 32},
        {op_clz, 1, 0, 0, 31},
        {op_clz, 0x80000000u, 0, 0, 0},
        {op_clz, 0x00010000u, 0, 0, 15},
        {op_clzll, 0, 0, 0, 64},
        {op_clzll, 1, 0, 0, 63},
        {op_clzll, 0x0000000100000000ull, 0, 0, 31},
        {op_brev, 1, 0, 0, 0x80000000u},
        {op_brev, 0x12345678u, 0, 0, 0x1E6A2C48u},
        {op_brevll, 1, 0, 0, 0x8000000000000000ull},
        {op_brevll, 0x0123456789ABCDEFull, 0, 0, 0xF7B3D591E6A2C480ull},
        // Only the low 24 bits count, sign-extended for __mul24.
        {op_mul24, 0xFFFFFF, 2, 0, m32(-2)},
        {op_mul24, 0x7FFFFF, 0x7FFFFF, 0, 0xFF000001u},
        {op_mul24, 0x01000003u, 5, 0, 15},
        {op_umul24, 0xFFFFFF, 0xFFFFFF, 0, (0xFFFFFFull * 0xFFFFFFull) & 0xFFFFFFFFull},
        {op_umul24, 0xFF000010u, 3, 0, 48},
        {op_mulhi, m32(-1), 1, 0, m32(-1)},
        {op_mulhi, 0x40000000, 8, 0, 2},
        {op_mulhi, m32(INT_MIN), m32(INT_MIN), 0, 0x40000000},
        {op_umulhi, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFEu},
        {op_umulhi, 0x10000u, 0x10000u, 0, 1},
        {op_mul64hi, static_cast<unsigned long long>(-1LL), 5, 0,
         static_cast<unsigned long long>(-1LL)},
        {op_mul64hi, 1ull << 62, 8, 0, 2},
        {op_umul64hi, ~0ull, ~0ull, 0, ~0ull - 1},
        {op_umul64hi, 1ull << 32, 1ull << 32, 0, 1},
        {op_sad, m32(-5), 7, 3, 15},
        {op_sad, m32(INT_MAX), m32(INT_MIN), 0, 0xFFFFFFFFu},
        {op_usad, 3, 10, 1, 8},
        {op_usad, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
        // Bytes of y:x chosen by the low three bits of each selector nibble.
        {op_byte_perm, 0x33221100u, 0x77665544u, 0x3210, 0x33221100u},
        {op_byte_perm, 0x33221100u, 0x77665544u, 0x7654, 0x77665544u},
        {op_byte_perm, 0x33221100u, 0x77665544u, 0x0123, 0x00112233u},
        {op_byte_perm, 0x33221100u, 0x77665544u, 0x4F8C, 0x44770044u},
        {op_funnel_l, 0x89ABCDEFu, 0x01234567u, 8, 0x23456789u},
        {op_funnel_l, 0x89ABCDEFu, 0x01234567u, 40, 0x23456789u},
        {op_funnel_lc, 0x89ABCDEFu, 0x01234567u, 40, 0x89ABCDEFu},
        {op_funnel_lc, 0x89ABCDEFu, 0x01234567u, 0, 0x01234567u},
        {op_funnel_r, 0x89ABCDEFu, 0x01234567u, 8, 0x6789ABCDu},
        {op_funnel_r, 0x89ABCDEFu, 0x01234567u, 32, 0x89ABCDEFu},
        {op_funnel_rc, 0x89ABCDEFu, 0x01234567u, 33, 0x01234567u},
        {op_hadd, m32(INT_MAX), m32(INT_MAX), 0, m32(INT_MAX)},
        {op_hadd, m32(-3), 0, 0, m32(-2)},
        {op_rhadd, m32(-3), 0, 0, m32(-1)},
        {op_rhadd, 2, 3, 0, 3},
    };
    const int n = static_cast<int>(cases.size());
    device_buffer<int_case> din(cases);
    device_buffer<unsigned long long> dout(cases.size());
    zoruzaz::launch(int_ops_kf, (n + 63) / 64, 64, din.get(), dout.get(), n);
    ASSERT_TRUE(ran());
    const std::vector<unsigned long long> got = dout.read();
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(got[i], cases[i].want)
            << "case " << i << " (op " << cases[i].op << ", x 0x" << std::hex << cases[i].x
            << ", y 0x" << cases[i].y << ", z 0x" << cases[i].z << ")";
}

// ---- arithmetic in each rounding mode -------------------------------------------------------

enum fp_op : int { fp_add, fp_sub, fp_mul, fp_div, fp_rcp, fp_sqrt, fp_fma };

struct f32_case {
    int op;
    float a, b, c;
    unsigned want[4]; // bits of the _rn, _rz, _ru, _rd results
};
struct f64_case {
    int op;
    double a, b, c;
    unsigned long long want[4];
};

__global__ void rounded_f32_kf(const f32_case *cases, unsigned *out, unsigned *plain, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const f32_case c = cases[i];
    float r[4] = {0, 0, 0, 0};
    switch (c.op) {
    case fp_add:
        r[0] = __fadd_rn(c.a, c.b), r[1] = __fadd_rz(c.a, c.b), r[2] = __fadd_ru(c.a, c.b),
        r[3] = __fadd_rd(c.a, c.b);
        break;
    case fp_sub:
        r[0] = __fsub_rn(c.a, c.b), r[1] = __fsub_rz(c.a, c.b), r[2] = __fsub_ru(c.a, c.b),
        r[3] = __fsub_rd(c.a, c.b);
        break;
    case fp_mul:
        r[0] = __fmul_rn(c.a, c.b), r[1] = __fmul_rz(c.a, c.b), r[2] = __fmul_ru(c.a, c.b),
        r[3] = __fmul_rd(c.a, c.b);
        break;
    case fp_div:
        r[0] = __fdiv_rn(c.a, c.b), r[1] = __fdiv_rz(c.a, c.b), r[2] = __fdiv_ru(c.a, c.b),
        r[3] = __fdiv_rd(c.a, c.b);
        break;
    case fp_rcp:
        r[0] = __frcp_rn(c.a), r[1] = __frcp_rz(c.a), r[2] = __frcp_ru(c.a), r[3] = __frcp_rd(c.a);
        break;
    case fp_sqrt:
        r[0] = __fsqrt_rn(c.a), r[1] = __fsqrt_rz(c.a), r[2] = __fsqrt_ru(c.a),
        r[3] = __fsqrt_rd(c.a);
        break;
    case fp_fma:
        r[0] = __fmaf_rn(c.a, c.b, c.c), r[1] = __fmaf_rz(c.a, c.b, c.c),
        r[2] = __fmaf_ru(c.a, c.b, c.c), r[3] = __fmaf_rd(c.a, c.b, c.c);
        break;
    }
    for (int k = 0; k < 4; ++k)
        out[4 * i + k] = __float_as_uint(r[k]);
    // Plain arithmetic afterwards still rounds to nearest.
    plain[i] = __float_as_uint(c.a + c.b);
}

__global__ void rounded_f64_kf(const f64_case *cases, unsigned long long *out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const f64_case c = cases[i];
    double r[4] = {0, 0, 0, 0};
    switch (c.op) {
    case fp_add:
        r[0] = __dadd_rn(c.a, c.b), r[1] = __dadd_rz(c.a, c.b), r[2] = __dadd_ru(c.a, c.b),
        r[3] = __dadd_rd(c.a, c.b);
        break;
    case fp_sub:
        r[0] = __dsub_rn(c.a, c.b), r[1] = __dsub_rz(c.a, c.b), r[2] = __dsub_ru(c.a, c.b),
        r[3] = __dsub_rd(c.a, c.b);
        break;
    case fp_mul:
        r[0] = __dmul_rn(c.a, c.b), r[1] = __dmul_rz(c.a, c.b), r[2] = __dmul_ru(c.a, c.b),
        r[3] = __dmul_rd(c.a, c.b);
        break;
    case fp_div:
        r[0] = __ddiv_rn(c.a, c.b), r[1] = __ddiv_rz(c.a, c.b), r[2] = __ddiv_ru(c.a, c.b),
        r[3] = __ddiv_rd(c.a, c.b);
        break;
    case fp_rcp:
        r[0] = __drcp_rn(c.a), r[1] = __drcp_rz(c.a), r[2] = __drcp_ru(c.a), r[3] = __drcp_rd(c.a);
        break;
    case fp_sqrt:
        r[0] = __dsqrt_rn(c.a), r[1] = __dsqrt_rz(c.a), r[2] = __dsqrt_ru(c.a),
        r[3] = __dsqrt_rd(c.a);
        break;
    case fp_fma:
        r[0] = __fma_rn(c.a, c.b, c.c), r[1] = __fma_rz(c.a, c.b, c.c),
        r[2] = __fma_ru(c.a, c.b, c.c), r[3] = __fma_rd(c.a, c.b, c.c);
        break;
    }
    for (int k = 0; k < 4; ++k)
        out[4 * i + k] = static_cast<unsigned long long>(__double_as_longlong(r[k]));
}

TEST(Intrinsics, SinglePrecisionArithmeticRoundsInItsNamedMode) {
    const float up = 1.0f + 0x1p-23f; // 1 + ulp
    const std::vector<f32_case> cases = {
        // 1 + 2^-25 lies a quarter ulp above 1.
        {fp_add, 1.0f, 0x1p-25f, 0, {0x3F800000u, 0x3F800000u, 0x3F800001u, 0x3F800000u}},
        {fp_add, -1.0f, -0x1p-25f, 0, {0xBF800000u, 0xBF800000u, 0xBF800000u, 0xBF800001u}},
        {fp_sub, 1.0f, 0x1p-25f, 0, {0x3F800000u, 0x3F7FFFFFu, 0x3F800000u, 0x3F7FFFFFu}},
        // (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46.
        {fp_mul, up, up, 0, {0x3F800002u, 0x3F800002u, 0x3F800003u, 0x3F800002u}},
        {fp_div, 1.0f, 3.0f, 0, {0x3EAAAAABu, 0x3EAAAAAAu, 0x3EAAAAABu, 0x3EAAAAAAu}},
        {fp_div, -1.0f, 3.0f, 0, {0xBEAAAAABu, 0xBEAAAAAAu, 0xBEAAAAAAu, 0xBEAAAAABu}},
        {fp_rcp, 3.0f, 0, 0, {0x3EAAAAABu, 0x3EAAAAAAu, 0x3EAAAAABu, 0x3EAAAAAAu}},
        {fp_sqrt, 2.0f, 0, 0, {0x3FB504F3u, 0x3FB504F3u, 0x3FB504F4u, 0x3FB504F3u}},
        // One rounding: 2^-22 + 2^-46 is a tie between 2^-22 and its successor.
        {fp_fma, up, up, -1.0f, {0x34800000u, 0x34800000u, 0x34800001u, 0x34800000u}},
        // Exact results are the same in every mode.
        {fp_mul, 3.0f, 0.5f, 0, {0x3FC00000u, 0x3FC00000u, 0x3FC00000u, 0x3FC00000u}},
        // Overflow: toward zero and down keep the largest float.
        {fp_mul, 0x1p127f, 4.0f, 0, {0x7F800000u, 0x7F7FFFFFu, 0x7F800000u, 0x7F7FFFFFu}},
        // Underflow to the smallest subnormal or zero.
        {fp_mul, 0x1p-140f, 0x1p-20f, 0, {0x00000000u, 0x00000000u, 0x00000001u, 0x00000000u}},
    };
    const int n = static_cast<int>(cases.size());
    device_buffer<f32_case> din(cases);
    device_buffer<unsigned> dout(4 * cases.size()), dplain(cases.size());
    zoruzaz::launch(rounded_f32_kf, 1, 32, din.get(), dout.get(), dplain.get(), n);
    ASSERT_TRUE(ran());
    const std::vector<unsigned> got = dout.read(), plain = dplain.read();
    const char *mode[4] = {"rn", "rz", "ru", "rd"};
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(got[4 * i + k], cases[i].want[k])
                << std::hex << "case " << i << " op " << cases[i].op << " _" << mode[k];
        float sum = cases[i].a + cases[i].b;
        unsigned bits;
        std::memcpy(&bits, &sum, 4);
        EXPECT_EQ(plain[i], bits) << "case " << i << ": the rounding mode was not restored";
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(Intrinsics, DoublePrecisionArithmeticRoundsInItsNamedMode) {
    const double up = 1.0 + 0x1p-52;
    const std::vector<f64_case> cases = {
        {fp_add,
         1.0,
         0x1p-54,
         0,
         {0x3FF0000000000000ull, 0x3FF0000000000000ull, 0x3FF0000000000001ull,
          0x3FF0000000000000ull}},
        {fp_sub,
         1.0,
         0x1p-54,
         0,
         {0x3FF0000000000000ull, 0x3FEFFFFFFFFFFFFFull, 0x3FF0000000000000ull,
          0x3FEFFFFFFFFFFFFFull}},
        {fp_mul,
         up,
         up,
         0,
         {0x3FF0000000000002ull, 0x3FF0000000000002ull, 0x3FF0000000000003ull,
          0x3FF0000000000002ull}},
        {fp_div,
         1.0,
         3.0,
         0,
         {0x3FD5555555555555ull, 0x3FD5555555555555ull, 0x3FD5555555555556ull,
          0x3FD5555555555555ull}},
        {fp_div,
         -1.0,
         3.0,
         0,
         {0xBFD5555555555555ull, 0xBFD5555555555555ull, 0xBFD5555555555555ull,
          0xBFD5555555555556ull}},
        {fp_rcp,
         3.0,
         0,
         0,
         {0x3FD5555555555555ull, 0x3FD5555555555555ull, 0x3FD5555555555556ull,
          0x3FD5555555555555ull}},
        // The nearest double to the square root of 2 lies above it.
        {fp_sqrt,
         2.0,
         0,
         0,
         {0x3FF6A09E667F3BCDull, 0x3FF6A09E667F3BCCull, 0x3FF6A09E667F3BCDull,
          0x3FF6A09E667F3BCCull}},
        {fp_fma,
         up,
         up,
         -1.0,
         {0x3CC0000000000000ull, 0x3CC0000000000000ull, 0x3CC0000000000001ull,
          0x3CC0000000000000ull}},
    };
    const int n = static_cast<int>(cases.size());
    device_buffer<f64_case> din(cases);
    device_buffer<unsigned long long> dout(4 * cases.size());
    zoruzaz::launch(rounded_f64_kf, 1, 32, din.get(), dout.get(), n);
    ASSERT_TRUE(ran());
    const std::vector<unsigned long long> got = dout.read();
    const char *mode[4] = {"rn", "rz", "ru", "rd"};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(got[4 * i + k], cases[i].want[k])
                << std::hex << "case " << i << " op " << cases[i].op << " _" << mode[k];
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// ---- conversions ----------------------------------------------------------------------------

struct to_int_case {
    double v;          // exact as a float too, except where the case says
    long long i[4];    // __float2int_ rn, rz, ru, rd
    long long u[4];    // __float2uint_
    long long ll[4];   // __double2ll_
    long long dint[4]; // __double2int_
};

__global__ void to_int_kf(const to_int_case *cases, long long *out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const float f = static_cast<float>(cases[i].v);
    const double d = cases[i].v;
    long long *o = out + 16 * i;
    o[0] = __float2int_rn(f), o[1] = __float2int_rz(f), o[2] = __float2int_ru(f),
    o[3] = __float2int_rd(f);
    o[4] = __float2uint_rn(f), o[5] = __float2uint_rz(f), o[6] = __float2uint_ru(f),
    o[7] = __float2uint_rd(f);
    o[8] = __double2ll_rn(d), o[9] = __double2ll_rz(d), o[10] = __double2ll_ru(d),
    o[11] = __double2ll_rd(d);
    o[12] = __double2int_rn(d), o[13] = __double2int_rz(d), o[14] = __double2int_ru(d),
    o[15] = __double2int_rd(d);
}

TEST(Intrinsics, FloatToIntegerConversionsRoundAndSaturate) {
    const long long imax = INT_MAX, imin = INT_MIN, umax = UINT_MAX;
    const long long lmax = LLONG_MAX, lmin = LLONG_MIN;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<to_int_case> cases = {
        {2.5, {2, 2, 3, 2}, {2, 2, 3, 2}, {2, 2, 3, 2}, {2, 2, 3, 2}},
        {3.5, {4, 3, 4, 3}, {4, 3, 4, 3}, {4, 3, 4, 3}, {4, 3, 4, 3}},
        {-2.5, {-2, -2, -2, -3}, {0, 0, 0, 0}, {-2, -2, -2, -3}, {-2, -2, -2, -3}},
        {-2.75, {-3, -2, -2, -3}, {0, 0, 0, 0}, {-3, -2, -2, -3}, {-3, -2, -2, -3}},
        {0.25, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}},
        {-0.25, {0, 0, 0, -1}, {0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, 0, -1}},
        // Outside the target's range: saturated.
        {3.0e9,
         {imax, imax, imax, imax},
         {3000000000, 3000000000, 3000000000, 3000000000},
         {3000000000, 3000000000, 3000000000, 3000000000},
         {imax, imax, imax, imax}},
        {-3.0e9,
         {imin, imin, imin, imin},
         {0, 0, 0, 0},
         {-3000000000, -3000000000, -3000000000, -3000000000},
         {imin, imin, imin, imin}},
        {1.0e19,
         {imax, imax, imax, imax},
         {umax, umax, umax, umax},
         {lmax, lmax, lmax, lmax},
         {imax, imax, imax, imax}},
        {-1.0e19,
         {imin, imin, imin, imin},
         {0, 0, 0, 0},
         {lmin, lmin, lmin, lmin},
         {imin, imin, imin, imin}},
        // The largest float below 2^31 converts exactly.
        {2147483520.0,
         {2147483520, 2147483520, 2147483520, 2147483520},
         {2147483520, 2147483520, 2147483520, 2147483520},
         {2147483520, 2147483520, 2147483520, 2147483520},
         {2147483520, 2147483520, 2147483520, 2147483520}},
        {nan, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    const int n = static_cast<int>(cases.size());
    device_buffer<to_int_case> din(cases);
    device_buffer<long long> dout(16 * cases.size());
    zoruzaz::launch(to_int_kf, 1, 32, din.get(), dout.get(), n);
    ASSERT_TRUE(ran());
    const std::vector<long long> got = dout.read();
    const char *names[4] = {"__float2int", "__float2uint", "__double2ll", "__double2int"};
    const char *mode[4] = {"rn", "rz", "ru", "rd"};
    for (int i = 0; i < n; ++i) {
        const long long *want[4] = {cases[i].i, cases[i].u, cases[i].ll, cases[i].dint};
        for (int f = 0; f < 4; ++f)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[16 * i + 4 * f + k], want[f][k])
                    << names[f] << "_" << mode[k] << "(" << cases[i].v << ")";
    }
}

struct to_float_results {
    float f[8][4];              // int, -int, int, uint, ll, ull, double, -double to float
    double d[3][4];             // ll, -ll, ull to double
    long long ll_half[4];       // __double2ll_ of -(2^52 - 0.5)
    unsigned long long ull1e19; // __float2ull_rn(1e19f)
};

__global__ void to_float_kf(to_float_results *r) {
    const int m[3] = {16777217, -16777217, 16777219};
    for (int k = 0; k < 3; ++k) {
        r->f[k][0] = __int2float_rn(m[k]), r->f[k][1] = __int2float_rz(m[k]);
        r->f[k][2] = __int2float_ru(m[k]), r->f[k][3] = __int2float_rd(m[k]);
    }
    const unsigned u = 4294967295u;
    r->f[3][0] = __uint2float_rn(u), r->f[3][1] = __uint2float_rz(u);
    r->f[3][2] = __uint2float_ru(u), r->f[3][3] = __uint2float_rd(u);
    const long long l = LLONG_MAX;
    r->f[4][0] = __ll2float_rn(l), r->f[4][1] = __ll2float_rz(l);
    r->f[4][2] = __ll2float_ru(l), r->f[4][3] = __ll2float_rd(l);
    const unsigned long long ul = ULLONG_MAX;
    r->f[5][0] = __ull2float_rn(ul), r->f[5][1] = __ull2float_rz(ul);
    r->f[5][2] = __ull2float_ru(ul), r->f[5][3] = __ull2float_rd(ul);
    const double x[2] = {1.0 + 0x1p-30, 1e39};
    for (int k = 0; k < 2; ++k) {
        r->f[6 + k][0] = __double2float_rn(x[k]), r->f[6 + k][1] = __double2float_rz(x[k]);
        r->f[6 + k][2] = __double2float_ru(x[k]), r->f[6 + k][3] = __double2float_rd(x[k]);
    }
    const long long big[2] = {9007199254740993LL, -9007199254740993LL};
    for (int k = 0; k < 2; ++k) {
        r->d[k][0] = __ll2double_rn(big[k]), r->d[k][1] = __ll2double_rz(big[k]);
        r->d[k][2] = __ll2double_ru(big[k]), r->d[k][3] = __ll2double_rd(big[k]);
    }
    r->d[2][0] = __ull2double_rn(ul), r->d[2][1] = __ull2double_rz(ul);
    r->d[2][2] = __ull2double_ru(ul), r->d[2][3] = __ull2double_rd(ul);
    const double h = -4503599627370495.5;
    r->ll_half[0] = __double2ll_rn(h), r->ll_half[1] = __double2ll_rz(h);
    r->ll_half[2] = __double2ll_ru(h), r->ll_half[3] = __double2ll_rd(h);
    r->ull1e19 = __float2ull_rn(1e19f);
}

TEST(Intrinsics, ConversionsToFloatingPointRoundInTheirNamedMode) {
    device_buffer<to_float_results> dr(1);
    zoruzaz::launch(to_float_kf, 1, 1, dr.get());
    ASSERT_TRUE(ran());
    const to_float_results r = dr.read()[0];
    const float fmax = std::numeric_limits<float>::max(), finf = INFINITY;
    const float want_f[8][4] = {
        {16777216.0f, 16777216.0f, 16777218.0f, 16777216.0f},     // a tie, to even
        {-16777216.0f, -16777216.0f, -16777216.0f, -16777218.0f}, // rz and ru toward zero
        {16777220.0f, 16777218.0f, 16777220.0f, 16777218.0f},     // a tie, to even (up)
        {4294967296.0f, 4294967040.0f, 4294967296.0f, 4294967040.0f},
        {0x1p63f, 0x1p63f - 0x1p39f, 0x1p63f, 0x1p63f - 0x1p39f},
        {0x1p64f, 0x1p64f - 0x1p40f, 0x1p64f, 0x1p64f - 0x1p40f},
        {1.0f, 1.0f, 1.0f + 0x1p-23f, 1.0f},
        {finf, fmax, finf, fmax}, // above the largest float
    };
    const double want_d[3][4] = {
        {9007199254740992.0, 9007199254740992.0, 9007199254740994.0, 9007199254740992.0},
        {-9007199254740992.0, -9007199254740992.0, -9007199254740992.0, -9007199254740994.0},
        {0x1p64, 0x1p64 - 0x1p11, 0x1p64, 0x1p64 - 0x1p11},
    };
    const char *mode[4] = {"rn", "rz", "ru", "rd"};
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r.f[c][k], want_f[c][k]) << "float case " << c << " _" << mode[k];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r.d[c][k], want_d[c][k]) << "double case " << c << " _" << mode[k];
    const long long want_half[4] = {-4503599627370496LL, -4503599627370495LL, -4503599627370495LL,
                                    -4503599627370496LL};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(r.ll_half[k], want_half[k]) << "__double2ll_" << mode[k];
    EXPECT_EQ(r.ull1e19, 9999999980506447872ull);
}

// ---- bit casts, fast math, min/max ----------------------------------------------------------

struct misc_results {
    int f2i;
    float i2f;
    unsigned f2u;
    float u2f;
    long long d2ll;
    double ll2d;
    int hi, lo;
    double hilo;
    float sat[4];
    // __expf(1), __logf(e), __log2f(8), __sinf(0.5), __cosf(0.5), __powf(2, 10), __exp10f(2),
    // __log10f(1000), __tanf(0.5), and __sincosf(0.5)'s sine and cosine
    float fast[11];
    float fdiv[2];
    float rsq;
    int imin, imax;
    unsigned umix_min, umix_max, umin_, umax_;
    float fmin_nan;
    double dmax_mixed;
    long long llmin_;
    unsigned long long ullmax_;
    float ldg;
};

__global__ void misc_kf(misc_results *r, const float *p) {
    r->f2i = __float_as_int(-2.0f);
    r->i2f = __int_as_float(0x3F800000);
    r->f2u = __float_as_uint(1.5f);
    r->u2f = __uint_as_float(0x40490FDBu);
    r->d2ll = __double_as_longlong(-0.0);
    r->ll2d = __longlong_as_double(0x4000000000000000LL);
    r->hi = __double2hiint(1.0);
    r->lo = __double2loint(__longlong_as_double(0x0123456789ABCDEFLL));
    r->hilo = __hiloint2double(0x3FF00000, 1);
    r->sat[0] = __saturatef(-0.5f), r->sat[1] = __saturatef(0.25f), r->sat[2] = __saturatef(7.0f);
    r->sat[3] = __saturatef(__int_as_float(0x7FC00000)); // NaN
    r->fast[0] = __expf(1.0f), r->fast[1] = __logf(2.7182817f), r->fast[2] = __log2f(8.0f);
    r->fast[3] = __sinf(0.5f), r->fast[4] = __cosf(0.5f), r->fast[5] = __powf(2.0f, 10.0f);
    r->fast[6] = __exp10f(2.0f), r->fast[7] = __log10f(1000.0f), r->fast[8] = __tanf(0.5f);
    __sincosf(0.5f, &r->fast[9], &r->fast[10]);
    r->fdiv[0] = __fdividef(6.0f, 3.0f), r->fdiv[1] = __fdividef(1.0f, 0x1p127f);
    r->rsq = rsqrtf(16.0f);
    r->imin = min(3, -4), r->imax = max(3, -4);
    r->umix_min = min(-1, 1u), r->umix_max = max(-1, 1u); // compared as unsigned
    r->umin_ = umin(7u, 9u), r->umax_ = umax(7u, 9u);
    r->fmin_nan = min(__int_as_float(0x7FC00000), 2.0f);
    r->dmax_mixed = max(1.5f, 2.25);
    r->llmin_ = llmin(-5LL, 3LL), r->ullmax_ = ullmax(5ull, 1ull << 40);
    r->ldg = __ldg(p + 1);
}

TEST(Intrinsics, BitCastsFastMathAndMinMaxInKernels) {
    device_buffer<misc_results> dr(1);
    device_buffer<float> dp(std::vector<float>{1.0f, 42.5f});
    zoruzaz::launch(misc_kf, 1, 1, dr.get(), dp.get());
    ASSERT_TRUE(ran());
    const misc_results r = dr.read()[0];
    EXPECT_EQ(static_cast<unsigned>(r.f2i), 0xC0000000u);
    EXPECT_EQ(r.i2f, 1.0f);
    EXPECT_EQ(r.f2u, 0x3FC00000u);
    EXPECT_EQ(r.u2f, 3.14159274f);
    EXPECT_EQ(static_cast<unsigned long long>(r.d2ll), 0x8000000000000000ull);
    EXPECT_EQ(r.ll2d, 2.0);
    EXPECT_EQ(r.hi, 0x3FF00000);
    EXPECT_EQ(static_cast<unsigned>(r.lo), 0x89ABCDEFu);
    EXPECT_EQ(r.hilo, 1.0 + 0x1p-52);
    EXPECT_EQ(r.sat[0], 0.0f);
    EXPECT_EQ(r.sat[1], 0.25f);
    EXPECT_EQ(r.sat[2], 1.0f);
    EXPECT_EQ(r.sat[3], 0.0f);
    // The fast functions: within a device's documented error of the exact values.
    const double want_fast[11] = {2.718281828, 1.0, 3.0,         0.479425539, 0.877582562, 1024.0,
                                  100.0,       3.0, 0.546302490, 0.479425539, 0.877582562};
    for (int k = 0; k < 11; ++k)
        EXPECT_NEAR(r.fast[k], want_fast[k], 4e-6 * std::fabs(want_fast[k]) + 1e-6) << k;
    EXPECT_EQ(r.fdiv[0], 2.0f);
    EXPECT_EQ(r.fdiv[1], 0.0f); // a divisor above 2^126 gives 0
    EXPECT_EQ(r.rsq, 0.25f);
    EXPECT_EQ(r.imin, -4);
    EXPECT_EQ(r.imax, 3);
    EXPECT_EQ(r.umix_min, 1u);
    EXPECT_EQ(r.umix_max, 0xFFFFFFFFu);
    EXPECT_EQ(r.umin_, 7u);
    EXPECT_EQ(r.umax_, 9u);
    EXPECT_EQ(r.fmin_nan, 2.0f);
    EXPECT_EQ(r.dmax_mixed, 2.25);
    EXPECT_EQ(r.llmin_, -5);
    EXPECT_EQ(r.ullmax_, 1ull << 40);
    EXPECT_EQ(r.ldg, 42.5f);
}

// CUDA's headers make min and max callable from host code too, with the same overloads.
TEST(Intrinsics, MinAndMaxAreHostCallable) {
    EXPECT_EQ(min(3, -4), -4);
    EXPECT_EQ(max(3u, 4u), 4u);
    EXPECT_EQ(min(-1, 1u), 1u);
    EXPECT_EQ(max(-1LL, 2ULL), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(min(2.5, 1.5f), 1.5);
    EXPECT_EQ(max(std::nanf(""), -3.0f), -3.0f);
    EXPECT_EQ(umin(5u, 2u), 2u);
    EXPECT_EQ(umax(5u, 2u), 5u);
}

// ---- vector types ---------------------------------------------------------------------------

static_assert(sizeof(char2) == 2 && alignof(char2) == 2, "char2");
static_assert(sizeof(char3) == 3 && alignof(char3) == 1, "char3");
static_assert(sizeof(short4) == 8 && alignof(short4) == 8, "short4");
static_assert(sizeof(int3) == 12 && alignof(int3) == 4, "int3");
static_assert(sizeof(int4) == 16 && alignof(int4) == 16, "int4");
static_assert(sizeof(float2) == 8 && alignof(float2) == 8, "float2");
static_assert(sizeof(float3) == 12 && alignof(float3) == 4, "float3");
static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "float4");
static_assert(sizeof(double2) == 16 && alignof(double2) == 16, "double2");
static_assert(sizeof(longlong2) == 16 && alignof(longlong2) == 16, "longlong2");
static_assert(sizeof(uchar4) == 4 && alignof(uchar4) == 4, "uchar4");

__global__ void vectors_kf(const float4 *a, const int2 *b, float4 *sum, double3 *d, uchar4 *c,
                           int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const float4 v = a[i];
    const int2 w = b[i];
    sum[i] = make_float4(v.x + w.x, v.y + w.y, v.z * 2.0f, v.w - 1.0f);
    d[i] = make_double3(v.x, static_cast<double>(w.y) / 4, v.x + v.y);
    c[i] = make_uchar4(static_cast<unsigned char>(i), static_cast<unsigned char>(w.x & 0xFF),
                       static_cast<unsigned char>(i * 3), 255);
}

TEST(Intrinsics, VectorTypesCarryTheirMembersThroughKernels) {
    const int n = 37;
    std::vector<float4> a(n);
    std::vector<int2> b(n);
    for (int i = 0; i < n; ++i) {
        a[i] = make_float4(0.5f * i, -1.0f * i, 3.0f + i, 0.25f * i);
        b[i] = make_int2(i * 7, -i);
    }
    device_buffer<float4> da(a);
    device_buffer<int2> db(b);
    device_buffer<float4> ds(n);
    device_buffer<double3> dd(n);
    device_buffer<uchar4> dc(n);
    zoruzaz::launch(vectors_kf, 2, 32, da.get(), db.get(), ds.get(), dd.get(), dc.get(), n);
    ASSERT_TRUE(ran());
    const std::vector<float4> s = ds.read();
    const std::vector<double3> d = dd.read();
    const std::vector<uchar4> c = dc.read();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(s[i].x, a[i].x + b[i].x);
        EXPECT_EQ(s[i].y, a[i].y + b[i].y);
        EXPECT_EQ(s[i].z, a[i].z * 2.0f);
        EXPECT_EQ(s[i].w, a[i].w - 1.0f);
        EXPECT_EQ(d[i].x, a[i].x);
        EXPECT_EQ(d[i].y, b[i].y / 4.0);
        EXPECT_EQ(d[i].z, static_cast<double>(a[i].x + a[i].y));
        EXPECT_EQ(c[i].x, i);
        EXPECT_EQ(c[i].y, (i * 7) & 0xFF);
        EXPECT_EQ(c[i].z, (i * 3) & 0xFF);
        EXPECT_EQ(c[i].w, 255);
    }
}

// ---- time -----------------------------------------------------------------------------------

struct clock_reading {
    long long before, after;
    long long c_before, c_after;
};

// Each thread reads both counters around a sleep of two milliseconds.
__global__ void clock_kf(clock_reading *out) {
    clock_reading r;
    r.before = clock64();
    r.c_before = static_cast<long long>(clock());
    __nanosleep(1000000);
    __nanosleep(1000000);
    r.c_after = static_cast<long long>(clock());
    r.after = clock64();
    out[threadIdx.x] = r;
}

long long process_cpu_microseconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TEST(Intrinsics, ClockInKernelsCountsCyclesNotProcessorTime) {
    device_buffer<clock_reading> d(4);
    zoruzaz::launch(clock_kf, 1, 4, d.get());
    ASSERT_TRUE(ran());
    for (const clock_reading &r : d.read()) {
        // A sleep uses no processor time, but the counter runs on: two milliseconds are at
        // least a million cycles of any counter of 500 MHz or more.
        EXPECT_GE(r.after - r.before, 1000000);
        EXPECT_GE(r.c_after - r.c_before, 1000000);
        EXPECT_LE(r.before, r.c_before);
        EXPECT_LE(r.c_after, r.after);
    }
}

TEST(Intrinsics, ClockInHostCodeKeepsTheProcessorTime) {
    static_assert(CLOCKS_PER_SEC == 1000000, "the C library counts microseconds");
    for (int k = 0; k < 2; ++k) {
        const long long before = process_cpu_microseconds();
        const long long c =
            k == 0 ? static_cast<long long>(clock()) : static_cast<long long>(std::clock());
        const long long after = process_cpu_microseconds();
        EXPECT_LE(before, c);
        EXPECT_LE(c, after);
    }
}

// ---- __trap ---------------------------------------------------------------------------------

__global__ void trap_kf(int *out) {
    if (threadIdx.x == 5) __trap();
    out[threadIdx.x] = 1;
}
__global__ void fill_kf(int *out) {
    out[threadIdx.x] = 2;
}

TEST(Intrinsics, TrapFailsTheLaunchAndTheNextLaunchRuns) {
    device_buffer<int> d(32);
    zoruzaz::launch(trap_kf, 1, 32, d.get());
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    // The failure shows once more at the next synchronisation, as on a device.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    zoruzaz::launch(fill_kf, 1, 32, d.get());
    ASSERT_TRUE(ran());
    EXPECT_EQ(d.read(), std::vector<int>(32, 2));
}

// ---- warp match and reduce ------------------------------------------------------------------

struct warp_results {
    unsigned any_mask;
    unsigned all_mask;
    int all_pred;
    unsigned all_same_mask;
    int all_same_pred;
    unsigned sum, umin, umax, band, bor, bxor;
    int smin, smax, ssum;
    unsigned half_sum; // over the even lanes only
    unsigned active;
};

// Warp-wide operations over values that repeat with period 5 (so that match_any finds groups).
__global__ void warp_match_reduce_kf(const unsigned *in, warp_results *out) {
    const unsigned t = threadIdx.x;
    const unsigned v = in[t];
    warp_results r{};
    const unsigned full = __activemask();
    r.active = full;
    r.any_mask = __match_any_sync(full, v % 5);
    r.all_mask = __match_all_sync(full, v, &r.all_pred);
    r.all_same_mask = __match_all_sync(full, t / 32, &r.all_same_pred);
#if !defined(__CUDA_ARCH__) || __CUDA_ARCH__ >= 800
    r.sum = __reduce_add_sync(full, v);
    r.umin = __reduce_min_sync(full, v);
    r.umax = __reduce_max_sync(full, v);
    r.band = __reduce_and_sync(full, v);
    r.bor = __reduce_or_sync(full, v);
    r.bxor = __reduce_xor_sync(full, v);
    r.smin = __reduce_min_sync(full, static_cast<int>(v) - 1000);
    r.smax = __reduce_max_sync(full, static_cast<int>(v) - 1000);
    r.ssum = __reduce_add_sync(full, static_cast<int>(v) - 1000);
    if (t % 2 == 0) r.half_sum = __reduce_add_sync(0x55555555u & full, v);
#endif
    out[t] = r;
}

TEST(Intrinsics, WarpMatchAndReduceOverFullAndPartialWarps) {
    const int block = 48; // a full warp and a warp of 16 lanes
    std::vector<unsigned> in(block);
    for (int t = 0; t < block; ++t)
        in[t] = static_cast<unsigned>((t * 37 + 11) % 97) * 13u + 900u;
    device_buffer<unsigned> din(in);
    device_buffer<warp_results> dout(block);
    zoruzaz::launch(warp_match_reduce_kf, 1, block, din.get(), dout.get());
    ASSERT_TRUE(ran());
    const std::vector<warp_results> got = dout.read();
    for (int t = 0; t < block; ++t) {
        const int base = t / 32 * 32, end = std::min(base + 32, block);
        unsigned lanes = 0, any = 0, sum = 0, mn = ~0u, mx = 0, band = ~0u, bor = 0, bxor = 0;
        unsigned half = 0;
        bool all = true;
        for (int l = base; l < end; ++l) {
            lanes |= 1u << (l - base);
            if (in[l] % 5 == in[t] % 5) any |= 1u << (l - base);
            all = all && in[l] == in[base];
            sum += in[l], mn = std::min(mn, in[l]), mx = std::max(mx, in[l]);
            band &= in[l], bor |= in[l], bxor ^= in[l];
            if ((l - base) % 2 == 0) half += in[l];
        }
        const warp_results &r = got[t];
        EXPECT_EQ(r.active, lanes) << t;
        EXPECT_EQ(r.any_mask, any) << t;
        EXPECT_EQ(r.all_pred, all ? 1 : 0) << t;
        EXPECT_EQ(r.all_mask, all ? lanes : 0u) << t;
        EXPECT_EQ(r.all_same_pred, 1) << t;
        EXPECT_EQ(r.all_same_mask, lanes) << t;
        EXPECT_EQ(r.sum, sum) << t;
        EXPECT_EQ(r.umin, mn) << t;
        EXPECT_EQ(r.umax, mx) << t;
        EXPECT_EQ(r.band, band) << t;
        EXPECT_EQ(r.bor, bor) << t;
        EXPECT_EQ(r.bxor, bxor) << t;
        EXPECT_EQ(r.smin, static_cast<int>(mn) - 1000) << t;
        EXPECT_EQ(r.smax, static_cast<int>(mx) - 1000) << t;
        EXPECT_EQ(r.ssum, static_cast<int>(sum) - 1000 * (end - base)) << t;
        if ((t - base) % 2 == 0) {
            EXPECT_EQ(r.half_sum, half) << t;
        }
    }
}

// ---- 16-bit compare-and-swap ----------------------------------------------------------------

// Every thread adds its weight to one 16-bit half of a word by a compare-and-swap loop; the other
// half must keep its value.
__global__ void cas16_kf(unsigned short *halves, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    // An atomic first read: a compare-and-swap that stores the value it finds.
    unsigned short old = atomicCAS(&halves[1], static_cast<unsigned short>(0),
                                   static_cast<unsigned short>(0)),
                   seen;
    do {
        seen = old;
        old = atomicCAS(&halves[1], seen, static_cast<unsigned short>(seen + (i % 3) + 1));
    } while (old != seen);
}

TEST(Intrinsics, SixteenBitAtomicCompareAndSwap) {
    const int n = 4000;
    device_buffer<unsigned short> d(std::vector<unsigned short>{0xBEEF, 7, 0xCAFE, 0});
    zoruzaz::launch(cas16_kf, (n + 127) / 128, 128, d.get(), n);
    ASSERT_TRUE(ran());
    unsigned want = 7;
    for (int i = 0; i < n; ++i)
        want += i % 3 + 1;
    const std::vector<unsigned short> h = d.read();
    EXPECT_EQ(h[0], 0xBEEF);
    EXPECT_EQ(h[1], static_cast<unsigned short>(want));
    EXPECT_EQ(h[2], 0xCAFE);
}

// ---- qualifiers -----------------------------------------------------------------------------

__managed__ int managed_total = 0;

struct __align__(16) scale_params {
    float factor;
    int offset;
};
static_assert(alignof(scale_params) == 16, "__align__ sets the alignment");

__device__ __noinline__ float scaled(float v, float f) {
    return v * f;
}
__device__ __forceinline__ int shifted(int v, int o) {
    return v + o;
}

__global__ void __launch_bounds__(128, 2)
    qualified_kf(const float *__restrict__ in, float *__restrict__ out,
                 const __grid_constant__ scale_params p, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    out[i] = scaled(in[i], p.factor);
    atomicAdd(&managed_total, shifted(1, p.offset));
}

// The declaration qualifiers compile and keep their meaning; a __managed__ variable is one
// object that host code and kernels both read and write.
TEST(Intrinsics, QualifiersAndManagedVariables) {
    const int n = 200;
    std::vector<float> in(n);
    for (int i = 0; i < n; ++i)
        in[i] = 0.5f * i - 7.0f;
    device_buffer<float> din(in), dout(n);
    managed_total = 5;
    zoruzaz::launch(qualified_kf, (n + 127) / 128, 128, din.get(), dout.get(),
                    scale_params{1.5f, 2}, n);
    ASSERT_TRUE(ran());
    const std::vector<float> out = dout.read();
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], in[i] * 1.5f) << i;
    EXPECT_EQ(managed_total, 5 + 3 * n);
}

} // namespace
