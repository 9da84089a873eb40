// CUDA's min, max, umin, umax, llmin, ... as host functions: they live in namespace zcpurt, and
// the global namespace has each as a function template of the same signature that forwards to
// it. A program's own non-template `int max(int, int)` at global scope (the samples' helper
// headers define such for host compilers) is then a different function, not a conflicting
// declaration, and beats the template in every call it matches exactly; the other overloads
// stay CUDA's. The template's only parameter is an unnamed int, so `max<int>(a, b)` never
// picks it (std::max keeps that spelling). A namespace that declares its own min/max hides
// them exactly as it hides the C library's functions.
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

// The global templates, one per overload of zcpurt's.
#define ZZ_MINMAX_GLOBAL(R, name, A, B)                                                            \
    template <int = 0> inline R name(A a, B b) {                                                   \
        return zcpurt::name(a, b);                                                                 \
    }
#define ZZ_MINMAX_GLOBAL_BOTH(R, A, B)                                                             \
    ZZ_MINMAX_GLOBAL(R, min, A, B)                                                                 \
    ZZ_MINMAX_GLOBAL(R, max, A, B)
ZZ_MINMAX_GLOBAL_BOTH(int, int, int)
ZZ_MINMAX_GLOBAL_BOTH(unsigned int, unsigned int, unsigned int)
ZZ_MINMAX_GLOBAL_BOTH(long, long, long)
ZZ_MINMAX_GLOBAL_BOTH(unsigned long, unsigned long, unsigned long)
ZZ_MINMAX_GLOBAL_BOTH(long long, long long, long long)
ZZ_MINMAX_GLOBAL_BOTH(unsigned long long, unsigned long long, unsigned long long)
ZZ_MINMAX_GLOBAL_BOTH(unsigned int, int, unsigned int)
ZZ_MINMAX_GLOBAL_BOTH(unsigned int, unsigned int, int)
ZZ_MINMAX_GLOBAL_BOTH(unsigned long, long, unsigned long)
ZZ_MINMAX_GLOBAL_BOTH(unsigned long, unsigned long, long)
ZZ_MINMAX_GLOBAL_BOTH(unsigned long long, long long, unsigned long long)
ZZ_MINMAX_GLOBAL_BOTH(unsigned long long, unsigned long long, long long)
ZZ_MINMAX_GLOBAL_BOTH(float, float, float)
ZZ_MINMAX_GLOBAL_BOTH(double, double, double)
ZZ_MINMAX_GLOBAL_BOTH(double, float, double)
ZZ_MINMAX_GLOBAL_BOTH(double, double, float)
ZZ_MINMAX_GLOBAL(unsigned int, umin, unsigned int, unsigned int)
ZZ_MINMAX_GLOBAL(unsigned int, umax, unsigned int, unsigned int)
ZZ_MINMAX_GLOBAL(long long, llmin, long long, long long)
ZZ_MINMAX_GLOBAL(long long, llmax, long long, long long)
ZZ_MINMAX_GLOBAL(unsigned long long, ullmin, unsigned long long, unsigned long long)
ZZ_MINMAX_GLOBAL(unsigned long long, ullmax, unsigned long long, unsigned long long)
#undef ZZ_MINMAX_GLOBAL_BOTH
#undef ZZ_MINMAX_GLOBAL

#endif
