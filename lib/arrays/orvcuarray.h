// cuarray<T>: the library's one-dimensional array (a length and a pointer), a host container
// that can be mirrored to the GPU as a device twin, plus its self-test routines.
#ifndef ZUVEDEVU3_ARRAYS_ORVCUARRAY_H
#define ZUVEDEVU3_ARRAYS_ORVCUARRAY_H

#include <cstdint>
#include <cstdlib>

#include <zuvedevu3/core/dizad_constants.h>

namespace zoruzaz {

// A length and a pointer, with the same layout on host and device. On the host the array owns
// `data` (array new/delete). A device twin is a byte copy of the header placed in device memory
// whose `data` points at a device buffer; the caller keeps the twin's device address in a
// variable of its own and hands its address to the _device_ functions, which alone create,
// update and release twins. An array whose `data` is null holds no elements, whatever `length`
// says.
//
// Not copyable (two owners would release one buffer twice); movable, a move leaves the source
// empty.
template <class T> struct cuarray {
    int32_t length;
    T *data;

    __host__ __device__ cuarray() : length(0), data(nullptr) {}

    __host__ __device__ ~cuarray() { release(); }

    cuarray(const cuarray &) = delete;
    cuarray &operator=(const cuarray &) = delete;

    __host__ __device__ cuarray(cuarray &&other) noexcept : length(other.length), data(other.data) {
        other.length = 0;
        other.data = nullptr;
    }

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
    // zeroing the new ones. A new buffer is allocated even when the length is unchanged; a
    // failed allocation throws std::bad_alloc and leaves the array as it was. A length of zero
    // or below releases the buffer and leaves the array empty.
    __host__ void resize(int32_t newlength);

    // Releases the twin held in *dptr, if any, and builds a fresh one from this array.
    // Returns 1 on success; -1 the header block could not be allocated, -2 the element buffer
    // could not be allocated, -3 a copy to the device failed (non-empty array); -4 the header
    // block could not be allocated or written (empty array). On every failure the blocks this
    // call allocated are released again and *dptr is null. dptr must not be null.
    __host__ int32_t _device_send_overwrite(cuarray<T> **dptr);

    // Brings the twin in *dptr up to date with this array: rewrites its element buffer in
    // place when the lengths agree, otherwise rebuilds it (and builds one when *dptr is null).
    // Returns 1 on success, -1 if the in-place element copy failed, else as
    // _device_send_overwrite.
    __host__ int32_t _device_send(cuarray<T> **dptr);

    // Releases the twin held in *dptr (header and element buffer) and sets *dptr to null.
    __host__ void _device_free(cuarray<T> **dptr);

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

// Writes into *dsum the sum of the twin's elements in index order; meant for one thread.
__global__ void test_cuarray_sum_kf(cuarray<float> *dq, float *dsum);

// Sums q's elements on the GPU through a temporary twin; prints the twin status as
// "error: res=%d" (1 is success) and any runtime error after the kernel.
float test_cuarray_sum(cuarray<float> *q);

// Builds a 100-element float array 0..99 and prints its length, the twin status and its GPU sum.
void test_cuarray();

} // namespace zoruzaz

#endif
