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
        st = wait_until(
            st, [](const block_state *b, const slot &t) { return b->bar_gen != t.wait_gen; });
    }
    // Valid until every thread has passed the next barrier, which needs this one's reading.
    return st->bar_result;
}

} // namespace zcpurt::detail
