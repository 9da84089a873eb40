// __syncthreads and its counting forms on the fibers' ring (internal/fibers.h): a barrier is
// one arrival count and a pass around the ring; the last thread to arrive moves the barrier's
// generation on, and each waiting thread goes on when control reaches it again. The common case
// is inlined into kernels (block/barriers.h); here are the rest and its way out.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/fibers.h"

namespace zcpurt::detail {

int block_barrier(int predicate) {
    using namespace fibers;
    block_state *st = current_block();
    if (st == nullptr) return predicate != 0; // host code has no one to wait for
    return barrier_arrive(st, predicate, [](fiber_ring *r, slot *) {
        return wait_until(static_cast<block_state *>(r), barrier_passed)->bar_result;
    });
}

int barrier_resume(fiber_ring *ring, fiber_thread *self) {
    using namespace fibers;
    block_state *st = static_cast<block_state *>(ring);
    // As wait_until goes on after a switch that did not find the barrier passed.
    if (halt_or_stall(st, barrier_passed(st, *self)))
        st->idle_passes = 0;
    else
        st = wait_until(st, barrier_passed);
    return st->bar_result;
}

} // namespace zcpurt::detail
