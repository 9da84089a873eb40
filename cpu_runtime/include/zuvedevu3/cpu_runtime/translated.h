// What the translation of a user's .cu file (cpu_runtime/translate) refers to beyond the launch
// (zcpurt::launch_body) and zcpurt::dynamic_shared: the object that stands for an
// `extern __shared__ T name[];` declared at namespace scope, where no per-block pointer can be
// bound once. Inside a function the translation declares a plain pointer instead.
#ifndef ZUVEDEVU3_CPU_RUNTIME_TRANSLATED_H
#define ZUVEDEVU3_CPU_RUNTIME_TRANSLATED_H

#include <cstddef>

#include <zuvedevu3/cpu_runtime/block/shared_memory.h>
#include <zuvedevu3/cpu_runtime/launch/launch.h>

namespace zcpurt {

// The calling block's dynamic shared memory seen as an array of T, looked up at each use: it
// indexes, converts to T * (and, by a cast, to any other object pointer), and takes pointer
// arithmetic, as the array it replaces would.
template <class T> struct dynamic_shared_array {
    T *get() const { return dynamic_shared<T>(); }
    operator T *() const { return get(); }
    template <class U> explicit operator U *() const { return reinterpret_cast<U *>(get()); }
    T &operator[](std::ptrdiff_t i) const { return get()[i]; }
    T &operator*() const { return *get(); }
    friend T *operator+(const dynamic_shared_array &a, std::ptrdiff_t i) { return a.get() + i; }
    friend T *operator+(std::ptrdiff_t i, const dynamic_shared_array &a) { return a.get() + i; }
};

} // namespace zcpurt

#endif
