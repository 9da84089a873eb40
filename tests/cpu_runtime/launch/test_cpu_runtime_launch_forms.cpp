// The three launch forms side by side: zoruzaz::launch(kernel, ...) (a kernel pointer),
// zoruzaz::launch<kernel>(...) (the kernel as a template argument) and zcpurt::launch_body with
// a callable (as translated chevrons launch). Each must run every virtual thread once with its
// indices on 1-, 2- and 3-D grids and blocks, give each block its dynamic shared memory, run
// barriers, refuse a bad configuration or stream, and fail on an exception out of the kernel.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "cpu_runtime_fixture.h"

namespace {

// Linear thread number in the grid, x fastest, blocks after blocks.
__device__ unsigned linear_thread() {
    // Both steps go x fastest, then y, then z. With grid (2, 3, 4) and block (3, 5, 2), block (1,
    // 2, 3) is 1 + 2 * (2 + 3 * 3) = 23 and thread (2, 4, 1) is 2 + 3 * (4 + 5 * 1) = 29, so the
    // last thread gets 23 * 30 + 29 = 719, one below the 720 threads of the grid.
    const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned size = blockDim.x * blockDim.y * blockDim.z;
    return block * size + threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}

// Every thread records its indices and the sizes, and counts its runs.
__global__ void record_kf(unsigned *out, unsigned *runs) {
    const unsigned i = linear_thread();
    // Twelve slots per thread, so no two threads write the same ones and blocks may run on
    // different host threads without locking.
    unsigned *o = out + 12 * i;
    o[0] = threadIdx.x, o[1] = threadIdx.y, o[2] = threadIdx.z;
    o[3] = blockIdx.x, o[4] = blockIdx.y, o[5] = blockIdx.z;
    o[6] = blockDim.x, o[7] = blockDim.y, o[8] = blockDim.z;
    o[9] = gridDim.x, o[10] = gridDim.y, o[11] = gridDim.z;
    // Incremented rather than set, so a thread that ran twice leaves 2 and fails the check for 1.
    ++runs[i];
}

// Reverses each block's thread numbers through dynamic shared memory across a barrier.
__global__ void reverse_kf(unsigned *out) {
    // Takes its size from the launch, which must ask for at least one unsigned per thread of the
    // block.
    ZUVEDEVU3_DYNAMIC_SHARED(unsigned, tile);
    const unsigned size = blockDim.x * blockDim.y * blockDim.z;
    const unsigned t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    tile[t] = linear_thread();
    // Each thread reads a slot that another one fills. Without the barrier, thread 0 could read
    // the last slot before the last thread has written it.
    __syncthreads();
    out[linear_thread()] = tile[size - 1 - t];
}

// The number counts through the whole grid, so at most one thread throws.
__global__ void throw_kf(int at) {
    if (static_cast<int>(linear_thread()) == at) throw std::runtime_error("form test threw");
}

// A new form needs a case in each of the three launch helpers and an entry in all_forms; name()
// would call it "callable" until it gets its own label.
enum class form { pointer, template_argument, callable };
const char *name(form f) {
    return f == form::pointer             ? "kernel pointer"
           : f == form::template_argument ? "template"
                                          : "callable";
}

void launch_record(form f, dim3 g, dim3 b, unsigned *out, unsigned *runs) {
    switch (f) {
    case form::pointer:
        return zoruzaz::launch(record_kf, g, b, out, runs);
    case form::template_argument:
        return zoruzaz::launch<record_kf>(g, b, out, runs);
    case form::callable:
        // The callable takes no arguments: it captures the pointers, and the kernel reads its
        // indices from the same built-in variables as in the other forms. The 0 and nullptr are
        // the shared memory size and the stream.
        return zcpurt::launch_body(g, b, 0, nullptr, [&] { record_kf(out, runs); });
    }
}

void launch_reverse(form f, dim3 g, dim3 b, std::size_t shared, cudaStream_t s, unsigned *out) {
    switch (f) {
    case form::pointer:
        return zoruzaz::launch(zoruzaz::launch_options{shared, s}, reverse_kf, g, b, out);
    case form::template_argument:
        return zoruzaz::launch<reverse_kf>(zoruzaz::launch_options{shared, s}, g, b, out);
    case form::callable:
        return zcpurt::launch_body(g, b, shared, s, [&] { reverse_kf(out); });
    }
}

void launch_throw(form f, int blocks, int threads, int at) {
    switch (f) {
    case form::pointer:
        return zoruzaz::launch(throw_kf, blocks, threads, at);
    case form::template_argument:
        return zoruzaz::launch<throw_kf>(blocks, threads, at);
    case form::callable:
        return zcpurt::launch_body(dim3(blocks), dim3(threads), 0, nullptr, [&] { throw_kf(at); });
    }
}

const form all_forms[] = {form::pointer, form::template_argument, form::callable};

struct shape {
    dim3 grid, block;
};
// Extents mostly differ between the axes, so that swapped axes show up in the recorded values. The
// last shape extends along z alone, and the second has a block of 1024 threads, one fewer than the
// size refused below.
const shape shapes[] = {
    {dim3(37), dim3(19)},           {dim3(1), dim3(1024)},           {dim3(5, 3), dim3(8, 4)},
    {dim3(2, 3, 4), dim3(3, 5, 2)}, {dim3(1, 1, 7), dim3(1, 1, 64)},
};

using LaunchForms = zztest::worker_count_test;

TEST_P(LaunchForms, EveryThreadRunsOnceWithItsIndices) {
    for (const form f : all_forms)
        for (const shape &s : shapes) {
            const unsigned nb = s.grid.x * s.grid.y * s.grid.z;
            const unsigned nt = s.block.x * s.block.y * s.block.z;
            // No index or size here comes near ~0u, so a slot that was never written cannot pass
            // for a recorded one.
            std::vector<unsigned> out(12 * nb * nt, ~0u), runs(nb * nt, 0);
            launch_record(f, s.grid, s.block, out.data(), runs.data());
            ASSERT_EQ(cudaGetLastError(), cudaSuccess) << name(f);
            // Counts along with the six loops, whose nesting from bz down to tx follows
            // linear_thread(); i is therefore the number under which the kernel stored that
            // thread's record.
            unsigned i = 0;
            for (unsigned bz = 0; bz < s.grid.z; ++bz)
                for (unsigned by = 0; by < s.grid.y; ++by)
                    for (unsigned bx = 0; bx < s.grid.x; ++bx)
                        for (unsigned tz = 0; tz < s.block.z; ++tz)
                            for (unsigned ty = 0; ty < s.block.y; ++ty)
                                for (unsigned tx = 0; tx < s.block.x; ++tx, ++i) {
                                    const std::vector<unsigned> want = {
                                        tx,        ty,       tz,        bx,
                                        by,        bz,       s.block.x, s.block.y,
                                        s.block.z, s.grid.x, s.grid.y,  s.grid.z};
                                    const std::vector<unsigned> got(out.begin() + 12 * i,
                                                                    out.begin() + 12 * i + 12);
                                    ASSERT_EQ(got, want) << name(f) << " thread " << i;
                                    ASSERT_EQ(runs[i], 1u) << name(f) << " thread " << i;
                                }
            // Host code after the launch sees the values of outside launches again.
            EXPECT_EQ(threadIdx.x + threadIdx.y + threadIdx.z, 0u);
            EXPECT_EQ(blockDim.x * blockDim.y * blockDim.z, 1u);
            EXPECT_EQ(gridDim.x * gridDim.y * gridDim.z, 1u);
        }
}

TEST_P(LaunchForms, BarriersAndDynamicSharedMemoryPerBlock) {
    for (const form f : all_forms)
        for (const shape &s : shapes) {
            const unsigned nb = s.grid.x * s.grid.y * s.grid.z;
            const unsigned nt = s.block.x * s.block.y * s.block.z;
            std::vector<unsigned> out(nb * nt, ~0u);
            // Exactly one unsigned per thread, for example 19 * 4 = 76 bytes for the first shape.
            launch_reverse(f, s.grid, s.block, nt * sizeof(unsigned), nullptr, out.data());
            ASSERT_EQ(cudaGetLastError(), cudaSuccess) << name(f);
            for (unsigned b = 0; b < nb; ++b)
                for (unsigned t = 0; t < nt; ++t)
                    ASSERT_EQ(out[b * nt + t], b * nt + (nt - 1 - t))
                        << name(f) << " block " << b << " thread " << t;
        }
}

TEST_P(LaunchForms, RefusedLaunchesRunNothing) {
    // Keeps the handle's value after the stream is destroyed; a null handle would not do, as the
    // other cases pass nullptr as a usable stream.
    cudaStream_t gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    // Each case has one reason to be refused. Two of them ask for no shared memory although the
    // kernel uses it, which is fine only because the kernel must not run.
    const struct {
        const char *what;
        dim3 block;
        std::size_t shared;
        cudaStream_t stream;
        cudaError_t want;
    } cases[] = {
        {"1025 threads", dim3(1025), 0, nullptr, cudaErrorInvalidConfiguration},
        {"too much shared memory", dim3(32), zcpurt::limits::shared_bytes_per_block + 1, nullptr,
         cudaErrorInvalidConfiguration},
        {"a destroyed stream", dim3(32), 0, gone, cudaErrorInvalidResourceHandle},
    };
    for (const form f : all_forms)
        for (const auto &c : cases) {
            // Sized for four blocks of the largest case, so that the output of a launch that ran
            // by mistake would stay inside the buffer and show up as changed 7s.
            std::vector<unsigned> out(4 * 1025, 7u);
            launch_reverse(f, dim3(4), c.block, c.shared, c.stream, out.data());
            EXPECT_EQ(cudaGetLastError(), c.want) << name(f) << ": " << c.what;
            for (unsigned v : out)
                ASSERT_EQ(v, 7u) << name(f) << ": " << c.what;
        }
}

TEST_P(LaunchForms, AnExceptionFailsTheLaunch) {
    for (const form f : all_forms) {
        // Pushes out earlier buffered output before the capture starts, so that it does not end up
        // in the captured text.
        std::fflush(stderr);
        testing::internal::CaptureStderr();
        // Thread number 3 * 64 + 9 = 201 is thread 9 of block 3, the position the message has to
        // name. EXPECT_NO_THROW also keeps an escaping exception from skipping the end of the
        // capture below.
        EXPECT_NO_THROW(launch_throw(f, 50, 64, 3 * 64 + 9)) << name(f);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << name(f);
        EXPECT_NE(err.find("block (3, 0, 0): thread (9, 0, 0) threw an exception: form test threw"),
                  std::string::npos)
            << name(f) << ": " << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, LaunchForms, ::testing::Values(1, 0));

} // namespace
