// The stand-in's launches: validation, the record of the last launch, and the pool of helper
// threads that runs a grid's blocks across the host's cores.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "cpu_runtime_internal.h"
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace zcpurt {

using internal::fail;

namespace {

std::atomic<int> workers{0};

std::mutex launch_lock;
testctl::launch_record last{dim3(0), dim3(0), false, 0};

// The host cores this process may run on, as found at the first launch.
unsigned count_host_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

} // namespace

unsigned internal::host_cores() {
    static const unsigned n = count_host_cores();
    return n;
}

using internal::host_cores;

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Helper threads that run launches together with the launching thread. Blocks are handed out
// from one counter in shrinking chunks, and a launch is over when its last block has run, not
// when every helper has checked in: on a busy machine a helper the OS has not scheduled yet
// finds nothing left when it wakes, instead of holding up the launch (as a fork-join barrier
// would). Helpers spin briefly between launches, then sleep.
class grid_pool {
public:
    static grid_pool &get() {
        // Never destroyed: helpers sleep through exit rather than race static destructors.
        static grid_pool *const pool = new grid_pool(host_cores() - 1);
        return *pool;
    }

    unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }

    // Runs every block of the grid on the caller and up to `helpers` helpers. Returns false,
    // running nothing, when a launch is already under way (from another host thread, or from
    // inside a kernel); the caller then runs the grid alone.
    bool run(uint3 grid, uint3 block, detail::block_range_fn fn, void *frame, unsigned helpers) {
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
        // The previous job is closed (its counter reads `closed`), so a helper that reads these
        // fields while they change cannot take a block with them: its claim on the old epoch
        // fails.
        fn_.store(fn, std::memory_order_release);
        frame_.store(frame, std::memory_order_release);
        grid_.store(grid.x, std::memory_order_release);
        block_.store(block.x, std::memory_order_release);
        helpers_.store(helpers, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        epoch_ = (epoch_ + 1) & 0xFFFFFFFFu;
        if (epoch_ == 0) epoch_ = 1;                // 0 is the epoch helpers start from
        ticket_.store(std::uint64_t(epoch_) << 32); // publishes the job (sequentially consistent)
        if (sleepers_.load() > 0) {
            { std::lock_guard<std::mutex> g(sleep_lock_); }
            wake_.notify_all();
        }
        work(static_cast<std::uint32_t>(epoch_), grid.x, helpers + 1);
        // Wait for blocks that helpers still run.
        for (unsigned spins = 0; done_.load(std::memory_order_acquire) < grid.x; ++spins) {
            if (spins < 4096)
                cpu_relax();
            else
                std::this_thread::yield();
        }
        ticket_.store(std::uint64_t(epoch_) << 32 | closed);
        busy_.store(false, std::memory_order_release);
        return true;
    }

private:
    explicit grid_pool(unsigned n) {
        threads_.reserve(n);
        for (unsigned h = 0; h < n; ++h) {
            threads_.emplace_back([this, h] { helper(h); });
            threads_.back().detach();
        }
    }

    // Takes chunks of blocks of the job `epoch` until none is left; returns at once when that
    // job is over or another has replaced it. `team` sizes the chunks.
    void work(std::uint32_t epoch, unsigned nblocks, unsigned team) {
        std::uint64_t t = ticket_.load(std::memory_order_acquire);
        bool joined = false;
        for (;;) {
            if (static_cast<std::uint32_t>(t >> 32) != epoch) return;
            const unsigned first = static_cast<unsigned>(t);
            if (first >= nblocks) return;
            unsigned chunk = (nblocks - first) / (2 * team);
            if (chunk == 0) chunk = 1;
            if (!ticket_.compare_exchange_weak(t, t + chunk, std::memory_order_acquire))
                continue; // t now holds the counter's current value
            if (!joined) {
                gridDim = uint3{grid_.load(std::memory_order_acquire), 1, 1};
                blockDim = uint3{block_.load(std::memory_order_acquire), 1, 1};
                joined = true;
            }
            const unsigned last = first + chunk;
            fn_.load(std::memory_order_acquire)(frame_.load(std::memory_order_acquire), first,
                                                last);
            done_.fetch_add(chunk, std::memory_order_release);
            t = ticket_.load(std::memory_order_acquire);
        }
    }

    void helper(unsigned index) {
        std::uint32_t seen = 0;
        for (;;) {
            std::uint64_t t = ticket_.load(std::memory_order_acquire);
            const auto spin_until =
                std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            for (unsigned i = 0; static_cast<std::uint32_t>(t >> 32) == seen; ++i) {
                cpu_relax();
                if ((i & 63) == 63 && std::chrono::steady_clock::now() > spin_until) {
                    std::unique_lock<std::mutex> g(sleep_lock_);
                    sleepers_.fetch_add(1);
                    wake_.wait(g, [&] {
                        return static_cast<std::uint32_t>(ticket_.load() >> 32) != seen;
                    });
                    sleepers_.fetch_sub(1);
                }
                t = ticket_.load(std::memory_order_acquire);
            }
            seen = static_cast<std::uint32_t>(t >> 32);
            // The job's fields are those of epoch `seen` as long as its blocks are not all
            // taken; work() re-checks the epoch on every claim.
            const unsigned team = helpers_.load(std::memory_order_acquire);
            if (index < team) work(seen, grid_.load(std::memory_order_acquire), team + 1);
        }
    }

    static constexpr std::uint64_t closed = 0xFFFFFFFFu; // above every block index

    std::vector<std::thread> threads_;
    std::atomic<bool> busy_{false};
    std::uint64_t epoch_ = 0;              // written by the launching thread only, under busy_
    std::atomic<std::uint64_t> ticket_{0}; // epoch << 32 | next block to hand out
    std::atomic<unsigned> done_{0};        // blocks of the current job that have run
    std::atomic<detail::block_range_fn> fn_{nullptr};
    std::atomic<void *> frame_{nullptr};
    std::atomic<unsigned> grid_{0}, block_{0}, helpers_{0};
    std::mutex sleep_lock_;
    std::condition_variable wake_;
    std::atomic<unsigned> sleepers_{0};
};

} // namespace

namespace detail {

void run_grid(dim3 grid, dim3 block, block_range_fn run, void *frame) {
    constexpr unsigned max_blocks = 0x7FFFFFFFu;
    const bool valid = grid.x >= 1 && grid.x <= max_blocks && grid.y == 1 && grid.z == 1 &&
                       block.x >= 1 && block.x <= 1024 && block.y == 1 && block.z == 1;
    {
        std::lock_guard<std::mutex> g(launch_lock);
        last = testctl::launch_record{grid, block, valid, last.serial + 1};
    }
    if (!valid) {
        fail(cudaErrorInvalidConfiguration);
        return;
    }
    const uint3 g3 = grid, b3 = block;
    const unsigned nblocks = grid.x;
    unsigned nworkers = static_cast<unsigned>(testctl::worker_count());
    if (nworkers > nblocks) nworkers = nblocks;
    gridDim = g3;
    blockDim = b3;
    if (nworkers > 1) {
        grid_pool &pool = grid_pool::get();
        unsigned helpers = nworkers - 1;
        if (helpers > pool.helpers()) helpers = pool.helpers();
        if (helpers > 0 && pool.run(g3, b3, run, frame, helpers)) return;
    }
    run(frame, 0, nblocks);
}

} // namespace detail

namespace testctl {

launch_record last_launch() {
    std::lock_guard<std::mutex> g(launch_lock);
    return last;
}

void set_worker_count(int n) {
    workers.store(n < 0 ? 0 : n);
}

int worker_count() {
    const int n = workers.load();
    return n > 0 ? n : static_cast<int>(host_cores());
}

} // namespace testctl

void internal::reset_launch_controls() {
    workers.store(0);
}

} // namespace zcpurt
