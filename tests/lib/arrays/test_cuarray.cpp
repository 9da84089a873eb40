// cuarray: ownership, resize, device twins (build, reuse, rebuild, release, every failure
// status) and the GPU-sum self-test.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray.h>
#include "arrays_fixture.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "test_support.h"

namespace {

using zoruzaz::cuarray;
namespace ctl = zcpurt::testctl;

static_assert(std::is_standard_layout_v<cuarray<float>>);
static_assert(sizeof(cuarray<float>) == 16 && offsetof(cuarray<float>, length) == 0 &&
              offsetof(cuarray<float>, data) == 8);
static_assert(!std::is_copy_constructible_v<cuarray<float>> &&
              !std::is_copy_assignable_v<cuarray<float>>);
static_assert(std::is_nothrow_move_constructible_v<cuarray<int>> &&
              std::is_nothrow_move_assignable_v<cuarray<int>>);

cuarray<float> make(const std::vector<float> &v) {
    cuarray<float> a;
    a.resize(static_cast<int32_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
        a.data[i] = v[i];
    return a;
}

std::vector<float> contents(const cuarray<float> &a) {
    return a.data ? std::vector<float>(a.data, a.data + a.length) : std::vector<float>{};
}

// The twin's header and elements, read back from device memory.
struct twin_view {
    int32_t length;
    float *data;
    std::vector<float> elements;
};
twin_view read_twin(cuarray<float> *dtwin) {
    struct {
        int32_t length;
        float *data;
    } h{};
    EXPECT_EQ(cudaMemcpy(&h, dtwin, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    twin_view v{h.length, h.data, std::vector<float>(h.data ? h.length : 0)};
    if (h.data) {
        EXPECT_EQ(cudaMemcpy(v.elements.data(), h.data, v.elements.size() * sizeof(float),
                             cudaMemcpyDeviceToHost),
                  cudaSuccess);
    }
    return v;
}

using CuarrayTest = zztest::device_memory_test;

TEST_F(CuarrayTest, MoveLeavesTheSourceEmptyAndOwnsOnce) {
    cuarray<float> a = make({1, 2, 3});
    float *const p = a.data;
    cuarray<float> b(std::move(a));
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.data, p);
    cuarray<float> c = make({9});
    c = std::move(b); // c's own buffer is released (ASan reports a leak otherwise)
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(contents(c), (std::vector<float>{1, 2, 3}));
}

TEST_F(CuarrayTest, ResizeKeepsLeadingElementsAndZeroesTheRest) {
    struct row {
        std::vector<float> before;
        int32_t newlength;
        std::vector<float> after;
    };
    const std::vector<row> rows = {
        {{}, 4, {0, 0, 0, 0}},  {{7, 8, 9}, 5, {7, 8, 9, 0, 0}},
        {{7, 8, 9}, 2, {7, 8}}, {{7, 8, 9}, 3, {7, 8, 9}},
        {{7, 8, 9}, 0, {}},     {{7, 8, 9}, -5, {}},
        {{}, -1, {}},
    };
    for (const row &r : rows) {
        cuarray<float> a = make(r.before);
        const float *old = a.data;
        a.resize(r.newlength);
        EXPECT_EQ(contents(a), r.after) << "from " << r.before.size() << " to " << r.newlength;
        EXPECT_EQ(a.length, static_cast<int32_t>(r.after.size()));
        if (r.after.empty())
            EXPECT_EQ(a.data, nullptr);
        else
            EXPECT_NE(a.data, old) << "a new buffer every time";
    }
    cuarray<float> big;
    big.resize(100);
    big.data[99] = 1;
    big.resize(100);
    EXPECT_EQ(big.data[99], 1);
    EXPECT_EQ(big.data[0], 0);
}

TEST_F(CuarrayTest, TwinOfAnEmptyOrDatalessArrayIsEmpty) {
    cuarray<float> empty;
    cuarray<float> dataless;
    dataless.length = 5; // claims elements but has none
    for (cuarray<float> *a : {&empty, &dataless}) {
        cuarray<float> *twin = nullptr;
        const std::size_t before = ctl::live_blocks();
        EXPECT_EQ(a->_device_send(&twin), 1);
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(ctl::live_blocks(), before + 1) << "a header block only";
        const twin_view v = read_twin(twin);
        EXPECT_EQ(v.length, 0);
        EXPECT_EQ(v.data, nullptr);
        a->_device_free(&twin);
        EXPECT_EQ(twin, nullptr);
    }
}

TEST_F(CuarrayTest, TwinIsReusedWhileTheLengthHoldsAndRebuiltAfter) {
    cuarray<float> a = make({1, 2, 3});
    cuarray<float> *twin = nullptr;
    ASSERT_EQ(a._device_send(&twin), 1);
    const twin_view first = read_twin(twin);
    EXPECT_EQ(first.length, 3);
    EXPECT_EQ(first.elements, contents(a));

    cuarray<float> *const address = twin;
    a.data[1] = 20;
    ASSERT_EQ(a._device_send(&twin), 1);
    const twin_view second = read_twin(twin);
    EXPECT_EQ(twin, address);
    EXPECT_EQ(second.data, first.data) << "same element buffer";
    EXPECT_EQ(second.elements, (std::vector<float>{1, 20, 3}));

    const std::size_t live = ctl::live_blocks();
    a.resize(5);
    ASSERT_EQ(a._device_send(&twin), 1);
    EXPECT_EQ(ctl::live_blocks(), live) << "old header and elements released first";
    const twin_view third = read_twin(twin);
    EXPECT_EQ(third.length, 5);
    EXPECT_EQ(third.elements, (std::vector<float>{1, 20, 3, 0, 0}));

    ASSERT_EQ(a._device_send_overwrite(&twin), 1);
    EXPECT_EQ(ctl::live_blocks(), live);
    EXPECT_EQ(read_twin(twin).elements, contents(a));
    a._device_free(&twin);
    EXPECT_EQ(twin, nullptr);
    a._device_free(&twin); // a null twin is left alone
}

// Every failure status, driven by fault injection: the call releases what it allocated and
// leaves the twin variable null (the fixture checks the live block count).
TEST_F(CuarrayTest, SendOverwriteFailuresReleaseEverything) {
    enum inject { malloc1, element_capacity, memcpy1, memcpy2nd };
    struct row {
        bool empty;
        inject how;
        int32_t status;
    };
    const std::vector<row> rows = {
        {false, malloc1, -1},   {false, element_capacity, -2}, {false, memcpy1, -3},
        {false, memcpy2nd, -3}, {true, malloc1, -4},           {true, memcpy1, -4},
    };
    for (const row &r : rows) {
        cuarray<float> a = r.empty ? cuarray<float>() : make(std::vector<float>(100, 1.0f));
        const std::size_t blocks = ctl::live_blocks();
        switch (r.how) {
        case malloc1:
            ctl::fail_next_mallocs(1);
            break;
        case element_capacity: // the header fits, the element buffer does not
            ctl::set_capacity(ctl::live_bytes() + 64);
            break;
        case memcpy1:
            ctl::fail_next_memcpys(1);
            break;
        case memcpy2nd: // the header arrives, the elements do not
            ctl::fail_next_memcpys(1, cudaErrorInvalidValue, 1);
            break;
        }
        cuarray<float> *twin = nullptr;
        EXPECT_EQ(a._device_send_overwrite(&twin), r.status) << "row " << &r - rows.data();
        EXPECT_EQ(twin, nullptr);
        EXPECT_EQ(ctl::live_blocks(), blocks);
        ctl::reset();
        cudaGetLastError();
    }
}

TEST_F(CuarrayTest, InPlaceCopyFailureIsMinusOne) {
    cuarray<float> a = make(std::vector<float>(100, 2.0f));
    cuarray<float> *twin = nullptr;
    ASSERT_EQ(a._device_send(&twin), 1);
    cuarray<float> *const address = twin;
    ctl::fail_next_memcpys(1, cudaErrorInvalidValue, 1); // the header is read, the copy fails
    EXPECT_EQ(a._device_send(&twin), -1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(twin, address) << "the twin stays for the caller to release";
    a._device_free(&twin);
}

TEST_F(CuarrayTest, SelfTestPrintsLengthStatusAndSum) {
    const std::string out = zztest::capture_stdout([] { zoruzaz::test_cuarray(); });
    EXPECT_EQ(out, "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

TEST_F(CuarrayTest, GpuSumAddsInIndexOrderAndReportsFailures) {
    // 1 + 2^-24 + 2^-24 is 1 in index order (each small term is lost), 1 + 2^-23 otherwise.
    cuarray<float> q = make({1.0f, 0x1p-24f, 0x1p-24f});
    float sum = -1;
    std::string out = zztest::capture_stdout([&] { sum = zoruzaz::test_cuarray_sum(&q); });
    EXPECT_EQ(sum, 1.0f);
    EXPECT_EQ(out, "error: res=1\n");

    struct row {
        int mallocs, memcpys, memcpys_after;
        const char *lines;
        bool launched;
    };
    const std::vector<row> rows = {
        {1, 0, 0, "error: res=1\ntest_cuarray_sum Error: out of memory\n", false},  // result
        {2, 0, 0, "error: res=-1\ntest_cuarray_sum Error: out of memory\n", false}, // + twin
        {0, 1, 0, "error: res=-3\ntest_cuarray_sum Error: invalid argument\n", false},
        {0, 1, 2, "error: res=1\ntest_cuarray_sum Error: invalid argument\n", true}, // read
    };
    for (const row &r : rows) {
        ctl::fail_next_mallocs(r.mallocs);
        ctl::fail_next_memcpys(r.memcpys, cudaErrorInvalidValue, r.memcpys_after);
        const std::uint64_t before = launches();
        out = zztest::capture_stdout([&] { sum = zoruzaz::test_cuarray_sum(&q); });
        EXPECT_EQ(out, r.lines);
        EXPECT_EQ(sum, 0.0f);
        EXPECT_EQ(launches() - before, r.launched ? 1u : 0u)
            << "no kernel without a twin and a result slot";
        ctl::reset();
    }
}

// A twin whose header cannot be read back: nothing is released or rebuilt, the variable keeps
// the twin's address and the call says so; the retry releases both blocks.
TEST_F(CuarrayTest, AnUnreadableTwinIsKeptForARetry) {
    enum call { free_twin, overwrite, send_other_length };
    for (const call c : {free_twin, overwrite, send_other_length}) {
        cuarray<float> a = make({1, 2, 3});
        cuarray<float> *twin = nullptr;
        const std::size_t before = ctl::live_blocks();
        ASSERT_EQ(a._device_send(&twin), 1);
        cuarray<float> *const address = twin;
        if (c == send_other_length) a.resize(5);
        ctl::fail_next_memcpys(1);
        const int32_t status = c == free_twin   ? a._device_free(&twin)
                               : c == overwrite ? a._device_send_overwrite(&twin)
                                                : a._device_send(&twin);
        EXPECT_EQ(status, zoruzaz::cuarray_err_header_read) << c;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
        EXPECT_EQ(twin, address) << c;
        EXPECT_EQ(ctl::live_blocks(), before + 2) << c;
        EXPECT_EQ(read_twin(twin).elements, (std::vector<float>{1, 2, 3})) << c;
        EXPECT_EQ(a._device_free(&twin), 1);
        EXPECT_EQ(twin, nullptr);
        EXPECT_EQ(ctl::live_blocks(), before) << c;
        EXPECT_EQ(a._device_free(&twin), 1) << "a null twin is left alone";
    }
}

// Random sequences of resizes and twin calls (fixed seeds), run once for every step with one
// failed cudaMalloc or cudaMemcpy injected into that step: after each step the device holds
// exactly the twin's blocks, a successful send leaves the host's elements in the twin, and a
// clean _device_free at the end brings the live block count back to its baseline.
TEST_F(CuarrayTest, OneInjectedFailureAtAnyStepLeaksNothingAfterARetry) {
    constexpr int steps = 24;
    const std::size_t base = ctl::live_blocks();
    for (const unsigned seed : {3u, 4u, 5u, 6u}) {
        std::mt19937 plan_rng(seed);
        std::vector<int> ops(steps);
        for (int &op : ops)
            op = static_cast<int>(plan_rng() % 4u);
        for (int fail_at = 0; fail_at < steps; ++fail_at) {
            for (int kind = 0; kind < 2; ++kind) {
                std::mt19937 rng(seed * 104729u + static_cast<unsigned>(fail_at));
                const int after = static_cast<int>(rng() % 4u);
                const std::string where = "seed " + std::to_string(seed) + " step " +
                                          std::to_string(fail_at) + " kind " +
                                          std::to_string(kind) + " after " + std::to_string(after);
                cuarray<float> a;
                cuarray<float> *twin = nullptr;
                for (int s = 0; s < steps; ++s) {
                    if (s == fail_at) {
                        if (kind == 0)
                            ctl::fail_next_mallocs(1, after);
                        else
                            ctl::fail_next_memcpys(1, cudaErrorInvalidValue, after);
                    }
                    cuarray<float> *const address = twin;
                    int32_t status = 1;
                    const int op = ops[static_cast<std::size_t>(s)];
                    if (op == 0) {
                        a.resize(static_cast<int32_t>(rng() % 6u));
                        for (int32_t i = 0; i < a.length; ++i)
                            a.data[i] = static_cast<float>(rng() % 1000u);
                    } else if (op == 1) {
                        status = a._device_send(&twin);
                    } else if (op == 2) {
                        status = a._device_send_overwrite(&twin);
                    } else {
                        status = a._device_free(&twin);
                    }
                    ctl::reset();
                    cudaGetLastError();
                    if (status == zoruzaz::cuarray_err_header_read) {
                        EXPECT_EQ(twin, address) << where;
                    }
                    std::size_t held = 0;
                    if (twin != nullptr) {
                        const twin_view v = read_twin(twin);
                        held = v.data != nullptr ? 2 : 1;
                        if (status == 1 && (op == 1 || op == 2)) {
                            EXPECT_EQ(v.elements, contents(a)) << where;
                        }
                    } else if (op == 3) {
                        EXPECT_EQ(status, 1) << where;
                    }
                    EXPECT_EQ(ctl::live_blocks(), base + held) << where << " op " << op;
                }
                EXPECT_EQ(a._device_free(&twin), 1) << where; // the clean retry
                EXPECT_EQ(twin, nullptr);
                EXPECT_EQ(ctl::live_blocks(), base) << where;
            }
        }
    }
}

} // namespace
