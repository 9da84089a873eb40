// Loads and stores with cache hints (__ldg, __ldcg, __stcs, ...): every one is a plain access on
// the host.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_CACHED_LOADS_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_CACHED_LOADS_H

namespace zcpurt {
// Every cache operator is a plain access on the host.
template <class T> inline T __ldg(const T *p) {
    return *p;
}
template <class T> inline T __ldcg(const T *p) {
    return *p;
}
template <class T> inline T __ldca(const T *p) {
    return *p;
}
template <class T> inline T __ldcs(const T *p) {
    return *p;
}
template <class T> inline T __ldlu(const T *p) {
    return *p;
}
template <class T> inline T __ldcv(const T *p) {
    return *p;
}
template <class T> inline void __stwb(T *p, T v) {
    *p = v;
}
template <class T> inline void __stcg(T *p, T v) {
    *p = v;
}
template <class T> inline void __stcs(T *p, T v) {
    *p = v;
}
template <class T> inline void __stwt(T *p, T v) {
    *p = v;
}

} // namespace zcpurt

using zcpurt::__ldca;
using zcpurt::__ldcg;
using zcpurt::__ldcs;
using zcpurt::__ldcv;
using zcpurt::__ldg;
using zcpurt::__ldlu;
using zcpurt::__stcg;
using zcpurt::__stcs;
using zcpurt::__stwb;
using zcpurt::__stwt;

#endif
