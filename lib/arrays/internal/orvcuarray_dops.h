// Internal to the library (not installed): what the sources of the buffer operations share.
// The one-line error report of a call, the grid-stride walk of a kernel's elements (with its host
// form on the CPU backend), the stream fills' draws, and the seed table of the LCG fills.
#ifndef ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_INTERNAL_H
#define ZUVEDEVU3_ARRAYS_ORVCUARRAY_DOPS_INTERNAL_H

#ifndef ZUVEDEVU3_LIBRARY_BUILDING
#error                                                                                             \
    "internal/orvcuarray_dops.h is private to the library's sources; include the module's public header"
#endif

#include <cstdint>
#include <cstdio>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/core/dizad_backend.h>

namespace zoruzaz {
namespace detail {

// The per-host-thread status that dbuff_last_status returns. A call is open from its first
// status_enter to the matching status_leave; the outermost call of a thread then sets the status
// to the first error noted while it was open (by it or by the calls it made), or to success.
void status_enter();
void status_note(cudaError_t err);
void status_leave();

// Reports the runtime failures of one call as at most one "<name> error: <text>" line, and keeps
// the first of them as the call's status (dbuff_last_status) for as long as the line lives: a
// buffer call holds one for its whole run, its early returns included.
class error_line {
public:
    explicit error_line(const char *name) : name_(name) { status_enter(); }
    ~error_line() { status_leave(); }
    error_line(const error_line &) = delete;
    error_line &operator=(const error_line &) = delete;

    void print(cudaError_t err) {
        status_note(err);
        if (printed_) return;
        std::printf("%s error: %s\n", name_, cudaGetErrorString(err));
        printed_ = true;
    }

    // Takes (and clears) the pending runtime error and prints it unless one was printed.
    // Returns it too.
    cudaError_t take() {
        const cudaError_t err = cudaGetLastError();
        if (err != cudaSuccess) print(err);
        return err;
    }

    // Prints err and returns it: a call's refusal.
    cudaError_t refuse(cudaError_t err) {
        print(err);
        return err;
    }

private:
    const char *name_;
    bool printed_ = false;
};

#if ZUVEDEVU3_HOST_WALK
// Ends the calling block on the CPU backend once its first thread has done the whole block's
// work in a host walk: the block's other threads would only return, and are not run.
inline void end_host_block() {
    zcpurt::end_block();
}

// Declares the blocks from `first` on idle to the CPU backend's launch (see
// zcpurt::idle_blocks_from).
inline void host_grid_idle_from(uint32_t first) {
    zcpurt::idle_blocks_from(first);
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

#if ZUVEDEVU3_HOST_WALK
// The blocks [first, last) whose host walks the calling block makes, one after another (none
// when first == last). A block of a fill whose blocks own few elements each takes the work of
// its neighbours too, so that each of the launch's tasks has at least about `task_elements`
// elements: a small fill then costs a few tasks on as many workers, not one scheduling step
// per block. The blocks from the task count on are declared idle. Each element still comes
// from its own thread's state, so the values are those of the per-block walk.
struct host_blocks {
    int64_t first, last;
};
inline host_blocks host_block_group(int64_t n, int64_t task_elements,
                                    int64_t most_tasks = INT64_MAX) {
    const int64_t width = blockDim.x;
    const int64_t grid = gridDim.x;
    const int64_t threads = width * grid;
    const int64_t owned = n < threads ? n : threads;  // threads that own an element
    const int64_t busy = (owned + width - 1) / width; // blocks that own an element
    int64_t tasks = (n + task_elements - 1) / task_elements;
    if (tasks > busy) tasks = busy;
    if (tasks > most_tasks) tasks = most_tasks;
    if (tasks < 1) tasks = 1;
    const int64_t per = (busy + tasks - 1) / tasks;
    tasks = (busy + per - 1) / per;
    if (threadIdx.x == 0 && tasks < grid) host_grid_idle_from(static_cast<uint32_t>(tasks));
    const int64_t b = blockIdx.x;
    if (b >= tasks) return {0, 0};
    const int64_t last = (b + 1) * per;
    return {b * per, last < busy ? last : busy};
}

// The fewest elements a host walk's task is given while it can take its neighbours' blocks
// (host_block_group): 64 KiB of floats, a microsecond or two of work, about what handing a
// task to a worker costs.
constexpr int64_t host_task_elements = int64_t(1) << 14;
#endif

// The stream fills' draws by element type.
template <class T> struct stream_draw;
template <> struct stream_draw<float> {
    __host__ __device__ static float uniform(random::xoroshiro::xs128pp_state *st) {
        return stream_randf(st);
    }
    __host__ __device__ static void normal2(random::xoroshiro::xs128pp_state *st, float *c,
                                            float *s) {
        stream_randnf2(st, c, s);
    }
};
template <> struct stream_draw<double> {
    __host__ __device__ static double uniform(random::xoroshiro::xs128pp_state *st) {
        return stream_randd(st);
    }
    __host__ __device__ static void normal2(random::xoroshiro::xs128pp_state *st, double *c,
                                            double *s) {
        stream_randn2(st, c, s);
    }
};

// ---- The LCG fills' seed table (host arithmetic) ----
//
// table[j] = (25137 (table[j - 1] + j + 1) + 1) mod 2^29, table[-1] the caller's seed.

// The table entry `count` entries after the entry x, whose index was c - 1 (x itself when
// count is 0), in O(log count) steps.
uint32_t seed_after(uint32_t x, uint32_t c, uint32_t count);

// Writes table[0, count) from the starting value and returns the last entry (the start when
// count is 0).
uint32_t build_seed_table(uint32_t start, int32_t count, int32_t *table);

// Writes the `count` entries from table[first] on into out[0, count), given `before`, the entry
// table[first - 1] (the starting value when first is 0), and returns the last one written
// (`before` when count is 0): a run of the table made apart from the entries before it.
uint32_t build_seed_run(uint32_t before, uint32_t first, int32_t count, int32_t *out);

} // namespace detail
} // namespace zoruzaz

#endif
