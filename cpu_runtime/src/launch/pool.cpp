// The stand-in's helper-thread pool: hands a launch's blocks out to helper threads and the
// launching thread, and keeps the helpers waiting between launches.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/pool.h"
#include "internal/runtime_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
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

// Helper threads that run launches together with the launching thread. Each thread of a
// launch owns a range of its blocks, takes them from the range's counter (a cache line of its
// own, so threads do not contend while their ranges last) and then takes what is left of the
// others' ranges. A launch is over when its last block has run, not when every helper has
// checked in: on a busy machine a helper the OS has not scheduled yet finds its range taken by
// the others when it wakes, instead of holding up the launch (as a fork-join barrier would).
// Helpers spin briefly between launches, yielding to other work after 20 microseconds, and
// sleep after 200.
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

    // Runs blocks [base + skip, base + count) of the job on the caller and up to `helpers`
    // helpers; the caller has run the first `skip` itself. Returns false, running nothing, when
    // a launch is already under way (from another host thread, or from inside a kernel); the
    // caller then runs the grid alone.
    bool run(const detail::launch_job &job, std::uint64_t base, unsigned count, unsigned skip,
             unsigned helpers) {
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
        // Every range of the previous job is closed (its counter reads `closed`), so a helper
        // that reads these fields while they change cannot take a block with them: its claim on
        // the old epoch fails.
        const unsigned team = helpers + 1;
        job_.store(&job, std::memory_order_release);
        base_.store(base, std::memory_order_release);
        count_.store(count, std::memory_order_release);
        skip_.store(skip, std::memory_order_release);
        helpers_.store(helpers, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        epoch_ = (epoch_ + 1) & 0xFFFFFFFFu;
        if (epoch_ == 0) epoch_ = 1; // 0 is the epoch helpers start from
        const std::uint64_t tag = std::uint64_t(epoch_) << 32;
        for (unsigned r = 0; r < team; ++r) {
            ranges_[r].end.store(range_start(count, team, r + 1), std::memory_order_release);
            ranges_[r].next.store(tag | range_left(count, team, r, skip),
                                  std::memory_order_release);
        }
        published_.store(static_cast<std::uint32_t>(epoch_)); // sequentially consistent
        wake_one();
        // The caller runs its own range and what it may take of the others (see work), waits
        // for the owners to finish theirs, and takes what is left once they are late: an owner
        // the OS has stopped in the middle of its range holds up the launch for 20 us at most.
        // (Blocks the kernel declares idle meanwhile may never be run: it stops waiting then.)
        const std::uint32_t current = static_cast<std::uint32_t>(epoch_);
        // Nothing left of its own: it gives the helpers the moment they take to start on theirs
        // (about 2 us here) before taking ranges that have not started.
        if (range_left(count, team, 0, skip) == range_start(count, team, 1))
            spin_for(std::chrono::microseconds(3), [] { return false; });
        unsigned ran = work(current, count, skip, team, 0, false, false);
        const auto all_run = [&] {
            return done_.load(std::memory_order_acquire) + ran >= count - skip;
        };
        spin_for(std::chrono::microseconds(20), [&] {
            return all_run() || job.idle_from.load(std::memory_order_relaxed) < base + count;
        });
        if (!all_run()) ran += work(current, count, skip, team, 0, false, true);
        // Close every range, so no block is handed out any more (the rest may be idle) and a
        // helper still in this job cannot claim a block of the next one (whose ends are written
        // before its counters), and wait for the blocks that helpers took and still run. A
        // range with blocks left is closed by an exchange, which claims the rest; a spent one,
        // where no claim can succeed, by a store. (A locked exchange of each range, one after
        // another, took 3 us of an empty 256 x 512 launch on 15 threads.)
        unsigned taken = 0;
        for (unsigned r = 0; r < team; ++r) {
            const unsigned end = range_start(count, team, r + 1);
            std::uint64_t t = ranges_[r].next.load(std::memory_order_acquire);
            if (static_cast<unsigned>(t) < end)
                t = ranges_[r].next.exchange(tag | closed);
            else
                ranges_[r].next.store(tag | closed, std::memory_order_release);
            taken += std::min(static_cast<unsigned>(t), end) - range_left(count, team, r, skip);
        }
        for (unsigned spins = 0; done_.load(std::memory_order_acquire) + ran < taken; ++spins) {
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
    explicit grid_pool(unsigned n) : ranges_(new range[n + 1]) {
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

    // Spins until `done()` holds (true) or `limit` has passed (false).
    template <class Done> static bool spin_for(std::chrono::microseconds limit, Done done) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (unsigned i = 1;; ++i) {
            if (done()) return true;
            cpu_relax();
            if (i % 32 == 0 && std::chrono::steady_clock::now() > until) return false;
        }
    }

    // The first block of range r of a job of `count` blocks split among `team` threads.
    static unsigned range_start(unsigned count, unsigned team, unsigned r) {
        return static_cast<unsigned>(std::uint64_t(count) * r / team);
    }

    // The first block of range r left to run once the caller has run the job's first `skip`.
    // The ranges are laid over the whole job whatever the caller ran alone, so that a thread
    // takes the same blocks of a grid launch after launch, and finds their memory in its own
    // caches when the grid works on the same buffer again.
    static unsigned range_left(unsigned count, unsigned team, unsigned r, unsigned skip) {
        return std::max(range_start(count, team, r),
                        std::min(skip, range_start(count, team, r + 1)));
    }

    // Runs blocks of the job `epoch` (of `count` blocks, split among `team` threads), first
    // from range `home`, then from the others in turn, until none is left; returns the number
    // it ran, at once when that job is over or another has replaced it.
    //
    // The job's fields are read before each claim: a claim that succeeds proves the job was
    // still open, so they are its own (the next job's are written only once it is closed). The
    // job itself (on the launching thread's stack) is read only while this thread holds blocks
    // of it that are not counted done.
    //
    // A thread whose own range is spent takes from another range only while two blocks or more
    // are left there, so that its owner is behind by more than the block it runs, or while the
    // owner has not started (it is asleep, or the OS has not run it). Blocks of an even grid
    // thus stay with their owners launch after launch (a block another thread runs meets its
    // memory in the caches of the wrong core, and taking the next block of a busy range sends
    // its owner on to take from the next range, and so on round the team), while uneven grids
    // and late owners are still shared out. Blocks of long_block or more take from any range
    // (their memory hardly stays in a core's caches from one launch to the next, and a block
    // left to a busy owner costs that much more), as `greedy` does. `skip` is the number of
    // blocks the caller ran alone (see range_left).
    unsigned work(std::uint32_t epoch, unsigned count, unsigned skip, unsigned team, unsigned home,
                  bool helper, bool greedy) {
        bool entered = !helper;
        unsigned ran = 0;
        const auto started = std::chrono::steady_clock::now();
        for (unsigned i = 0; i < team; ++i) {
            if (i == 1 && ran != 0 &&
                std::chrono::steady_clock::now() - started >= ran * long_block)
                greedy = true;
            const unsigned r = (home + i) % team;
            range &g = ranges_[r];
            for (;;) {
                std::uint64_t t = g.next.load(std::memory_order_acquire);
                if (static_cast<std::uint32_t>(t >> 32) != epoch) return ran;
                const unsigned first = static_cast<unsigned>(t);
                // Acquire: an end of the next job comes after this job's ranges were closed,
                // so a claim made after reading it fails.
                const unsigned end = g.end.load(std::memory_order_acquire);
                if (first >= end) break;
                if (i != 0 && !greedy && end - first < 2 &&
                    first != range_left(count, team, r, skip))
                    break;
                const detail::launch_job *const job = job_.load(std::memory_order_acquire);
                const std::uint64_t base = base_.load(std::memory_order_acquire);
                // The launching thread stops handing out blocks the kernel has declared idle.
                if (!helper && base + first >= job->idle_from.load(std::memory_order_relaxed))
                    break;
                // Block by block in grids of a few thousand blocks, so that a thread the OS
                // stops holds up one block only; in small runs of what is left in larger ones.
                const unsigned chunk =
                    count <= 4096 ? 1u : std::max(1u, std::min(64u, (end - first) / 8));
                if (!g.next.compare_exchange_weak(t, t + chunk, std::memory_order_acq_rel))
                    continue;
                if (!entered) internal::enter_job(*job);
                entered = true;
                job->run_blocks(*job, base + first, base + first + chunk);
                ran += chunk;
            }
        }
        return ran;
    }

    void helper(unsigned index) {
        std::uint32_t seen = 0;
        for (;;) {
            std::uint32_t e = published_.load(std::memory_order_acquire);
            const auto now = std::chrono::steady_clock::now();
            const auto yield_from = now + std::chrono::microseconds(20);
            const auto sleep_from = now + std::chrono::microseconds(200);
            bool woken = false;
            for (unsigned i = 0; e == seen; ++i) {
                cpu_relax();
                if ((i & 63) == 63) {
                    const auto at = std::chrono::steady_clock::now();
                    if (at > sleep_from) {
                        std::unique_lock<std::mutex> g(sleep_lock_);
                        sleepers_.fetch_add(1);
                        wake_.wait(g, [&] { return published_.load() != seen; });
                        sleepers_.fetch_sub(1);
                        woken = true;
                    } else if (at > yield_from) {
                        std::this_thread::yield(); // a busy machine's other work goes first
                    }
                }
                e = published_.load(std::memory_order_acquire);
            }
            seen = e;
            // Woken helpers wake the next while the job is open, so the launching thread pays
            // for one wake-up only.
            const std::uint64_t t = ranges_[0].next.load(std::memory_order_acquire);
            if (woken && static_cast<std::uint32_t>(t >> 32) == seen &&
                static_cast<std::uint32_t>(t) != closed)
                wake_one();
            // The job's fields are those of epoch `seen` as long as it is open; work() re-checks
            // the epoch on every claim.
            const unsigned helpers = helpers_.load(std::memory_order_acquire);
            if (index < helpers) {
                const unsigned ran = work(seen, count_.load(std::memory_order_acquire),
                                          skip_.load(std::memory_order_acquire), helpers + 1,
                                          index + 1, true, false);
                if (ran != 0) done_.fetch_add(ran, std::memory_order_release);
            }
        }
    }

    static constexpr std::uint32_t closed = 0xFFFFFFFFu; // above every block index

    // Blocks that take this long on average are shared out as soon as a thread is free.
    static constexpr std::chrono::microseconds long_block{10};

    void wake_one() {
        if (sleepers_.load() == 0) return;
        { std::lock_guard<std::mutex> g(sleep_lock_); }
        wake_.notify_one();
    }

    // One thread's share of a job: the next block to hand out (epoch << 32 | block) and the
    // end of the range. Each on a cache line of its own: a line that some threads spin on or
    // claim from while others write it costs every core of this machine, not only those (one
    // counter for all, written at every chunk handed out, made the blocks of an empty
    // 256 x 512 launch run 2.5 times slower on 15 threads than on one).
    struct alignas(64) range {
        std::atomic<std::uint64_t> next{0};
        std::atomic<unsigned> end{0};
    };

    unsigned helpers_made_ = 0;
    std::atomic<bool> busy_{false};
    std::uint64_t epoch_ = 0;         // written by the launching thread only, under busy_
    std::unique_ptr<range[]> ranges_; // the launching thread's, then one per helper
    alignas(64) std::atomic<std::uint32_t> published_{0}; // the newest job's epoch
    alignas(64) std::atomic<unsigned> done_{0}; // blocks of the current job helpers have run
    alignas(64) std::atomic<const detail::launch_job *> job_{nullptr}; // and the job's shape:
    std::atomic<std::uint64_t> base_{0};
    std::atomic<unsigned> count_{0}, skip_{0}, helpers_{0};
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
                        unsigned skip, unsigned helpers) {
    grid_pool *pool = grid_pool::get();
    if (pool == nullptr) return false;
    helpers = std::min(helpers, pool->helpers());
    return helpers > 0 && pool->run(job, base, count, skip, helpers);
}

} // namespace zcpurt
