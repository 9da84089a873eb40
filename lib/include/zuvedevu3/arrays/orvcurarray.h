// curarray<T>: an array of sub-arrays of varying length held on the host and mirrored on one
// GPU through a device twin, with its build, push, pull and delete operations and self-test.
#ifndef ZUVEDEVU3_ARRAYS_ORVCURARRAY_H
#define ZUVEDEVU3_ARRAYS_ORVCURARRAY_H

#include <cstdint>

#include <zuvedevu3/arrays/orvcuarray.h>
#include <zuvedevu3/core/dizad_constants.h>

namespace zoruzaz {

// Statuses of the curarray operations. When one call meets several failures it returns the
// first one; runtime errors are also left to (or reported by) the error trap.
constexpr int32_t curarray_ok = 1;                  // done, or nothing to do
constexpr int32_t curarray_err_null = -1;           // the array pointer is null
constexpr int32_t curarray_err_no_twin = -2;        // push or pull on an array without a twin
constexpr int32_t curarray_err_count_mismatch = -3; // the twin holds another number of sub-arrays
constexpr int32_t curarray_err_argument = -4;       // negative count or length, index outside
constexpr int32_t curarray_err_host_alloc = -5;     // a host allocation returned null
constexpr int32_t curarray_err_device_alloc = -6;   // cudaMalloc failed
constexpr int32_t curarray_err_copy = -7;           // cudaMemcpy failed
constexpr int32_t curarray_err_not_mirrored = -8;   // pull: a failed push left the twin behind

template <class T> struct curarray;

// Builds the twin on the current device from the host side, first deleting an old twin. The
// twin is built whole or not at all: on a failure everything this call allocated is released,
// the array is left without a twin (device -1) and the runtime error stays pending.
template <class T> int32_t curarray_device_new(curarray<T> *q);

// Releases the twin and every device sub-array; the array keeps its host side. Without a twin
// it does nothing and returns curarray_ok. If the twin's header cannot be read back nothing is
// released and the array stays mirrored, so the call can be repeated.
template <class T> int32_t curarray_device_delete(curarray<T> *q);

// Copies lengths and contents from the host side to the twin, reallocating the device
// sub-arrays whose length changed and keeping the buffers of the others. Needs a twin built for
// the current number of sub-arrays (else it touches nothing). The host side is never changed.
// A sub-array whose device buffer cannot be allocated, or whose contents cannot be copied, is
// recorded in the twin with length -1 (no elements: kernels that loop to the length skip it),
// and pull refuses such a twin, so the host keeps every element until a later push succeeds and
// restores the mirror. The twin never points at released memory: old buffers are freed only
// once the twin's tables point at the new ones.
template <class T> int32_t curarray_push(curarray<T> *q);

// Copies lengths, device addresses and contents from the twin back to the host side. Same
// preconditions as push. A sub-array whose host buffer cannot be allocated keeps the twin's
// length with a null host pointer, and its copy is skipped. A twin that a failed push left
// with an unmirrored sub-array (length -1) is refused with curarray_err_not_mirrored before
// anything on the host changes: push again first.
template <class T> int32_t curarray_pull(curarray<T> *q);

namespace detail {
// The host destructor's work: deletes the twin and releases the host side.
template <class T> void curarray_release_host(curarray<T> *q);
} // namespace detail

// An array of narrays sub-arrays. On the host, lengths/hostarrays/devarrays are host tables of
// narrays entries: each sub-array's length, its host elements (or null) and its device buffer
// (or null); devptr is the twin's device address and device the ordinal it was built on (-1
// and null without a twin). The twin is a byte copy of this header in device memory whose
// lengths and devarrays are device tables, so a kernel reaches every sub-array through one
// pointer. Push, pull and delete run on the array's device and restore the caller's device.
//
// Host memory is taken with the non-throwing allocation. Not copyable: the host side owns its
// tables and host sub-arrays. Instantiated by the library for float, double, int32_t, int64_t,
// uint32_t and uint64_t; any other T does not compile.
//
// The host destructor deletes the twin; if the twin's header cannot be read back (twice), it
// still frees every block whose address the host holds (the header and the device sub-arrays)
// and only the twin's two tables, whose addresses are in that header alone, are lost.
template <class T> struct curarray {
    static_assert(detail::is_compiled_element<T>::value,
                  "zoruzaz::curarray<T>: T must be float, double, int32_t, int64_t, uint32_t or "
                  "uint64_t");

    int32_t device;      // the device the sub-arrays live on
    curarray<T> *devptr; // the device twin, or null
    int32_t narrays;     // the number of sub-arrays
    int32_t *lengths;    // each sub-array's length (host memory)
    T **hostarrays;      // each sub-array's host elements
    T **devarrays;       // each sub-array's device elements (host table of device pointers)

    __host__ __device__ curarray()
        : device(-1), devptr(nullptr), narrays(0), lengths(nullptr), hostarrays(nullptr),
          devarrays(nullptr) {}

    // On the host: deletes the twin, then releases the host sub-arrays and the tables. On the
    // GPU a curarray never owns memory: the fields are only reset.
    __host__ __device__ ~curarray() {
#ifdef __CUDA_ARCH__
        device = -1;
        devptr = nullptr;
        narrays = 0;
        lengths = nullptr;
        hostarrays = nullptr;
        devarrays = nullptr;
#else
        detail::curarray_release_host(this);
#endif
    }

    curarray(const curarray &) = delete;
    curarray &operator=(const curarray &) = delete;

    // Sets the number of sub-arrays to count: the leading sub-arrays are kept, new ones are
    // empty and dropped ones are released. A change of count deletes the twin first (rebuild
    // it with curarray_device_new). A negative count, or a failed allocation, changes nothing.
    __host__ int32_t resize(int32_t count);

    // Gives sub-array index a new host length, keeping its leading elements and zeroing the
    // new ones; length 0 releases its host elements. The twin follows at the next push. An
    // index outside [0, narrays), a negative length or a failed allocation changes nothing.
    __host__ int32_t resize_array(int32_t index, int32_t newlength);
};

// Fills every sub-array of the twin dq with 0, 1, 2, ... (grid-strided over the sub-arrays).
__global__ void test_orvcurarray1_kf1(curarray<int> *dq);

// Exercises the class on 100 sub-arrays and prints their sizes before and after a kernel fill;
// returns the last error-trap result (0 when nothing went wrong).
int32_t test_orvcurarray1();

} // namespace zoruzaz

#endif
