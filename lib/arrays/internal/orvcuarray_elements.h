// Internal to the library (not installed): the element-type lists the arrays' compiled code is
// instantiated for, each applied once per source as LIST(X) with X a one-argument macro.
#ifndef ZUVEDEVU3_ARRAYS_ORVCUARRAY_ELEMENTS_INTERNAL_H
#define ZUVEDEVU3_ARRAYS_ORVCUARRAY_ELEMENTS_INTERNAL_H

#ifndef ZUVEDEVU3_LIBRARY_BUILDING
#error                                                                                             \
    "internal/orvcuarray_elements.h is private to the library's sources; include the module's public header"
#endif

#include <cstdint>

#include <zuvedevu3/arrays/orvcuarray.h>

// Every element type of detail::is_compiled_element: curarray, the buffer reductions and fill,
// and the ndarray writer.
#define ZUVEDEVU3_COMPILED_ELEMENTS(X)                                                             \
    X(float) X(double) X(int32_t) X(int64_t) X(uint32_t) X(uint64_t)

// The floating types of the stream fills.
#define ZUVEDEVU3_STREAM_ELEMENTS(X) X(float) X(double)

namespace zoruzaz {
namespace detail {
// Every listed type passes the headers' check (a type the check refuses would be compiled
// for nothing).
#define ZUVEDEVU3_ELEMENT_ACCEPTED(T)                                                              \
    static_assert(is_compiled_element<T>::value, "not an element type of the headers");
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_ELEMENT_ACCEPTED)
#undef ZUVEDEVU3_ELEMENT_ACCEPTED
} // namespace detail
} // namespace zoruzaz

#endif
