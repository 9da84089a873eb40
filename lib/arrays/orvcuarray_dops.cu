#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include <zuvedevu3/random/vuzozurivlcg.h>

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

// Walks the calling thread's grid-stride share of n elements, k = I, I + S, I + 2S, ... < n
// (I the thread's global index, S the grid's thread count), with a state of its own:
// state = init(I); step(state, k) for each k in order; done(I, state). Indices are 64-bit so
// the walk cannot overflow near the top of the int range.
template <class State, class Init, class Step, class Done>
__device__ inline void walk_share(int64_t n, Init init, Step step, Done done) {
    const int64_t stride = static_cast<int64_t>(blockDim.x) * gridDim.x;
#if defined(__CUDA_ARCH__)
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
    if (threadIdx.x != 0) return;
    const int64_t base = static_cast<int64_t>(blockIdx.x) * blockDim.x;
    const int64_t nthreads = blockDim.x;
    State states[1024]; // a block never has more threads
    for (int64_t t = 0; t < nthreads; ++t)
        states[t] = init(base + t);
    for (int64_t row = base; row < n; row += stride) {
        const int64_t width = n - row < nthreads ? n - row : nthreads;
        for (int64_t t = 0; t < width; ++t)
            step(states[t], row + t);
    }
    for (int64_t t = 0; t < nthreads; ++t)
        done(base + t, states[t]);
#endif
}

template <class T> struct extremes { T hi, lo; };

} // namespace

// ---- Reductions and fill ----

template <class T> __global__ void dbuff_sum_kf(const T *dbuff, int32_t N, T *dscratch) {
    walk_share<T>(
        N, [](int64_t) { return T(0); }, [=](T &acc, int64_t i) { acc += dbuff[i]; },
        [=](int64_t I, const T &acc) { dscratch[I] = acc; });
}

// A thread's extremes start at its first element; comparing that element again changes
// nothing (NaN included), so every element of the share goes through the same test.
template <class T>
__global__ void dbuff_minmax_kf(const T *dbuff, int32_t N, T *dmaxima, T *dminima) {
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

template <class T> __global__ void dbuff_setall_kf(T *dbuff, int32_t N, T value) {
    struct none {};
    walk_share<none>(
        N, [](int64_t) { return none{}; }, [=](none &, int64_t i) { dbuff[i] = value; },
        [](int64_t, const none &) {});
}

template <class T> T dbuff_sum(const T *dbuff, int32_t N) {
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
                sum += partial[j];
        } else {
            line.take();
        }
    }
    cudaFree(dscratch);
    return sum;
}

template <class T>
void dbuff_minmax(const T *dbuff, int32_t N, dops_detail::same_t<T> *min,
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
void dbuff_setall(T *dbuff, int32_t N, dops_detail::same_t<T> value, int32_t nblocks,
                  int32_t nthreads) {
    if (dbuff == nullptr || N <= 0) return;
    launch(dbuff_setall_kf<T>, nblocks, nthreads, dbuff, N, value);
    cudaDeviceSynchronize();
    error_line("dizad::dbuff_setall").take();
}

template __global__ void dbuff_sum_kf<float>(const float *, int32_t, float *);
template __global__ void dbuff_minmax_kf<float>(const float *, int32_t, float *, float *);
template __global__ void dbuff_setall_kf<float>(float *, int32_t, float);
template float dbuff_sum<float>(const float *, int32_t);
template void dbuff_minmax<float>(const float *, int32_t, float *, float *);
template void dbuff_setall<float>(float *, int32_t, float, int32_t, int32_t);

// ---- Device random fill ----

// Each thread draws from its own entry of the seed table; the table itself is not written.
__global__ void dbuff_rand_dpr32_kf(float *buf, int32_t n, const int32_t *dseeds) {
    walk_share<int32_t>(
        n, [=](int64_t I) { return dseeds[I]; },
        [=](int32_t &seed, int64_t k) { buf[k] = random::lcg::dpr32_randf(&seed); },
        [](int64_t, int32_t) {});
}

__global__ void dbuff_rand_dpr32n_kf(float *buf, int32_t n, const int32_t *dseeds) {
    walk_share<int32_t>(
        n, [=](int64_t I) { return dseeds[I]; },
        [=](int32_t &seed, int64_t k) { buf[k] = random::lcg::dpr32_randnf(&seed); },
        [](int64_t, int32_t) {});
}

namespace {

using fill_kernel = void (*)(float *, int32_t, const int32_t *);

// Both fills: build the per-thread seed table, copy it over, launch, report, clean up. The
// seed advances only when the kernel is started.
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
    const std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[S]);
    if (!table) {
        line.print(cudaErrorMemoryAllocation);
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(S) * sizeof(int32_t);
    int32_t *dtable = nullptr;
    // An empty grid needs no table; its launch is rejected and reported below.
    bool ready = bytes == 0 || cudaMalloc(&dtable, bytes) == cudaSuccess;
    if (ready) {
        // table[j] = step(table[j - 1] + j + 1), the sums wrapping in 32 bits. The step,
        // (25137 s + 1) mod 2^29 as a non-negative residue, is the low 29 bits of the wrapped
        // product, so the sequential chain is a multiply, an add and a mask per entry.
        constexpr uint32_t mult = static_cast<uint32_t>(random::lcg::dpr32_mult);
        constexpr uint32_t mask = static_cast<uint32_t>(random::lcg::dpr32_mod) - 1u;
        uint32_t s = static_cast<uint32_t>(seed != nullptr ? *seed : 1);
        int32_t *const t = table.get();
        for (int32_t j = 0; j < S; ++j) {
            s = ((s + static_cast<uint32_t>(j) + 1u) * mult + 1u) & mask;
            t[j] = static_cast<int32_t>(s);
        }
        ready = bytes == 0 || cudaMemcpy(dtable, t, bytes, cudaMemcpyHostToDevice) == cudaSuccess;
        if (ready) {
            if (seed != nullptr) *seed = static_cast<int32_t>(s);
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
int32_t fwrite_ndarray(std::FILE *fp, const cuarray<int> *shape, const cuarray<T> *buffer) {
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
    return 1;
}

template int32_t fwrite_ndarray<float>(std::FILE *, const cuarray<int> *, const cuarray<float> *);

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

// A CPU backend built by GCC or Clang for x86-64 also compiles the host walk of the uniform
// fill for AVX2 and picks it at load time where the processor has it: twice the lanes for the
// generator's 64-bit words. The steps are integer and the conversions exact, so both versions
// give the same values.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__CUDACC__)
#define ZZ_STREAM_HOST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZZ_STREAM_HOST_CLONES
#endif

namespace {

// The host walk of walk_share for the uniform fill (a block's first thread takes all the
// block's shares row by row), with the states as two word arrays so a row's steps vectorize.
template <class T>
ZZ_STREAM_HOST_CLONES void stream_uniform_block(T *buf, int64_t n, uint64_t seed, uint64_t stream,
                                                int64_t base, int64_t nthreads, int64_t stride) {
    uint64_t s0[1024], s1[1024]; // a block never has more threads
    for (int64_t t = 0; t < nthreads; ++t) {
        const xs128pp_state st = dbuff_stream_state(seed, stream, static_cast<uint64_t>(base + t));
        s0[t] = st.s0;
        s1[t] = st.s1;
    }
    for (int64_t row = base; row < n; row += stride) {
        const int64_t width = n - row < nthreads ? n - row : nthreads;
        T *const out = buf + row;
        for (int64_t t = 0; t < width; ++t) {
            xs128pp_state st(s0[t], s1[t]);
            out[t] = stream_draw<T>::uniform(&st);
            s0[t] = st.s0;
            s1[t] = st.s1;
        }
    }
}

} // namespace

template <class T>
__global__ void dbuff_rand_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t stream) {
#if defined(__CUDA_ARCH__)
    walk_share<xs128pp_state>(
        n, [=](int64_t I) { return dbuff_stream_state(seed, stream, static_cast<uint64_t>(I)); },
        [=](xs128pp_state &st, int64_t k) { buf[k] = stream_draw<T>::uniform(&st); },
        [](int64_t, const xs128pp_state &) {});
#else
    if (threadIdx.x != 0) return;
    const int64_t nthreads = blockDim.x;
    stream_uniform_block(buf, n, seed, stream, static_cast<int64_t>(blockIdx.x) * nthreads,
                         nthreads, nthreads * gridDim.x);
#endif
}

template <class T>
__global__ void dbuff_randn_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t stream) {
    walk_share<normal_walk<T>>(
        n,
        [=](int64_t I) {
            return normal_walk<T>{dbuff_stream_state(seed, stream, static_cast<uint64_t>(I)), T(0),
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
