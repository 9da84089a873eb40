// CUDA's built-in vector types on the CPU stand-in: char1 .. double4 with their make_*
// functions, the same members (x, y, z, w), sizes and alignments as CUDA gives them, so a
// structure or a buffer of them has the same layout on both backends. The three-element types
// keep their element's alignment (float3 is 12 bytes, aligned as float); the two- and
// four-element types are aligned to their size, up to 16 bytes. uint3 and dim3 are defined in
// api/types.h.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_VECTOR_TYPES_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_VECTOR_TYPES_H

#include <zuvedevu3/cpu_runtime/api/types.h>

namespace zcpurt {

#define ZZ_VEC1(N, T, A)                                                                           \
    struct alignas(A) N##1 {                                                                       \
        T x;                                                                                       \
    };                                                                                             \
    inline N##1 make_##N##1(T x) {                                                                 \
        return N##1 {x};                                                                           \
    }
#define ZZ_VEC2(N, T, A)                                                                           \
    struct alignas(A) N##2 {                                                                       \
        T x, y;                                                                                    \
    };                                                                                             \
    inline N##2 make_##N##2(T x, T y) {                                                            \
        return N##2 {x, y};                                                                        \
    }
#define ZZ_VEC3(N, T, A)                                                                           \
    struct alignas(A) N##3 {                                                                       \
        T x, y, z;                                                                                 \
    };
#define ZZ_MAKE3(N, T)                                                                             \
    inline N##3 make_##N##3(T x, T y, T z) {                                                       \
        return N##3 {x, y, z};                                                                     \
    }
#define ZZ_VEC4(N, T, A)                                                                           \
    struct alignas(A) N##4 {                                                                       \
        T x, y, z, w;                                                                              \
    };                                                                                             \
    inline N##4 make_##N##4(T x, T y, T z, T w) {                                                  \
        return N##4 {x, y, z, w};                                                                  \
    }
// One family: the alignments of its 1-, 2-, 3- and 4-element types.
#define ZZ_FAMILY(N, T, A1, A2, A3, A4)                                                            \
    ZZ_VEC1(N, T, A1) ZZ_VEC2(N, T, A2) ZZ_VEC3(N, T, A3) ZZ_MAKE3(N, T) ZZ_VEC4(N, T, A4)

ZZ_FAMILY(char, signed char, 1, 2, 1, 4)
ZZ_FAMILY(uchar, unsigned char, 1, 2, 1, 4)
ZZ_FAMILY(short, short, 2, 4, 2, 8)
ZZ_FAMILY(ushort, unsigned short, 2, 4, 2, 8)
ZZ_FAMILY(int, int, 4, 8, 4, 16)
ZZ_VEC1(uint, unsigned int, 4)
ZZ_VEC2(uint, unsigned int, 8)
ZZ_MAKE3(uint, unsigned int) // uint3 is the kernel indices' type
ZZ_VEC4(uint, unsigned int, 16)
ZZ_FAMILY(long, long, alignof(long), 2 * sizeof(long), alignof(long), 16)
ZZ_FAMILY(ulong, unsigned long, alignof(unsigned long), 2 * sizeof(unsigned long),
          alignof(unsigned long), 16)
ZZ_FAMILY(longlong, long long, 8, 16, 8, 16)
ZZ_FAMILY(ulonglong, unsigned long long, 8, 16, 8, 16)
ZZ_FAMILY(float, float, 4, 8, 4, 16)
ZZ_FAMILY(double, double, 8, 16, 8, 16)

#undef ZZ_FAMILY
#undef ZZ_VEC1
#undef ZZ_VEC2
#undef ZZ_VEC3
#undef ZZ_MAKE3
#undef ZZ_VEC4

// The layouts CUDA documents for its vector types.
#define ZZ_LAYOUT(T, S, A) static_assert(sizeof(T) == (S) && alignof(T) == (A), #T "'s layout");
ZZ_LAYOUT(char1, 1, 1)
ZZ_LAYOUT(char2, 2, 2)
ZZ_LAYOUT(char3, 3, 1)
ZZ_LAYOUT(char4, 4, 4)
ZZ_LAYOUT(uchar2, 2, 2)
ZZ_LAYOUT(uchar4, 4, 4)
ZZ_LAYOUT(short2, 4, 4)
ZZ_LAYOUT(short3, 6, 2)
ZZ_LAYOUT(short4, 8, 8)
ZZ_LAYOUT(ushort4, 8, 8)
ZZ_LAYOUT(int1, 4, 4)
ZZ_LAYOUT(int2, 8, 8)
ZZ_LAYOUT(int3, 12, 4)
ZZ_LAYOUT(int4, 16, 16)
ZZ_LAYOUT(uint2, 8, 8)
ZZ_LAYOUT(uint3, 12, 4)
ZZ_LAYOUT(uint4, 16, 16)
ZZ_LAYOUT(long2, 2 * sizeof(long), 2 * sizeof(long))
ZZ_LAYOUT(long4, 4 * sizeof(long), 16)
ZZ_LAYOUT(longlong2, 16, 16)
ZZ_LAYOUT(longlong3, 24, 8)
ZZ_LAYOUT(longlong4, 32, 16)
ZZ_LAYOUT(ulonglong2, 16, 16)
ZZ_LAYOUT(float1, 4, 4)
ZZ_LAYOUT(float2, 8, 8)
ZZ_LAYOUT(float3, 12, 4)
ZZ_LAYOUT(float4, 16, 16)
ZZ_LAYOUT(double1, 8, 8)
ZZ_LAYOUT(double2, 16, 16)
ZZ_LAYOUT(double3, 24, 8)
ZZ_LAYOUT(double4, 32, 16)
#undef ZZ_LAYOUT

} // namespace zcpurt

#define ZZ_USING_FAMILY(N)                                                                         \
    using zcpurt::N##1;                                                                            \
    using zcpurt::N##2;                                                                            \
    using zcpurt::N##3;                                                                            \
    using zcpurt::N##4;                                                                            \
    using zcpurt::make_##N##1;                                                                     \
    using zcpurt::make_##N##2;                                                                     \
    using zcpurt::make_##N##3;                                                                     \
    using zcpurt::make_##N##4;
ZZ_USING_FAMILY(char)
ZZ_USING_FAMILY(uchar)
ZZ_USING_FAMILY(short)
ZZ_USING_FAMILY(ushort)
ZZ_USING_FAMILY(int)
ZZ_USING_FAMILY(long)
ZZ_USING_FAMILY(ulong)
ZZ_USING_FAMILY(longlong)
ZZ_USING_FAMILY(ulonglong)
ZZ_USING_FAMILY(float)
ZZ_USING_FAMILY(double)
#undef ZZ_USING_FAMILY
using zcpurt::make_uint1;
using zcpurt::make_uint2;
using zcpurt::make_uint3;
using zcpurt::make_uint4;
using zcpurt::uint1;
using zcpurt::uint2;
using zcpurt::uint4;

#endif
