// The buffer calls' per-thread status: every call sets it to the first runtime error it met or
// to success, dbuff_last_status returns and clears it, the calls still print their lines, and
// each host thread has its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "test_support.h"

namespace {

// The placeholder fill is deprecated ("does nothing"); its status is still one of the table's.
void call_dbuff_rand_dpr64(float *p, int64_t *seed) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    zoruzaz::dbuff_rand_dpr64(p, 5000, seed);
#pragma GCC diagnostic pop
}

namespace ctl = zcpurt::testctl;
using zoruzaz::dbuff_last_status;
using zztest::device_buffer;

using DbuffStatusTest = zztest::device_memory_test;

// Leaves a status no row below expects (a copy failing with an error no call makes itself), so
// a call that sets success is seen to overwrite it.
void leave_foreign_status(float *p) {
    ctl::fail_next_memcpys(1, cudaErrorLaunchFailure);
    zztest::capture_stdout([&] { zoruzaz::dbuff_sum(p, 5000); });
    ctl::reset();
}

// Every call that uses the runtime, driven through success, its do-nothing cases and each
// failure the stand-in can inject (allocation, copy, rejected launch).
TEST_F(DbuffStatusTest, EveryCallSetsItsFirstErrorOrSuccess) {
    device_buffer<float> buf(std::vector<float>(5000, 2.0f));
    device_buffer<double> dbuf(std::vector<double>(5000, 2.0));
    float *const p = buf.get();
    double *const q = dbuf.get();
    float lo = 0, hi = 0;
    int32_t seed = 7;
    int64_t seed64 = 7;
    const auto none = [] {};
    const auto malloc_fails = [] { ctl::fail_next_mallocs(1); };
    const auto second_malloc_fails = [] { ctl::fail_next_mallocs(1, 1); };
    const auto copy_fails = [] { ctl::fail_next_memcpys(1, cudaErrorInvalidDevicePointer); };
    struct row {
        const char *what;
        std::function<void()> arm;
        std::function<void()> call;
        cudaError_t status;
        bool prints; // the call's error line
    };
    const std::vector<row> rows = {
        {"sum", none, [&] { zoruzaz::dbuff_sum(p, 5000); }, cudaSuccess, false},
        {"sum of nothing", none, [&] { zoruzaz::dbuff_sum(p, 0); }, cudaSuccess, false},
        {"sum of null", none, [&] { zoruzaz::dbuff_sum<float>(nullptr, 10); }, cudaSuccess, false},
        {"sum, scratch refused", malloc_fails, [&] { zoruzaz::dbuff_sum(p, 5000); },
         cudaErrorMemoryAllocation, true},
        {"sum, copy-back failed", copy_fails, [&] { zoruzaz::dbuff_sum(p, 5000); },
         cudaErrorInvalidDevicePointer, true},
        {"minmax", none, [&] { zoruzaz::dbuff_minmax(p, 5000, &lo, &hi); }, cudaSuccess, false},
        {"minmax of nothing", none, [&] { zoruzaz::dbuff_minmax(p, -1, &lo, &hi); }, cudaSuccess,
         false},
        {"minmax, first scratch refused", malloc_fails,
         [&] { zoruzaz::dbuff_minmax(p, 5000, &lo, &hi); }, cudaErrorMemoryAllocation, true},
        {"minmax, second scratch refused", second_malloc_fails,
         [&] { zoruzaz::dbuff_minmax(p, 5000, &lo, &hi); }, cudaErrorMemoryAllocation, true},
        {"minmax, copy-back failed", copy_fails, [&] { zoruzaz::dbuff_minmax(p, 5000, &lo, &hi); },
         cudaErrorInvalidDevicePointer, true},
        {"setall", none, [&] { zoruzaz::dbuff_setall(p, 5000, 2.0f); }, cudaSuccess, false},
        {"setall of nothing", none, [&] { zoruzaz::dbuff_setall(p, 0, 2.0f); }, cudaSuccess, false},
        {"setall, no blocks", none, [&] { zoruzaz::dbuff_setall(p, 5000, 2.0f, 0, 32); },
         cudaErrorInvalidConfiguration, true},
        {"setall, too many threads", none, [&] { zoruzaz::dbuff_setall(p, 5000, 2.0f, 1, 2048); },
         cudaErrorInvalidConfiguration, true},
        {"uniform fill", none, [&] { zoruzaz::dbuff_rand_dpr32(p, 5000, &seed, 4, 32); },
         cudaSuccess, false},
        {"normal fill", none, [&] { zoruzaz::dbuff_rand_dpr32n(p, 5000, &seed, 4, 32); },
         cudaSuccess, false},
        {"fill of null", none, [&] { zoruzaz::dbuff_rand_dpr32(nullptr, 5000, &seed, 4, 32); },
         cudaSuccess, false},
        {"fill, device table refused", malloc_fails,
         [&] { zoruzaz::dbuff_rand_dpr32(p, 5000, &seed, 4, 32); }, cudaErrorMemoryAllocation,
         true},
        // (on the CPU backend's host walks the table is made in device memory, not copied)
        {"normal fill, table copy failed", copy_fails,
         [&] { zoruzaz::dbuff_rand_dpr32n(p, 5000, &seed, 4, 32); },
         ZUVEDEVU3_HOST_WALK ? cudaSuccess : cudaErrorInvalidDevicePointer, !ZUVEDEVU3_HOST_WALK},
        {"fill, negative blocks", none, [&] { zoruzaz::dbuff_rand_dpr32(p, 5000, &seed, -1, 32); },
         cudaErrorInvalidConfiguration, true},
        {"normal fill, launch rejected", none,
         [&] { zoruzaz::dbuff_rand_dpr32n(p, 5000, &seed, 1, 2048); },
         cudaErrorInvalidConfiguration, true},
        {"64-bit fill placeholder", none, [&] { call_dbuff_rand_dpr64(p, &seed64); }, cudaSuccess,
         false},
        {"stream fill", none, [&] { zoruzaz::dbuff_rand_stream(q, 5000, 1, 2, 4, 32); },
         cudaSuccess, false},
        {"stream fill of nothing", none, [&] { zoruzaz::dbuff_rand_stream(p, 0, 1, 2); },
         cudaSuccess, false},
        {"stream fill, no blocks", none, [&] { zoruzaz::dbuff_rand_stream(p, 5000, 1, 2, 0, 32); },
         cudaErrorInvalidConfiguration, true},
        {"normal stream fill", none, [&] { zoruzaz::dbuff_randn_stream(p, 5000, 1, 2, 4, 32); },
         cudaSuccess, false},
        {"normal stream fill, launch rejected", none,
         [&] { zoruzaz::dbuff_randn_stream(q, 5000, 1, 2, 1, 2048); },
         cudaErrorInvalidConfiguration, true},
    };
    for (const row &r : rows) {
        leave_foreign_status(p);
        r.arm();
        const std::string out = zztest::capture_stdout(r.call);
        ctl::reset();
        EXPECT_EQ(dbuff_last_status(), r.status) << r.what;
        EXPECT_EQ(dbuff_last_status(), cudaSuccess) << r.what << ": reading clears it";
        EXPECT_EQ(!out.empty(), r.prints) << r.what << ": " << out;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << r.what << ": the call took the error";
    }
}

// fwrite_ndarray makes no runtime call: it returns its own status and leaves this one alone.
TEST_F(DbuffStatusTest, TheWriterLeavesTheStatusAlone) {
    device_buffer<float> buf(std::vector<float>(5000, 2.0f));
    leave_foreign_status(buf.get());
    const zoruzaz::cuarray<int> shape;
    const zoruzaz::cuarray<float> data;
    EXPECT_EQ(zztest::capture_stdout([&] { zoruzaz::fwrite_ndarray(nullptr, &shape, &data); }),
              "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(dbuff_last_status(), cudaErrorLaunchFailure);
}

// A failure and a success on one thread, failures on others at the same time: each thread
// reads what its own last call met.
TEST_F(DbuffStatusTest, EachHostThreadHasItsOwn) {
    device_buffer<float> buf(4 * 5000); // a quarter for each thread
    cudaError_t seen[4] = {};
    cudaError_t seen_after_success[4] = {};
    const std::string out = zztest::capture_stdout([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                float *const p = buf.get() + 5000 * t;
                // Threads 0 and 2 fail their launch; 1 and 3 succeed.
                zoruzaz::dbuff_setall(p, 5000, 2.0f, 1, t % 2 == 0 ? 2048 : 32);
                seen[t] = dbuff_last_status();
                zoruzaz::dbuff_setall(p, 5000, 2.0f, 1, 32);
                seen_after_success[t] = dbuff_last_status();
            });
        for (std::thread &th : threads)
            th.join();
    });
    EXPECT_EQ(zztest::lines_of(out).size(), 2u) << out;
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(seen[t], t % 2 == 0 ? cudaErrorInvalidConfiguration : cudaSuccess) << t;
        EXPECT_EQ(seen_after_success[t], cudaSuccess) << t;
    }
    EXPECT_EQ(dbuff_last_status(), cudaSuccess) << "no call was made on this thread";
}

} // namespace
