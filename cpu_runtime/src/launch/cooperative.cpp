// Cooperative launches: every block of the grid on a host thread of its own, with the grid
// barrier among them.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/fibers.h"
#include "internal/runtime_state.h"
#include <zuvedevu3/cpu_runtime/cooperative_groups/cooperative_groups.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace zcpurt {
namespace {

using internal::fail;

// A cooperative launch's grid barrier. It completes when every block has arrived; once a block
// has ended (or failed), no later barrier can, so the blocks that wait or arrive then are
// unwound and the launch fails, where a device would hang.
struct grid_state {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t blocks = 0;
    std::uint64_t arrived = 0, generation = 0, ended = 0;
    bool broken = false;
    bool go = false, abandon = false; // the start gate, opened once every host thread exists
};

thread_local grid_state *tl_grid = nullptr;

void run_one_block(grid_state &g, const detail::launch_job &job, std::uint64_t b) {
    tl_grid = &g;
    internal::enter_job(job);
    {
        std::unique_lock<std::mutex> l(g.lock);
        g.changed.wait(l, [&] { return g.go; });
        if (g.abandon) {
            tl_grid = nullptr;
            return;
        }
    }
    try {
        job.run_blocks(job, b, b + 1);
    } catch (const std::exception &e) {
        detail::fail_launch(job, cudaErrorLaunchFailure, e.what());
    } catch (...) {
        detail::fail_launch(job, cudaErrorLaunchFailure, "an exception left the kernel");
    }
    {
        std::lock_guard<std::mutex> l(g.lock);
        ++g.ended;
        if (g.arrived > 0 && !g.broken) {
            detail::fail_launch(job, cudaErrorLaunchFailure,
                                "it ended while other blocks wait at a grid synchronisation");
            g.broken = true;
        }
    }
    g.changed.notify_all();
    tl_grid = nullptr;
}

} // namespace

unsigned cooperative_max_blocks(unsigned threads, std::size_t shared_bytes) {
    if (threads == 0 || threads > limits::threads_per_block ||
        shared_bytes > limits::shared_bytes_per_block)
        return 0;
    const unsigned warps = (threads + limits::warp_size - 1) / limits::warp_size;
    unsigned per_sm =
        std::min<unsigned>(limits::blocks_per_multiprocessor,
                           limits::threads_per_multiprocessor / (warps * limits::warp_size));
    if (shared_bytes > 0)
        per_sm = std::min<unsigned>(
            per_sm, static_cast<unsigned>(limits::shared_bytes_per_multiprocessor / shared_bytes));
    unsigned most = per_sm * internal::host_cores();
    // Every block is alive at once, and a block that synchronises holds a fiber stack for each
    // thread but the first until the grid ends: more blocks than the stacks' budget holds would
    // wait at the grid barrier for blocks that wait for stacks.
    if (threads > 1)
        most = static_cast<unsigned>(
            std::min<std::size_t>(most, fibers::stack_budget() / (threads - 1)));
    return most;
}

bool detail::in_cooperative_launch() noexcept {
    return tl_grid != nullptr;
}

void detail::grid_barrier() {
    grid_state *g = tl_grid;
    const launch_job *job = internal::current_job();
    if (g == nullptr) {
        if (job != nullptr)
            detail::fail_launch(
                *job, cudaErrorLaunchFailure,
                "this_grid().sync() in a kernel not launched by cudaLaunchCooperativeKernel");
        throw block_abort{};
    }
    std::unique_lock<std::mutex> l(g->lock);
    if (g->ended > 0 && !g->broken) {
        detail::fail_launch(
            *job, cudaErrorLaunchFailure,
            "it waits at a grid synchronisation that a block which has ended never reaches");
        g->broken = true;
        g->changed.notify_all();
    }
    if (g->broken) throw block_abort{};
    const std::uint64_t gen = g->generation;
    if (++g->arrived == g->blocks) {
        g->arrived = 0;
        ++g->generation;
        g->changed.notify_all();
        return;
    }
    g->changed.wait(l, [&] { return g->generation != gen || g->broken; });
    if (g->generation == gen) throw block_abort{};
}

cudaError_t detail::run_cooperative(launch_job &job) {
    // The default dynamic shared memory limit: a kernel's raised one does not apply here.
    if (const cudaError_t refused = internal::check_launch(job, nullptr)) return fail(refused);
    const std::uint64_t nblocks = std::uint64_t(job.grid.x) * job.grid.y * job.grid.z;
    const unsigned threads = job.block.x * job.block.y * job.block.z;
    if (nblocks > cooperative_max_blocks(threads, job.shared_bytes))
        return fail(cudaErrorCooperativeLaunchTooLarge);

    grid_state g;
    g.blocks = nblocks;
    std::vector<std::thread> hosts;
    bool made = true;
    try {
        hosts.reserve(nblocks);
        for (std::uint64_t b = 0; b < nblocks; ++b) {
            if (internal::thread_creation_fails()) {
                made = false;
                break;
            }
            hosts.emplace_back(run_one_block, std::ref(g), std::cref(job), b);
        }
    } catch (...) {
        made = false;
    }
    {
        std::lock_guard<std::mutex> l(g.lock);
        g.go = true;
        g.abandon = !made;
    }
    g.changed.notify_all();
    for (std::thread &t : hosts)
        t.join();
    if (!made) return fail(cudaErrorLaunchOutOfResources);
    if (const int e = job.failure.load()) return fail(static_cast<cudaError_t>(e));
    return cudaSuccess;
}

} // namespace zcpurt
