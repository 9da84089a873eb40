// The stand-in's helper-thread pool: hands a launch's blocks out to helper threads and the
// launching thread, and keeps the helpers waiting between launches.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "pool.h"
#include "cpu_runtime_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace zcpurt {

// Helpers beside the calling thread: one per other core. ThreadSanitizer keeps a record of at
// most a few thousand live threads and fibers, and every helper running a block of 1024 threads
// that synchronises holds 1024 fibers, so its builds keep three helpers.
unsigned internal::pool_helpers() {
#if defined(__SANITIZE_THREAD__)
    return std::min(internal::host_cores() - 1, 3u);
#else
    return internal::host_cores() - 1;
#endif
}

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
// would). Helpers spin briefly between launches, yielding to other work after 20 microseconds,
// and sleep after 200.
class grid_pool {
public:
    // The process's pool, made at the first launch that wants helpers; null only if not even the
    // pool object could be allocated.
    static grid_pool *get() {
        // Never destroyed: helpers sleep through exit rather than race static destructors.
        static grid_pool *const pool = make(internal::pool_helpers());
        return pool;
    }

    unsigned helpers() const { return helpers_made_; }

    // Runs blocks [base, base + count) of the job on the caller and up to `helpers` helpers.
    // Returns false, running nothing, when a launch is already under way (from another host
    // thread, or from inside a kernel); the caller then runs the grid alone.
    bool run(const detail::launch_job &job, std::uint64_t base, unsigned count, unsigned helpers) {
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
        // The previous job is closed (its counter reads `closed`), so a helper that reads these
        // fields while they change cannot take a block with them: its claim on the old epoch
        // fails.
        job_.store(&job, std::memory_order_release);
        base_.store(base, std::memory_order_release);
        count_.store(count, std::memory_order_release);
        helpers_.store(helpers, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        const bool marked = count <= max_marked;
        serial_.store(marked ? ++serials_ : 0, std::memory_order_release);
        epoch_ = (epoch_ + 1) & 0xFFFFFFFFu;
        if (epoch_ == 0) epoch_ = 1;                // 0 is the epoch helpers start from
        ticket_.store(std::uint64_t(epoch_) << 32); // publishes the job (sequentially consistent)
        wake_one();
        work(static_cast<std::uint32_t>(epoch_), count, helpers + 1, false);
        // Close the job, so no chunk is handed out any more (the rest may be idle). Blocks of
        // chunks that helpers took but have not started (a helper the OS has descheduled, on a
        // busy machine) are run here; then wait for the blocks that helpers still run.
        const std::uint64_t t = ticket_.exchange(std::uint64_t(epoch_) << 32 | closed);
        unsigned taken = static_cast<unsigned>(std::min<std::uint64_t>(t & closed, count));
        if (marked) {
            const std::uint64_t serial = serials_;
            unsigned ran = 0;
            for (unsigned k = 0; k < count; ++k) {
                if (!take(k, serial)) continue;
                job.run_blocks(job, base + k, base + k + 1);
                ++ran;
            }
            if (ran != 0) done_.fetch_add(ran, std::memory_order_release);
            taken = count;
        }
        for (unsigned spins = 0; done_.load(std::memory_order_acquire) < taken; ++spins) {
            if (spins < 4096)
                cpu_relax();
            else
                std::this_thread::yield();
        }
        busy_.store(false, std::memory_order_release);
        return true;
    }

private:
    static grid_pool *make(unsigned n) noexcept {
        try {
            return new grid_pool(n);
        } catch (...) {
            return nullptr;
        }
    }

    // Starts up to n helpers. One that cannot be created (std::thread throws under an address
    // space or task limit) ends the attempt: the pool keeps those it has, which never read
    // anything but this object, and launches share their blocks among them (or run on the
    // caller alone).
    explicit grid_pool(unsigned n) {
        for (unsigned h = 0; h < n; ++h) {
            try {
                if (internal::thread_creation_fails())
                    throw std::system_error(
                        std::make_error_code(std::errc::resource_unavailable_try_again));
                std::thread([this, h] { helper(h); }).detach();
            } catch (...) {
                break;
            }
            ++helpers_made_;
        }
    }

    // Takes chunks of blocks of the job `epoch` until none is left; returns at once when that
    // job is over or another has replaced it. `team` sizes the chunks.
    //
    // The job's fields are read before each claim: a claim that succeeds proves the job was
    // still open, so they are its own (the next job's are written only once it is closed). The
    // job itself (on the launching thread's stack) is read only while this thread holds blocks
    // of it that are not counted done: a chunk of an unmarked job, or a block it has marked.
    void work(std::uint32_t epoch, unsigned nblocks, unsigned team, bool helper) {
        bool entered = !helper;
        for (;;) {
            std::uint64_t t = ticket_.load(std::memory_order_acquire);
            if (static_cast<std::uint32_t>(t >> 32) != epoch) return;
            const unsigned first = static_cast<unsigned>(t);
            if (first >= nblocks) return;
            const detail::launch_job *const job = job_.load(std::memory_order_acquire);
            const std::uint64_t base = base_.load(std::memory_order_acquire);
            const std::uint64_t serial = serial_.load(std::memory_order_acquire);
            // The launching thread stops handing out blocks the kernel has declared idle, and
            // closes the job.
            if (!helper && base + first >= job->idle_from.load(std::memory_order_relaxed)) return;
            unsigned chunk = (nblocks - first) / (2 * team);
            if (chunk == 0) chunk = 1;
            if (!ticket_.compare_exchange_strong(t, t + chunk, std::memory_order_acq_rel)) continue;
            if (serial == 0) {
                if (!entered) internal::enter_job(*job);
                entered = true;
                job->run_blocks(*job, base + first, base + first + chunk);
                done_.fetch_add(chunk, std::memory_order_release);
                continue;
            }
            // Block by block, each once marked as this job's: the launching thread runs those
            // this thread has not reached when it finds the job closed.
            // Counted once per chunk: done_ is shared by every thread of the launch.
            unsigned ran = 0;
            for (unsigned k = first; k < first + chunk; ++k) {
                if (!take(k, serial)) continue;
                if (!entered) internal::enter_job(*job);
                entered = true;
                job->run_blocks(*job, base + k, base + k + 1);
                ++ran;
            }
            if (ran != 0) done_.fetch_add(ran, std::memory_order_release);
        }
    }

    void helper(unsigned index) {
        std::uint32_t seen = 0;
        for (;;) {
            std::uint64_t t = ticket_.load(std::memory_order_acquire);
            const auto now = std::chrono::steady_clock::now();
            const auto yield_from = now + std::chrono::microseconds(20);
            const auto sleep_from = now + std::chrono::microseconds(200);
            bool woken = false;
            for (unsigned i = 0; static_cast<std::uint32_t>(t >> 32) == seen; ++i) {
                cpu_relax();
                if ((i & 63) == 63) {
                    const auto at = std::chrono::steady_clock::now();
                    if (at > sleep_from) {
                        std::unique_lock<std::mutex> g(sleep_lock_);
                        sleepers_.fetch_add(1);
                        wake_.wait(g, [&] {
                            return static_cast<std::uint32_t>(ticket_.load() >> 32) != seen;
                        });
                        sleepers_.fetch_sub(1);
                        woken = true;
                    } else if (at > yield_from) {
                        std::this_thread::yield(); // a busy machine's other work goes first
                    }
                }
                t = ticket_.load(std::memory_order_acquire);
            }
            seen = static_cast<std::uint32_t>(t >> 32);
            // Woken helpers wake the next while blocks are left, so the launching thread pays
            // for one wake-up only.
            if (woken && static_cast<unsigned>(t) < count_.load(std::memory_order_acquire))
                wake_one();
            // The job's fields are those of epoch `seen` as long as its blocks are not all
            // taken; work() re-checks the epoch on every claim.
            const unsigned team = helpers_.load(std::memory_order_acquire);
            if (index < team) work(seen, count_.load(std::memory_order_acquire), team + 1, true);
        }
    }

    static constexpr std::uint64_t closed = 0xFFFFFFFFu; // above every block index

    void wake_one() {
        if (sleepers_.load() == 0) return;
        { std::lock_guard<std::mutex> g(sleep_lock_); }
        wake_.notify_one();
    }

    // Marks block k of the job numbered `serial` as taken; false when it was already. A mark
    // holds the number of the last job that took the block; numbers only grow, so a helper
    // still in the chunk of a job that is over takes nothing of a later one.
    bool take(unsigned k, std::uint64_t serial) {
        std::uint64_t v = marks_[k].load(std::memory_order_relaxed);
        while (v < serial)
            if (marks_[k].compare_exchange_weak(v, serial, std::memory_order_acquire)) return true;
        return false;
    }

    // Grids of up to max_marked blocks are handed out block by block through marks_; larger
    // ones in plain chunks.
    static constexpr unsigned max_marked = 4096;
    std::atomic<std::uint64_t> marks_[max_marked] = {};
    std::uint64_t serials_ = 0;            // jobs with marks so far (the launching thread's)
    std::atomic<std::uint64_t> serial_{0}; // the current job's number, 0 when unmarked

    unsigned helpers_made_ = 0;
    std::atomic<bool> busy_{false};
    std::uint64_t epoch_ = 0; // written by the launching thread only, under busy_
    // Each on a cache line of its own: idle helpers spin reading ticket_, which changes once
    // per chunk handed out, and done_ is counted once per chunk run. (Counted per block on the
    // spinners' line, every block made each spinner fetch the line again: an empty 256 x 512
    // launch took 143 us on two threads against 94 us on one.)
    alignas(64) std::atomic<std::uint64_t> ticket_{0}; // epoch << 32 | next block to hand out
    alignas(64) std::atomic<unsigned> done_{0};        // blocks of the current job that have run
    alignas(64) std::atomic<const detail::launch_job *> job_{nullptr}; // and the job's shape:
    std::atomic<std::uint64_t> base_{0};
    std::atomic<unsigned> count_{0}, helpers_{0};
    std::mutex sleep_lock_;
    std::condition_variable wake_;
    std::atomic<unsigned> sleepers_{0};
};

} // namespace

unsigned internal::pool_helpers_made() {
    const grid_pool *pool = grid_pool::get();
    return pool != nullptr ? pool->helpers() : 0;
}

bool internal::pool_run(const detail::launch_job &job, std::uint64_t base, unsigned count,
                        unsigned helpers) {
    grid_pool *pool = grid_pool::get();
    if (pool == nullptr) return false;
    helpers = std::min(helpers, pool->helpers());
    return helpers > 0 && pool->run(job, base, count, helpers);
}

} // namespace zcpurt
