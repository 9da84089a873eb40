// Barriers and warp operations of the stand-in: a block whose threads synchronise runs them as
// fibers on one host thread (Boost.Context's fcontext switches). The thread that first reached a
// barrier stays on the host thread's own stack; a thread that waits switches straight to the
// next ready one, and back to that host context only when none is ready.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "cpu_runtime_internal.h"
#include <zuvedevu3/cpu_runtime/cpu_runtime_sync.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <boost/context/detail/fcontext.hpp>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define ZZ_ASAN 1
#else
#define ZZ_ASAN 0
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZZ_TSAN 1
#else
#define ZZ_TSAN 0
#endif

namespace zcpurt {

namespace {

namespace fctx = boost::context::detail;

// A virtual thread's stack: a kernel's frames are small, but host code it calls (printf, the
// sanitizers' redzones) is not.
constexpr std::size_t stack_bytes = (ZZ_ASAN || ZZ_TSAN) ? 512 * 1024 : 128 * 1024;
constexpr std::size_t guard_bytes = 4096; // below each stack: an overflow faults at once

// Fiber stacks of one host thread, kept for its next blocks and unmapped when it ends.
class stack_cache {
public:
    stack_cache() = default;
    stack_cache(const stack_cache &) = delete;
    stack_cache &operator=(const stack_cache &) = delete;
    ~stack_cache() {
        for (void *p : free_)
            munmap(p, guard_bytes + stack_bytes);
    }
    // The mapping (guard page first), or null when the system has no memory for it.
    void *take() {
        void *p = nullptr;
        if (!free_.empty()) {
            p = free_.back();
            free_.pop_back();
        } else {
            p = mmap(nullptr, guard_bytes + stack_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) return nullptr;
            mprotect(p, guard_bytes, PROT_NONE);
        }
#if ZZ_ASAN
        // Frames that never returned (a fiber's entry) leave poisoned redzones behind.
        __asan_unpoison_memory_region(bottom(p), stack_bytes);
#endif
        return p;
    }
    void give(void *p) {
        try {
            free_.push_back(p);
        } catch (...) {
            munmap(p, guard_bytes + stack_bytes);
        }
    }
    static void *bottom(void *mapping) {
        return static_cast<char *>(mapping) + guard_bytes;
    }
    static void *top(void *mapping) {
        return static_cast<char *>(bottom(mapping)) + stack_bytes;
    }

private:
    std::vector<void *> free_;
};

thread_local stack_cache stacks;

#if ZZ_TSAN
// ThreadSanitizer's fiber records of one host thread, kept for its next fibers as the stacks
// are: the sanitizer maps a trace for every fiber it has ever seen alive, and a launch of many
// synchronising blocks would otherwise create hundreds of thousands of them.
class tsan_fiber_cache {
public:
    tsan_fiber_cache() = default;
    tsan_fiber_cache(const tsan_fiber_cache &) = delete;
    tsan_fiber_cache &operator=(const tsan_fiber_cache &) = delete;
    ~tsan_fiber_cache() {
        for (void *f : free_)
            __tsan_destroy_fiber(f);
    }
    void *take() {
        if (free_.empty()) return __tsan_create_fiber(0);
        void *f = free_.back();
        free_.pop_back();
        return f;
    }
    void give(void *f) {
        try {
            free_.push_back(f);
        } catch (...) {
            __tsan_destroy_fiber(f);
        }
    }

private:
    std::vector<void *> free_;
};

thread_local tsan_fiber_cache tsan_fibers;
#endif

enum class vstate : unsigned char { pending, running, waiting, ready, done };

struct vthread {
    fctx::fcontext_t ctx = nullptr;
    void *stack = nullptr;
    std::uint64_t result = 0;
    uint3 idx{0, 0, 0};
    vstate state = vstate::pending;
#if ZZ_ASAN
    void *fake_stack = nullptr;
#endif
#if ZZ_TSAN
    void *tsan_fiber = nullptr;
#endif
};

// A warp operation some lanes of `members` have reached.
struct warp_pending {
    int next = -1;
    detail::warp_op op = detail::warp_op::sync;
    unsigned members = 0, arrived = 0;
    std::uint64_t value[32];
    unsigned char source[32];
};

// The threads of one block that runs as fibers. Thread `host` keeps the host thread's own stack
// (the host context); the others run on fiber stacks. A thread that waits switches straight to
// the next ready fiber, and to the host context only when none is ready: one context switch per
// thread and barrier. The host context, when it waits or after its own kernel call has
// returned, starts the ready fibers again until what it waits for holds; when nothing is ready
// and that does not hold, the block is deadlocked.
struct block_state {
    block_state *outer = nullptr; // of a launch made from inside a kernel
    const detail::launch_job *job = nullptr;
    unsigned n = 0, host = 0, done = 0;
    int current = -1; // the fiber running, -1 for the host context
    int dead = -1;    // a fiber that has ended and whose stack the next context gives back
    bool aborting = false;
    bool no_stack = false; // a fiber stack could not be mapped
    std::vector<vthread> th;
    std::vector<unsigned> queue; // ready fibers, first in first out
    unsigned qhead = 0, qcount = 0;
    unsigned bar_arrived = 0, bar_true = 0;
    int bar_result = 0;
    std::vector<int> warp_head;
    std::vector<warp_pending> ops;
    int free_op = -1;
    fctx::fcontext_t main_ctx = nullptr;
    fctx::fcontext_t dead_ctx = nullptr; // where an ended fiber's last context goes
#if ZZ_ASAN
    const void *main_bottom = nullptr;
    std::size_t main_size = 0;
    void *host_fake_stack = nullptr;
#endif
#if ZZ_TSAN
    void *main_tsan = nullptr;
#endif

    void push(unsigned i) {
        unsigned k = qhead + qcount;
        if (k >= n) k -= n;
        queue[k] = i;
        ++qcount;
    }
    unsigned pop() {
        const unsigned i = queue[qhead];
        if (++qhead == n) qhead = 0;
        --qcount;
        return i;
    }
    unsigned self() const {
        return current >= 0 ? static_cast<unsigned>(current) : host;
    }
    // Makes a waiting thread ready; fibers other than the caller join the queue.
    void wake(unsigned i, unsigned caller) {
        th[i].state = vstate::ready;
        if (i != host && i != caller) push(i);
    }
};

thread_local block_state *active = nullptr;
thread_local std::vector<std::unique_ptr<block_state>> spare;

void fiber_entry(fctx::transfer_t t) noexcept;

// Records the launch's failure; the first block to fail says why on stderr.
void record_failure(block_state *st, cudaError_t e, const char *why) {
    int none = 0;
    if (st->job->failure.compare_exchange_strong(none, e)) {
        std::fprintf(stderr, "zcpurt: kernel launch failed in block (%u, %u, %u): %s\n", blockIdx.x,
                     blockIdx.y, blockIdx.z, why);
    }
}

// Gives a fiber's stack a start of its own within a page (by thread number): the hot frames of
// a block's fibers then spread over the cache's sets instead of all meeting in the same few.
constexpr std::size_t stagger_bytes(unsigned i) {
    return std::size_t(i % 8) * 512;
}

// The steps of a switch are inlined into the barrier and warp operations that make it. Boost's
// jump continues the other context with an indirect jump, not a return, so every return after
// a switch is mispredicted once the processor's return stack is out of step: a switch between
// a kernel's call and the jump itself then costs one mispredicted return, not one per frame.
#define ZZ_HOT inline __attribute__((always_inline))

// Gives fiber i, at its first run, a stack and a context. False (and the block marked as out
// of stacks) when no stack can be mapped.
__attribute__((noinline)) bool start_fiber(block_state *st, unsigned i) {
    vthread &v = st->th[i];
    v.stack = stacks.take();
    if (v.stack == nullptr) {
        v.state = vstate::done;
        ++st->done;
        st->no_stack = true;
        return false;
    }
    const std::size_t s = stagger_bytes(i);
    v.ctx = fctx::make_fcontext(static_cast<char *>(stack_cache::top(v.stack)) - s, stack_bytes - s,
                                &fiber_entry);
#if ZZ_TSAN
    v.tsan_fiber = tsan_fibers.take();
#endif
    return true;
}

// Makes fiber i ready to be switched to; false when it cannot start.
ZZ_HOT bool prepare(block_state *st, unsigned i) {
    const vthread &v = st->th[i];
    if (v.state != vstate::pending || v.stack != nullptr) return true;
    return start_fiber(st, i);
}

// The context to run when the calling one waits or ends: the next ready fiber that can start,
// else (-1) the host context.
ZZ_HOT int next_context(block_state *st) {
    while (st->qcount > 0 && !st->no_stack) {
        const unsigned i = st->pop();
        if (prepare(st, i)) return static_cast<int>(i);
    }
    return -1;
}

// Gives back the stack of the fiber that ended last.
__attribute__((noinline)) void reap(block_state *st) {
    vthread &d = st->th[static_cast<unsigned>(st->dead)];
#if ZZ_TSAN
    tsan_fibers.give(d.tsan_fiber);
    d.tsan_fiber = nullptr;
#endif
    stacks.give(d.stack);
    d.stack = nullptr;
    ++st->done;
    st->dead = -1;
}

// What a context does first when it is switched to: keep the context of the one that left
// (its slot came with the switch), and give back the stack of a fiber that ended.
ZZ_HOT void arrive(block_state *st, fctx::transfer_t t) {
    *static_cast<fctx::fcontext_t *>(t.data) = t.fctx;
    if (st->dead >= 0) reap(st);
}

// Switches from the running context to fiber `to` (prepared), or to the host context when `to`
// is negative. A fiber that has ended (`ending`) never comes back; any other returns here when
// some context switches to it again.
ZZ_HOT void switch_to(block_state *st, int to, bool ending = false) {
    const int from = st->current;
    fctx::fcontext_t *slot = ending      ? &st->dead_ctx
                             : from >= 0 ? &st->th[static_cast<unsigned>(from)].ctx
                                         : &st->main_ctx;
    fctx::fcontext_t target;
    if (to >= 0) {
        const vthread &v = st->th[static_cast<unsigned>(to)];
        target = v.ctx;
        threadIdx = v.idx;
        st->th[static_cast<unsigned>(to)].state = vstate::running;
    } else {
        target = st->main_ctx;
        threadIdx = st->th[st->host].idx;
    }
    st->current = to;
#if ZZ_ASAN
    void **fake = ending      ? nullptr
                  : from >= 0 ? &st->th[static_cast<unsigned>(from)].fake_stack
                              : &st->host_fake_stack;
    if (to >= 0) {
        const vthread &v = st->th[static_cast<unsigned>(to)];
        const std::size_t s = stagger_bytes(static_cast<unsigned>(to));
        __sanitizer_start_switch_fiber(fake, stack_cache::bottom(v.stack), stack_bytes - s);
    } else {
        __sanitizer_start_switch_fiber(fake, st->main_bottom, st->main_size);
    }
#endif
#if ZZ_TSAN
    __tsan_switch_to_fiber(to >= 0 ? st->th[static_cast<unsigned>(to)].tsan_fiber : st->main_tsan,
                           0);
#endif
    const fctx::transfer_t t = fctx::jump_fcontext(target, slot);
#if ZZ_ASAN
    const void *old_bottom = nullptr;
    std::size_t old_size = 0;
    __sanitizer_finish_switch_fiber(fake != nullptr ? *fake : nullptr, &old_bottom, &old_size);
    if (t.data == &st->main_ctx) st->main_bottom = old_bottom, st->main_size = old_size;
#endif
    arrive(st, t);
}

void fiber_entry(fctx::transfer_t t) noexcept {
    block_state *st = active;
#if ZZ_ASAN
    const void *old_bottom = nullptr;
    std::size_t old_size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &old_bottom, &old_size);
    if (t.data == &st->main_ctx) st->main_bottom = old_bottom, st->main_size = old_size;
#endif
    arrive(st, t);
    if (!st->aborting) {
        try {
            st->job->run_thread(st->job->frame);
        } catch (const detail::block_abort &) {
        }
    }
    st->th[static_cast<unsigned>(st->current)].state = vstate::done;
    st->dead = st->current;
    switch_to(st, st->aborting ? -1 : next_context(st), true);
    __builtin_unreachable();
}

// The block cannot go on (a deadlock, or no stack for a thread): records the launch's failure,
// unwinds every fiber that waits (its barrier throws block_abort) and drops those not started.
// Runs in the host context.
void abort_block(block_state *st) {
    if (st->aborting) return;
    if (st->no_stack)
        record_failure(st, cudaErrorLaunchOutOfResources, "no memory for its threads' stacks");
    else
        record_failure(st, cudaErrorLaunchFailure,
                       "its threads deadlock: some wait at __syncthreads or a warp operation "
                       "that others of the block ended without reaching or wait at another "
                       "(divergent synchronisation)");
    st->aborting = true;
    st->qcount = 0;
    for (unsigned i = 0; i < st->n; ++i) {
        vthread &v = st->th[i];
        if (i == st->host || v.state == vstate::done) continue;
        if (v.state == vstate::pending) {
            v.state = vstate::done;
            ++st->done;
        } else {
            switch_to(st, static_cast<int>(i)); // it unwinds, ends and switches back
        }
    }
}

// The host context runs ready fibers until `until` holds; false when none is left to run, or
// when a thread of the block could not start for want of a stack.
template <class Until> bool schedule(block_state *st, Until until) {
    while (!until()) {
        const int next = next_context(st);
        if (next < 0) return false;
        switch_to(st, next);
    }
    return !st->no_stack;
}

// The host context waits until the operation it has arrived at completes, running the
// fibers that are ready meanwhile.
__attribute__((noinline)) void host_wait(block_state *st, unsigned me) {
    vthread &v = st->th[me];
    if (!schedule(st, [&] { return v.state == vstate::ready; })) {
        abort_block(st);
        throw detail::block_abort{};
    }
    v.state = vstate::running;
}

// The calling thread waits until the operation it has arrived at completes.
ZZ_HOT void wait_turn(block_state *st, unsigned me) {
    vthread &v = st->th[me];
    if (v.state == vstate::ready) { // it completed the operation itself
        v.state = vstate::running;
        return;
    }
    if (st->current < 0) return host_wait(st, me);
    switch_to(st, next_context(st));
    if (st->aborting) throw detail::block_abort{};
}

block_state *acquire_state() {
    if (!spare.empty()) {
        block_state *st = spare.back().release();
        spare.pop_back();
        return st;
    }
    return new block_state;
}

void release_state(block_state *st) {
    try {
        spare.emplace_back(st);
    } catch (...) {
        delete st;
    }
}

// The first barrier or warp operation of a block: its threads from the caller on become fibers.
// Null outside a launch (host code calling a barrier has no one to wait for).
block_state *enter_fibers() {
    const detail::launch_job *job = internal::current_job();
    if (job == nullptr) return nullptr;
    block_state *st = acquire_state();
    st->outer = active;
    st->job = job;
    const uint3 dim = blockDim;
    st->n = dim.x * dim.y * dim.z;
    st->host = threadIdx.x + dim.x * (threadIdx.y + dim.y * threadIdx.z);
    st->current = -1;
    st->dead = -1;
    st->aborting = st->no_stack = false;
    st->th.assign(st->n, vthread{});
    unsigned i = 0;
    for (unsigned z = 0; z < dim.z; ++z)
        for (unsigned y = 0; y < dim.y; ++y)
            for (unsigned x = 0; x < dim.x; ++x)
                st->th[i++].idx = uint3{x, y, z};
    st->queue.assign(st->n, 0);
    st->qhead = st->qcount = 0;
    for (i = 0; i < st->host; ++i)
        st->th[i].state = vstate::done;
    st->th[st->host].state = vstate::running;
    for (i = st->host + 1; i < st->n; ++i)
        st->push(i);
    st->done = st->host;
    st->bar_arrived = st->bar_true = 0;
    st->warp_head.assign((st->n + 31) / 32, -1);
    st->ops.clear();
    st->free_op = -1;
#if ZZ_TSAN
    st->main_tsan = __tsan_get_current_fiber();
#endif
    active = st;
    detail::block_in_fibers = true;
    detail::block_done = true; // the plain loop stops: finish_block runs the rest
    return st;
}

ZZ_HOT block_state *current_block() {
    return detail::block_in_fibers ? active : enter_fibers();
}

void complete_warp_op(block_state *st, unsigned warp, int k, unsigned me) {
    warp_pending &w = st->ops[static_cast<unsigned>(k)];
    const unsigned base = warp * 32;
    std::uint64_t ballot = 0;
    if (w.op == detail::warp_op::ballot)
        for (unsigned l = 0; l < 32; ++l)
            if ((w.members >> l & 1u) && w.value[l] != 0) ballot |= std::uint64_t(1) << l;
    for (unsigned l = 0; l < 32; ++l) {
        if (!(w.members >> l & 1u)) continue;
        vthread &v = st->th[base + l];
        if (w.op == detail::warp_op::ballot)
            v.result = ballot;
        else {
            const unsigned s = w.source[l];
            v.result = (w.members >> s & 1u) ? w.value[s] : w.value[l];
        }
        st->wake(base + l, me);
    }
    // Unlink and keep the slot for the next operation.
    int *link = &st->warp_head[warp];
    while (*link != k)
        link = &st->ops[static_cast<unsigned>(*link)].next;
    *link = w.next;
    w.next = st->free_op;
    st->free_op = k;
}

} // namespace

namespace detail {

int block_barrier(int predicate) {
    block_state *st = current_block();
    if (st == nullptr) return predicate != 0;
    const unsigned me = st->self();
    st->th[me].state = vstate::waiting;
    st->bar_true += predicate != 0;
    if (++st->bar_arrived == st->n) {
        // Every thread of the block waits here (one that ended would never have arrived).
        st->bar_result = static_cast<int>(st->bar_true);
        st->bar_arrived = st->bar_true = 0;
        for (unsigned w = 0; w < st->n; ++w)
            st->wake(w, me);
    }
    wait_turn(st, me);
    // Valid until every thread has passed the next barrier, which needs this one's reading.
    return st->bar_result;
}

std::uint64_t warp_exchange(unsigned mask, warp_op op, std::uint64_t value, int arg, int width) {
    block_state *st = current_block();
    if (width < 1 || width > 32 || (width & (width - 1)) != 0) width = 32;
    const unsigned b = static_cast<unsigned>(arg) & 31u;
    if (st == nullptr) // a lone lane outside a launch
        return op == warp_op::ballot ? (value != 0) : value;
    const unsigned me = st->self();
    const unsigned warp = me / 32, lane = me % 32, base = warp * 32;
    const unsigned lanes = st->n - base >= 32 ? 0xFFFFFFFFu : (1u << (st->n - base)) - 1;
    const unsigned members = (mask | 1u << lane) & lanes;
    int k = st->warp_head[warp];
    while (k >= 0) {
        const warp_pending &w = st->ops[static_cast<unsigned>(k)];
        if (w.op == op && w.members == members && !(w.arrived >> lane & 1u)) break;
        k = w.next;
    }
    if (k < 0) {
        if (st->free_op >= 0) {
            k = st->free_op;
            st->free_op = st->ops[static_cast<unsigned>(k)].next;
        } else {
            k = static_cast<int>(st->ops.size());
            st->ops.emplace_back();
        }
        warp_pending &w = st->ops[static_cast<unsigned>(k)];
        w.op = op;
        w.members = members;
        w.arrived = 0;
        w.next = st->warp_head[warp];
        st->warp_head[warp] = k;
    }
    warp_pending &w = st->ops[static_cast<unsigned>(k)];
    w.arrived |= 1u << lane;
    w.value[lane] = value;
    // The source lane as the shfl instruction picks it within segments of `width` lanes.
    const unsigned seg = ~static_cast<unsigned>(width - 1) & 31u;
    const unsigned min_lane = lane & seg, max_lane = min_lane | (31u & ~seg);
    int j = static_cast<int>(lane);
    bool in = true;
    switch (op) {
    case warp_op::idx:
        j = static_cast<int>(min_lane | (b & ~seg)), in = j <= int(max_lane);
        break;
    case warp_op::up:
        j = int(lane) - int(b), in = j >= int(min_lane);
        break;
    case warp_op::down:
        j = int(lane + b), in = j <= int(max_lane);
        break;
    case warp_op::bfly:
        j = int(lane ^ b), in = j <= int(max_lane);
        break;
    default:
        break;
    }
    w.source[lane] = static_cast<unsigned char>(in ? j : int(lane));
    st->th[me].state = vstate::waiting;
    if (w.arrived == w.members) complete_warp_op(st, warp, k, me);
    wait_turn(st, me);
    return st->th[me].result;
}

void finish_block(const launch_job &) noexcept {
    block_state *st = active;
    if (!st->aborting) {
        // The host context's thread has ended (its kernel call returned).
        st->th[st->host].state = vstate::done;
        ++st->done;
        const bool ok = schedule(st, [&] { return st->done == st->n; });
        if (!ok) abort_block(st);
    }
    active = st->outer;
    block_in_fibers = false;
    release_state(st);
}

} // namespace detail

} // namespace zcpurt
