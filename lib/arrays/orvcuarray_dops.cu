#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/random/vuzozurivlcg.h>

#if ZUVEDEVU3_HOST_WALK
#include <sleef.h> // the normal fill's vector logarithm and cosine on the host
#endif

// Host loops compiled for AVX2 as well and picked at load time, where GCC builds the CPU
// backend for x86-64 (Clang does not clone function templates); not under ThreadSanitizer,
// whose runtime is not yet up when the loader runs the pickers.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZZ_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZZ_UNDER_TSAN 1
#endif
#if ZUVEDEVU3_HOST_WALK && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) &&      \
    !defined(ZZ_UNDER_TSAN)
#define ZZ_HOST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZZ_HOST_CLONES
#endif

namespace zoruzaz {

namespace {

// Reports the runtime failures of one call as at most one "<name> error: <text>" line.
class error_line {
public:
    explicit error_line(const char *name) : name_(name) {}

    void print(cudaError_t err) {
        if (printed_) return;
        std::printf("%s error: %s\n", name_, cudaGetErrorString(err));
        printed_ = true;
    }

    // Takes (and clears) the pending runtime error and prints it unless one was printed.
    void take() {
        const cudaError_t err = cudaGetLastError();
        if (err != cudaSuccess) print(err);
    }

private:
    const char *name_;
    bool printed_ = false;
};

struct launch_size {
    int32_t blocks;
    int32_t threads;
};

// The reductions' grid: one thread up to `small` elements, else `blocks` blocks whose size
// grows with the square root of N, capped at 512. Never more threads than elements.
launch_size reduction_size(int32_t N, int32_t small, int32_t blocks) {
    if (N <= small) return {1, 1};
    int32_t threads = static_cast<int32_t>(::sqrtf(static_cast<float>(N / blocks)));
    if (threads > 512) threads = 512;
    if (threads < 1) threads = 1;
    return {blocks, threads};
}

#if ZUVEDEVU3_HOST_WALK
// Ends the calling block on the CPU backend once its first thread has done the whole block's
// work in a host walk: the block's other threads would only return, and are not run.
inline void end_host_block() {
    zcpurt::detail::block_done = true;
}

// Declares the blocks from `first` on idle to the CPU backend's launch (see
// zcpurt::detail::grid_idle_from).
inline void host_grid_idle_from(uint32_t first) {
    zcpurt::detail::grid_idle_from(first);
}

// The most elements a host walk takes on one core when the grid is small enough to walk whole.
constexpr int64_t whole_grid_walk_most = 8192;
#endif

// Walks the calling thread's grid-stride share of n elements, k = I, I + S, I + 2S, ... < n
// (I the thread's global index, S the grid's thread count), with a state of its own:
// state = init(I); step(state, k) for each k in order; done(I, state). Indices are 64-bit so
// the walk cannot overflow near the top of the int range.
template <class State, class Init, class Step, class Done>
__device__ inline void walk_share(int64_t n, Init init, Step step, Done done) {
    const int64_t stride = static_cast<int64_t>(blockDim.x) * gridDim.x;
#if !ZUVEDEVU3_HOST_WALK
    const int64_t first = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    State state = init(first);
    for (int64_t k = first; k < n; k += stride)
        step(state, k);
    done(first, state);
#else
    // Run on the host, a block's threads follow one another on one core, and a share's
    // elements lie S apart (for 256 x 512 threads, 512 KiB: every one a cache miss). So the
    // block's first thread walks all the block's shares together, row by row of adjacent
    // elements; each element still goes through its own thread's state in the same order,
    // so the results are those of the per-thread walk. The other threads find nothing left.
    // A small grid over few elements (a reduction of a thousand, say) is walked whole by block
    // 0's first thread, in rows as wide as the grid, and the other blocks have nothing to do:
    // short rows of small blocks would cost more than the elements.
    if (threadIdx.x != 0) return;
    const bool whole = stride <= 1024 && n <= whole_grid_walk_most;
    if (whole && blockIdx.x != 0) {
        end_host_block();
        return;
    }
    if (whole && gridDim.x > 1) host_grid_idle_from(1);
    const int64_t base = whole ? 0 : static_cast<int64_t>(blockIdx.x) * blockDim.x;
    const int64_t nthreads = whole ? stride : blockDim.x;
    State states[1024]; // a block never has more threads, nor a grid walked whole
    for (int64_t t = 0; t < nthreads; ++t)
        states[t] = init(base + t);
    for (int64_t row = base; row < n; row += stride) {
        const int64_t width = n - row < nthreads ? n - row : nthreads;
        for (int64_t t = 0; t < width; ++t)
            step(states[t], row + t);
    }
    for (int64_t t = 0; t < nthreads; ++t)
        done(base + t, states[t]);
    end_host_block();
#endif
}

// Host walks of kernels whose threads past n do nothing: the blocks that start at or past n
// are idle, and the launch need not run them (a grid much larger than n).
__device__ inline void blocks_past_n_idle(int32_t n) {
#if ZUVEDEVU3_HOST_WALK
    // n < 2^31 and blockDim.x <= 1024: the quotient fits 32 bits (a negative n declares none)
    const uint32_t first =
        (static_cast<uint32_t>(n) + blockDim.x - 1) / static_cast<uint32_t>(blockDim.x);
    if (threadIdx.x == 0 && first < gridDim.x) host_grid_idle_from(first);
#else
    (void)n;
#endif
}

template <class T> struct extremes { T hi, lo; };

} // namespace

// ---- Reductions and fill ----

template <class T> __global__ void dbuff_sum_kf(const T *dbuff, int32_t N, T *dscratch) {
    walk_share<T>(
        N, [](int64_t) { return T(0); },
        [=](T &acc, int64_t i) { acc = dops_detail::wrap_add(acc, dbuff[i]); },
        [=](int64_t I, const T &acc) { dscratch[I] = acc; });
}

// A thread's extremes start at its first element; comparing that element again changes
// nothing (NaN included), so every element of the share goes through the same test.
template <class T>
__global__ void dbuff_minmax_kf(const T *dbuff, int32_t N, T *dmaxima, T *dminima) {
    blocks_past_n_idle(N);
    walk_share<extremes<T>>(
        N,
        [=](int64_t I) {
            const T first = I < N ? dbuff[I] : T(0);
            return extremes<T>{first, first};
        },
        [=](extremes<T> &e, int64_t i) {
            const T v = dbuff[i];
            e.hi = v > e.hi ? v : e.hi; // selects, not branches: the host loop vectorizes
            e.lo = v < e.lo ? v : e.lo;
        },
        [=](int64_t I, const extremes<T> &e) {
            if (I >= N) return; // a thread without elements writes nothing
            dmaxima[I] = e.hi;
            dminima[I] = e.lo;
        });
}

#if ZUVEDEVU3_HOST_WALK
// The host walk of dbuff_setall_kf for one block: its rows of neighbouring elements (the
// shares of walk_share, taken row by row); stores of the same bits in either clone.
namespace {
template <class T>
ZZ_HOST_CLONES void setall_block(T *__restrict dbuff, int64_t n, T value, int64_t base,
                                 int64_t width, int64_t stride) {
    for (int64_t row = base; row < n; row += stride) {
        T *const out = dbuff + row;
        const int64_t w = n - row < width ? n - row : width;
        for (int64_t t = 0; t < w; ++t)
            out[t] = value;
    }
}
} // namespace
#endif

template <class T> __global__ void dbuff_setall_kf(T *dbuff, int32_t N, T value) {
#if ZUVEDEVU3_HOST_WALK
    if (threadIdx.x != 0) return;
    blocks_past_n_idle(N);
    const int64_t width = blockDim.x;
    setall_block(dbuff, N, value, static_cast<int64_t>(blockIdx.x) * width, width,
                 width * gridDim.x);
    end_host_block();
#else
    struct none {};
    walk_share<none>(
        N, [](int64_t) { return none{}; }, [=](none &, int64_t i) { dbuff[i] = value; },
        [](int64_t, const none &) {});
#endif
}

template <class T> dops_detail::checked_t<T> dbuff_sum(const T *dbuff, int32_t N) {
    if (dbuff == nullptr || N <= 0) return T(0);
    const launch_size g = reduction_size(N, 100, 10);
    const int32_t P = g.blocks * g.threads;
    const std::size_t bytes = static_cast<std::size_t>(P) * sizeof(T);
    // Host memory first: a failed host allocation throws before any device memory exists.
    const std::unique_ptr<T[]> partial(new T[P]);
    T *dscratch = nullptr;
    error_line line("dizad::dbuff_sum");

    // Without scratch the kernel would write through null: it is not started.
    const bool have_scratch = cudaMalloc(&dscratch, bytes) == cudaSuccess;
    if (have_scratch) launch(dbuff_sum_kf<T>, g.blocks, g.threads, dbuff, N, dscratch);
    cudaDeviceSynchronize();
    line.take();

    T sum = T(0);
    if (have_scratch) {
        if (cudaMemcpy(partial.get(), dscratch, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) {
            for (int32_t j = 0; j < P; ++j)
                sum = dops_detail::wrap_add(sum, partial[j]);
        } else {
            line.take();
        }
    }
    cudaFree(dscratch);
    return sum;
}

template <class T>
dops_detail::checked_t<T, void> dbuff_minmax(const T *dbuff, int32_t N, dops_detail::same_t<T> *min,
                                             dops_detail::same_t<T> *max) {
    T lo = T(0);
    T hi = T(0);
    if (dbuff != nullptr && N > 0) {
        const launch_size g = reduction_size(N, 25, 25);
        const int32_t P = g.blocks * g.threads;
        const std::size_t bytes = static_cast<std::size_t>(P) * sizeof(T);
        const std::unique_ptr<T[]> slots(new T[2 * static_cast<std::size_t>(P)]);
        T *maxima = slots.get();
        T *minima = slots.get() + P;
        T *dmaxima = nullptr;
        T *dminima = nullptr;
        error_line line("dizad::dbuff_minmax");

        const bool have_scratch = cudaMalloc(&dmaxima, bytes) == cudaSuccess &&
                                  cudaMalloc(&dminima, bytes) == cudaSuccess;
        if (have_scratch)
            launch(dbuff_minmax_kf<T>, g.blocks, g.threads, dbuff, N, dmaxima, dminima);
        cudaDeviceSynchronize();
        line.take();

        if (have_scratch) {
            if (cudaMemcpy(maxima, dmaxima, bytes, cudaMemcpyDeviceToHost) == cudaSuccess &&
                cudaMemcpy(minima, dminima, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) {
                hi = maxima[0];
                lo = minima[0];
                for (int32_t j = 1; j < P; ++j) {
                    if (maxima[j] > hi) hi = maxima[j];
                    if (minima[j] < lo) lo = minima[j];
                }
            } else {
                line.take();
            }
        }
        cudaFree(dmaxima);
        cudaFree(dminima);
    }
    if (min != nullptr) *min = lo;
    if (max != nullptr) *max = hi;
}

template <class T>
dops_detail::checked_t<T, void> dbuff_setall(T *dbuff, int32_t N, dops_detail::same_t<T> value,
                                             int32_t nblocks, int32_t nthreads) {
    if (dbuff == nullptr || N <= 0) return;
    launch(dbuff_setall_kf<T>, nblocks, nthreads, dbuff, N, value);
    cudaDeviceSynchronize();
    error_line("dizad::dbuff_setall").take();
}

// The element types of array_detail::is_compiled_element.
#define ZUVEDEVU3_DOPS_INSTANTIATE(T)                                                              \
    template __global__ void dbuff_sum_kf<T>(const T *, int32_t, T *);                             \
    template __global__ void dbuff_minmax_kf<T>(const T *, int32_t, T *, T *);                     \
    template __global__ void dbuff_setall_kf<T>(T *, int32_t, T);                                  \
    template T dbuff_sum<T>(const T *, int32_t);                                                   \
    template void dbuff_minmax<T>(const T *, int32_t, T *, T *);                                   \
    template void dbuff_setall<T>(T *, int32_t, T, int32_t, int32_t);
ZUVEDEVU3_DOPS_INSTANTIATE(float)
ZUVEDEVU3_DOPS_INSTANTIATE(double)
ZUVEDEVU3_DOPS_INSTANTIATE(int32_t)
ZUVEDEVU3_DOPS_INSTANTIATE(int64_t)
ZUVEDEVU3_DOPS_INSTANTIATE(uint32_t)
ZUVEDEVU3_DOPS_INSTANTIATE(uint64_t)
#undef ZUVEDEVU3_DOPS_INSTANTIATE

// ---- Device random fill ----

namespace {

#if ZUVEDEVU3_HOST_WALK
// Run on the host, a block's threads follow one another on one core and a share's elements lie
// S apart, so the block's first thread walks all its threads' shares together, row by row of
// adjacent elements, each element still from its own thread's seed in the thread's order. A
// row goes to draw_row at once, which host vector code can take. Out of line, so the other
// threads of every block, which only return, pay for no frame of this size.
template <class DrawRow>
__attribute__((noinline)) void fill_block(float *buf, int64_t n, const int32_t *dseeds,
                                          DrawRow draw_row) {
    const int64_t stride = static_cast<int64_t>(blockDim.x) * gridDim.x;
    const int64_t base = static_cast<int64_t>(blockIdx.x) * blockDim.x;
    if (base >= n) return;
    const int64_t width = n - base < blockDim.x ? n - base : blockDim.x;
    int32_t seeds[1024]; // a block never has more threads
    for (int64_t t = 0; t < width; ++t)
        seeds[t] = dseeds[base + t];
    for (int64_t row = base; row < n; row += stride)
        draw_row(seeds, buf + row, n - row < width ? n - row : width);
}
#endif

// Thread I of a fill (I its global index, S the grid's thread count) draws elements I, I + S,
// ... < n from its own seed dseeds[I]. A thread that owns no element (I >= n) reads nothing,
// so the table holds only the first min(n, S) seeds. draw(&seed) makes one element;
// draw_row(seeds, out, width) makes out[t] from seeds[t] for `width` neighbouring threads.
template <class Draw, class DrawRow>
__device__ inline void fill_share(float *buf, int64_t n, const int32_t *dseeds, Draw draw,
                                  DrawRow draw_row) {
#if ZUVEDEVU3_HOST_WALK
    (void)draw;
    if (threadIdx.x != 0) return;
    blocks_past_n_idle(n);
    fill_block(buf, n, dseeds, draw_row);
    end_host_block();
#else
    (void)draw_row;
    const int64_t stride = static_cast<int64_t>(blockDim.x) * gridDim.x;
    const int64_t first = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (first >= n) return;
    int32_t seed = dseeds[first];
    for (int64_t k = first; k < n; k += stride)
        buf[k] = draw(&seed);
#endif
}

struct uniform_draw {
    __host__ __device__ float operator()(int32_t *seed) const {
        return random::lcg::dpr32_randf(seed);
    }
};
struct normal_draw {
    __host__ __device__ float operator()(int32_t *seed) const {
        return random::lcg::dpr32_randnf(seed);
    }
};

// A row drawn one element at a time.
template <class Draw> struct row_of {
    __host__ __device__ void operator()(int32_t *seeds, float *out, int64_t width) const {
        for (int64_t t = 0; t < width; ++t)
            out[t] = Draw()(&seeds[t]);
    }
};

#if ZUVEDEVU3_HOST_WALK
// dpr32_randf on a seed held as the low 29 bits of its wrapped 32-bit step, the form the
// step takes for every seed; with no branch and no pointer left to test, the loops below
// vectorize, and the AVX2 clones (eight 32-bit products at a time) give the baseline's bits.
inline float next_uniform(uint32_t &s) {
    s = (s * static_cast<uint32_t>(random::lcg::dpr32_mult) + 1u) &
        (static_cast<uint32_t>(random::lcg::dpr32_mod) - 1u);
    return static_cast<float>(static_cast<int32_t>(s)) * 0x1p-29f;
}

// A row's uniforms, and the two uniforms of each of a row's normal deviates (the second
// scaled to the angle).
ZZ_HOST_CLONES void uniform_row_host(int32_t *__restrict seeds, float *__restrict out,
                                     int64_t width) {
    for (int64_t t = 0; t < width; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        out[t] = next_uniform(s);
        seeds[t] = static_cast<int32_t>(s);
    }
}

ZZ_HOST_CLONES void normal_uniforms(int32_t *__restrict seeds, float *__restrict u1,
                                    float *__restrict angle, int64_t width) {
    for (int64_t t = 0; t < width; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        u1[t] = next_uniform(s);
        angle[t] = next_uniform(s) * dizad_2pif;
        seeds[t] = static_cast<int32_t>(s);
    }
}

// Fills at least this many elements write past the last-level cache of any machine this runs
// on: their rows go straight to memory (streaming stores), so a line is written without being
// read first, as a large memset does.
constexpr int64_t uniform_stream_from = int64_t(1) << 23; // 32 MiB of floats

#if defined(__x86_64__) && defined(__GNUC__)
// uniform_row_host with AVX2 and streaming stores: the same steps and conversions, so the same
// bits. A row's head up to a 32-byte boundary and its tail go one element at a time; the fence
// makes the row's stores visible before the block is reported done.
__attribute__((target("avx2"))) void uniform_row_stream_avx2(int32_t *__restrict seeds,
                                                             float *__restrict out, int64_t width) {
    int64_t t = 0;
    for (; t < width && (reinterpret_cast<uintptr_t>(out + t) & 31u) != 0; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        out[t] = next_uniform(s);
        seeds[t] = static_cast<int32_t>(s);
    }
    const __m256i mult = _mm256_set1_epi32(random::lcg::dpr32_mult);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i mask = _mm256_set1_epi32(random::lcg::dpr32_mod - 1);
    const __m256 scale = _mm256_set1_ps(0x1p-29f);
    for (; t + 8 <= width; t += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(seeds + t));
        s = _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(s, mult), one), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(seeds + t), s);
        _mm256_stream_ps(out + t, _mm256_mul_ps(_mm256_cvtepi32_ps(s), scale));
    }
    for (; t < width; ++t) {
        uint32_t s = static_cast<uint32_t>(seeds[t]);
        out[t] = next_uniform(s);
        seeds[t] = static_cast<int32_t>(s);
    }
    _mm_sfence();
}

bool have_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

struct uniform_row {
    bool stream; // streaming stores, for a fill of at least uniform_stream_from elements
    void operator()(int32_t *seeds, float *out, int64_t width) const {
#if defined(__x86_64__) && defined(__GNUC__)
        if (stream && have_avx2()) {
            uniform_row_stream_avx2(seeds, out, width);
            return;
        }
#endif
        uniform_row_host(seeds, out, width);
    }
};
inline uniform_row make_uniform_row(int64_t n) {
    return uniform_row{n >= uniform_stream_from};
}

// The normal deviates of a row with the logarithm and cosine of SLEEF's deterministic
// ("cinz") functions, within 1 ulp, which give the same bits on every instruction set and
// vector width: 8 lanes with AVX where the processor has it, else SSE2, which every x86-64
// has (elsewhere the portable scalar form). The square root, the products and the 2 pi
// scaling are single IEEE operations, as in dpr32_randnf; only the log and cos may differ
// from the C library's in the last bit, as a device's do.
constexpr int normal_lanes = 8;

std::atomic<bool> normal_sse2_only{false}; // set by tests only

#if defined(__x86_64__)
#if !defined(__AVX__) // sleef.h declares these only for AVX builds (AVX code: Clang checks)
extern "C" __attribute__((target("avx"))) __m256 Sleef_cinz_logf8_u10avx(__m256);
extern "C" __attribute__((target("avx"))) __m256 Sleef_cinz_cosf8_u10avx(__m256);
#endif

__attribute__((target("avx"))) void normal8_avx(const float *u1, const float *angle, float *out) {
    const __m256 m = _mm256_sqrt_ps(
        _mm256_mul_ps(_mm256_set1_ps(-2.0f), Sleef_cinz_logf8_u10avx(_mm256_loadu_ps(u1))));
    const __m256 q = Sleef_cinz_cosf8_u10avx(_mm256_loadu_ps(angle));
    _mm256_storeu_ps(out, _mm256_mul_ps(q, m));
}

void normal8_sse2(const float *u1, const float *angle, float *out) {
    for (int h = 0; h < normal_lanes; h += 4) {
        const __m128 m = _mm_sqrt_ps(
            _mm_mul_ps(_mm_set1_ps(-2.0f), Sleef_cinz_logf4_u10sse2(_mm_loadu_ps(u1 + h))));
        const __m128 q = Sleef_cinz_cosf4_u10sse2(_mm_loadu_ps(angle + h));
        _mm_storeu_ps(out + h, _mm_mul_ps(q, m));
    }
}

using normal8_fn = void (*)(const float *, const float *, float *);
normal8_fn pick_normal8() {
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx && !normal_sse2_only.load(std::memory_order_relaxed) ? normal8_avx : normal8_sse2;
}
#else
void normal8_portable(const float *u1, const float *angle, float *out) {
    for (int l = 0; l < normal_lanes; ++l)
        out[l] =
            Sleef_cinz_cosf1_u10purec(angle[l]) * ::sqrtf(-2.0f * Sleef_cinz_logf1_u10purec(u1[l]));
}
using normal8_fn = void (*)(const float *, const float *, float *);
normal8_fn pick_normal8() {
    return normal8_portable;
}
#endif

struct normal_row {
    void operator()(int32_t *seeds, float *out, int64_t width) const {
        const normal8_fn normal8 = pick_normal8();
        // The row's uniforms first, then the deviates eight at a time; lanes past the row's
        // end compute a deviate that is not stored.
        constexpr int64_t most = 1024; // threads in a block
        float u1[most + normal_lanes], angle[most + normal_lanes], dev[normal_lanes];
        normal_uniforms(seeds, u1, angle, width);
        for (int64_t t = width; t < width + normal_lanes; ++t) {
            u1[t] = 1.0f;
            angle[t] = 0.0f;
        }
        int64_t t0 = 0;
        for (; t0 + normal_lanes <= width; t0 += normal_lanes)
            normal8(u1 + t0, angle + t0, out + t0);
        if (t0 < width) {
            normal8(u1 + t0, angle + t0, dev);
            for (int64_t t = t0; t < width; ++t)
                out[t] = dev[t - t0];
        }
    }
};
#else
using uniform_row = row_of<uniform_draw>;
using normal_row = row_of<normal_draw>;
__host__ __device__ inline uniform_row make_uniform_row(int64_t) {
    return uniform_row();
}
#endif

} // namespace

void dops_detail::normal_fill_sse2_only(bool on) {
#if ZUVEDEVU3_HOST_WALK
    normal_sse2_only.store(on, std::memory_order_relaxed);
#else
    (void)on;
#endif
}

// Each thread draws from its own entry of the seed table; the table itself is not written.
__global__ void dbuff_rand_dpr32_kf(float *buf, int32_t n, const int32_t *dseeds) {
    fill_share(buf, n, dseeds, uniform_draw(), make_uniform_row(n));
}

__global__ void dbuff_rand_dpr32n_kf(float *buf, int32_t n, const int32_t *dseeds) {
    fill_share(buf, n, dseeds, normal_draw(), normal_row());
}

namespace {

using fill_kernel = void (*)(float *, int32_t, const int32_t *);

// The seed table's recurrence, table[j] = (25137 (table[j - 1] + j + 1) + 1) mod 2^29, is one
// affine map of the pair (x, c) of the last entry and the next entry's 1-based index:
// x' = 25137 (x + c) + 1, c' = c + 1. Its powers take the table any number of entries on in
// O(log) steps. Arithmetic wraps mod 2^32; since 2^29 divides 2^32, the low 29 bits at the end
// are those of the entry-by-entry chain (whose 32-bit sums wrap too).
struct seed_map {
    uint32_t a, b, d, e; // x' = a x + b c + d, c' = c + e

    // this map after g
    seed_map after(const seed_map &g) const {
        return {a * g.a, a * g.b + b, a * g.d + b * g.e + d, g.e + e};
    }
};

constexpr uint32_t seed_mult = static_cast<uint32_t>(random::lcg::dpr32_mult);
constexpr uint32_t seed_mask = static_cast<uint32_t>(random::lcg::dpr32_mod) - 1u;

// The table entry `count` entries after the entry x, whose index was c - 1 (x itself when
// count is 0).
uint32_t seed_after(uint32_t x, uint32_t c, uint32_t count) {
    seed_map total{1, 0, 0, 0};
    seed_map power{seed_mult, seed_mult, 1, 1};
    for (; count != 0; count >>= 1) {
        if (count & 1u) total = power.after(total);
        power = power.after(power);
    }
    return (total.a * x + total.b * c + total.d) & seed_mask;
}

// Writes table[0, count) from the starting value and returns the last entry (the start when
// count is 0). Eight stretches of the table are made side by side, each begun from its first
// entry reached in closed form, so the chain runs eight independent steps at a time.
uint32_t build_seed_table(uint32_t start, int32_t count, int32_t *table) {
    constexpr int32_t lanes = 8;
    const int32_t len = count / lanes; // entries per stretch; the rest follow one by one
    uint32_t x[lanes];
    for (int32_t l = 0; l < lanes; ++l) // entry l * len - 1, or the start
        x[l] = l == 0 ? start : seed_after(start, 1, static_cast<uint32_t>(l * len));
    for (int32_t i = 0; i < len; ++i) {
        for (int32_t l = 0; l < lanes; ++l) {
            const uint32_t c = static_cast<uint32_t>(l * len + i) + 1u;
            x[l] = ((x[l] + c) * seed_mult + 1u) & seed_mask;
            table[l * len + i] = static_cast<int32_t>(x[l]);
        }
    }
    uint32_t s = len > 0 ? x[lanes - 1] : start;
    for (int32_t j = lanes * len; j < count; ++j) {
        s = ((s + static_cast<uint32_t>(j) + 1u) * seed_mult + 1u) & seed_mask;
        table[j] = static_cast<int32_t>(s);
    }
    return s;
}

// Both fills: build the seeds of the threads that own an element, copy them over, launch,
// report, clean up. The seed handed back is the last entry of the whole grid's table, reached
// in closed form. It advances only when the kernel is started.
void rand_fill(fill_kernel kernel, float *buf, int32_t n, int32_t *seed, int32_t nblocks,
               int32_t nthreads) {
    if (buf == nullptr || n <= 0) return;
    error_line line("dizad::dbuff_rand_dpr32");
    const int64_t nseeds = static_cast<int64_t>(nblocks) * nthreads;
    if (nblocks < 0 || nthreads < 0 || nseeds > std::numeric_limits<int32_t>::max()) {
        line.print(cudaErrorInvalidConfiguration);
        return;
    }
    const int32_t S = static_cast<int32_t>(nseeds);
    const int32_t used = n < S ? n : S; // threads that own an element
    const std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[used]);
    if (!table) {
        line.print(cudaErrorMemoryAllocation);
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(used) * sizeof(int32_t);
    int32_t *dtable = nullptr;
    // An empty grid needs no table; its launch is rejected and reported below.
    bool ready = bytes == 0 || cudaMalloc(&dtable, bytes) == cudaSuccess;
    if (ready) {
        const uint32_t start = static_cast<uint32_t>(seed != nullptr ? *seed : 1);
        const uint32_t made = build_seed_table(start, used, table.get());
        const uint32_t last =
            seed_after(made, static_cast<uint32_t>(used) + 1u, static_cast<uint32_t>(S - used));
        ready = bytes == 0 ||
                cudaMemcpy(dtable, table.get(), bytes, cudaMemcpyHostToDevice) == cudaSuccess;
        if (ready) {
            if (seed != nullptr) *seed = static_cast<int32_t>(last);
            launch(kernel, nblocks, nthreads, buf, n, static_cast<const int32_t *>(dtable));
        }
    }
    cudaDeviceSynchronize();
    line.take();
    cudaFree(dtable);
}

} // namespace

void dbuff_rand_dpr32(float *buf, int32_t n, int32_t *seed, int32_t nblocks, int32_t nthreads) {
    rand_fill(dbuff_rand_dpr32_kf, buf, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float *buf, int32_t n, int32_t *seed, int32_t nblocks, int32_t nthreads) {
    rand_fill(dbuff_rand_dpr32n_kf, buf, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float *, int32_t, int64_t *, int32_t, int32_t) {}

namespace {

struct file_closer {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};

double msec_between(std::clock_t from, std::clock_t to) {
    return static_cast<double>(to - from) / CLOCKS_PER_SEC * 1000.0;
}

} // namespace

void test_dbuff_rand_dpr32() {
    constexpr int32_t side = 5000;
    constexpr int32_t count = side * side;
    constexpr std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    const char *const path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    int32_t seed = 15;

    std::printf("Tests of dbuff_rand_dpr32...\n");
    const std::unique_ptr<std::FILE, file_closer> fp(std::fopen(path, "w+"));
    if (!fp) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return;
    }

    cuarray<float> host;
    host.resize(count);
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;

    // A missing device buffer, a fill that started no kernel (it then leaves the seed as it
    // was, and has printed why) or data that never came back would give records of numbers
    // that are not the fill's: the test stops at the first such failure.
    error_line line("test_dbuff_rand_dpr32");
    float *dbuf = nullptr;
    if (cudaMalloc(&dbuf, bytes) != cudaSuccess) {
        line.take();
        return;
    }

    // The uniform fill, then the normal one continuing from the seed the first left.
    void (*const fills[2])(float *, int32_t, int32_t *, int32_t, int32_t) = {dbuff_rand_dpr32,
                                                                             dbuff_rand_dpr32n};
    const char *const names[2] = {"dbuff_rand_dpr32", "dbuff_rand_dpr32n"};
    for (int pass = 0; pass < 2; ++pass) {
        const int32_t seed_before = seed;
        const std::clock_t t0 = std::clock();
        fills[pass](dbuf, count, &seed, 256, 512);
        const std::clock_t t1 = std::clock();
        if (seed == seed_before) break;
        const bool copied =
            cudaMemcpy(host.data, dbuf, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
        const std::clock_t t2 = std::clock();
        if (!copied) {
            line.take();
            break;
        }
        std::printf("%s exec time: %1.3f msec\n", names[pass], msec_between(t0, t1));
        std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, msec_between(t1, t2));
        fwrite_ndarray(fp.get(), &shape, &host);
    }
    cudaFree(dbuf);
}

// ---- ndarray records ----

template <class T>
dops_detail::checked_t<T, int32_t> fwrite_ndarray(std::FILE *fp, const cuarray<int> *shape,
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

template int32_t fwrite_ndarray<float>(std::FILE *, const cuarray<int> *, const cuarray<float> *);
template int32_t fwrite_ndarray<double>(std::FILE *, const cuarray<int> *, const cuarray<double> *);
template int32_t fwrite_ndarray<int32_t>(std::FILE *, const cuarray<int> *,
                                         const cuarray<int32_t> *);
template int32_t fwrite_ndarray<int64_t>(std::FILE *, const cuarray<int> *,
                                         const cuarray<int64_t> *);
template int32_t fwrite_ndarray<uint32_t>(std::FILE *, const cuarray<int> *,
                                          const cuarray<uint32_t> *);
template int32_t fwrite_ndarray<uint64_t>(std::FILE *, const cuarray<int> *,
                                          const cuarray<uint64_t> *);

} // namespace zoruzaz

// ---- Stream fills ----

namespace zoruzaz {

namespace {

using random::xoroshiro::xs128pp_state;

template <class T> struct stream_draw;
template <> struct stream_draw<float> {
    __host__ __device__ static float uniform(xs128pp_state *st) { return stream_randf(st); }
    __host__ __device__ static void normal2(xs128pp_state *st, float *c, float *s) {
        stream_randnf2(st, c, s);
    }
};
template <> struct stream_draw<double> {
    __host__ __device__ static double uniform(xs128pp_state *st) { return stream_randd(st); }
    __host__ __device__ static void normal2(xs128pp_state *st, double *c, double *s) {
        stream_randn2(st, c, s);
    }
};

// A normal fill's thread: its generator and the sine of the pair whose cosine went out last.
template <class T> struct normal_walk {
    xs128pp_state gen;
    T sine;
    bool have_sine;
};

} // namespace

#if ZUVEDEVU3_HOST_WALK && defined(__x86_64__) && defined(__GNUC__) && !defined(__CUDACC__)
#define ZZ_STREAM_AVX2_ROWS 1
#include <immintrin.h>
#else
#define ZZ_STREAM_AVX2_ROWS 0
#endif

namespace {

#if ZZ_STREAM_AVX2_ROWS
// Threads of a block taken by stream_uniform_rows_avx2 at a time: four registers of four
// 64-bit states, four independent chains to cover the step's latency.
constexpr int64_t stream_avx2_threads = 16;

// Rows full rows of float uniforms for threads [0, width) of a block, width a multiple of
// stream_avx2_threads, with xoroshiro128+ on four 64-bit lanes per register. The rotation by 24 and
// the top 24 bits of each output are byte shuffles, which leaves three shifts per step instead of
// six (the shifts are what the compiler's own vector loop waits on). Same integer steps and the
// same exact conversion as stream_randf, so the same values.
// With Direct, the rows go straight to memory (streaming stores; out 32-byte aligned and
// stride a multiple of 8), for fills past the last-level cache.
template <int Rows, bool Direct>
__attribute__((target("avx2"))) void
stream_uniform_rows_avx2(float *out, int64_t stride, uint64_t *s0, uint64_t *s1, int64_t width) {
    const __m256i rot24 = _mm256_setr_epi8(5, 6, 7, 0, 1, 2, 3, 4, 13, 14, 15, 8, 9, 10, 11, 12, 5,
                                           6, 7, 0, 1, 2, 3, 4, 13, 14, 15, 8, 9, 10, 11, 12);
    // The top three bytes of each 64-bit word into 32-bit lanes: the first four words into
    // dwords 0-1 of each 128-bit half, the next four into dwords 2-3.
    const __m256i top_lo =
        _mm256_setr_epi8(5, 6, 7, -1, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, 6, 7, -1,
                         13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i top_hi =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 5, 6, 7, -1, 13, 14, 15, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, 5, 6, 7, -1, 13, 14, 15, -1);
    const __m256 scale = _mm256_set1_ps(0x1p-24f);
    constexpr int kPairs = stream_avx2_threads / 4; // registers; two make an output vector
    for (int64_t t = 0; t < width; t += stream_avx2_threads) {
        __m256i a[kPairs], b[kPairs];
        for (int p = 0; p < kPairs; ++p) {
            a[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + t + 4 * p));
            b[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + t + 4 * p));
        }
        for (int r = 0; r < Rows; ++r) {
            __m256i x[kPairs];
            for (int p = 0; p < kPairs; ++p) {
                x[p] = _mm256_add_epi64(a[p], b[p]);
                const __m256i d = _mm256_xor_si256(b[p], a[p]);
                a[p] = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(a[p], rot24), d),
                                        _mm256_slli_epi64(d, 16));
                b[p] = _mm256_or_si256(_mm256_slli_epi64(d, 37), _mm256_srli_epi64(d, 27));
            }
            for (int p = 0; p < kPairs; p += 2) {
                // dwords [x[p] 0, 1, x[p+1] 0, 1 | x[p] 2, 3, x[p+1] 2, 3], then in thread order
                const __m256i top =
                    _mm256_permute4x64_epi64(_mm256_or_si256(_mm256_shuffle_epi8(x[p], top_lo),
                                                             _mm256_shuffle_epi8(x[p + 1], top_hi)),
                                             0xD8);
                const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(top), scale);
                if (Direct)
                    _mm256_stream_ps(out + r * stride + t + 4 * p, v);
                else
                    _mm256_storeu_ps(out + r * stride + t + 4 * p, v);
            }
        }
        for (int p = 0; p < kPairs; ++p) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s0 + t + 4 * p), a[p]);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(s1 + t + 4 * p), b[p]);
        }
    }
}

#endif

// Four full rows of a block: threads [0, nthreads) draw four values each, one per row.
template <class T>
ZZ_HOST_CLONES void stream_uniform_rows4(T *buf, int64_t stride, uint64_t *s0, uint64_t *s1,
                                         int64_t from, int64_t nthreads) {
    T *__restrict const o0 = buf;
    T *__restrict const o1 = o0 + stride;
    T *__restrict const o2 = o1 + stride;
    T *__restrict const o3 = o2 + stride;
    for (int64_t t = from; t < nthreads; ++t) {
        xs128pp_state st(s0[t], s1[t]);
        o0[t] = stream_draw<T>::uniform(&st);
        o1[t] = stream_draw<T>::uniform(&st);
        o2[t] = stream_draw<T>::uniform(&st);
        o3[t] = stream_draw<T>::uniform(&st);
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
}

// Rows (4 or 8) full rows of a block; direct: streaming stores allowed (float, AVX2 only).
template <int Rows, class T>
void full_rows(T *buf, int64_t stride, uint64_t *s0, uint64_t *s1, int64_t nthreads, bool) {
    for (int r = 0; r < Rows; r += 4)
        stream_uniform_rows4(buf + r * stride, stride, s0, s1, 0, nthreads);
}
#if ZZ_STREAM_AVX2_ROWS
template <int Rows>
void full_rows(float *buf, int64_t stride, uint64_t *s0, uint64_t *s1, int64_t nthreads,
               bool direct) {
    int64_t done = 0;
    if (have_avx2()) {
        done = nthreads - nthreads % stream_avx2_threads;
        if (direct)
            stream_uniform_rows_avx2<Rows, true>(buf, stride, s0, s1, done);
        else
            stream_uniform_rows_avx2<Rows, false>(buf, stride, s0, s1, done);
    }
    for (int r = 0; r < Rows; r += 4)
        stream_uniform_rows4(buf + r * stride, stride, s0, s1, done, nthreads);
}
#endif

// The host walk of walk_share for the uniform fill (a block's first thread takes all the
// block's shares row by row), with the states as two word arrays so a row's steps vectorize.
template <class T>
ZZ_HOST_CLONES void stream_uniform_block(T *buf, int64_t n, uint64_t seed, uint64_t stream,
                                         int64_t base, int64_t nthreads, int64_t stride) {
    uint64_t s0[1024], s1[1024]; // a block never has more threads
    const dops_detail::stream_key key = dops_detail::make_stream_key(seed, stream);
    for (int64_t t = 0; t < nthreads; ++t) {
        const xs128pp_state st = dops_detail::stream_state(key, static_cast<uint64_t>(base + t));
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
    // A fill past the last-level cache writes its full rows straight to memory where the rows
    // are aligned for it (as the LCG fill does), so no line is read before it is written.
#if ZZ_STREAM_AVX2_ROWS
    const bool direct = std::is_same<T, float>::value && n >= uniform_stream_from &&
                        reinterpret_cast<uintptr_t>(buf + base) % 32 == 0 && stride % 8 == 0;
#else
    const bool direct = false;
#endif
    // Eight full rows per pass over the states, then four: one load and store of each state per
    // eight (four) draws, as many sequential output streams. The rest row by row, the last
    // possibly partial.
    int64_t row = base;
    for (; row + 7 * stride + nthreads <= n; row += 8 * stride)
        full_rows<8>(buf + row, stride, s0, s1, nthreads, direct);
    for (; row + 3 * stride + nthreads <= n; row += 4 * stride)
        full_rows<4>(buf + row, stride, s0, s1, nthreads, direct);
    for (; row < n; row += stride) {
        const int64_t width = n - row < nthreads ? n - row : nthreads;
        T *const out = buf + row;
        for (int64_t t = 0; t < width; ++t) {
            xs128pp_state st(s0[t], s1[t]);
            out[t] = stream_draw<T>::uniform(&st);
            s0[t] = st.s0;
            s1[t] = st.s1;
        }
    }
#if ZZ_STREAM_AVX2_ROWS
    if (direct) _mm_sfence(); // the streamed rows before the launch is seen to end
#endif
}

} // namespace

template <class T>
__global__ void dbuff_rand_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t stream) {
#if !ZUVEDEVU3_HOST_WALK
    walk_share<xs128pp_state>(
        n, [=](int64_t I) { return dbuff_stream_state(seed, stream, static_cast<uint64_t>(I)); },
        [=](xs128pp_state &st, int64_t k) { buf[k] = stream_draw<T>::uniform(&st); },
        [](int64_t, const xs128pp_state &) {});
#else
    if (threadIdx.x != 0) return;
    blocks_past_n_idle(n);
    const int64_t nthreads = blockDim.x;
    stream_uniform_block(buf, n, seed, stream, static_cast<int64_t>(blockIdx.x) * nthreads,
                         nthreads, nthreads * gridDim.x);
    end_host_block();
#endif
}

template <class T>
__global__ void dbuff_randn_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t stream) {
    blocks_past_n_idle(n);
    const dops_detail::stream_key key = dops_detail::make_stream_key(seed, stream);
    walk_share<normal_walk<T>>(
        n,
        [=](int64_t I) {
            return normal_walk<T>{dops_detail::stream_state(key, static_cast<uint64_t>(I)), T(0),
                                  false};
        },
        [=](normal_walk<T> &w, int64_t k) {
            if (w.have_sine) {
                buf[k] = w.sine;
                w.have_sine = false;
            } else {
                T cosine;
                stream_draw<T>::normal2(&w.gen, &cosine, &w.sine);
                buf[k] = cosine;
                w.have_sine = true;
            }
        },
        [](int64_t, const normal_walk<T> &) {});
}

template __global__ void dbuff_rand_stream_kf<float>(float *, int32_t, uint64_t, uint64_t);
template __global__ void dbuff_rand_stream_kf<double>(double *, int32_t, uint64_t, uint64_t);
template __global__ void dbuff_randn_stream_kf<float>(float *, int32_t, uint64_t, uint64_t);
template __global__ void dbuff_randn_stream_kf<double>(double *, int32_t, uint64_t, uint64_t);

namespace {

// Every stream fill: check the grid, launch, wait, report. Nothing is allocated.
template <class T>
int32_t stream_fill(const char *name, void (*kernel)(T *, int32_t, uint64_t, uint64_t), T *buf,
                    int32_t n, uint64_t seed, uint64_t stream, int32_t nblocks, int32_t nthreads) {
    if (buf == nullptr || n <= 0) return 0;
    error_line line(name);
    if (nblocks < 1 || nthreads < 1 ||
        static_cast<int64_t>(nblocks) * nthreads > std::numeric_limits<int32_t>::max()) {
        line.print(cudaErrorInvalidConfiguration);
        return -1;
    }
    launch(kernel, nblocks, nthreads, buf, n, seed, stream);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return 1;
    line.print(err);
    return -2;
}

} // namespace

int32_t dbuff_rand_stream(float *buf, int32_t n, uint64_t seed, uint64_t stream, int32_t nblocks,
                          int32_t nthreads) {
    return stream_fill("dizad::dbuff_rand_stream", dbuff_rand_stream_kf<float>, buf, n, seed,
                       stream, nblocks, nthreads);
}

int32_t dbuff_rand_stream(double *buf, int32_t n, uint64_t seed, uint64_t stream, int32_t nblocks,
                          int32_t nthreads) {
    return stream_fill("dizad::dbuff_rand_stream", dbuff_rand_stream_kf<double>, buf, n, seed,
                       stream, nblocks, nthreads);
}

int32_t dbuff_randn_stream(float *buf, int32_t n, uint64_t seed, uint64_t stream, int32_t nblocks,
                           int32_t nthreads) {
    return stream_fill("dizad::dbuff_randn_stream", dbuff_randn_stream_kf<float>, buf, n, seed,
                       stream, nblocks, nthreads);
}

int32_t dbuff_randn_stream(double *buf, int32_t n, uint64_t seed, uint64_t stream, int32_t nblocks,
                           int32_t nthreads) {
    return stream_fill("dizad::dbuff_randn_stream", dbuff_randn_stream_kf<double>, buf, n, seed,
                       stream, nblocks, nthreads);
}

} // namespace zoruzaz
