// cuarray<T>: the library's one-dimensional array (a length and a pointer), a host container
// that can be mirrored to the GPU as a device twin, plus its self-test routines.
#ifndef ZUVEDEVU3_ARRAYS_ORVCUARRAY_H
#define ZUVEDEVU3_ARRAYS_ORVCUARRAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include <zuvedevu3/core/dizad_constants.h>

namespace zoruzaz {

namespace detail {
// The element types the library's compiled array code (curarray, the dbuff_ reductions and fill,
// and the ndarray writer) is instantiated for; the headers refuse any other at compile time.
template <class T>
struct is_compiled_element
    : std::integral_constant<
          bool, std::is_same<T, float>::value || std::is_same<T, double>::value ||
                    std::is_same<T, int32_t>::value || std::is_same<T, int64_t>::value ||
                    std::is_same<T, uint32_t>::value || std::is_same<T, uint64_t>::value> {};
} // namespace detail

// A length and a pointer, with the same layout on host and device. On the host the array owns
// `data` (array new/delete). A device twin is a byte copy of the header placed in device memory
// whose `data` points at a device buffer; the caller keeps the twin's device address in a
// variable of its own and hands its address to the _device_ functions, which alone create,
// update and release twins. An array whose `data` is null holds no elements, whatever `length`
// says.
//
// Not copyable (two owners would release one buffer twice); movable, a move leaves the source
// empty. T is any trivially copyable element type (its values travel to and from the device as
// bytes); resize also needs it default-constructible. The member templates are defined below in
// this header, so every such T works without an instantiation in the library.
template <class T> struct cuarray {
    static_assert(std::is_trivially_copyable<T>::value,
                  "zoruzaz::cuarray<T>: T must be trivially copyable (its values are copied to "
                  "and from the device as bytes)");

    int32_t length; // the number of elements
    T *data;        // the elements (host memory, or device memory in a twin)

    __host__ __device__ cuarray() : length(0), data(nullptr) {}

    __host__ __device__ ~cuarray() { release(); }

    cuarray(const cuarray &) = delete;
    cuarray &operator=(const cuarray &) = delete;

    // Takes other's elements; other is left empty.
    __host__ __device__ cuarray(cuarray &&other) noexcept : length(other.length), data(other.data) {
        other.length = 0;
        other.data = nullptr;
    }

    // Releases this array's elements and takes other's; other is left empty.
    __host__ __device__ cuarray &operator=(cuarray &&other) noexcept {
        if (this != &other) {
            release();
            length = other.length;
            data = other.data;
            other.length = 0;
            other.data = nullptr;
        }
        return *this;
    }

    // Reallocates the host buffer to newlength elements, keeping the leading elements and
    // value-initialising (zeroing) the new ones. A new buffer is allocated even when the length is
    // unchanged; a failed allocation throws std::bad_alloc and leaves the array as it was. A length
    // of zero or below releases the buffer and leaves the array empty.
    __host__ void resize(int32_t newlength);

    // Releases the twin held in *dptr, if any, and builds a fresh one from this array.
    // Returns 1 on success; -1 the header block could not be allocated, -2 the element buffer
    // could not be allocated, -3 a copy to the device failed (non-empty array); -4 the header
    // block could not be allocated or written (empty array). On these failures the blocks this
    // call allocated are released again and *dptr is null. -5: the old twin's header could not
    // be read back, so its element buffer is unknown: nothing is released or built and *dptr
    // keeps the old twin (call again, or _device_free, once the device answers). dptr must not
    // be null.
    __host__ int32_t _device_send_overwrite(cuarray<T> **dptr);

    // Brings the twin in *dptr up to date with this array: rewrites its element buffer in
    // place when the lengths agree, otherwise rebuilds it (and builds one when *dptr is null).
    // Returns 1 on success, -1 if the in-place element copy failed, -5 if the twin's header
    // could not be read back (nothing changed, *dptr kept), else as _device_send_overwrite.
    __host__ int32_t _device_send(cuarray<T> **dptr);

    // Releases the twin held in *dptr (header and element buffer) and sets *dptr to null;
    // returns 1 (also when *dptr is null). If the twin's header cannot be read back, nothing is
    // released, *dptr keeps the twin's address so a later call frees both blocks, and it
    // returns -5.
    __host__ int32_t _device_free(cuarray<T> **dptr);

private:
    __host__ __device__ void release() {
        if (data != nullptr) {
#if defined(__CUDA_ARCH__)
            ::free(data); // a device-side array lives on the device heap
#else
            delete[] data;
#endif
        }
        data = nullptr;
        length = 0;
    }
};

// Status of the twin functions when the twin's header could not be read back from the device.
constexpr int32_t cuarray_err_header_read = -5;

namespace detail {

// A twin's header as host staging: the same layout as cuarray<T>, but it never owns (or
// releases) the device buffer its pointer names.
template <class T> struct twin_header {
    int32_t length;
    T *data;
};

template <class T> constexpr bool same_layout() {
    return sizeof(twin_header<T>) == sizeof(cuarray<T>) &&
           offsetof(twin_header<T>, length) == offsetof(cuarray<T>, length) &&
           offsetof(twin_header<T>, data) == offsetof(cuarray<T>, data);
}

// Reads the twin's header into *h; false (and *h empty) when the copy failed.
template <class T> inline bool read_header(const cuarray<T> *dtwin, twin_header<T> *h) {
    if (cudaMemcpy(h, dtwin, sizeof *h, cudaMemcpyDeviceToHost) == cudaSuccess) return true;
    *h = twin_header<T>{0, nullptr};
    return false;
}

// Releases a header block and, if given, its element buffer, and clears the caller's variable.
template <class T> inline void drop_twin(cuarray<T> **dptr, T *elements) {
    if (elements != nullptr) cudaFree(elements);
    cudaFree(*dptr);
    *dptr = nullptr;
}

} // namespace detail

template <class T> __host__ inline void cuarray<T>::resize(int32_t newlength) {
    if (newlength <= 0) {
        release();
        return;
    }
    T *fresh = new T[static_cast<std::size_t>(newlength)];
    int32_t kept = 0;
    if (data != nullptr && length > 0) {
        kept = std::min(length, newlength);
        std::copy(data, data + kept, fresh);
    }
    std::fill(fresh + kept, fresh + newlength, T());
    delete[] data;
    data = fresh;
    length = newlength;
}

template <class T> __host__ inline int32_t cuarray<T>::_device_send_overwrite(cuarray<T> **dptr) {
    using detail::drop_twin;
    using header = detail::twin_header<T>;
    static_assert(detail::same_layout<T>(), "a twin header must be a byte copy of cuarray<T>");
    if (*dptr != nullptr) {
        header old;
        // Without the header the element buffer is unknown: freeing the header alone would
        // lose it, so the twin stays for a later attempt.
        if (!detail::read_header(*dptr, &old)) return cuarray_err_header_read;
        drop_twin(dptr, old.data);
    }

    header staging{0, nullptr};
    if (length >= 0 && data != nullptr) {
        if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
            *dptr = nullptr;
            return -1;
        }
        // A zero-length array gets no element buffer (and no zero-byte allocation).
        const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
        if (bytes != 0 && cudaMalloc(&staging.data, bytes) != cudaSuccess) {
            drop_twin(dptr, static_cast<T *>(nullptr));
            return -2;
        }
        staging.length = length;
        // The header reaches the device before the elements do; a twin whose header or
        // elements did not arrive is incomplete and is released.
        if (cudaMemcpy(*dptr, &staging, sizeof staging, cudaMemcpyHostToDevice) != cudaSuccess ||
            (bytes != 0 &&
             cudaMemcpy(staging.data, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess)) {
            drop_twin(dptr, staging.data);
            return -3;
        }
        return 1;
    }

    // Negative length or no data: an empty twin.
    if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
        *dptr = nullptr;
        return -4;
    }
    if (cudaMemcpy(*dptr, &staging, sizeof staging, cudaMemcpyHostToDevice) != cudaSuccess) {
        drop_twin(dptr, static_cast<T *>(nullptr));
        return -4;
    }
    return 1;
}

template <class T> __host__ inline int32_t cuarray<T>::_device_send(cuarray<T> **dptr) {
    if (*dptr == nullptr) return _device_send_overwrite(dptr);
    detail::twin_header<T> twin;
    if (!detail::read_header(*dptr, &twin)) return cuarray_err_header_read;
    if (length != 0 && data != nullptr && twin.length == length && twin.data != nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
        return cudaMemcpy(twin.data, data, bytes, cudaMemcpyHostToDevice) == cudaSuccess ? 1 : -1;
    }
    return _device_send_overwrite(dptr);
}

template <class T> __host__ inline int32_t cuarray<T>::_device_free(cuarray<T> **dptr) {
    if (*dptr == nullptr) return 1;
    detail::twin_header<T> twin;
    if (!detail::read_header(*dptr, &twin)) return cuarray_err_header_read;
    detail::drop_twin(dptr, twin.data);
    return 1;
}

// Writes into *dsum the sum of the twin's elements in index order; meant for one thread.
__global__ void test_cuarray_sum_kf(cuarray<float> *dq, float *dsum);

// Sums q's elements on the GPU through a temporary twin; prints the twin status as
// "error: res=%d" (1 is success) and any runtime error after the kernel.
float test_cuarray_sum(cuarray<float> *q);

// Builds a 100-element float array 0..99 and prints its length, the twin status and its GPU sum.
void test_cuarray();

} // namespace zoruzaz

#endif
