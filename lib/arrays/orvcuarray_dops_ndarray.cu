// The ndarray record writer, fwrite_ndarray: rank, shape and elements of a host array.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <cstddef>
#include <cstdio>
#include <limits>

#include "internal/orvcuarray_elements.h"

namespace zoruzaz {

template <class T>
detail::checked_t<T, int32_t> fwrite_ndarray(std::FILE *fp, const cuarray<int> *shape,
                                             const cuarray<T> *buffer) {
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return -1;
    }
    if (shape == nullptr) {
        std::printf("fwrite_ndarray: shape=NULL\n");
        return -2;
    }
    if (buffer == nullptr) {
        std::printf("fwrite_ndarray: buffer=NULL\n");
        return -3;
    }
    const int32_t rank = shape->data != nullptr && shape->length > 0 ? shape->length : 0;
    const int64_t have = buffer->data != nullptr && buffer->length > 0 ? buffer->length : 0;

    // Expected element count; saturates instead of overflowing (no int32 length can match).
    int64_t expected = 1;
    for (int32_t i = 0; i < rank; ++i) {
        const int64_t extent = shape->data[i];
        if (extent <= 0)
            expected = 0;
        else if (expected > std::numeric_limits<int64_t>::max() / extent)
            expected = std::numeric_limits<int64_t>::max();
        else
            expected *= extent;
    }
    if (have != expected) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                    static_cast<long>(have), static_cast<long>(expected));
        return -4;
    }

    if (std::fwrite(&rank, sizeof rank, 1, fp) != 1) return -5;
    if (rank > 0) {
        const std::size_t r = static_cast<std::size_t>(rank);
        if (std::fwrite(shape->data, sizeof(int), r, fp) != r) return -5;
        const std::size_t e = static_cast<std::size_t>(have);
        if (e != 0 && std::fwrite(buffer->data, sizeof(T), e, fp) != e) return -5;
    }
    // Until the buffered bytes reach the system the record may still be lost (a full device
    // fails only then, and fclose's result is the caller's): flush, so success means written.
    if (std::fflush(fp) != 0) return -5;
    return 1;
}

#define ZUVEDEVU3_WRITER(T)                                                                        \
    template int32_t fwrite_ndarray<T>(std::FILE *, const cuarray<int> *, const cuarray<T> *);
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_WRITER)
#undef ZUVEDEVU3_WRITER

} // namespace zoruzaz
