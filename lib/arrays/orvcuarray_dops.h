// Operations on raw device buffers (sum, min/max, fill, uniform and normal random fill) and the
// ndarray record writer for host arrays, with the random fill's self-test.
#ifndef ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_H
#define ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include <zuvedevu3/arrays/orvcuarray.h>
#include <zuvedevu3/core/dizad_constants.h>

namespace zoruzaz {

namespace dops_detail {
// Keeps a parameter out of template deduction, so T comes from the buffer alone and
// dbuff_minmax(buf, n, &lo, nullptr) or dbuff_setall(buf, n, 0, ...) work as written.
template <class T> struct same { using type = T; };
template <class T> using same_t = typename same<T>::type;

// R, for the element types the library is compiled for; any other T stops the compilation with
// this message where the call is made (rather than failing at link time).
template <class T, class R> struct checked {
    static_assert(array_detail::is_compiled_element<T>::value,
                  "zoruzaz::dbuff_sum, dbuff_minmax, dbuff_setall and fwrite_ndarray take float, "
                  "double, int32_t, int64_t, uint32_t or uint64_t elements");
    using type = R;
};
template <class T, class R = T> using checked_t = typename checked<T, R>::type;

// a + b; integers wrap in their own type (signed ones through the unsigned type, so there is
// no undefined overflow), floating types add as written.
template <class T> __host__ __device__ inline T wrap_add(const T &a, const T &b) {
    if constexpr (std::is_integral<T>::value) {
        using U = typename std::make_unsigned<T>::type;
        return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    } else {
        return a + b;
    }
}
} // namespace dops_detail

// ---- Reductions and fill over a device buffer of N elements ----
//
// For float, double, int32_t, int64_t, uint32_t and uint64_t elements (instantiated in the
// library); any other type is a compile-time error. Integer sums wrap in the element's type.
//
// A null buffer or N <= 0 touches no runtime: the sum is 0, the min/max store 0 and 0, the
// fill does nothing. A runtime failure prints one "dizad::<function> error: <text>" line; a
// reduction whose partial results never came back gives 0 (and 0, 0).

// Sum of the elements: per-thread strided partial sums on the device, added on the host in
// thread order. N <= 100 runs 1 x 1 threads, otherwise 10 blocks of sqrt(N / 10) (1..512).
template <class T> dops_detail::checked_t<T> dbuff_sum(const T *dbuff, int32_t N);

// Minimum and maximum through the host pointers min and max (each may be null). N <= 25 runs
// 1 x 1 threads, otherwise 25 blocks of sqrt(N / 25) (1..512). Comparisons are ordered: a NaN
// never replaces a value, and a NaN first in a thread's share stays (so element 0 NaN gives
// NaN for both).
template <class T>
dops_detail::checked_t<T, void> dbuff_minmax(const T *dbuff, int32_t N, dops_detail::same_t<T> *min,
                                             dops_detail::same_t<T> *max);

// Sets every element to value with the caller's launch size.
template <class T>
dops_detail::checked_t<T, void> dbuff_setall(T *dbuff, int32_t N, dops_detail::same_t<T> value,
                                             int32_t nblocks = dizad_defnblocks,
                                             int32_t nthreads = dizad_defnthreads);

// Kernels: a thread handles elements I, I + S, ... of the buffer (I its global index, S the
// grid's thread count) and writes slot I of the scratch buffers.
template <class T> __global__ void dbuff_sum_kf(const T *dbuff, int32_t N, T *dscratch);
template <class T>
__global__ void dbuff_minmax_kf(const T *dbuff, int32_t N, T *dmaxima, T *dminima);
template <class T> __global__ void dbuff_setall_kf(T *dbuff, int32_t N, T value);

// ---- Device random fill ----
//
// Fills buf[0, n) with dpr32 uniform values on [0, 1] (dbuff_rand_dpr32) or normal deviates
// (dbuff_rand_dpr32n) on a grid of nblocks x nthreads. The host derives one LCG seed per GPU
// thread from *seed (1 when seed is null), table[j] = step(table[j - 1] + j + 1), and stores the
// last table entry back through seed, so the next fill differs. Element k is drawn by thread
// k mod (nblocks * nthreads). Only the first min(n, nblocks * nthreads) seeds, those of the
// threads that own an element, are made and copied to the device; the last entry is reached in
// closed form, so a small fill costs little whatever the grid. A normal deviate is
// dpr32_randnf's; on the CPU backend its logarithm and cosine are SLEEF's deterministic
// vector functions (within 1 ulp, the same bits on every x86-64), so it may differ from the
// host dpr32_randnf in the last bits, as a device's would. A null buf or n <= 0 does nothing.
// Failures print one line,
// "dizad::dbuff_rand_dpr32 error: <text>" (both fills). The seed advances once the table is on
// the device and the launch is made, even if the device then rejects it; a failure before
// that (a negative launch size, a thread count beyond a 32-bit int, a failed allocation of
// either table or a failed copy) launches nothing and leaves the seed unchanged.
void dbuff_rand_dpr32(float *buf, int32_t n, int32_t *seed, int32_t nblocks = dizad_defnblocks,
                      int32_t nthreads = dizad_defnthreads);
void dbuff_rand_dpr32n(float *buf, int32_t n, int32_t *seed, int32_t nblocks = dizad_defnblocks,
                       int32_t nthreads = dizad_defnthreads);
// The 64-bit flavour is a placeholder: it changes nothing.
void dbuff_rand_dpr64(float *buf, int32_t n, int64_t *seed, int32_t nblocks = dizad_defnblocks,
                      int32_t nthreads = dizad_defnthreads);

namespace dops_detail {
// For tests: on the CPU backend the normal fill takes its logarithm and cosine eight lanes at a
// time with AVX where the processor has it, else with SSE2, the same bits either way; true
// holds it to SSE2 on every processor so both paths can be checked. No effect under CUDA.
void normal_fill_sse2_only(bool on);
} // namespace dops_detail

// The fills' kernels: thread I draws elements I, I + S, ... < n from dseeds[I]. A thread
// with I >= n reads nothing, so dseeds needs only min(n, S) entries.
__global__ void dbuff_rand_dpr32_kf(float *buf, int32_t n, const int32_t *dseeds);
__global__ void dbuff_rand_dpr32n_kf(float *buf, int32_t n, const int32_t *dseeds);

// Fills a 5000 x 5000 device buffer uniformly, then normally, from seed 15 with 256 x 512
// threads, prints the timings and appends both as ndarray records to
// "./test_scripts/test_dbuff_rand_dpr32.bin" (the folder must exist; it is not created).
void test_dbuff_rand_dpr32();

// ---- ndarray records (float, double, int32_t, int64_t, uint32_t, uint64_t elements) ----
//
// Appends one record to fp at its position: the 32-bit rank (shape's length), the shape
// entries, then the elements in host byte order. The element count must equal the product of
// the shape entries (0 when any entry is <= 0; 1 for an empty shape); elements are written
// only when rank and count are positive. An array whose data is null holds no elements.
// Returns 1 when written, -1 null fp, -2 null shape, -3 null buffer, -4 size mismatch (each
// prints its line and writes nothing), -5 the record is not known to be in the file: a write
// fell short, or the flush that hands the record to the system failed (a full disk, a closed
// pipe, a size limit). The record is flushed so that a failure shows here and not at fclose;
// after -5 the stream may hold the first part of the record, and its error flag is set.
template <class T>
dops_detail::checked_t<T, int32_t> fwrite_ndarray(std::FILE *fp, const cuarray<int> *shape,
                                                  const cuarray<T> *buffer);

} // namespace zoruzaz

#endif
