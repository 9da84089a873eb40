// The fibers of blocks that synchronise: their stacks follow cudaLimitStackSize, hold large
// local arrays and deep recursion after a barrier, and an overflow ends the process with one
// clear line; an exception thrown in a fiber fails the launch and unwinds the block; many host
// threads launching large synchronising blocks at once all succeed; a shuffle that reads a
// lane outside its mask, past the block or that has ended reads 0, and the warp check reports it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "cpu_runtime_fixture.h"
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;

constexpr std::size_t default_stack = std::size_t(256) << 10; // the documented default

class Fibers : public zztest::worker_count_test {
protected:
    void TearDown() override {
        cudaDeviceSetLimit(cudaLimitStackSize, default_stack);
        ctl::set_warp_check(false);
        worker_count_test::TearDown();
    }
};

// ---- limits ----

TEST(FiberLimits, StackSizeAndTheOtherLimitsReadBackAsSet) {
    std::size_t v = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&v, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(v, default_stack) << "the documented default";
    const struct {
        cudaLimit limit;
        std::size_t initial, set;
    } cases[] = {
        {cudaLimitStackSize, default_stack, 4096},
        {cudaLimitPrintfFifoSize, 1u << 20, 1u << 22},
        {cudaLimitMallocHeapSize, 8u << 20, 1u << 26},
        {cudaLimitDevRuntimeSyncDepth, 2, 4},
        {cudaLimitDevRuntimePendingLaunchCount, 2048, 4096},
        {cudaLimitMaxL2FetchGranularity, 64, 128},
        {cudaLimitPersistingL2CacheSize, 0, 1u << 20},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess) << c.limit;
        EXPECT_EQ(v, c.initial) << c.limit;
        ASSERT_EQ(cudaDeviceSetLimit(c.limit, c.set), cudaSuccess) << c.limit;
        ASSERT_EQ(cudaDeviceGetLimit(&v, c.limit), cudaSuccess) << c.limit;
        EXPECT_EQ(v, c.set) << c.limit;
        ASSERT_EQ(cudaDeviceSetLimit(c.limit, c.initial), cudaSuccess) << c.limit;
    }
    // Misuse: a null pointer, a limit outside the enumeration, a stack above 1 GiB.
    EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetLimit(&v, static_cast<cudaLimit>(99)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetLimit(static_cast<cudaLimit>(-1), 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, (std::size_t(1) << 30) + 1),
              cudaErrorInvalidValue);
    ASSERT_EQ(cudaDeviceGetLimit(&v, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(v, default_stack) << "a refused size leaves the limit as it was";
    cudaGetLastError();
}

// ---- large frames after a barrier ----

// Fills a local array of Bytes after a barrier and sums it, so every byte is touched.
template <int Bytes> __global__ void local_array_kf(long *out) {
    __syncthreads();
    volatile unsigned char a[Bytes];
    for (int i = 0; i < Bytes; ++i)
        a[i] = static_cast<unsigned char>(i + threadIdx.x);
    long s = 0;
    for (int i = 0; i < Bytes; i += 97)
        s += a[i];
    __syncthreads();
    out[threadIdx.x] = s;
}
template <int Bytes> long local_array_want(unsigned t) {
    long s = 0;
    for (int i = 0; i < Bytes; i += 97)
        s += static_cast<unsigned char>(i + t);
    return s;
}

__attribute__((noinline)) long recurse(int depth) {
    volatile long pad[4] = {depth, 0, 0, 0};
    if (depth == 0) return pad[0];
    return recurse(depth - 1) + pad[0];
}
__global__ void recursion_kf(int depth, long *out) {
    __syncthreads();
    out[threadIdx.x] = recurse(depth + static_cast<int>(threadIdx.x % 3));
}

TEST_P(Fibers, LargeLocalArraysAndDeepRecursionWorkWithTheDefaultLimit) {
    constexpr unsigned n = 64;
    long *out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(long)), cudaSuccess);
    std::vector<long> host(n);
    struct {
        const char *name;
        void (*run)(long *);
        long (*want)(unsigned);
    } cases[] = {
        {"136 KiB array", [](long *o) { zoruzaz::launch(local_array_kf<136 * 1024>, 2, n, o); },
         local_array_want<136 * 1024>},
        {"256 KiB array", [](long *o) { zoruzaz::launch(local_array_kf<256 * 1024>, 2, n, o); },
         local_array_want<256 * 1024>},
        {"4000 frames", [](long *o) { zoruzaz::launch(recursion_kf, 2, n, 4000, o); },
         [](unsigned t) {
             const long d = 4000 + t % 3;
             return d * (d + 1) / 2;
         }},
    };
    for (const auto &c : cases) {
        cudaMemset(out, 0, n * sizeof(long));
        c.run(out);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
        cudaMemcpy(host.data(), out, n * sizeof(long), cudaMemcpyDeviceToHost);
        for (unsigned t = 0; t < n; ++t)
            EXPECT_EQ(host[t], c.want(t)) << c.name << " thread " << t;
    }
    cudaFree(out);
}

// ---- overflow ----

// Thread 1 of the block (a fiber: thread 0 reaches the barrier first and keeps the host
// thread's stack) takes a frame of Bytes, or recurses as deep as asked.
volatile int page_step = 4096; // read at run time
template <int Bytes> __global__ void big_frame_kf(int *out) {
    __syncthreads();
    if (threadIdx.x != 1) return;
    // Every page written, at offsets the compiler cannot know (it may otherwise keep only the
    // elements named, as clang does, and the frame would be small).
    volatile char a[Bytes];
    for (int k = Bytes - 1; k >= 0; k -= page_step)
        a[k] = 0;
    a[0] = 1;
    a[Bytes - 1] = 2;
    out[blockIdx.x] = a[0] + a[Bytes - 1];
}
// The same, but the frame's far end written first: without stack probing that store lands past
// a guard smaller than the frame, in another thread's stack. (The offset is read at run time, so
// that the whole array is kept.)
volatile int far_end = 0;
template <int Bytes> __global__ void far_end_first_kf(int *out) {
    __syncthreads();
    if (threadIdx.x != 1) return;
    volatile char a[Bytes];
    const int lo = far_end, hi = Bytes - 1 - far_end;
    a[lo] = 1;
    a[hi] = 2;
    out[blockIdx.x] = a[lo] + a[hi];
}
__global__ void deep_kf(int depth, long *out) {
    __syncthreads();
    if (threadIdx.x == 1) *out = recurse(depth);
}

void overflow_with_limit(std::size_t limit, int which) {
    if (cudaDeviceSetLimit(cudaLimitStackSize, limit) != cudaSuccess) std::exit(3);
    int *i = nullptr;
    long *l = nullptr;
    if (cudaMalloc(&i, sizeof(int)) != cudaSuccess || cudaMalloc(&l, sizeof(long)) != cudaSuccess)
        std::exit(4);
    if (which == 0) zoruzaz::launch(big_frame_kf<2 << 20>, 1, 64, i);
    if (which == 1) zoruzaz::launch(big_frame_kf<600 << 10>, 1, 64, i);
    if (which == 2) zoruzaz::launch(deep_kf, 1, 64, 1 << 20, l);
    if (which == 3) zoruzaz::launch(far_end_first_kf<2 << 20>, 1, 64, i);
    std::exit(0); // not reached when the stack overflows
}

TEST_P(Fibers, AnOverflowEndsTheProcessWithOneLineNamingBlockThreadAndLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *name;
        std::size_t limit;
        int which;
        const char *line;
    } cases[] = {
        {"a 2 MiB frame beyond the default 256 KiB", default_stack, 0,
         "in block \\(0, 0, 0\\): thread \\(1, 0, 0\\) overflowed its stack "
         "\\(cudaLimitStackSize is 262144 bytes per thread"},
        {"a 2 MiB frame written at its far end first", default_stack, 3,
         "thread \\(1, 0, 0\\) overflowed its stack \\(cudaLimitStackSize is 262144 bytes"},
        {"a 600 KiB frame beyond a 64 KiB limit", 64u << 10, 1,
         "thread \\(1, 0, 0\\) overflowed its stack \\(cudaLimitStackSize is 65536 bytes"},
        {"unbounded recursion", 1u << 20, 2,
         "thread \\(1, 0, 0\\) overflowed its stack \\(cudaLimitStackSize is 1048576 bytes"},
    };
    for (const auto &c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps the fault to its own handler, whose report says the same.
        (void)c.line;
        EXPECT_DEATH(overflow_with_limit(c.limit, c.which), "AddressSanitizer: stack-overflow")
            << c.name;
#else
        EXPECT_DEATH(overflow_with_limit(c.limit, c.which), c.line) << c.name;
#endif
    }
}

TEST_P(Fibers, ARaisedLimitHoldsAFrameTheDefaultCannot) {
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 4u << 20), cudaSuccess);
    int *out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 3 * sizeof(int)), cudaSuccess);
    zoruzaz::launch(big_frame_kf<2 << 20>, 3, 64, out);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    int h[3] = {0, 0, 0};
    cudaMemcpy(h, out, sizeof h, cudaMemcpyDeviceToHost);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(h[b], 3) << "block " << b;
    cudaFree(out);
}

// ---- exceptions ----

using zztest::lifetime;

struct not_std {};

__global__ void throws_kf(int kind, std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    __syncthreads();
    if (blockIdx.x == 2 && threadIdx.x == 37) {
        if (kind == 0) throw std::runtime_error("boom in thread 37");
        if (kind == 1) throw not_std{};
        std::vector<int> v(3);
        *made += v.at(threadIdx.x); // std::out_of_range
    }
    __syncthreads();
}

__global__ void block_sum_kf(const int *in, int *out) {
    __shared__ int s[1024];
    s[threadIdx.x] = in[blockIdx.x * blockDim.x + threadIdx.x];
    __syncthreads();
    for (unsigned d = blockDim.x / 2; d > 0; d /= 2) {
        if (threadIdx.x < d) s[threadIdx.x] += s[threadIdx.x + d];
        __syncthreads();
    }
    if (threadIdx.x == 0) out[blockIdx.x] = s[0];
}

// A block-sum launch of `blocks` blocks of `threads`: every sum right, cudaSuccess.
::testing::AssertionResult block_sums_right(int blocks, unsigned threads) {
    std::vector<int> in(std::size_t(blocks) * threads);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int>(i % 13) - 6;
    int *din = nullptr, *dout = nullptr;
    if (cudaMalloc(&din, in.size() * sizeof(int)) != cudaSuccess ||
        cudaMalloc(&dout, blocks * sizeof(int)) != cudaSuccess)
        return ::testing::AssertionFailure() << "no memory";
    cudaMemcpy(din, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice);
    zoruzaz::launch(block_sum_kf, blocks, threads, din, dout);
    const cudaError_t e = cudaGetLastError();
    std::vector<int> out(blocks);
    cudaMemcpy(out.data(), dout, blocks * sizeof(int), cudaMemcpyDeviceToHost);
    cudaFree(din);
    cudaFree(dout);
    if (e != cudaSuccess) return ::testing::AssertionFailure() << cudaGetErrorName(e);
    for (int b = 0; b < blocks; ++b) {
        int want = 0;
        for (unsigned t = 0; t < threads; ++t)
            want += in[b * threads + t];
        if (out[b] != want)
            return ::testing::AssertionFailure()
                   << "block " << b << ": " << out[b] << " != " << want;
    }
    return ::testing::AssertionSuccess();
}

// Many values of each thread's own live across every barrier, in general and vector registers
// as the compiler likes: a switch that left one register out of what it saves would hand a
// thread another's value. The host computes the same values thread by thread.
struct live_values {
    long long a0, a1, a2, a3, a4, a5;
    double d0, d1, d2, d3, d4;
    float f0, f1, f2, f3;
    explicit live_values(unsigned t)
        : a0(t), a1(t * 3 + 1), a2(t * 5 + 2), a3(t * 7 + 3), a4(t ^ 0x55), a5(t + 11), d0(t * 0.5),
          d1(t * 0.25 + 1), d2(t + 0.125), d3(t * 2.0), d4(1.0 / (t + 1)), f0(t * 0.5f),
          f1(t + 0.25f), f2(t * 3.0f), f3(t * 0.125f) {}
    void step(int r) {
        a0 += a1, a1 ^= a2, a2 += a3 * 3, a3 -= a4, a4 += a5, a5 = a5 * 5 + r;
        d0 += d1, d1 *= 1.0625, d2 -= d3 * 0.5, d3 += d4, d4 *= 0.75;
        f0 += f1, f1 *= 0.5f, f2 -= f3, f3 += 1.0f;
    }
    long long total() const {
        return a0 + a1 + a2 + a3 + a4 + a5 + static_cast<long long>(d0 + d1 + d2 + d3 + d4) +
               static_cast<long long>(f0 + f1 + f2 + f3);
    }
};

__global__ void live_values_kf(int rounds, long long *out) {
    const unsigned t = threadIdx.x;
    live_values v(t);
    int counted = 0;
    for (int r = 0; r < rounds; ++r) {
        v.step(r);
        counted += __syncthreads_count((t + r) % 3 == 0);
        __syncthreads();
    }
    out[t] = v.total() + counted;
}

TEST_P(Fibers, EveryThreadKeepsItsLiveValuesAcrossBarriers) {
    constexpr unsigned threads = 256;
    constexpr int rounds = 9;
    long long *dout = nullptr;
    ASSERT_EQ(cudaMalloc(&dout, threads * sizeof(long long)), cudaSuccess);
    zoruzaz::launch(live_values_kf, 1, threads, rounds, dout);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<long long> out(threads);
    cudaMemcpy(out.data(), dout, threads * sizeof(long long), cudaMemcpyDeviceToHost);
    cudaFree(dout);
    for (unsigned t = 0; t < threads; ++t) {
        live_values v(t);
        long long counted = 0;
        for (int r = 0; r < rounds; ++r) {
            v.step(r);
            for (unsigned u = 0; u < threads; ++u)
                counted += (u + r) % 3 == 0;
        }
        ASSERT_EQ(out[t], v.total() + counted) << "thread " << t;
    }
}

TEST_P(Fibers, AnExceptionInAFiberFailsTheLaunchAndUnwindsTheBlock) {
    const struct {
        const char *name;
        int kind;
        const char *what;
    } cases[] = {
        {"std::runtime_error", 0, "threw an exception: boom in thread 37"},
        {"not a std::exception", 1, "threw an exception: (not a std::exception)"},
        {"a library call that throws", 2, "thread (37, 0, 0) threw an exception: vector"},
    };
    for (const auto &c : cases) {
        std::atomic<int> made{0}, gone{0};
        const std::string err = zztest::capture_stderr(
            [&] { zoruzaz::launch(throws_kf, 6, 128, c.kind, &made, &gone); });
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
        // Held for the device until a synchronizing call reports it, as a device holds it.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.name;
        cudaGetLastError();
        EXPECT_NE(err.find("zcpurt: kernel launch failed in block (2, 0, 0): thread (37, 0, 0)"),
                  std::string::npos)
            << c.name << ": " << err;
        EXPECT_NE(err.find(c.what), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": one line: " << err;
        EXPECT_EQ(made.load(), gone.load()) << c.name << ": every started thread unwound";
        EXPECT_TRUE(block_sums_right(8, 256)) << c.name << ": the next launch";
    }
}

// ---- a synchronising launch from inside a block that runs as fibers ----

__global__ void nested_sum_kf(const int *in, int *out, int *inner_error) {
    __syncthreads();
    if (threadIdx.x == 3) { // a fiber, whose own launch runs its blocks as fibers of their own
        zoruzaz::launch(block_sum_kf, 4, 256, in, out + 8 * blockIdx.x);
        inner_error[blockIdx.x] = static_cast<int>(cudaGetLastError());
    }
    __syncthreads();
}

TEST_P(Fibers, ALaunchFromAFiberRunsItsOwnFibers) {
    std::vector<int> in(4 * 256);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int>(i % 9);
    int *din = nullptr, *dout = nullptr, *derr = nullptr;
    ASSERT_EQ(cudaMalloc(&din, in.size() * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dout, 3 * 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&derr, 3 * sizeof(int)), cudaSuccess);
    cudaMemcpy(din, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice);
    cudaMemset(derr, 0xFF, 3 * sizeof(int));
    zoruzaz::launch(nested_sum_kf, 3, 64, static_cast<const int *>(din), dout, derr);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> out(3 * 8), err(3);
    cudaMemcpy(out.data(), dout, out.size() * sizeof(int), cudaMemcpyDeviceToHost);
    cudaMemcpy(err.data(), derr, err.size() * sizeof(int), cudaMemcpyDeviceToHost);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(err[b], 0) << "outer block " << b;
        for (int k = 0; k < 4; ++k) {
            int want = 0;
            for (int t = 0; t < 256; ++t)
                want += in[k * 256 + t];
            EXPECT_EQ(out[b * 8 + k], want) << "outer block " << b << ", inner block " << k;
        }
    }
    cudaFree(din);
    cudaFree(dout);
    cudaFree(derr);
}

// ---- many host threads ----

TEST_P(Fibers, FortyHostThreadsEachLaunchingA1024ThreadSynchronisingBlock) {
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    std::vector<std::string> failures(40);
    for (int h = 0; h < 40; ++h)
        threads.emplace_back([&, h] {
            const ::testing::AssertionResult r = block_sums_right(2, 1024);
            if (r)
                ++right;
            else
                failures[h] = r.message();
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(right.load(), 40);
    for (int h = 0; h < 40; ++h)
        EXPECT_EQ(failures[h], "") << "host thread " << h;
}

// ---- undefined warp reads ----

// Shuffle-down sums within each warp, in a block of `threads`: lanes past the block's end, or
// outside the mask, read 0.
__global__ void warp_sum_kf(unsigned mask, int *out) {
    int v = static_cast<int>(threadIdx.x) + 1;
    for (int d = 16; d > 0; d /= 2)
        v += __shfl_down_sync(mask, v, d);
    out[threadIdx.x] = v;
}
// The same where only the lanes of the mask take part (the others leave at once).
__global__ void masked_warp_sum_kf(unsigned mask, int *out) {
    if (!(mask >> (threadIdx.x % 32) & 1u)) return;
    int v = static_cast<int>(threadIdx.x) + 1;
    for (int d = 16; d > 0; d /= 2)
        v += __shfl_down_sync(mask, v, d);
    out[threadIdx.x] = v;
}
// Lanes 5 and 6 return before the warp's shuffle; the others read lane 5's and 6's value.
__global__ void exited_lane_kf(int *out) {
    if (threadIdx.x == 5 || threadIdx.x == 6) return;
    const int up = __shfl_sync(0xFFFFFFFFu, static_cast<int>(threadIdx.x) + 100, 5);
    const int all = __all_sync(0xFFFFFFFFu, 1);
    out[threadIdx.x] = up + 1000 * all;
}

TEST_P(Fibers, ShufflesReadZeroFromLanesThatDoNotTakePartAndTheCheckSaysWhich) {
    int *out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
    std::vector<int> h(64);
    const struct {
        const char *name;
        unsigned threads, mask;
        int lane0;            // lane 0's sum
        const char *reported; // a line the check prints
    } cases[] = {
        // 16 lanes: lanes 0..15 read lanes 16..31 past the block's end at d = 16.
        {"a partial warp", 16, 0xFFFFFFFFu, 136,
         "warp 0, lane 0: __shfl_down_sync reads lane 16, "
         "which is past the end of the block"},
        // Mask of the low 16 lanes in a full warp: reads of lanes 16..31 are outside the mask.
        {"lanes outside the mask", 32, 0x0000FFFFu, 136,
         "warp 0, lane 0: __shfl_down_sync reads lane 16, which is not in the shuffle's mask"},
    };
    for (const auto &c : cases) {
        for (bool check : {false, true}) {
            ctl::set_warp_check(check);
            cudaMemset(out, 0xFF, 64 * sizeof(int));
            const std::string err = zztest::capture_stderr(
                [&] { zoruzaz::launch(masked_warp_sum_kf, 1, c.threads, c.mask, out); });
            ASSERT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
            cudaMemcpy(h.data(), out, 64 * sizeof(int), cudaMemcpyDeviceToHost);
            EXPECT_EQ(h[0], c.lane0) << c.name << " (the sum of lanes 1..16, nothing added twice)";
            if (check)
                EXPECT_NE(err.find(std::string("zcpurt: warp check: block (0, 0, 0), ") +
                                   c.reported + "; the read gives 0"),
                          std::string::npos)
                    << c.name << ": " << err;
            else
                EXPECT_EQ(err, "") << c.name;
        }
    }
    // Lanes that have returned hold nothing up, and reads of them give 0.
    for (bool check : {false, true}) {
        ctl::set_warp_check(check);
        cudaMemset(out, 0xFF, 64 * sizeof(int));
        const std::string err =
            zztest::capture_stderr([&] { zoruzaz::launch(exited_lane_kf, 1, 32, out); });
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        cudaMemcpy(h.data(), out, 32 * sizeof(int), cudaMemcpyDeviceToHost);
        for (int t = 0; t < 32; ++t)
            EXPECT_EQ(h[t], t == 5 || t == 6 ? -1 : 1000) << "lane " << t;
        EXPECT_EQ(err.find("lane 0: __shfl_sync reads lane 5, which has exited") !=
                      std::string::npos,
                  check)
            << err;
    }
    cudaFree(out);
}

// Warp 0 reduces the warps' sums with shuffles while the block's other warps wait at the next
// barrier; then every thread reads the total.
__global__ void warp0_while_others_wait_kf(const int *in, int *out) {
    __shared__ int sums[32];
    __shared__ int total;
    const unsigned t = threadIdx.x + blockDim.x * threadIdx.y, lane = t % 32, warp = t / 32;
    int v = in[blockIdx.x * 1024 + t];
    for (int d = 16; d > 0; d /= 2)
        v += __shfl_xor_sync(0xFFFFFFFFu, v, d);
    if (lane == 0) sums[warp] = v;
    __syncthreads();
    if (warp == 0) {
        int w = sums[lane];
        for (int d = 16; d > 0; d /= 2)
            w += __shfl_down_sync(0xFFFFFFFFu, w, d);
        if (lane == 0) total = w;
    }
    __syncthreads();
    out[blockIdx.x * 1024 + t] = total;
}

TEST_P(Fibers, OneWarpShufflesWhileTheOthersWaitAtABarrier) {
    const int blocks = 6;
    std::vector<int> in(blocks * 1024);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int>(i * 7 % 23) - 11;
    int *din = nullptr, *dout = nullptr;
    ASSERT_EQ(cudaMalloc(&din, in.size() * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dout, in.size() * sizeof(int)), cudaSuccess);
    cudaMemcpy(din, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice);
    for (const dim3 block : {dim3(1024), dim3(32, 32)}) { // 1-D, and 2-D with x-major warps
        cudaMemset(dout, 0, in.size() * sizeof(int));
        zoruzaz::launch(warp0_while_others_wait_kf, blocks, block, static_cast<const int *>(din),
                        dout);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << block.y;
        std::vector<int> out(in.size());
        cudaMemcpy(out.data(), dout, out.size() * sizeof(int), cudaMemcpyDeviceToHost);
        for (int b = 0; b < blocks; ++b) {
            int want = 0;
            for (int t = 0; t < 1024; ++t)
                want += in[b * 1024 + t];
            for (int t = 0; t < 1024; ++t)
                ASSERT_EQ(out[b * 1024 + t], want) << "block " << b << " thread " << t;
        }
    }
    cudaFree(din);
    cudaFree(dout);
}

TEST(FiberWarpCheck, TheEnvironmentTurnsTheCheckOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("ZUVEDEVU3_WARP_CHECK", "1", 1);
    EXPECT_EXIT(
        {
            int *out = nullptr;
            if (cudaMalloc(&out, 32 * sizeof(int)) != cudaSuccess) std::exit(2);
            zoruzaz::launch(warp_sum_kf, 1, 8, 0xFFFFFFFFu, out);
            std::exit(cudaGetLastError() == cudaSuccess ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "zcpurt: warp check: block \\(0, 0, 0\\), warp 0, lane 0: __shfl_down_sync reads lane 16");
    ::unsetenv("ZUVEDEVU3_WARP_CHECK");
}

INSTANTIATE_TEST_SUITE_P(Workers, Fibers, ::testing::Values(1, 0));

} // namespace
