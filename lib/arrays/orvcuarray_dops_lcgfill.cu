// The LCG random fills, dbuff_rand_dpr32 (uniform) and dbuff_rand_dpr32n (normal): one seed per
// GPU thread from the host's seed table, each thread drawing its grid-stride share.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "internal/orvcuarray_dops.h"
#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/random/vuzozurivlcg.h>
#if ZUVEDEVU3_HOST_WALK
#include "internal/orvcuarray_dops_host.h"
#elif !defined(__CUDACC__)
#include <cmath>

#include <sleef.h>

#include <zuvedevu3/core/dizad_constants.h>
#endif

namespace zoruzaz {

namespace {

#if ZUVEDEVU3_HOST_WALK
// Run on the host, a block's threads follow one another on one core and a share's elements lie
// S apart, so the block's first thread walks all its threads' shares together, row by row of
// adjacent elements, each element still from its own thread's seed in the thread's order. A
// row goes to draw_row at once, which host vector code can take. The threads of neighbouring
// blocks that a task takes are walked together, up to span_most at a time, so a row is as
// wide as that. Out of line, so the other threads of every block, which only return, pay for
// no frame of this size.
constexpr int64_t span_most = 4096;

template <class DrawRow>
__attribute__((noinline)) void fill_span(float *buf, int64_t n, const int32_t *dseeds, int64_t base,
                                         int64_t width, DrawRow draw_row) {
    const int64_t stride = static_cast<int64_t>(blockDim.x) * gridDim.x;
    if (draw_row.last_row(dseeds + base, buf + base, base + stride >= n, width)) return;
    int32_t seeds[span_most];
    for (int64_t t = 0; t < width; ++t)
        seeds[t] = dseeds[base + t];
    int64_t row = base;
    if (n - base >= width) { // the rows whose width is the span's: all but maybe the last
        const int64_t full = (n - base - width) / stride + 1;
        row += draw_row.full_rows(seeds, buf + base, width, full, stride) * stride;
    }
    for (; row < n; row += stride)
        draw_row(seeds, buf + row, n - row < width ? n - row : width);
}

// Thread I of a fill (I its global index, S the grid's thread count) draws elements I, I + S,
// ... < n from its own seed dseeds[I]; on the host the block's first thread makes the rows of
// its task's blocks (see host_block_group) with draw_row(seeds, out, width), out[t] from
// seeds[t] for `width` neighbouring threads. A uniform fill of several rows, bound by the
// memory's speed, takes at most wide_row_tasks tasks, so that a task's rows are several
// blocks wide: long runs of neighbouring elements, written straight on. (The normal fill,
// bound by its arithmetic, keeps a task per block, which spreads better over the workers.)
constexpr int64_t wide_row_tasks = 64;

// prepare(base, width) runs before the span of threads [base, base + width) is drawn, the spans
// of a task in order (the fills' own launches make their seeds there; see made_seeds).
template <class DrawRow, class Prepare>
inline void fill_share(float *buf, int64_t n, const int32_t *dseeds, DrawRow draw_row,
                       Prepare prepare) {
    if (threadIdx.x != 0) return;
    const int64_t width = blockDim.x;
    const int64_t stride = width * gridDim.x;
    const detail::host_blocks blocks = detail::host_block_group(
        n, DrawRow::task_elements, n > stride && draw_row.wide_rows ? wide_row_tasks : INT64_MAX);
    const int64_t last = blocks.last * width < n ? blocks.last * width : n;
    for (int64_t base = blocks.first * width; base < last; base += span_most) {
        const int64_t span = last - base < span_most ? last - base : span_most;
        prepare(base, span);
        fill_span(buf, n, dseeds, base, span, draw_row);
    }
    detail::end_host_block();
}

// The kernels' own table, given whole by the caller: nothing to make.
struct given_seeds {
    void operator()(int64_t, int64_t) {}
};

// The table of the fills' own launches, made where it is read: each task writes the entries of
// its own threads just before it draws from them, the first from the caller's starting value in
// one jump and the rest one after another, so the threads' seeds are made in parallel, once,
// and only for the threads that own an element.
struct made_seeds {
    int32_t *table;
    uint32_t start;
    int64_t next = -1; // the entry after the last one made, whose value is `before`
    uint32_t before = 0;
    void operator()(int64_t base, int64_t width) {
        if (base != next) before = detail::seed_after(start, 1u, static_cast<uint32_t>(base));
        before = detail::build_seed_run(before, static_cast<uint32_t>(base),
                                        static_cast<int32_t>(width), table + base);
        next = base + width;
    }
};

// last_row: a block whose threads own one element each (one row) may draw it straight from the
// table, returning true; otherwise the seeds are copied and stepped row by row.
//
// task_elements: the fewest elements a task is given (see host_block_group). The normal fill's
// elements cost some twenty times the uniform's, so its tasks are that much smaller: a fill of
// 10^4 then spreads over several workers instead of taking one for 30 us.
struct uniform_row {
    static constexpr bool wide_rows = true;
    static constexpr int64_t task_elements = detail::host_task_elements;
    bool stream; // streaming stores, for a fill of at least uniform_stream_from elements
    void operator()(int32_t *seeds, float *out, int64_t width) const {
        detail::lcg_uniform_row(seeds, out, width, stream);
    }
    bool last_row(const int32_t *seeds, float *out, bool one_row, int64_t width) const {
        if (!one_row || stream) return false;
        detail::lcg_uniform_last_row(seeds, out, width);
        return true;
    }
    // Makes `rows` full rows from out on at once where it can; returns how many it made.
    int64_t full_rows(int32_t *seeds, float *out, int64_t width, int64_t rows,
                      int64_t stride) const {
        if (stream) return 0;
        detail::lcg_uniform_rows(seeds, out, width, rows, stride);
        return rows;
    }
};
struct normal_row {
    static constexpr bool wide_rows = false;
    static constexpr int64_t task_elements = 1024;
    void operator()(int32_t *seeds, float *out, int64_t width) const {
        detail::lcg_normal_row(seeds, out, width);
    }
    bool last_row(const int32_t *, float *, bool, int64_t) const { return false; }
    int64_t full_rows(int32_t *, float *, int64_t, int64_t, int64_t) const { return 0; }
};
#else
// Thread I of a fill (I its global index, S the grid's thread count) draws elements I, I + S,
// ... < n from its own seed dseeds[I]. A thread that owns no element (I >= n) reads nothing,
// so the table holds only the first min(n, S) seeds. draw(&seed) makes one element.
template <class Draw>
__device__ inline void fill_share(float *buf, int64_t n, const int32_t *dseeds, Draw draw) {
    const int64_t stride = static_cast<int64_t>(blockDim.x) * gridDim.x;
    const int64_t first = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (first >= n) return;
    int32_t seed = dseeds[first];
    for (int64_t k = first; k < n; k += stride)
        buf[k] = draw(&seed);
}

struct uniform_draw {
    __device__ float operator()(int32_t *seed) const { return random::lcg::dpr32_randf(seed); }
};
#if defined(__CUDACC__)
struct normal_draw {
    __device__ float operator()(int32_t *seed) const { return random::lcg::dpr32_randnf(seed); }
};
#else
// Run through the CPU stand-in, a thread's deviate is dpr32_randnf's Box-Muller step with the
// logarithm and cosine of the host walk: SLEEF's deterministic functions in their 1-lane form,
// which give the bits of the host walk's SSE2 and AVX lanes, so the fill has the same values on
// either branch. The square root and the products are the same single IEEE operations.
inline float sleef_normal_deviate(int32_t *seed) {
    const float u1 = random::lcg::dpr32_randf(seed);
    const float u2 = random::lcg::dpr32_randf(seed);
    const float m = ::sqrtf(-2.0f * Sleef_cinz_logf1_u10purec(u1));
    const float q = Sleef_cinz_cosf1_u10purec(u2 * dizad_2pif);
    return q * m;
}
struct normal_draw {
    __device__ float operator()(int32_t *seed) const { return sleef_normal_deviate(seed); }
};
#endif
#endif

} // namespace

// Each thread draws from its own entry of the seed table; the table itself is not written.
__global__ void dbuff_rand_dpr32_kf(float *buf, int32_t n, const int32_t *dseeds) {
#if ZUVEDEVU3_HOST_WALK
    fill_share(buf, n, dseeds, uniform_row{n >= detail::uniform_stream_from}, given_seeds());
#else
    fill_share(buf, n, dseeds, uniform_draw());
#endif
}

__global__ void dbuff_rand_dpr32n_kf(float *buf, int32_t n, const int32_t *dseeds) {
#if ZUVEDEVU3_HOST_WALK
    fill_share(buf, n, dseeds, normal_row(), given_seeds());
#else
    fill_share(buf, n, dseeds, normal_draw());
#endif
}

#if ZUVEDEVU3_HOST_WALK
namespace {

// The fills' own kernels on the CPU backend, where device memory is the host's: the same
// fills, whose tasks make the table's entries (min(n, S) of them, from the starting value
// `start`) where they read them, in place of a table made on the host and copied over.
__global__ void rand_dpr32_made_kf(float *buf, int32_t n, int32_t *table, uint32_t start) {
    fill_share(buf, n, table, uniform_row{n >= detail::uniform_stream_from},
               made_seeds{table, start});
}

__global__ void rand_dpr32n_made_kf(float *buf, int32_t n, int32_t *table, uint32_t start) {
    fill_share(buf, n, table, normal_row(), made_seeds{table, start});
}

} // namespace
#endif

namespace {

// What both fills check before any work: nothing to do for a null buf or n <= 0, a launch size
// no device takes, a buffer outside device memory or past its allocation's end (each failure's
// line printed). The grid's thread count, or -1 when the fill stops here.
int32_t fill_threads(detail::error_line &line, const float *buf, int32_t n, int32_t nblocks,
                     int32_t nthreads) {
    if (buf == nullptr || n <= 0) return -1;
    const int64_t nseeds = static_cast<int64_t>(nblocks) * nthreads;
    if (nblocks < 0 || nthreads < 0 || nseeds > std::numeric_limits<int32_t>::max()) {
        line.print(cudaErrorInvalidConfiguration);
        return -1;
    }
    if (!detail::device_range(buf, static_cast<std::size_t>(n) * sizeof(float))) {
        line.print(cudaErrorInvalidValue);
        return -1;
    }
    return static_cast<int32_t>(nseeds);
}

#if ZUVEDEVU3_HOST_WALK
using fill_kernel = void (*)(float *, int32_t, int32_t *, uint32_t);

// Both fills on the CPU backend: one table of the seeds of the threads that own an element, in
// device memory (which is the host's), made by the kernel's tasks where they read it; launch,
// report, free. The seed handed back is the last entry of the whole grid's table, reached from
// the starting value in closed form. It advances only when the kernel is started.
void rand_fill(fill_kernel kernel, float *buf, int32_t n, int32_t *seed, int32_t nblocks,
               int32_t nthreads) {
    detail::error_line line("dizad::dbuff_rand_dpr32");
    const int32_t S = fill_threads(line, buf, n, nblocks, nthreads);
    if (S < 0) return;
    const int32_t used = n < S ? n : S; // threads that own an element
    const std::size_t bytes = static_cast<std::size_t>(used) * sizeof(int32_t);
    int32_t *dtable = nullptr;
    // An empty grid needs no table; its launch is rejected and reported below.
    if (bytes == 0 || cudaMalloc(&dtable, bytes) == cudaSuccess) {
        const uint32_t start = static_cast<uint32_t>(seed != nullptr ? *seed : 1);
        if (seed != nullptr)
            *seed = static_cast<int32_t>(detail::seed_after(start, 1u, static_cast<uint32_t>(S)));
        launch(kernel, nblocks, nthreads, buf, n, dtable, start);
    }
    cudaDeviceSynchronize();
    line.take();
    cudaFree(dtable);
}
#else
using fill_kernel = void (*)(float *, int32_t, const int32_t *);

// Both fills: build the seeds of the threads that own an element, copy them over, launch,
// report, clean up. The seed handed back is the last entry of the whole grid's table, reached
// in closed form. It advances only when the kernel is started.
void rand_fill(fill_kernel kernel, float *buf, int32_t n, int32_t *seed, int32_t nblocks,
               int32_t nthreads) {
    detail::error_line line("dizad::dbuff_rand_dpr32");
    const int32_t S = fill_threads(line, buf, n, nblocks, nthreads);
    if (S < 0) return;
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
        const uint32_t made = detail::build_seed_table(start, used, table.get());
        const uint32_t last = detail::seed_after(made, static_cast<uint32_t>(used) + 1u,
                                                 static_cast<uint32_t>(S - used));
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
#endif

} // namespace

void dbuff_rand_dpr32(float *buf, int32_t n, int32_t *seed, int32_t nblocks, int32_t nthreads) {
#if ZUVEDEVU3_HOST_WALK
    rand_fill(rand_dpr32_made_kf, buf, n, seed, nblocks, nthreads);
#else
    rand_fill(dbuff_rand_dpr32_kf, buf, n, seed, nblocks, nthreads);
#endif
}

void dbuff_rand_dpr32n(float *buf, int32_t n, int32_t *seed, int32_t nblocks, int32_t nthreads) {
#if ZUVEDEVU3_HOST_WALK
    rand_fill(rand_dpr32n_made_kf, buf, n, seed, nblocks, nthreads);
#else
    rand_fill(dbuff_rand_dpr32n_kf, buf, n, seed, nblocks, nthreads);
#endif
}

void dbuff_rand_dpr64(float *, int32_t, int64_t *, int32_t, int32_t) {
    const detail::error_line line("dizad::dbuff_rand_dpr64"); // the status: success
}

} // namespace zoruzaz
