// The stand-in used from many host threads at once: allocations, copies and frees, launches,
// streams and events, each thread's own last error. Run under ThreadSanitizer by the tsan
// preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "test_support.h"
#include "cpu_runtime_fixture.h"

namespace {

namespace ctl = zcpurt::testctl;

constexpr int host_threads = 8;

template <class F> void on_threads(int n, F f) {
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back(f, t);
    for (auto &th : threads)
        th.join();
}

using CpuRuntimeThreads = zztest::runtime_leak_test;

TEST_F(CpuRuntimeThreads, AllocationsCopiesAndFreesFromManyThreads) {
    std::atomic<int> faults{0};
    on_threads(host_threads, [&](int t) {
        std::vector<unsigned char> pattern, back;
        for (int it = 0; it < 150; ++it) {
            // Mostly small blocks, now and then a huge-page one.
            const std::size_t size =
                it % 40 == 39 ? (std::size_t(3) << 20) : 1 + (it * 7919u + t * 104729u) % 20000;
            unsigned char *a = nullptr, *b = nullptr, *pinned = nullptr;
            if (cudaMalloc(&a, size) != cudaSuccess || cudaMalloc(&b, size) != cudaSuccess ||
                cudaMallocHost(&pinned, size) != cudaSuccess) {
                ++faults;
                cudaFree(a);
                cudaFree(b);
                continue;
            }
            pattern.resize(size);
            back.assign(size, 0);
            for (std::size_t i = 0; i < size; ++i)
                pattern[i] = static_cast<unsigned char>(i * 31 + t * 7 + it);
            bool ok = cudaMemset(a, t, size) == cudaSuccess &&
                      cudaMemcpy(a, pattern.data(), size, cudaMemcpyHostToDevice) == cudaSuccess &&
                      cudaMemcpy(b, a, size, cudaMemcpyDeviceToDevice) == cudaSuccess &&
                      cudaMemcpy(pinned, b, size, cudaMemcpyDeviceToHost) == cudaSuccess &&
                      cudaMemcpy(back.data(), pinned, size, cudaMemcpyHostToHost) == cudaSuccess;
            std::size_t free = 0, total = 0;
            ok = ok && cudaMemGetInfo(&free, &total) == cudaSuccess && free <= total;
            if (!ok || std::memcmp(back.data(), pattern.data(), size) != 0) ++faults;
            if (cudaFree(a) != cudaSuccess || cudaFree(b) != cudaSuccess ||
                cudaFreeHost(pinned) != cudaSuccess)
                ++faults;
        }
    });
    EXPECT_EQ(faults.load(), 0);
}

// Writes its tag and indices per virtual thread and counts every thread in a shared counter.
__global__ void tagged_kf(unsigned *out, unsigned tag, unsigned long long *counter) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = tag * 100000u + i;
    atomicAdd(counter, 1ull);
}

TEST_F(CpuRuntimeThreads, ConcurrentLaunchesEachRunTheirWholeGrid) {
    constexpr int launches = 30, blocks = 40, threads = 64, n = blocks * threads;
    unsigned long long *counter = nullptr;
    ASSERT_EQ(cudaMalloc(&counter, sizeof *counter), cudaSuccess);
    ASSERT_EQ(cudaMemset(counter, 0, sizeof *counter), cudaSuccess);
    std::atomic<int> faults{0};
    on_threads(host_threads, [&](int t) {
        unsigned *out = nullptr;
        if (cudaMalloc(&out, n * sizeof(unsigned)) != cudaSuccess) {
            ++faults;
            return;
        }
        std::vector<unsigned> h(n);
        for (int l = 0; l < launches; ++l) {
            const unsigned tag = static_cast<unsigned>(t * launches + l);
            zoruzaz::launch(tagged_kf, blocks, threads, out, tag, counter);
            if (cudaGetLastError() != cudaSuccess) ++faults;
            cudaMemcpy(h.data(), out, n * sizeof(unsigned), cudaMemcpyDeviceToHost);
            for (int i = 0; i < n; ++i)
                if (h[i] != tag * 100000u + static_cast<unsigned>(i)) {
                    ++faults;
                    break;
                }
        }
        cudaFree(out);
    });
    EXPECT_EQ(faults.load(), 0);
    unsigned long long total = 0;
    ASSERT_EQ(cudaMemcpy(&total, counter, sizeof total, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(total, static_cast<unsigned long long>(host_threads) * launches * n);
    cudaFree(counter);
}

TEST_F(CpuRuntimeThreads, StreamsEventsAndErrorsBelongToTheirCallers) {
    std::atomic<int> faults{0};
    on_threads(host_threads, [&](int t) {
        int *d = nullptr;
        if (cudaMalloc(&d, 256 * sizeof(int)) != cudaSuccess) {
            ++faults;
            return;
        }
        int h[256], back[256];
        for (int it = 0; it < 100; ++it) {
            cudaStream_t s = nullptr;
            cudaEvent_t a = nullptr, b = nullptr;
            if (cudaStreamCreate(&s) != cudaSuccess || cudaEventCreate(&a) != cudaSuccess ||
                cudaEventCreate(&b) != cudaSuccess) {
                ++faults;
                continue;
            }
            for (int i = 0; i < 256; ++i)
                h[i] = t * 1000 + it + i;
            float ms = -1;
            bool ok =
                cudaEventRecord(a, s) == cudaSuccess &&
                cudaMemcpyAsync(d, h, sizeof h, cudaMemcpyHostToDevice, s) == cudaSuccess &&
                cudaMemcpyAsync(back, d, sizeof back, cudaMemcpyDeviceToHost, s) == cudaSuccess &&
                cudaEventRecord(b, s) == cudaSuccess && cudaStreamSynchronize(s) == cudaSuccess &&
                cudaEventElapsedTime(&ms, a, b) == cudaSuccess && ms >= 0.0f &&
                std::memcmp(h, back, sizeof h) == 0;
            // Odd threads also make errors: only their own last error shows them.
            if (t % 2 == 1) {
                ok = ok && cudaSetDevice(7) == cudaErrorInvalidDevice &&
                     cudaGetLastError() == cudaErrorInvalidDevice;
            } else {
                cudaDeviceProp p;
                ok = ok && cudaGetDeviceProperties(&p, 0) == cudaSuccess &&
                     cudaPeekAtLastError() == cudaSuccess;
            }
            ok = ok && cudaEventDestroy(a) == cudaSuccess && cudaEventDestroy(b) == cudaSuccess &&
                 cudaStreamDestroy(s) == cudaSuccess;
            if (!ok) ++faults;
        }
        cudaFree(d);
    });
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
