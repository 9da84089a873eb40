// Fibers of the stand-in and their stacks: the stack limit, the stacks' mappings and guards,
// the budget they are held to, the overflow report, and the ring's entry, end and abort (the
// design is described in internal/fibers.h).
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/fibers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#if ZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern "C" __attribute__((visibility("hidden"))) void zcpurt_fiber_main() noexcept;

namespace zcpurt {

namespace fibers {

std::atomic<std::size_t> stack_limit{default_stack_limit};

namespace {

constexpr std::size_t page = 4096;
// Host code a kernel calls (printf, the sanitizers' frames) beyond the kernel's own limit.
constexpr std::size_t host_slack = (ZZ_ASAN || ZZ_TSAN) ? 256 * 1024 : 64 * 1024;
// AddressSanitizer's frames (redzones around every local, unoptimised builds) are several
// times larger than the same code's plain frames: the limit buys that much more there.
constexpr std::size_t sanitizer_growth = ZZ_ASAN ? 4 : 1;
// The guard below every stack. Code that runs in fibers is built with stack probing (the
// runtime's usage requirements carry -fstack-clash-protection), so a frame touches every page
// it takes and cannot step over a guard of one page; 64 KiB also covers host code built
// without probes (the C library's frames are far smaller).
constexpr std::size_t guard_size = 64 * 1024;
// The usable bytes of a fiber stack for a limit. Guard and stack together are an odd number
// of pages: consecutive mappings are then an odd number of pages apart, and the tops of a
// block's stacks fall on pages spread over the TLB's and caches' sets (an even spacing such
// as 1 MiB + 16 MiB puts them all in a few sets: a barrier of 1024 threads took 72 ns per
// thread instead of 20 ns).
std::size_t stack_bytes_for(std::size_t limit) {
    std::size_t stack = (limit + page - 1) / page * page * sanitizer_growth + host_slack + page;
    if ((stack + guard_size) / page % 2 == 0) stack += page;
    return stack;
}

// Gives a fiber's stack a start of its own within its top page (by thread number): the hot
// frames of a block's fibers then spread over the cache lines' sets.
constexpr std::size_t stagger_bytes(unsigned i) {
    return std::size_t(i * 9u % 63u) * 64;
}

// ---- the overflow report ----

struct sigaction previous_segv;
std::once_flag handler_once;

void chain_segv(int sig, siginfo_t *info, void *uctx) {
    if (previous_segv.sa_flags & SA_SIGINFO) {
        if (previous_segv.sa_sigaction != nullptr)
            return previous_segv.sa_sigaction(sig, info, uctx);
    } else if (previous_segv.sa_handler != SIG_DFL && previous_segv.sa_handler != SIG_IGN) {
        return previous_segv.sa_handler(sig);
    }
    // The default action: returning faults again, and the fault ends the process.
    signal(SIGSEGV, SIG_DFL);
}

} // namespace

struct fiber_set {
    std::vector<fiber> fibers;
    std::size_t stack = 0; // the usable size of the mapped fibers' stacks (guard_size below each)
    // idle, busy (a block uses the set) or reclaiming (another thread unmaps its stacks)
    std::atomic<int> state{0};
    void *usable_bottom(unsigned i) const {
        return static_cast<char *>(fibers[i].mapping) + guard_size;
    }
};

namespace {

void segv_handler(int sig, siginfo_t *info, void *uctx) {
    const block_state *st = active();
    const char *addr = static_cast<const char *>(info->si_addr);
    if (st != nullptr && st->set != nullptr && st->cur != st->host &&
        st->cur < st->set->fibers.size()) {
        const char *m = static_cast<const char *>(st->set->fibers[st->cur].mapping);
        if (m != nullptr && addr >= m && addr < m + guard_size) {
            char line[320];
            const uint3 t = st->th[st->cur].idx;
            const int len = std::snprintf(
                line, sizeof line,
                "zcpurt: kernel launch failed in block (%u, %u, %u): thread (%u, %u, %u) "
                "overflowed its stack (cudaLimitStackSize is %zu bytes per thread; raise it "
                "with cudaDeviceSetLimit); the process ends\n",
                blockIdx.x, blockIdx.y, blockIdx.z, t.x, t.y, t.z,
                stack_limit.load(std::memory_order_relaxed));
            if (len > 0) {
                const ssize_t w = ::write(2, line, static_cast<std::size_t>(len));
                (void)w;
            }
        }
    }
    chain_segv(sig, info, uctx);
}

void install_handler() {
    struct sigaction sa {};
    sa.sa_sigaction = &segv_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    if (sigaction(SIGSEGV, &sa, &previous_segv) != 0) previous_segv.sa_handler = SIG_DFL;
}

// A host thread's alternate signal stack, for the handler to run on when a fiber's stack is
// spent; left alone where the thread has one already (the sanitizers give every thread one).
class alt_stack {
public:
    alt_stack() {
        stack_t old{};
        if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return;
        const std::size_t size = 64 * 1024;
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        stack_t ss{};
        ss.ss_sp = p;
        ss.ss_size = size;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(p, size);
            return;
        }
        mem_ = p;
        size_ = size;
    }
    ~alt_stack() {
        if (mem_ == nullptr) return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        munmap(mem_, size_);
    }
    alt_stack(const alt_stack &) = delete;
    alt_stack &operator=(const alt_stack &) = delete;

private:
    void *mem_ = nullptr;
    std::size_t size_ = 0;
};

// ---- the stacks' budget ----

std::size_t read_map_limit() {
    std::size_t n = 65530;
    if (std::FILE *f = std::fopen("/proc/sys/vm/max_map_count", "r")) {
        unsigned long v = 0;
        if (std::fscanf(f, "%lu", &v) == 1 && v > 1024) n = v;
        std::fclose(f);
    }
    return n;
}

// Stacks (two mappings each) that all workers together may hold: half the process's mappings;
// under ThreadSanitizer, whose records of threads and fibers are at most a few thousand, fewer.
std::size_t stack_budget() {
    static const std::size_t b =
        ZZ_TSAN ? std::min<std::size_t>(read_map_limit() / 4, 4096) : read_map_limit() / 4;
    return b;
}

std::atomic<std::size_t> mapped{0};
std::mutex sets_lock;
std::condition_variable sets_changed;
std::vector<fiber_set *> sets; // every worker's set (under sets_lock)
unsigned waiting = 0;          // threads waiting for stacks (under sets_lock)

bool reserve(std::size_t k) {
    std::size_t now = mapped.load();
    do {
        if (now + k > stack_budget()) return false;
    } while (!mapped.compare_exchange_weak(now, now + k));
    return true;
}

// Unmaps every fiber of a set that no block uses (or that is being dropped).
void unmap_all(fiber_set &s) {
    std::size_t k = 0;
    for (fiber &f : s.fibers) {
        if (f.mapping == nullptr) continue;
#if ZZ_ASAN
        // A parked fiber's frames leave their redzones poisoned, and the sanitizer would see
        // them in whatever is mapped here next (a thread's stack and its thread-locals).
        __asan_unpoison_memory_region(static_cast<char *>(f.mapping) + guard_size, s.stack);
#endif
        munmap(f.mapping, guard_size + s.stack);
#if ZZ_TSAN
        __tsan_destroy_fiber(f.tsan);
#endif
        f = fiber{};
        ++k;
    }
    mapped.fetch_sub(k);
}

// Moves the stacks of sets no block uses into `s` (claimed by the caller) for its threads in
// [first, n) that have none, and unmaps those of another size; under sets_lock. Moving keeps
// the mappings (no system calls): a moved fiber starts afresh at the top of its stack.
void take_idle(fiber_set &s, unsigned first, unsigned n) {
    unsigned i = first;
    for (fiber_set *o : sets) {
        int idle = 0;
        if (o == &s || !o->state.compare_exchange_strong(idle, 2)) continue;
        if (o->stack != s.stack) {
            unmap_all(*o);
        } else {
            for (fiber &f : o->fibers) {
                if (f.mapping == nullptr) continue;
                while (i < n && s.fibers[i].mapping != nullptr)
                    ++i;
                if (i == n) break;
                fiber &t = s.fibers[i];
#if ZZ_ASAN
                __asan_unpoison_memory_region(static_cast<char *>(f.mapping) + guard_size, s.stack);
#endif
                t.mapping = f.mapping;
                const std::size_t off = stagger_bytes(i);
                t.parked = make_context(static_cast<char *>(t.mapping) + guard_size + s.stack - off,
                                        s.stack - off, &zcpurt_fiber_main);
#if ZZ_TSAN
                // A fresh record: the old one's calls belong to the context left behind.
                __tsan_destroy_fiber(f.tsan);
                t.tsan = __tsan_create_fiber(0);
#endif
                f = fiber{};
            }
        }
        o->state.store(0);
        if (i == n) return;
    }
}

void claim(fiber_set &s) {
    for (int idle = 0; !s.state.compare_exchange_weak(idle, 1); idle = 0)
        std::this_thread::yield();
}

void release(fiber_set &s) {
    s.state.store(0);
    std::lock_guard<std::mutex> g(sets_lock);
    if (waiting > 0) sets_changed.notify_all();
}

// The calling worker's own set, registered for the budget's reclaiming.
struct worker_set {
    fiber_set set;
    worker_set() {
        std::lock_guard<std::mutex> g(sets_lock);
        sets.push_back(&set);
    }
    ~worker_set() {
        std::lock_guard<std::mutex> g(sets_lock);
        sets.erase(std::find(sets.begin(), sets.end(), &set));
        claim(set);
        unmap_all(set);
        if (waiting > 0) sets_changed.notify_all();
    }
};
thread_local worker_set worker;

// Maps fiber i of a set claimed by the caller (its share of the budget reserved).
bool map_fiber(fiber_set &s, unsigned i) {
    void *p = mmap(nullptr, guard_size + s.stack, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    if (mprotect(static_cast<char *>(p) + guard_size, s.stack, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, guard_size + s.stack);
        return false;
    }
    fiber &f = s.fibers[i];
    f.mapping = p;
    const std::size_t off = stagger_bytes(i);
    f.parked = make_context(static_cast<char *>(p) + guard_size + s.stack - off, s.stack - off,
                            &zcpurt_fiber_main);
#if ZZ_TSAN
    f.tsan = __tsan_create_fiber(0);
#endif
    return true;
}

// Gives the claimed set a fiber for every thread in [first, n), within the budget: false when
// the stacks cannot be had (no memory, or the budget spent and the caller may not wait).
bool fill(fiber_set &s, unsigned first, unsigned n, bool may_wait) {
    const std::size_t stack = stack_bytes_for(stack_limit.load());
    if (s.stack != stack) { // the limit has changed since these were made
        unmap_all(s);
        s.stack = stack;
    }
    if (s.fibers.size() < n) s.fibers.resize(n);
    for (;;) {
        std::size_t need = 0;
        for (unsigned i = first; i < n; ++i)
            need += s.fibers[i].mapping == nullptr;
        if (need == 0) return true;
        bool ok = reserve(need);
        if (!ok) {
            std::unique_lock<std::mutex> g(sets_lock);
            take_idle(s, first, n);
            need = 0;
            for (unsigned i = first; i < n; ++i)
                need += s.fibers[i].mapping == nullptr;
            ok = reserve(need);
            if (!ok) {
                if (!may_wait || need > stack_budget()) return false;
                // Wait with this set idle, so that others may take its stacks too.
                s.state.store(0);
                ++waiting;
                sets_changed.wait_for(g, std::chrono::milliseconds(20));
                --waiting;
                g.unlock();
                claim(s);
                continue; // this set may have lost stacks meanwhile
            }
        }
        std::size_t made = 0;
        for (unsigned i = first; i < n && made < need; ++i) {
            if (s.fibers[i].mapping != nullptr) continue;
            if (!map_fiber(s, i)) {
                mapped.fetch_sub(need - made);
                return false;
            }
            ++made;
        }
        return true;
    }
}

std::vector<std::unique_ptr<block_state>> &spare_states() {
    static thread_local std::vector<std::unique_ptr<block_state>> spare;
    return spare;
}

block_state *acquire_state() {
    auto &spare = spare_states();
    if (!spare.empty()) {
        block_state *st = spare.back().release();
        spare.pop_back();
        return st;
    }
    return new block_state;
}

void release_state(block_state *st) {
    try {
        spare_states().emplace_back(st);
    } catch (...) {
        delete st;
    }
}

const char *const deadlock_text =
    "its threads deadlock: some wait at __syncthreads or a warp operation that others of the "
    "block ended without reaching or wait at another (divergent synchronisation)";

// The block cannot go on (deadlocked, or a thread failed the launch): records the failure if
// none is yet, then unwinds every thread that has not ended (its wait throws block_abort) and
// ends those not started. Runs in the host context.
void abort_block(block_state *st) {
    if (st->aborting) return;
    if (st->job->failure.load() == 0)
        record_failure(*st->job, cudaErrorLaunchFailure, deadlock_text);
    st->aborting = st->halt = true;
    for (unsigned i = st->host + 1; i < st->n; ++i)
        if (!st->th[i].ended) switch_to(st, i); // it unwinds, ends and switches back
}

} // namespace

#if ZZ_OWN_SWITCH
context make_context(void *top, std::size_t, void (*entry)() noexcept) {
    // As at a function's entry: the stack pointer 8 below a 16-byte boundary, where a return
    // address would be (zero: a backtrace stops there), and no frame pointer.
    void **sp =
        reinterpret_cast<void **>(reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t(15));
    *--sp = nullptr;
    context c;
    c.sp = sp;
    c.fp = nullptr;
    c.ip = reinterpret_cast<void *>(entry);
    return c;
}
#else
namespace {
void boost_entry(boost::context::detail::transfer_t t) {
    static_cast<context *>(t.data)->f = t.fctx;
    zcpurt_fiber_main();
}
} // namespace
context make_context(void *top, std::size_t size, void (*)() noexcept) {
    context c;
    c.f = boost::context::detail::make_fcontext(top, size, &boost_entry);
    return c;
}
#endif

#if ZZ_ASAN
void asan_start(block_state *st, unsigned from, unsigned to) {
    void **fake = from == st->host ? &st->host_fake_stack : &st->set->fibers[from].fake_stack;
    st->from = from;
    if (to == st->host) {
        __sanitizer_start_switch_fiber(fake, st->main_bottom, st->main_size);
    } else {
        const std::size_t off = stagger_bytes(to);
        __sanitizer_start_switch_fiber(fake, st->set->usable_bottom(to), st->set->stack - off);
    }
}
void asan_finish(block_state *, unsigned me) {
    block_state *st = active(); // a fiber parked in one block resumes in a later one
    void *fake = me == st->host ? st->host_fake_stack : st->set->fibers[me].fake_stack;
    const void *bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fake, &bottom, &size);
    if (st->from == st->host) {
        st->main_bottom = bottom;
        st->main_size = size;
    }
}
#endif
#if ZZ_TSAN
void *tsan_fiber(const block_state *st, unsigned i) {
    return st->set->fibers[i].tsan;
}
#endif

void record_failure(const detail::launch_job &job, cudaError_t e, const char *why) {
    int none = 0;
    if (job.failure.compare_exchange_strong(none, e)) {
        std::fprintf(stderr, "zcpurt: kernel launch failed in block (%u, %u, %u): %s\n", blockIdx.x,
                     blockIdx.y, blockIdx.z, why);
    }
}

[[noreturn]] void wait_failed(block_state *st) {
    if (st->aborting) throw detail::block_abort{};
    if (st->cur == st->host) {
        abort_block(st);
        throw detail::block_abort{};
    }
    // A fiber found the block stuck, or another failed it: the host context aborts the block,
    // which unwinds this fiber too.
    st->stop = st->halt = true;
    switch_to(st, st->host);
    throw detail::block_abort{};
}

bool halt_or_stall(block_state *st, bool ready) {
    if (st->aborting) throw detail::block_abort{};
    if (ready) return true;
    if (st->stop || ++st->idle_passes >= st->ring) wait_failed(st);
    return false;
}

block_state *enter_fibers() {
    const detail::launch_job *job = internal::current_job();
    if (job == nullptr) return nullptr;
    static thread_local alt_stack signal_stack;
    std::call_once(handler_once, install_handler);
    const uint3 dim = blockDim;
    const unsigned n = dim.x * dim.y * dim.z;
    const unsigned host = threadIdx.x + dim.x * (threadIdx.y + dim.y * threadIdx.z);
    // A worker's own fibers, or for a launch from inside a block that runs as fibers (whose
    // fibers are in use) a set of its own.
    const bool nested = active() != nullptr;
    fiber_set *set = nullptr;
    if (!nested) {
        set = &worker.set;
        claim(*set);
    } else {
        set = new (std::nothrow) fiber_set;
        if (set != nullptr) set->state.store(1);
    }
    if (set == nullptr || !fill(*set, host + 1, n, !nested)) {
        if (set != nullptr) {
            if (nested) {
                unmap_all(*set);
                delete set;
            } else {
                release(*set);
            }
        }
        record_failure(*job, cudaErrorLaunchOutOfResources, "no memory for its threads' stacks");
        detail::block_done = true;
        throw detail::block_abort{};
    }
    block_state *st = acquire_state();
    st->outer = active();
    st->job = job;
    st->set = set;
    st->own_set = nested;
    st->n = n;
    st->host = st->cur = host;
    st->done = host;
    st->idle_passes = 0;
    st->ring = n - host;
    st->bar_count = st->bar_gen = 0;
    st->bar_result = 0;
    st->aborting = st->stop = st->halt = false;
    // The inlined barrier switches without the sanitizers' hooks: only where they are off.
    st->inline_ok = ZZ_OWN_SWITCH && !ZZ_ASAN && !ZZ_TSAN;
    st->threads.resize(n);
    st->th = st->threads.data();
    st->running = st->th + host;
    unsigned i = 0;
    for (unsigned z = 0; z < dim.z; ++z)
        for (unsigned y = 0; y < dim.y; ++y)
            for (unsigned x = 0; x < dim.x; ++x, ++i) {
                slot &s = st->th[i];
                s.idx = uint3{x, y, z};
                s.ended = i < host;
                s.warp_done = false;
                s.next = i + 1 < n ? i + 1 : host;
                s.prev = i > host ? i - 1 : n - 1;
                if (i > host) s.ctx = set->fibers[i].parked;
            }
    const unsigned warps = (n + 31) / 32;
    st->warp_head.assign(warps, -1);
    st->warp_exited.assign(warps, 0u);
    for (i = 0; i < host; ++i)
        st->warp_exited[i / 32] |= 1u << (i % 32);
    st->ops.clear();
    st->free_op = -1;
#if ZZ_ASAN
    st->main_bottom = nullptr;
    st->main_size = 0;
    st->host_fake_stack = nullptr;
    st->from = host;
#endif
#if ZZ_TSAN
    st->main_tsan = __tsan_get_current_fiber();
#endif
    set_active(st);
    detail::block_in_fibers = true;
    detail::block_done = true; // the plain loop stops: finish_block runs the rest
    return st;
}

// A thread has ended (its kernel call returned or was unwound): it leaves the ring and the
// warps it belongs to, and control passes on.
void thread_ended(block_state *st, unsigned me) {
    slot &s = st->th[me];
    s.ended = true;
    ++st->done;
    st->th[s.prev].next = s.next;
    st->th[s.next].prev = s.prev;
    --st->ring;
    st->idle_passes = 0;
    lane_ended(st, me);
}

} // namespace fibers

namespace detail {

void finish_block(const launch_job &job) noexcept {
    using namespace fibers;
    block_state *st = active();
    if (!st->aborting) {
        // The host context's thread has ended (its kernel call returned or threw); it stays in
        // the ring as the one that waits for the others.
        st->th[st->host].ended = true;
        ++st->done;
        lane_ended(st, st->host);
        try {
            if (job.failure.load() != 0)
                abort_block(st);
            else if (st->done < st->n)
                st = wait_until(st,
                                [](const block_state *b, const slot &) { return b->done == b->n; });
        } catch (const block_abort &) {
        }
    }
    if (st->own_set) {
        unmap_all(*st->set);
        delete st->set;
    } else {
        release(*st->set);
    }
    set_active(st->outer);
    block_in_fibers = false;
    release_state(st);
}

} // namespace detail

} // namespace zcpurt

// Every fiber's loop: runs the thread of the current block that has its number, ends it, and
// parks until a later block needs that thread number again.
extern "C" void zcpurt_fiber_main() noexcept {
    using namespace zcpurt;
    using namespace zcpurt::fibers;
#if ZZ_ASAN
    {
        block_state *st = active();
        const void *bottom = nullptr;
        std::size_t size = 0;
        __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
        if (st->from == st->host) {
            st->main_bottom = bottom;
            st->main_size = size;
        }
    }
#endif
    for (;;) {
        block_state *st = active();
        const unsigned me = st->cur;
        st->idle_passes = 0;
        if (!st->halt) {
            const char *what = nullptr;
            std::string text;
            try {
                st->job->run_thread(st->job->frame);
            } catch (const detail::block_abort &) {
            } catch (const std::exception &e) {
                try {
                    text = e.what();
                } catch (...) {
                }
                what = text.c_str();
            } catch (...) {
                what = "(not a std::exception)";
            }
            if (what != nullptr) {
                // The launch fails; the host context then unwinds the rest of the block.
                const uint3 t = st->th[me].idx;
                char line[512];
                std::snprintf(line, sizeof line, "thread (%u, %u, %u) threw an exception: %s", t.x,
                              t.y, t.z, what);
                record_failure(*st->job, cudaErrorLaunchFailure, line);
                st->stop = st->halt = true;
            }
        }
        thread_ended(st, me);
        const unsigned to = st->halt ? st->host : st->th[me].next;
        switch_to(st, to, &st->set->fibers[me].parked);
    }
}
