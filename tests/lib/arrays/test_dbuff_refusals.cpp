// Pointers a GPU would not take: the buffer calls refuse memory that is not a device allocation,
// or a range past one's end, with cudaErrorInvalidValue and their error line, and read or write
// nothing (on the CPU backend the runtime's registry of allocations tells).
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include "test_support.h"

namespace {

using zztest::device_buffer;
using DbuffRefusalTest = zztest::device_memory_test;

// Lies outside [0, 1), where the uniform fills draw, and differs from the 1.0f the setall calls
// would write, so a stray write shows. It is exact in binary, so the checks can compare with ==.
constexpr float sentinel = 7.25f;

// Host memory of every kind a program may pass by mistake, filled with the sentinel.
struct host_memory {
    std::vector<float> vec = std::vector<float>(1000, sentinel);
    std::unique_ptr<float[]> heap{new float[1000]};
    // Part of the object itself, so this is stack memory only while the host_memory is a local
    // variable, as it is in the test below.
    float stack[64];
    host_memory() {
        for (int i = 0; i < 1000; ++i)
            heap[i] = sentinel;
        for (float &x : stack)
            x = sentinel;
    }
};

// Runs each of nine calls on each of six bad places, then reads all the memory back. A place
// carries its own element count, so the same call can fail by kind of memory or by length alone.
TEST_F(DbuffRefusalTest, EveryCallRefusesMemoryThatIsNoDeviceAllocation) {
    host_memory host;
    device_buffer<float> d(1000);
    ASSERT_EQ(cudaMemcpy(d.get(), host.vec.data(), 1000 * sizeof(float), cudaMemcpyHostToDevice),
              cudaSuccess);
    float *freed = nullptr;
    ASSERT_EQ(cudaMalloc(&freed, 64 * sizeof(float)), cudaSuccess);
    // The pointer keeps its old address on purpose. A device allocation added between here and the
    // loop could be handed that address, and the row would then name live memory.
    cudaFree(freed);

    struct where {
        const char *what;
        float *p;
        int32_t n;
    };
    // The first three counts fit their arrays, so only the kind of memory is wrong. In the last
    // two the start is valid and only the end is not: 500 + 1000 and 0 + 2000 both pass 1000.
    const where places[] = {
        {"a std::vector", host.vec.data(), 1000},
        {"the heap", host.heap.get(), 1000},
        {"the stack", host.stack, 64},
        {"a freed block", freed, 64},
        {"past the block's end", d.get() + 500, 1000},
        {"twice the block", d.get(), 2000},
    };
    // The calls differ in return type and extra arguments, so each is wrapped to one signature and
    // checks its own result inside the wrapper.
    struct call {
        const char *line; // the error line the call prints
        std::function<void(float *, int32_t)> run;
    };
    const call calls[] = {
        {"dizad::dbuff_sum error: invalid argument",
         [](float *p, int32_t n) { EXPECT_EQ(zoruzaz::dbuff_sum(p, n), 0.0f); }},
        {"dizad::dbuff_minmax error: invalid argument",
         [](float *p, int32_t n) {
             // Starting from 1 shows that a refused call stores zeros rather than leaving the
             // outputs alone.
             float lo = 1, hi = 1;
             zoruzaz::dbuff_minmax(p, n, &lo, &hi);
             EXPECT_EQ(lo, 0.0f);
             EXPECT_EQ(hi, 0.0f);
         }},
        {"dizad::dbuff_setall error: invalid argument",
         [](float *p, int32_t n) { zoruzaz::dbuff_setall(p, n, 1.0f); }},
        {"dizad::dbuff_setall_async error: invalid argument",
         [](float *p, int32_t n) {
             EXPECT_EQ(zoruzaz::dbuff_setall_async(p, n, 1.0f), cudaErrorInvalidValue);
         }},
        {"dizad::dbuff_rand_dpr32 error: invalid argument",
         [](float *p, int32_t n) {
             int32_t seed = 15;
             zoruzaz::dbuff_rand_dpr32(p, n, &seed);
             EXPECT_EQ(seed, 15); // nothing launched, so the seed stays
         }},
        {"dizad::dbuff_rand_dpr32 error: invalid argument",
         [](float *p, int32_t n) {
             int32_t seed = 15;
             // The expected line is the same as for the call above: it names dbuff_rand_dpr32,
             // without the n.
             zoruzaz::dbuff_rand_dpr32n(p, n, &seed);
             EXPECT_EQ(seed, 15);
         }},
        {"dizad::dbuff_rand_stream error: invalid argument",
         [](float *p, int32_t n) { EXPECT_EQ(zoruzaz::dbuff_rand_stream(p, n, 1, 0), -3); }},
        {"dizad::dbuff_randn_stream error: invalid argument",
         [](float *p, int32_t n) { EXPECT_EQ(zoruzaz::dbuff_randn_stream(p, n, 1, 0), -3); }},
        {"dizad::dbuff_rand_stream_async error: invalid argument",
         [](float *p, int32_t n) {
             EXPECT_EQ(zoruzaz::dbuff_rand_stream_async(p, n, 1, 0), cudaErrorInvalidValue);
         }},
    };
    for (const where &w : places)
        for (const call &c : calls) {
            SCOPED_TRACE(std::string(c.line) + " on " + w.what);
            const std::string out = zztest::capture_stdout([&] { c.run(w.p, w.n); });
            EXPECT_EQ(out, std::string(c.line) + "\n");
            EXPECT_EQ(zoruzaz::dbuff_last_status(), cudaErrorInvalidValue);
        }
    // Nothing was written: the host memory and the device block hold the sentinel still.
    for (float x : host.vec)
        ASSERT_EQ(x, sentinel);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(host.heap[i], sentinel);
    for (float x : host.stack)
        ASSERT_EQ(x, sentinel);
    // Device memory is read through a copy. The last two places overlap this block, so an intact
    // sentinel also rules out a refused range being filled up to the block's end.
    std::vector<float> back(1000);
    ASSERT_EQ(cudaMemcpy(back.data(), d.get(), 1000 * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (float x : back)
        ASSERT_EQ(x, sentinel);
    // The whole block, exactly, is taken.
    zztest::capture_stdout([&] { zoruzaz::dbuff_setall(d.get() + 500, 500, 1.0f); });
    // 500 + 500 = 1000 ends exactly at the block's end, so the bound is inclusive and an interior
    // start is accepted. The status also returns to success after the refusals.
    EXPECT_EQ(zoruzaz::dbuff_last_status(), cudaSuccess);
}

TEST_F(DbuffRefusalTest, StreamOrderedReductionsCheckTheirWorkspaceAndResult) {
    device_buffer<float> d(1000);
    std::size_t need = 0;
    // With a null workspace the call only reports the bytes it needs, and the null result pointer
    // is accepted.
    ASSERT_EQ(zoruzaz::dbuff_sum_async<float>(nullptr, &need, d.get(), 1000, nullptr), cudaSuccess);
    device_buffer<float> small((need / sizeof(float)) / 2); // half of what the call needs
    device_buffer<float> result(2);
    float on_host = sentinel;
    struct row {
        const char *what;
        void *workspace;
        std::size_t claimed;
        float *dsum;
    };
    // Each row spoils one argument and keeps the other valid, so the refusal can be pinned on it.
    const row rows[] = {
        {"a workspace claimed larger than its block", small.get(), need, result.get()},
        {"a workspace in host memory", &on_host, need, result.get()},
        {"a result in plain host memory", nullptr, need, &on_host},
    };
    device_buffer<char> work(need);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::size_t bytes = r.claimed;
        // A null in the row stands for the good workspace. Passing the null on would turn the call
        // into a size query, and the bad result pointer would go untested.
        void *ws = r.workspace != nullptr ? r.workspace : work.get();
        cudaError_t e = cudaSuccess;
        const std::string out = zztest::capture_stdout(
            [&] { e = zoruzaz::dbuff_sum_async(ws, &bytes, d.get(), 1000, r.dsum); });
        EXPECT_EQ(e, cudaErrorInvalidValue);
        EXPECT_EQ(out, "dizad::dbuff_sum_async error: invalid argument\n");
    }
    EXPECT_EQ(on_host, sentinel);
    // Pinned host memory is a result the device reaches.
    float *pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, sizeof(float)), cudaSuccess);
    std::size_t bytes = need;
    zztest::capture_stdout([&] { zoruzaz::dbuff_setall(d.get(), 1000, 0.5f); });
    // 1000 x 0.5 = 500, and every partial sum is a multiple of 0.5 that a float holds exactly, so
    // the equality below holds in whatever order the elements are added.
    EXPECT_EQ(zoruzaz::dbuff_sum_async(work.get(), &bytes, d.get(), 1000, pinned), cudaSuccess);
    EXPECT_EQ(*pinned, 500.0f);
    cudaFreeHost(pinned);
}

} // namespace
