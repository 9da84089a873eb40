// __syncthreads and its counting forms on the fibers' ring (cpu_runtime_fibers.h): a barrier is
// one arrival count and a pass around the ring; the last thread to arrive moves the barrier's
// generation on, and each waiting thread goes on when control reaches it again.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "cpu_runtime_fibers.h"

namespace zcpurt::detail {

int block_barrier(int predicate) {
    using namespace fibers;
    block_state *st = current_block();
    if (st == nullptr) return predicate != 0; // host code has no one to wait for
    const std::uint32_t gen = st->bar_gen;
    const std::uint32_t count = st->bar_count + (predicate != 0 ? 0x10001u : 1u);
    if ((count & 0xFFFFu) == st->n) {
        // Every thread of the block waits here (one that ended would never have arrived).
        st->bar_result = static_cast<int>(count >> 16);
        st->bar_count = 0;
        st->bar_gen = gen + 1;
    } else {
        st->bar_count = count;
        st->th[st->cur].wait_gen = gen;
        // wait_until, with nothing kept across the switch: what the resumed thread needs is
        // read again from the block and its own slot (lines the switch has just loaded), so
        // the frame it resumes in is only the registers the prologue saved.
        for (;;) {
            const unsigned me = st->cur;
            const unsigned next = st->th[me].next;
            if (next != me) switch_to(st, next);
            st = fibers::active;
            const bool ready = st->bar_gen != st->th[st->cur].wait_gen;
            if (__builtin_expect(ready & !st->halt, 1)) break;
            if (halt_or_stall(st, ready)) break;
        }
        st->idle_passes = 0;
    }
    // Valid until every thread has passed the next barrier, which needs this one's reading.
    return st->bar_result;
}

} // namespace zcpurt::detail
