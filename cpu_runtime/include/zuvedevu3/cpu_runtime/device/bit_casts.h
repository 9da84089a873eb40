// Reinterpretations between floating-point values and integers of the same size
// (__float_as_int, __double2hiint, ...).
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_BIT_CASTS_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_BIT_CASTS_H

#include <cstdint>
#include <cstring>

namespace zcpurt {
namespace detail {
template <class To, class From> inline To bit_cast(From v) {
    static_assert(sizeof(To) == sizeof(From), "bit casts keep the size");
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}
} // namespace detail

inline int __float_as_int(float x) {
    return detail::bit_cast<int>(x);
}
inline float __int_as_float(int x) {
    return detail::bit_cast<float>(x);
}
inline unsigned int __float_as_uint(float x) {
    return detail::bit_cast<unsigned int>(x);
}
inline float __uint_as_float(unsigned int x) {
    return detail::bit_cast<float>(x);
}
inline long long __double_as_longlong(double x) {
    return detail::bit_cast<long long>(x);
}
inline double __longlong_as_double(long long x) {
    return detail::bit_cast<double>(x);
}
inline int __double2hiint(double x) {
    return static_cast<int>(static_cast<std::uint64_t>(__double_as_longlong(x)) >> 32);
}
inline int __double2loint(double x) {
    return static_cast<int>(static_cast<std::uint32_t>(__double_as_longlong(x)));
}
inline double __hiloint2double(int hi, int lo) {
    return __longlong_as_double(
        static_cast<long long>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32 |
                               static_cast<std::uint32_t>(lo)));
}

} // namespace zcpurt

using zcpurt::__double2hiint;
using zcpurt::__double2loint;
using zcpurt::__double_as_longlong;
using zcpurt::__float_as_int;
using zcpurt::__float_as_uint;
using zcpurt::__hiloint2double;
using zcpurt::__int_as_float;
using zcpurt::__longlong_as_double;
using zcpurt::__uint_as_float;

#endif
