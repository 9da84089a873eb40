// Integer and bit intrinsics: population count, bit scans and reversal, 24-bit and high
// products, averages, byte permutes and funnel shifts.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_INTEGER_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_INTEGER_H

#include <cstdint>

namespace zcpurt {
inline int __popc(unsigned int x) {
    return __builtin_popcount(x);
}
inline int __popcll(unsigned long long x) {
    return __builtin_popcountll(x);
}
// Position (1-based) of the least significant set bit; 0 when none is set.
inline int __ffs(int x) {
    return __builtin_ffs(x);
}
inline int __ffsll(long long x) {
    return __builtin_ffsll(x);
}
// Leading zero bits; 32 (64) for 0.
inline int __clz(int x) {
    return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x));
}
inline int __clzll(long long x) {
    return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x));
}
inline unsigned int __brev(unsigned int x) {
    x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
    x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
    x = (x >> 4 & 0x0F0F0F0Fu) | (x & 0x0F0F0F0Fu) << 4;
    return __builtin_bswap32(x);
}
inline unsigned long long __brevll(unsigned long long x) {
    return static_cast<unsigned long long>(__brev(static_cast<unsigned>(x))) << 32 |
           __brev(static_cast<unsigned>(x >> 32));
}
// The low 24 bits of each operand (sign-extended for __mul24), multiplied; the low 32 bits of
// the product.
inline int __mul24(int x, int y) {
    const std::int64_t a = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8) >> 8;
    const std::int64_t b = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) << 8) >> 8;
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a * b)));
}
inline unsigned int __umul24(unsigned int x, unsigned int y) {
    return (x & 0xFFFFFFu) * (y & 0xFFFFFFu);
}
// The high half of the full product.
inline int __mulhi(int x, int y) {
    return static_cast<int>((static_cast<std::int64_t>(x) * y) >> 32);
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
    return static_cast<unsigned>((static_cast<std::uint64_t>(x) * y) >> 32);
}
inline long long __mul64hi(long long x, long long y) {
    return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
    return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}
// |x - y| + z, the difference taken without overflow.
inline unsigned int __sad(int x, int y, unsigned int z) {
    const unsigned d = x > y ? static_cast<unsigned>(x) - static_cast<unsigned>(y)
                             : static_cast<unsigned>(y) - static_cast<unsigned>(x);
    return d + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) {
    return (x > y ? x - y : y - x) + z;
}
// Averages without overflow: rounded down (__hadd) or up (__rhadd).
inline int __hadd(int x, int y) {
    return static_cast<int>((static_cast<std::int64_t>(x) + y) >> 1);
}
inline int __rhadd(int x, int y) {
    return static_cast<int>((static_cast<std::int64_t>(x) + y + 1) >> 1);
}
inline unsigned int __uhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned>((static_cast<std::uint64_t>(x) + y) >> 1);
}
inline unsigned int __urhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned>((static_cast<std::uint64_t>(x) + y + 1) >> 1);
}
// Byte n of the result is byte (s >> 4n) & 7 of the eight bytes y:x (x the low four).
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
    const std::uint64_t v = static_cast<std::uint64_t>(y) << 32 | x;
    unsigned r = 0;
    for (unsigned n = 0; n < 4; ++n)
        r |= static_cast<unsigned>(v >> (8 * (s >> (4 * n) & 7u)) & 0xFFu) << (8 * n);
    return r;
}
// The 64 bits hi:lo shifted by shift & 31 (_l, _r) or min(shift, 32) (_lc, _rc): the high word
// of a left shift, the low word of a right shift.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>((v << (shift & 31u)) >> 32);
}
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>((v << (shift < 32u ? shift : 32u)) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>(v >> (shift & 31u));
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>(v >> (shift < 32u ? shift : 32u));
}

} // namespace zcpurt

using zcpurt::__brev;
using zcpurt::__brevll;
using zcpurt::__byte_perm;
using zcpurt::__clz;
using zcpurt::__clzll;
using zcpurt::__ffs;
using zcpurt::__ffsll;
using zcpurt::__funnelshift_l;
using zcpurt::__funnelshift_lc;
using zcpurt::__funnelshift_r;
using zcpurt::__funnelshift_rc;
using zcpurt::__hadd;
using zcpurt::__mul24;
using zcpurt::__mul64hi;
using zcpurt::__mulhi;
using zcpurt::__popc;
using zcpurt::__popcll;
using zcpurt::__rhadd;
using zcpurt::__sad;
using zcpurt::__uhadd;
using zcpurt::__umul24;
using zcpurt::__umul64hi;
using zcpurt::__umulhi;
using zcpurt::__urhadd;
using zcpurt::__usad;

#endif
