// Operations on raw device buffers (sum, min/max, fill, uniform and normal random fill) and the
// ndarray record writer for host arrays, with the random fill's self-test.
#ifndef ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_H
#define ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include <zuvedevu3/arrays/orvcuarray.h>
#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/core/dizad_constants.h>

namespace zoruzaz {

namespace detail {
// Keeps a parameter out of template deduction, so T comes from the buffer alone and
// dbuff_minmax(buf, n, &lo, nullptr) or dbuff_setall(buf, n, 0, ...) work as written.
template <class T> struct same { using type = T; };
template <class T> using same_t = typename same<T>::type;

// R, for the element types the library is compiled for; any other T stops the compilation with
// this message where the call is made (rather than failing at link time).
template <class T, class R> struct checked {
    static_assert(detail::is_compiled_element<T>::value,
                  "zoruzaz::dbuff_sum, dbuff_minmax, dbuff_setall (and their _async forms) and "
                  "fwrite_ndarray take float, double, int32_t, int64_t, uint32_t or uint64_t "
                  "elements");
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
} // namespace detail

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
template <class T> detail::checked_t<T> dbuff_sum(const T *dbuff, int32_t N);

// Minimum and maximum through the host pointers min and max (each may be null). N <= 25 runs
// 1 x 1 threads, otherwise 25 blocks of sqrt(N / 25) (1..512). Comparisons are ordered: a NaN
// never replaces a value, and a NaN first in a thread's share stays (so element 0 NaN gives
// NaN for both).
template <class T>
detail::checked_t<T, void> dbuff_minmax(const T *dbuff, int32_t N, detail::same_t<T> *min,
                                        detail::same_t<T> *max);

// Sets every element to value with the caller's launch size.
template <class T>
detail::checked_t<T, void> dbuff_setall(T *dbuff, int32_t N, detail::same_t<T> value,
                                        int32_t nblocks = dizad_defnblocks,
                                        int32_t nthreads = dizad_defnthreads);

// ---- The calls' status ----
//
// Every buffer call of this header that uses the runtime (dbuff_sum, dbuff_minmax, dbuff_setall,
// dbuff_rand_dpr32, dbuff_rand_dpr32n, dbuff_rand_dpr64, dbuff_rand_stream, dbuff_randn_stream,
// test_dbuff_rand_dpr32 and the stream-ordered forms below) sets a status of the calling host
// thread when it returns: the first runtime error it met (the one its error line names), or
// cudaSuccess when it met none, its do-nothing cases (a null buffer, N <= 0) included. The calls
// still print their lines and carry on as described; this only keeps the outcome where code can
// read it, since the calls consume the runtime's last error. dbuff_last_status returns the status
// of the thread's last such call and clears it to cudaSuccess. fwrite_ndarray makes no runtime
// call and leaves the status alone (it returns its own).
cudaError_t dbuff_last_status();

// Kernels: a thread handles elements I, I + S, ... of the buffer (I its global index, S the
// grid's thread count) and writes slot I of the scratch buffers.
template <class T> __global__ void dbuff_sum_kf(const T *dbuff, int32_t N, T *dscratch);
// Thread I's extremes into slot I of dmaxima and dminima.
template <class T>
__global__ void dbuff_minmax_kf(const T *dbuff, int32_t N, T *dmaxima, T *dminima);
// Sets thread I's elements to value.
template <class T> __global__ void dbuff_setall_kf(T *dbuff, int32_t N, T value);

// ---- Stream-ordered reductions and fill ----
//
// The same sums, extremes and fill as above, queued on `stream` for programs that overlap their
// work: they never allocate, never synchronise (nor wait for the stream), and leave their result
// in device-accessible memory (device memory, or pinned host memory a device can reach) once the
// stream's earlier work and theirs has run. The reductions use the same grids and the same order
// of operations as dbuff_sum and dbuff_minmax, so the values are the same bit for bit; the slots'
// final pass runs on the device, one thread in slot order, instead of on the host.
//
// Workspace, as device-wide reduction libraries take it: call once with a null workspace and
// the call only stores the bytes it needs for N elements in *workspace_bytes (never 0) and returns
// cudaSuccess; then call with a workspace of at least that many bytes of device memory, aligned
// for T (cudaMalloc's blocks are), and *workspace_bytes holding its size. The workspace and the
// result must stay untouched until the stream has run the call. Several calls may share one
// workspace only when they run one after another on one stream. The bytes never decrease as N
// grows, so a workspace sized for N serves every call of at most N elements.
//
// Return: cudaSuccess when queued (or the size was given); cudaErrorInvalidValue, nothing queued,
// for a null workspace_bytes, N < 0, a null buffer with N > 0, a null dsum, a workspace smaller
// than needed or misaligned; otherwise the first error the runtime reported for the launches
// (cudaGetLastError after each, as the calls above read it): cudaErrorInvalidResourceHandle for
// a stream that was never created or is destroyed, cudaErrorInvalidConfiguration for a grid no
// device takes. A failure prints the call's "dizad::<name> error: <text>" line, and the status
// is set as for every buffer call. N == 0 stores 0 (0 and 0 for the min/max) through the
// result pointers on the stream.
//
// On the CPU backend work on a stream runs at the call (a valid schedule), so the result is there
// when the call returns; under CUDA it is there once the stream reaches it.
template <class T>
detail::checked_t<T, cudaError_t> dbuff_sum_async(void *workspace, std::size_t *workspace_bytes,
                                                  const T *dbuff, int32_t N,
                                                  detail::same_t<T> *dsum, cudaStream_t stream = 0);

// dmin and dmax (device-accessible, each may be null) receive the minimum and the maximum.
template <class T>
detail::checked_t<T, cudaError_t>
dbuff_minmax_async(void *workspace, std::size_t *workspace_bytes, const T *dbuff, int32_t N,
                   detail::same_t<T> *dmin, detail::same_t<T> *dmax, cudaStream_t stream = 0);

// Sets every element to value on the caller's grid; needs no workspace. A null buffer with
// N > 0 or N < 0 is refused (cudaErrorInvalidValue); N == 0 queues nothing.
template <class T>
detail::checked_t<T, cudaError_t>
dbuff_setall_async(T *dbuff, int32_t N, detail::same_t<T> value, cudaStream_t stream = 0,
                   int32_t nblocks = dizad_defnblocks, int32_t nthreads = dizad_defnthreads);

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
// functions (within 1 ulp, the same bits on every x86-64, in vectors or one at a time), so it may
// differ from the host dpr32_randnf in the last bits, as a device's would. A null buf or n <= 0
// does nothing. Failures print one line,
// "dizad::dbuff_rand_dpr32 error: <text>" (both fills). The seed advances once the table is on
// the device and the launch is made, even if the device then rejects it; a failure before
// that (a negative launch size, a thread count beyond a 32-bit int, a buffer outside device
// memory or past its allocation's end, a failed allocation of either table or a failed copy)
// launches nothing and leaves the seed unchanged.
void dbuff_rand_dpr32(float *buf, int32_t n, int32_t *seed, int32_t nblocks = dizad_defnblocks,
                      int32_t nthreads = dizad_defnthreads);
// The same with normal deviates (dpr32_randnf's).
void dbuff_rand_dpr32n(float *buf, int32_t n, int32_t *seed, int32_t nblocks = dizad_defnblocks,
                       int32_t nthreads = dizad_defnthreads);
// The 64-bit flavour is a placeholder: it changes nothing (the buffer and the seed stay as they
// are, the status is success). Callable, but a call is told so when compiled.
[[deprecated("does nothing")]] void dbuff_rand_dpr64(float *buf, int32_t n, int64_t *seed,
                                                     int32_t nblocks = dizad_defnblocks,
                                                     int32_t nthreads = dizad_defnthreads);

namespace detail {
// For tests: on the CPU backend the normal fills (dbuff_rand_dpr32n, dbuff_randn_stream) take
// their logarithm, sine and cosine in vectors with AVX where the processor has it, else with
// SSE2, the same bits either way; true holds them to SSE2 on every processor so both paths can
// be checked. No effect under CUDA.
void normal_fill_sse2_only(bool on);
// For tests: on the CPU backend dbuff_rand_dpr32n takes 16 lanes with AVX-512 where the
// processor has it, the same bits again; true keeps it to AVX (or SSE2), so that path can be
// checked on such a processor too. No effect under CUDA.
void normal_fill_no_avx512(bool on);
} // namespace detail

// The fills' kernels: thread I draws elements I, I + S, ... < n from dseeds[I]. A thread
// with I >= n reads nothing, so dseeds needs only min(n, S) entries.
__global__ void dbuff_rand_dpr32_kf(float *buf, int32_t n, const int32_t *dseeds);
// The same for the normal fill.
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
detail::checked_t<T, int32_t> fwrite_ndarray(std::FILE *fp, const cuarray<int> *shape,
                                             const cuarray<T> *buffer);

} // namespace zoruzaz

#include <cmath>

#include <zuvedevu3/random/orvxoroshiro.h>

namespace zoruzaz {

// ---- Stream fills: independent sequences per (seed, sequence, GPU thread) ----
//
// dbuff_rand_stream fills buf[0, n) with uniform values on [0, 1), dbuff_randn_stream with
// standard normal deviates, in float or double. Unlike dbuff_rand_dpr32 they keep no seed
// table and advance nothing: the values depend only on (seed, sequence, n, nblocks, nthreads),
// and a job that needs more numbers asks for another sequence number (one per rank, per device,
// per call), not a new seed. (`sequence` numbers a random stream; it is no cudaStream_t: the
// stream-ordered forms below take that as `stream`.)
//
// Per-thread states. Thread I of the grid (its global index) runs xoroshiro128+ from
//     a  = SplitMix64 output of seed (the first output of a sequence started at seed),
//     s0 = SplitMix64 output of (a XOR sequence),
//     s1 = SplitMix64 output of (I + SplitMix64 output of (s0 XOR 0x5DEECE66D)),
// each "SplitMix64 output of x" being splitmix64_nextint on a copy of x. The SplitMix64 output
// function is a bijection of 64-bit words, so for one seed s0 determines the sequence and,
// given the sequence, s1 determines I: distinct (sequence, thread) pairs of one seed start from
// distinct states, exactly. (The all-zero state, a fixed point, is replaced by (0, 1): of a
// seed's 2^64 sequences one has s0 = 0, and in it one thread index of 2^64 has s1 = 0; that
// pair then has the state, so all the draws, of the same sequence's thread with s1 = 1.)
// xoroshiro128+ visits all 2^128 - 1 non-zero states on one cycle, so two sequences overlap
// only if their starting points lie within the longer's length of each other on that cycle.
// Modelling the starting points as independent and uniform on the cycle (they are outputs of
// a strong 64-bit mixer, though the threads of one sequence share s0; a model, not a proof), N
// sequences of at most L draws each overlap anywhere with probability below N^2 L / 2^128
// (N^2 / 2 pairs, each within L of each other with probability below 2 L / 2^128):
//     2^17 threads x 2^10 sequences (N = 2^27), L = 2^30 draws per thread: below 2^-44;
//     N = 2^30 (8192 ranks x 131072 threads), L = 2^32:                   below 2^-36;
//     N = 2^40, L = 2^40:                                                  below 2^-8.
// The same bound holds for sequences of different seeds (there the states are distinct only
// with that probability, not by construction). A thread draws one generator output per
// uniform and two per pair of normals, so L is about n / (nblocks * nthreads) draws.
//
// Values. Thread I fills elements k = I, I + S, I + 2S, ... (S = nblocks * nthreads) in order,
// so element k does not depend on n, and grids sharing thread I share its sequence.
// Uniform: one output x per element, float (x >> 40) * 2^-24, double (x >> 11) * 2^-53, so
// every value is exact and 1 never occurs (the top bits: xoroshiro128+'s low bits are its
// weak ones). Normal: Box-Muller on two outputs, r = sqrt(-2 log u1), t = 2 pi u2; a thread's
// elements take r cos t, then r sin t, then the next pair's two values (an odd last element
// leaves the sine unused). Double: u1 = ((x >> 11) + 1) * 2^-53 in (0, 1], u2 on [0, 1) as for
// the uniform, so |values| reach sqrt(106 ln 2), about 8.57. Float, all in float arithmetic:
// u1 = (x >> 40) * 2^-24 + (((x >> 11) & (2^29 - 1)) + 1/2) * 2^-53 rounded to float and held
// at or below 1 - 2^-24, so u1 is in (0, 1) with float precision down to 2^-54 and values reach
// sqrt(108 ln 2), about 8.65, with no exact zero; u2 = ((x >> 40) | 1) * 2^-24, in (0, 1).
// On the CPU backend log, sin and cos are SLEEF's deterministic functions (within 1 ulp, the
// same bits on every x86-64 and in stream_randnf2 and stream_randn2); a device takes its own.
// Uniforms are bit-identical on host and device; normals may differ in the last bits where the
// device's log, sin and cos do.
//
// Status: 1 when the fill ran; 0 for a null buf or n <= 0 (nothing touched, nothing printed);
// -1 for nblocks < 1, nthreads < 1 or a grid beyond a 32-bit int of threads (nothing launched;
// prints "dizad::<name> error: invalid configuration argument"); -2 when the runtime reported an
// error for the launch (its line printed, the buffer possibly partly written); -3 when buf[0, n)
// is not inside one device allocation (on the CPU backend, where the runtime can tell: nothing
// launched; prints "dizad::<name> error: invalid argument"). No memory is allocated, on the host
// or the device.
int32_t dbuff_rand_stream(float *buf, int32_t n, uint64_t seed, uint64_t sequence,
                          int32_t nblocks = dizad_defnblocks, int32_t nthreads = dizad_defnthreads);
// The same in double precision.
int32_t dbuff_rand_stream(double *buf, int32_t n, uint64_t seed, uint64_t sequence,
                          int32_t nblocks = dizad_defnblocks, int32_t nthreads = dizad_defnthreads);
// Normal deviates (Box-Muller, above) in float.
int32_t dbuff_randn_stream(float *buf, int32_t n, uint64_t seed, uint64_t sequence,
                           int32_t nblocks = dizad_defnblocks,
                           int32_t nthreads = dizad_defnthreads);
// Normal deviates in double precision.
int32_t dbuff_randn_stream(double *buf, int32_t n, uint64_t seed, uint64_t sequence,
                           int32_t nblocks = dizad_defnblocks,
                           int32_t nthreads = dizad_defnthreads);

// Stream-ordered forms of the four fills: the same values, queued on `stream` (a cudaStream_t,
// 0 the default stream) with no allocation and no synchronisation; the buffer holds them once the
// stream has run the call. They take no workspace. Return: cudaSuccess when queued, also for a
// null buf or n <= 0 (nothing queued); cudaErrorInvalidConfiguration for nblocks < 1,
// nthreads < 1 or a grid beyond a 32-bit int of threads (nothing queued); else the runtime's
// error for the launch (cudaErrorInvalidResourceHandle for a stream never created or
// destroyed). A failure prints the fill's line, "dizad::<name>_async error: <text>".
cudaError_t dbuff_rand_stream_async(float *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                    cudaStream_t stream = 0, int32_t nblocks = dizad_defnblocks,
                                    int32_t nthreads = dizad_defnthreads);
// The same in double precision.
cudaError_t dbuff_rand_stream_async(double *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                    cudaStream_t stream = 0, int32_t nblocks = dizad_defnblocks,
                                    int32_t nthreads = dizad_defnthreads);
// The normal fill in float, stream-ordered.
cudaError_t dbuff_randn_stream_async(float *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                     cudaStream_t stream = 0, int32_t nblocks = dizad_defnblocks,
                                     int32_t nthreads = dizad_defnthreads);
// The normal fill in double precision, stream-ordered.
cudaError_t dbuff_randn_stream_async(double *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                     cudaStream_t stream = 0, int32_t nblocks = dizad_defnblocks,
                                     int32_t nthreads = dizad_defnthreads);

// Kernels of the stream fills (instantiated for float and double).
template <class T>
__global__ void dbuff_rand_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t sequence);
// The normal fills' kernel.
template <class T>
__global__ void dbuff_randn_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t sequence);

namespace detail {
// What every thread of one (seed, sequence) shares: s0 and the offset that s1 = SplitMix64
// output of (thread + offset) adds, worked out once per block rather than once per thread.
struct stream_key {
    uint64_t s0, offset;
};
__host__ __device__ inline stream_key make_stream_key(uint64_t seed, uint64_t sequence) {
    using random::xoroshiro::splitmix64_nextint;
    uint64_t x = seed;
    const uint64_t a = splitmix64_nextint(&x);
    x = a ^ sequence;
    const uint64_t s0 = splitmix64_nextint(&x);
    x = s0 ^ 0x5DEECE66Du;
    return {s0, splitmix64_nextint(&x)};
}
__host__ __device__ inline random::xoroshiro::xs128pp_state stream_state(const stream_key &key,
                                                                         uint64_t thread) {
    uint64_t x = thread + key.offset;
    const uint64_t s1 = random::xoroshiro::splitmix64_nextint(&x);
    return random::xoroshiro::xs128pp_state(key.s0, (key.s0 | s1) == 0 ? 1u : s1);
}
} // namespace detail

// The same draws one at a time, on host or device: the state thread `thread` of a stream fill
// starts from, and the values it makes from it (a host loop over these equals the kernel).
__host__ __device__ inline random::xoroshiro::xs128pp_state
dbuff_stream_state(uint64_t seed, uint64_t sequence, uint64_t thread) {
    return detail::stream_state(detail::make_stream_key(seed, sequence), thread);
}

__host__ __device__ inline float stream_randf(random::xoroshiro::xs128pp_state *st) {
    // Through int32: the value fits, and the conversion then vectorizes on the host.
    const auto top = static_cast<int32_t>(random::xoroshiro::xs128pp_next(st) >> 40);
    return static_cast<float>(top) * 0x1p-24f;
}
// The same in double precision, (x >> 11) * 2^-53.
__host__ __device__ inline double stream_randd(random::xoroshiro::xs128pp_state *st) {
    const auto top = static_cast<int64_t>(random::xoroshiro::xs128pp_next(st) >> 11);
    return static_cast<double>(top) * 0x1p-53;
}

namespace detail {
#if ZUVEDEVU3_HOST_WALK
// The logarithm, sine and cosine of the normal stream draws on the CPU backend: SLEEF's
// deterministic functions (within 1 ulp), whose bits are the same in every vector width and
// instruction set, so these one-at-a-time draws equal the fills' vector code exactly.
float stream_logf(float x);
void stream_sincosf(float x, float *s, float *c);
double stream_log(double x);
void stream_sincos(double x, double *s, double *c);
#endif

__host__ __device__ inline float normal_logf(float x) {
#if ZUVEDEVU3_HOST_WALK
    return stream_logf(x);
#else
    return ::logf(x);
#endif
}
__host__ __device__ inline void normal_sincosf(float x, float *s, float *c) {
#if ZUVEDEVU3_HOST_WALK
    stream_sincosf(x, s, c);
#else
    *s = ::sinf(x);
    *c = ::cosf(x);
#endif
}
__host__ __device__ inline double normal_log(double x) {
#if ZUVEDEVU3_HOST_WALK
    return stream_log(x);
#else
    return ::log(x);
#endif
}
__host__ __device__ inline void normal_sincos(double x, double *s, double *c) {
#if ZUVEDEVU3_HOST_WALK
    stream_sincos(x, s, c);
#else
    *s = ::sin(x);
    *c = ::cos(x);
#endif
}

// The float radius's uniform, in (0, 1) from the output's top 53 bits: the top 24 (h) and the
// next 29 (l) give u = h 2^-24 + (l + 1/2) 2^-53 rounded to float, held at or below the float
// before 1. So u keeps float precision down to 2^-54 (r up to sqrt(108 ln 2), about 8.65)
// and is never 1 (r never 0). Each product is by a power of two, exact, so a fused multiply-add
// gives the same bits.
__host__ __device__ inline float stream_radius_uniformf(uint64_t x) {
    const float high = static_cast<float>(static_cast<int32_t>(x >> 40)) * 0x1p-24f;
    const float low =
        (static_cast<float>(static_cast<int32_t>((x >> 11) & 0x1FFFFFFFu)) + 0.5f) * 0x1p-53f;
    const float u = high + low;
    return u < 0x1.fffffep-1f ? u : 0x1.fffffep-1f;
}
// The float angle's uniform, in (0, 1): the top 24 bits with the last one set, an odd multiple
// of 2^-24 (exact), so the angle is never 0 and its sine never exactly 0.
__host__ __device__ inline float stream_angle_uniformf(uint64_t x) {
    return static_cast<float>(static_cast<int32_t>((x >> 40) | 1u)) * 0x1p-24f;
}
} // namespace detail

// One Box-Muller pair: *c = r cos t, *s = r sin t (see dbuff_randn_stream for u1 and u2).
__host__ __device__ inline void stream_randnf2(random::xoroshiro::xs128pp_state *st, float *c,
                                               float *s) {
    const float u1 = detail::stream_radius_uniformf(random::xoroshiro::xs128pp_next(st));
    const float t = detail::stream_angle_uniformf(random::xoroshiro::xs128pp_next(st)) * dizad_2pif;
    const float r = ::sqrtf(-2.0f * detail::normal_logf(u1));
    float sine, cosine;
    detail::normal_sincosf(t, &sine, &cosine);
    *c = r * cosine;
    *s = r * sine;
}
// The same in double precision.
__host__ __device__ inline void stream_randn2(random::xoroshiro::xs128pp_state *st, double *c,
                                              double *s) {
    const double u1 =
        static_cast<double>((random::xoroshiro::xs128pp_next(st) >> 11) + 1u) * 0x1p-53;
    const double t = stream_randd(st) * dizad_2pi;
    const double r = ::sqrt(-2.0 * detail::normal_log(u1));
    double sine, cosine;
    detail::normal_sincos(t, &sine, &cosine);
    *c = r * cosine;
    *s = r * sine;
}

} // namespace zoruzaz

#endif
