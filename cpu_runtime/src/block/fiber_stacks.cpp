// The fibers' stacks: their size from cudaLimitStackSize, their mappings with a guard below
// each, the budget all workers' stacks are held to, and the one line an overflow prints.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/fibers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if ZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern "C" __attribute__((visibility("hidden"))) void zcpurt_fiber_main() noexcept;

namespace zcpurt::fibers {

std::atomic<std::size_t> stack_limit{default_stack_limit};

namespace {

constexpr std::size_t page = 4096;
// Host code a kernel calls (printf, the sanitizers' frames) beyond the kernel's own limit.
constexpr std::size_t host_slack = (ZZ_ASAN || ZZ_TSAN) ? 256 * 1024 : 64 * 1024;
// AddressSanitizer's frames (redzones around every local, unoptimised builds) are several
// times larger than the same code's plain frames: the limit buys that much more there.
constexpr std::size_t sanitizer_growth = ZZ_ASAN ? 4 : 1;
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

} // namespace

std::size_t stack_budget() {
    static const std::size_t b =
        ZZ_TSAN ? std::min<std::size_t>(read_map_limit() / 4, 4096) : read_map_limit() / 4;
    return b;
}

namespace {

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

} // namespace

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

namespace {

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

} // namespace

void claim(fiber_set &s) {
    for (int idle = 0; !s.state.compare_exchange_weak(idle, 1); idle = 0)
        std::this_thread::yield();
}

void release(fiber_set &s) {
    s.state.store(0);
    std::lock_guard<std::mutex> g(sets_lock);
    if (waiting > 0) sets_changed.notify_all();
}

namespace {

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

} // namespace

fiber_set &worker_fibers() {
    return worker.set;
}

void guard_thread_stacks() {
    static thread_local alt_stack signal_stack;
    std::call_once(handler_once, install_handler);
}

namespace {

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

} // namespace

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

} // namespace zcpurt::fibers
