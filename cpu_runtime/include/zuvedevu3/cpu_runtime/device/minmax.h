// CUDA's min, max, umin, umax, llmin, ... as host functions: they live in namespace zcpurt and
// are brought into the global namespace. A namespace that declares its own min/max hides them
// exactly as it hides the C library's functions.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_MINMAX_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_MINMAX_H

#include <cmath>

namespace zcpurt {

// CUDA's overload set: same-type pairs, and a signed with an unsigned operand of one width
// compared as unsigned; mixed float and double compare as double.
#define ZZ_MINMAX_SAME(T)                                                                          \
    inline T min(T a, T b) {                                                                       \
        return b < a ? b : a;                                                                      \
    }                                                                                              \
    inline T max(T a, T b) {                                                                       \
        return a < b ? b : a;                                                                      \
    }
ZZ_MINMAX_SAME(int)
ZZ_MINMAX_SAME(unsigned int)
ZZ_MINMAX_SAME(long)
ZZ_MINMAX_SAME(unsigned long)
ZZ_MINMAX_SAME(long long)
ZZ_MINMAX_SAME(unsigned long long)
#undef ZZ_MINMAX_SAME
#define ZZ_MINMAX_MIXED(S, U)                                                                      \
    inline U min(S a, U b) {                                                                       \
        return min(static_cast<U>(a), b);                                                          \
    }                                                                                              \
    inline U min(U a, S b) {                                                                       \
        return min(a, static_cast<U>(b));                                                          \
    }                                                                                              \
    inline U max(S a, U b) {                                                                       \
        return max(static_cast<U>(a), b);                                                          \
    }                                                                                              \
    inline U max(U a, S b) {                                                                       \
        return max(a, static_cast<U>(b));                                                          \
    }
ZZ_MINMAX_MIXED(int, unsigned int)
ZZ_MINMAX_MIXED(long, unsigned long)
ZZ_MINMAX_MIXED(long long, unsigned long long)
#undef ZZ_MINMAX_MIXED
// As fminf/fmin: a NaN operand gives the other operand.
inline float min(float a, float b) {
    return std::fmin(a, b);
}
inline float max(float a, float b) {
    return std::fmax(a, b);
}
inline double min(double a, double b) {
    return std::fmin(a, b);
}
inline double max(double a, double b) {
    return std::fmax(a, b);
}
inline double min(float a, double b) {
    return std::fmin(static_cast<double>(a), b);
}
inline double min(double a, float b) {
    return std::fmin(a, static_cast<double>(b));
}
inline double max(float a, double b) {
    return std::fmax(static_cast<double>(a), b);
}
inline double max(double a, float b) {
    return std::fmax(a, static_cast<double>(b));
}
inline unsigned int umin(unsigned int a, unsigned int b) {
    return b < a ? b : a;
}
inline unsigned int umax(unsigned int a, unsigned int b) {
    return a < b ? b : a;
}
inline long long llmin(long long a, long long b) {
    return b < a ? b : a;
}
inline long long llmax(long long a, long long b) {
    return a < b ? b : a;
}
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) {
    return b < a ? b : a;
}
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) {
    return a < b ? b : a;
}

} // namespace zcpurt

using zcpurt::llmax;
using zcpurt::llmin;
using zcpurt::max;
using zcpurt::min;
using zcpurt::ullmax;
using zcpurt::ullmin;
using zcpurt::umax;
using zcpurt::umin;

#endif
