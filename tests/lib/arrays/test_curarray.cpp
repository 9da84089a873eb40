// The mirrored host/device array: self-test report, a model-checked random walk over its
// operations, the device switch, and injected runtime failures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <zuvedevu3/arrays/orvcurarray.h>
#include <zuvedevu3/core/dizad_cudafunctions.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;
using zoruzaz::curarray;
using Lines = std::vector<std::string>;

static_assert(!std::is_copy_constructible_v<curarray<int>>, "curarray must not be copyable");
static_assert(!std::is_copy_assignable_v<curarray<int>>, "curarray must not be copyable");

// The twin as read back from device memory.
struct Twin {
    int32_t device = 0, narrays = 0;
    bool devptr_null = false, hostarrays_null = false;
    std::vector<int32_t> lengths;
    std::vector<int *> ptrs;
    std::vector<std::vector<int>> contents;
};

// Plain-data image of the header, to read the twin's bytes without running a destructor.
struct HeaderImage {
    int32_t device;
    void *devptr;
    int32_t narrays;
    int32_t *lengths;
    int **hostarrays;
    int **devarrays;
};
static_assert(sizeof(HeaderImage) == sizeof(curarray<int>), "header image");

Twin read_twin(const curarray<int> &q) {
    Twin t;
    HeaderImage h{};
    EXPECT_EQ(cudaMemcpy(&h, q.devptr, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    t.device = h.device;
    t.narrays = h.narrays;
    t.devptr_null = h.devptr == nullptr;
    t.hostarrays_null = h.hostarrays == nullptr;
    const std::size_t n = static_cast<std::size_t>(h.narrays);
    t.lengths.resize(n);
    t.ptrs.resize(n);
    if (n > 0) {
        EXPECT_EQ(cudaMemcpy(t.lengths.data(), h.lengths, n * 4, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(cudaMemcpy(t.ptrs.data(), h.devarrays, n * sizeof(int *), cudaMemcpyDeviceToHost),
                  cudaSuccess);
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<int> c(static_cast<std::size_t>(t.lengths[i] > 0 ? t.lengths[i] : 0));
        if (!c.empty() && t.ptrs[i] != nullptr) {
            EXPECT_EQ(cudaMemcpy(c.data(), t.ptrs[i], c.size() * 4, cudaMemcpyDeviceToHost),
                      cudaSuccess);
        }
        t.contents.push_back(c);
    }
    return t;
}

std::vector<int> host_contents(const curarray<int> &q, int i) {
    if (q.hostarrays[i] == nullptr) return {};
    return std::vector<int>(q.hostarrays[i], q.hostarrays[i] + q.lengths[i]);
}

// Sets sub-array i to `values` on the host.
void set_host(curarray<int> &q, int i, const std::vector<int> &values) {
    ASSERT_EQ(q.resize_array(i, static_cast<int32_t>(values.size())), zoruzaz::curarray_ok);
    for (std::size_t j = 0; j < values.size(); ++j)
        q.hostarrays[i][j] = values[j];
}

// Writes salt + 16 i + j into element j of every sub-array of the twin.
__global__ void salt_fill_kf(curarray<int> *dq, int salt) {
    const int64_t stride = int64_t(blockDim.x) * int64_t(gridDim.x);
    for (int64_t i = int64_t(blockIdx.x) * blockDim.x + threadIdx.x; i < dq->narrays; i += stride)
        for (int32_t j = 0; j < dq->lengths[i]; ++j)
            dq->devarrays[i][j] = salt + int(i) * 16 + j;
}

class CurArray : public ::testing::Test {
protected:
    void SetUp() override {
        ctl::reset();
        cudaGetLastError();
        blocks0 = ctl::live_blocks();
    }
    void TearDown() override {
        EXPECT_EQ(ctl::live_blocks(), blocks0) << "device blocks leaked";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "runtime error left pending";
        ctl::reset();
        cudaGetLastError();
    }
    std::size_t blocks0 = 0;
};

Lines sizes_lines(const std::vector<int> &sizes) {
    Lines l;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        l.push_back("array[" + std::to_string(i) + "], size " + std::to_string(sizes[i]));
    return l;
}

Lines self_test_report(const Lines &after_build) {
    Lines want{"test_orvcurarray1:"};
    want.insert(want.end(), after_build.begin(), after_build.end());
    for (const auto &l : sizes_lines({5, 5, 5, 5, 5}))
        want.push_back(l);
    for (const auto &l : sizes_lines({0, 1, 2, 3, 4}))
        want.push_back(l);
    return want;
}

TEST_F(CurArray, SelfTestPrintsItsReportAndLaunches128BlocksOfOneThread) {
    int32_t result = -1;
    const std::string out = zztest::capture_stdout([&] { result = zoruzaz::test_orvcurarray1(); });
    EXPECT_EQ(zztest::lines_of(out), self_test_report({}));
    EXPECT_EQ(result, 0);
    const auto launch = ctl::last_launch();
    EXPECT_TRUE(launch.ran);
    EXPECT_EQ(launch.grid.x, 128u);
    EXPECT_EQ(launch.block.x, 1u);
}

// A failed twin build shows in the self-test's own line; the rest runs on the host side only.
TEST_F(CurArray, SelfTestReportsAFailedTwinBuild) {
    struct Case {
        bool malloc_fails;
        const char *text;
    };
    for (const Case c : {Case{true, "out of memory"}, Case{false, "invalid argument"}}) {
        if (c.malloc_fails)
            ctl::fail_next_mallocs(1);
        else
            ctl::fail_next_memcpys(1);
        int32_t result = -1;
        const std::string out =
            zztest::capture_stdout([&] { result = zoruzaz::test_orvcurarray1(); });
        EXPECT_EQ(zztest::lines_of(out),
                  self_test_report({std::string("debug error trap 1: ") + c.text}))
            << c.text;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ctl::live_blocks(), blocks0);
    }
}

// The self-test's sequence through the public API: after the kernel each sub-array i holds
// 0 .. (i mod 5) - 1 on the host, and nothing is printed.
TEST_F(CurArray, SelfTestSequenceFillsEverySubArrayThroughTheKernel) {
    curarray<int> q;
    const std::string out = zztest::capture_stdout([&] {
        cudaGetDevice(&q.device);
        EXPECT_EQ(q.resize(100), zoruzaz::curarray_ok);
        EXPECT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
        for (int j = 0; j < 100; ++j)
            q.resize_array(j, 5);
        EXPECT_EQ(zoruzaz::curarray_push(&q), zoruzaz::curarray_ok);
        EXPECT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_ok);
        for (int j = 0; j < 100; ++j)
            q.resize_array(j, j % 5);
        EXPECT_EQ(zoruzaz::curarray_push(&q), zoruzaz::curarray_ok);
        EXPECT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_ok);
        zoruzaz::launch(zoruzaz::test_orvcurarray1_kf1, 128, 1, q.devptr);
        EXPECT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_ok);
    });
    EXPECT_EQ(out, "");
    for (int i = 0; i < 100; ++i) {
        std::vector<int> want;
        for (int j = 0; j < i % 5; ++j)
            want.push_back(j);
        ASSERT_EQ(host_contents(q, i), want) << "sub-array " << i;
    }
    EXPECT_EQ(zoruzaz::curarray_device_delete(&q), zoruzaz::curarray_ok);
}

// What each sub-array must hold on the host and, while mirrored, in the twin.
struct Model {
    std::vector<std::vector<int>> host, dev;
    bool mirrored = false;
};

::testing::AssertionResult agrees(const curarray<int> &q, const Model &m, std::size_t blocks0) {
    const int n = static_cast<int>(m.host.size());
    if (q.narrays != n) return ::testing::AssertionFailure() << "narrays " << q.narrays;
    for (int i = 0; i < n; ++i) {
        if (q.lengths[i] != static_cast<int32_t>(m.host[i].size()))
            return ::testing::AssertionFailure() << "host length of " << i;
        if ((q.hostarrays[i] == nullptr) != m.host[i].empty() || host_contents(q, i) != m.host[i])
            return ::testing::AssertionFailure() << "host contents of " << i;
    }
    if (!m.mirrored) {
        if (q.devptr != nullptr || q.device != -1)
            return ::testing::AssertionFailure() << "twin left behind";
        for (int i = 0; i < n; ++i)
            if (q.devarrays[i] != nullptr) return ::testing::AssertionFailure() << "devarrays";
        if (ctl::live_blocks() != blocks0) return ::testing::AssertionFailure() << "live blocks";
        return ::testing::AssertionSuccess();
    }
    if (q.devptr == nullptr) return ::testing::AssertionFailure() << "no twin";
    const Twin t = read_twin(q);
    if (t.narrays != n || t.device != q.device || !t.devptr_null || !t.hostarrays_null)
        return ::testing::AssertionFailure() << "twin header";
    std::size_t nonempty = 0;
    for (int i = 0; i < n; ++i) {
        if (t.ptrs[i] != q.devarrays[i])
            return ::testing::AssertionFailure() << "twin pointer of " << i;
        if ((t.ptrs[i] == nullptr) != m.dev[i].empty() || t.contents[i] != m.dev[i])
            return ::testing::AssertionFailure() << "twin contents of " << i;
        nonempty += m.dev[i].empty() ? 0 : 1;
    }
    // The twin's own blocks: header, lengths table and pointer table.
    if (ctl::live_blocks() != blocks0 + 3 + nonempty)
        return ::testing::AssertionFailure()
               << "live blocks " << ctl::live_blocks() << " want " << blocks0 + 3 + nonempty;
    return ::testing::AssertionSuccess();
}

TEST_F(CurArray, RandomOperationSequencesAgreeWithAHostModel) {
    std::mt19937 rng(20240611u);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    curarray<int> q;
    Model m;
    ASSERT_EQ(q.resize(300), zoruzaz::curarray_ok);
    m.host.assign(300, {});
    for (int step = 0; step < 1500; ++step) {
        const int n = static_cast<int>(m.host.size());
        const int op = pick(100);
        std::string what;
        int32_t status = 0, want = zoruzaz::curarray_ok;
        std::vector<int *> ptrs_before(q.devarrays, q.devarrays + n);
        std::vector<std::size_t> dev_sizes_before;
        for (const auto &d : m.dev)
            dev_sizes_before.push_back(d.size());
        const std::string out = zztest::capture_stdout([&] {
            if (op < 40) {
                int i = pick(n), len = pick(13);
                if (pick(20) == 0) { // arguments that must change nothing
                    if (pick(3) == 0)
                        i = -1 - pick(5);
                    else if (pick(2) == 0)
                        i = n + pick(5);
                    else
                        len = -1 - pick(5);
                    want = zoruzaz::curarray_err_argument;
                } else {
                    m.host[i].resize(static_cast<std::size_t>(len));
                }
                what = "resize_array(" + std::to_string(i) + ", " + std::to_string(len) + ")";
                status = q.resize_array(i, len);
            } else if (op < 55) {
                what = "push";
                status = zoruzaz::curarray_push(&q);
                if (m.mirrored)
                    m.dev = m.host;
                else
                    want = zoruzaz::curarray_err_no_twin;
            } else if (op < 67) {
                what = "pull";
                status = zoruzaz::curarray_pull(&q);
                if (m.mirrored)
                    m.host = m.dev;
                else
                    want = zoruzaz::curarray_err_no_twin;
            } else if (op < 77) {
                what = "kernel";
                if (!m.mirrored) {
                    status = zoruzaz::curarray_ok;
                    return;
                }
                const int salt = pick(2) == 0 ? -1 : pick(1000) * 10000;
                const int blocks = 1 + pick(130), threads = 1 + pick(8);
                if (salt < 0)
                    zoruzaz::launch(zoruzaz::test_orvcurarray1_kf1, blocks, threads, q.devptr);
                else
                    zoruzaz::launch(salt_fill_kf, blocks, threads, q.devptr, salt);
                for (int i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < m.dev[i].size(); ++j)
                        m.dev[i][j] = salt < 0 ? int(j) : salt + i * 16 + int(j);
                status = cudaGetLastError() == cudaSuccess ? zoruzaz::curarray_ok : -100;
            } else if (op < 85) {
                what = "device_new";
                status = zoruzaz::curarray_device_new(&q);
                m.mirrored = true;
                m.dev = m.host;
            } else if (op < 93) {
                what = "device_delete";
                status = zoruzaz::curarray_device_delete(&q);
                m.mirrored = false;
                m.dev.clear();
            } else {
                const int count = n - 20 + pick(41);
                what = "resize(" + std::to_string(count) + ")";
                status = q.resize(count);
                m.host.resize(static_cast<std::size_t>(count));
                if (count != n) {
                    m.mirrored = false;
                    m.dev.clear();
                }
            }
        });
        ASSERT_EQ(out, "") << "step " << step << ": " << what;
        ASSERT_EQ(status, want) << "step " << step << ": " << what;
        ASSERT_TRUE(agrees(q, m, blocks0)) << "step " << step << ": " << what;
        if (what == "push" && m.mirrored) {
            // Sub-arrays whose length did not change keep their device buffer.
            for (int i = 0; i < n; ++i) {
                if (dev_sizes_before[i] == m.dev[i].size()) {
                    ASSERT_EQ(q.devarrays[i], ptrs_before[i]) << "step " << step << " " << i;
                }
            }
        }
    }
}

TEST_F(CurArray, PushPullAndDeleteRestoreTheCallersDevice) {
    ctl::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    curarray<int> q;
    ASSERT_EQ(q.resize(4), zoruzaz::curarray_ok);
    set_host(q, 2, {7, 8, 9});
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    EXPECT_EQ(q.device, 0);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    int current = -1;
    const struct {
        const char *name;
        int32_t (*op)(curarray<int> *);
    } ops[] = {{"push", zoruzaz::curarray_push<int>},
               {"pull", zoruzaz::curarray_pull<int>},
               {"delete", zoruzaz::curarray_device_delete<int>}};
    for (const auto &o : ops) {
        set_host(q, 1, {1, 2});
        EXPECT_EQ(o.op(&q), zoruzaz::curarray_ok) << o.name;
        cudaGetDevice(&current);
        EXPECT_EQ(current, 1) << o.name;
    }
    EXPECT_EQ(q.devptr, nullptr);
    EXPECT_EQ(q.device, -1);
    EXPECT_EQ(host_contents(q, 2), (std::vector<int>{7, 8, 9}));

    // The host destructor of a mirrored array restores the device too.
    {
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        curarray<int> r;
        ASSERT_EQ(r.resize(2), zoruzaz::curarray_ok);
        set_host(r, 0, {5});
        ASSERT_EQ(zoruzaz::curarray_device_new(&r), zoruzaz::curarray_ok);
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    }
    cudaGetDevice(&current);
    EXPECT_EQ(current, 1);
}

// Without a valid ordinal in `device` nothing switches, and no "invalid device ordinal" is
// left for the next error trap.
TEST_F(CurArray, NoSwitchWithoutAValidOrdinal) {
    { curarray<int> fresh; }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    {
        curarray<int> stray;
        stray.device = 5;
        ASSERT_EQ(stray.resize(3), zoruzaz::curarray_ok);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // A twin built on device 1 of two; then only one device remains visible.
    ctl::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    curarray<int> q;
    ASSERT_EQ(q.resize(2), zoruzaz::curarray_ok);
    set_host(q, 1, {3, 4});
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    ctl::set_device_count(1);
    const std::string out = zztest::capture_stdout([&] {
        EXPECT_EQ(zoruzaz::curarray_push(&q), zoruzaz::curarray_ok);
        EXPECT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_ok);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(zoruzaz::curarray_device_delete(&q), zoruzaz::curarray_ok);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(CurArray, PushAndPullNeedATwinOfTheSameCount) {
    curarray<int> q;
    ASSERT_EQ(q.resize(3), zoruzaz::curarray_ok);
    set_host(q, 0, {1, 2});
    std::string out = zztest::capture_stdout([&] {
        EXPECT_EQ(zoruzaz::curarray_push(&q), zoruzaz::curarray_err_no_twin);
        EXPECT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_err_no_twin);
        EXPECT_EQ(zoruzaz::curarray_push<int>(nullptr), zoruzaz::curarray_err_null);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(host_contents(q, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(ctl::live_blocks(), blocks0);

    // A twin whose count was altered on the device is left alone by both.
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    const int32_t two = 2;
    char *count_field = reinterpret_cast<char *>(q.devptr) + offsetof(HeaderImage, narrays);
    ASSERT_EQ(cudaMemcpy(count_field, &two, 4, cudaMemcpyHostToDevice), cudaSuccess);
    set_host(q, 0, {9, 9, 9});
    int *const dev0 = q.devarrays[0];
    out = zztest::capture_stdout([&] {
        EXPECT_EQ(zoruzaz::curarray_push(&q), zoruzaz::curarray_err_count_mismatch);
        EXPECT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_err_count_mismatch);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(q.devarrays[0], dev0);
    EXPECT_EQ(host_contents(q, 0), (std::vector<int>{9, 9, 9}));
    const Twin t = read_twin(q);
    EXPECT_EQ(t.contents[0], (std::vector<int>{1, 2}));
    EXPECT_EQ(zoruzaz::curarray_device_delete(&q), zoruzaz::curarray_ok);
    EXPECT_EQ(zoruzaz::curarray_device_delete(&q), zoruzaz::curarray_ok); // second: no-op
    EXPECT_EQ(ctl::live_blocks(), blocks0);

    // No sub-arrays: the twin is a header alone and push and pull change nothing.
    curarray<int> empty;
    ASSERT_EQ(zoruzaz::curarray_device_new(&empty), zoruzaz::curarray_ok);
    EXPECT_EQ(ctl::live_blocks(), blocks0 + 1);
    EXPECT_EQ(zoruzaz::curarray_push(&empty), zoruzaz::curarray_ok);
    EXPECT_EQ(zoruzaz::curarray_pull(&empty), zoruzaz::curarray_ok);
    EXPECT_EQ(empty.narrays, 0);
    EXPECT_EQ(empty.lengths, nullptr);
}

TEST_F(CurArray, ResizeKeepsLeadingSubArraysAndReleasesTheTwin) {
    curarray<int> q;
    ASSERT_EQ(q.resize(5), zoruzaz::curarray_ok);
    for (int i = 0; i < 5; ++i)
        set_host(q, i, std::vector<int>(static_cast<std::size_t>(i + 1), 10 * i));
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    ASSERT_EQ(ctl::live_blocks(), blocks0 + 3 + 5);

    // Arguments that must change nothing.
    const struct {
        int32_t index, length;
    } bad[] = {{-1, 2}, {5, 2}, {INT32_MIN, 1}, {0, -1}, {0, INT32_MIN}};
    for (const auto &b : bad)
        EXPECT_EQ(q.resize_array(b.index, b.length), zoruzaz::curarray_err_argument)
            << b.index << ", " << b.length;
    EXPECT_EQ(q.resize(-1), zoruzaz::curarray_err_argument);
    EXPECT_EQ(q.resize(5), zoruzaz::curarray_ok); // same count: the twin stays
    EXPECT_NE(q.devptr, nullptr);
    EXPECT_EQ(ctl::live_blocks(), blocks0 + 3 + 5);

    ASSERT_EQ(q.resize(3), zoruzaz::curarray_ok);
    EXPECT_EQ(q.devptr, nullptr);
    EXPECT_EQ(q.device, -1);
    EXPECT_EQ(ctl::live_blocks(), blocks0);
    ASSERT_EQ(q.resize(4), zoruzaz::curarray_ok);
    ASSERT_EQ(q.narrays, 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host_contents(q, i), std::vector<int>(static_cast<std::size_t>(i + 1), 10 * i));
        EXPECT_EQ(q.devarrays[i], nullptr);
    }
    EXPECT_EQ(q.lengths[3], 0);
    EXPECT_EQ(q.hostarrays[3], nullptr);
}

TEST_F(CurArray, PushFailuresAreTrappedAndHealAtTheNextPush) {
    curarray<int> q;
    ASSERT_EQ(q.resize(4), zoruzaz::curarray_ok);
    for (int i = 0; i < 4; ++i)
        set_host(q, i, {i, i, i});
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    const Twin before = read_twin(q);
    set_host(q, 1, {1, 2, 3, 4, 5, 6});
    set_host(q, 2, {4});

    // Reading the twin's header fails: nothing changes.
    ctl::fail_next_memcpys(1);
    int32_t status = 0;
    std::string out = zztest::capture_stdout([&] { status = zoruzaz::curarray_push(&q); });
    EXPECT_EQ(out, "curarray_push cuda error: :invalid argument\n");
    EXPECT_EQ(status, zoruzaz::curarray_err_copy);
    const Twin unchanged = read_twin(q);
    EXPECT_EQ(unchanged.ptrs, before.ptrs);
    EXPECT_EQ(unchanged.contents, before.contents);

    // The grown sub-array gets no buffer: the twin records it as not mirrored (-1, no
    // elements), the others are pushed.
    ctl::fail_next_mallocs(1);
    out = zztest::capture_stdout([&] { status = zoruzaz::curarray_push(&q); });
    EXPECT_EQ(out, "curarray_push cuda error: :out of memory\n");
    EXPECT_EQ(status, zoruzaz::curarray_err_device_alloc);
    Twin t = read_twin(q);
    EXPECT_EQ(t.lengths, (std::vector<int32_t>{3, -1, 1, 3}));
    EXPECT_EQ(t.ptrs[1], nullptr);
    EXPECT_EQ(t.contents[2], (std::vector<int>{4}));
    EXPECT_EQ(t.ptrs, std::vector<int *>(q.devarrays, q.devarrays + 4));
    EXPECT_EQ(ctl::live_blocks(), blocks0 + 3 + 3);

    // A pull now refuses and keeps every host element (it used to free sub-array 1).
    out = zztest::capture_stdout([&] { status = zoruzaz::curarray_pull(&q); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(status, zoruzaz::curarray_err_not_mirrored);
    EXPECT_EQ(q.lengths[1], 6);
    EXPECT_EQ(host_contents(q, 1), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(host_contents(q, 2), (std::vector<int>{4}));
    // A kernel that loops to the recorded lengths skips the unmirrored sub-array.
    zoruzaz::launch(zoruzaz::test_orvcurarray1_kf1, 4, 1, q.devptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    out = zztest::capture_stdout([&] { status = zoruzaz::curarray_push(&q); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(status, zoruzaz::curarray_ok);
    t = read_twin(q);
    EXPECT_EQ(t.contents[1], (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ctl::live_blocks(), blocks0 + 3 + 4);
}

TEST_F(CurArray, PullFailuresAreTrappedUnderTheirLabels) {
    curarray<int> q;
    ASSERT_EQ(q.resize(3), zoruzaz::curarray_ok);
    set_host(q, 0, {1, 2});
    set_host(q, 2, {3, 4, 5});
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    int32_t status = 0;

    // An error pending before the pull is reported first; the pull still runs.
    cudaSetDevice(7);
    set_host(q, 0, {0, 0});
    std::string out = zztest::capture_stdout([&] { status = zoruzaz::curarray_pull(&q); });
    EXPECT_EQ(out, "dbg1 :invalid device ordinal\n");
    EXPECT_EQ(status, zoruzaz::curarray_ok);
    EXPECT_EQ(host_contents(q, 0), (std::vector<int>{1, 2}));

    // The twin's header cannot be read: the host side stays as it is.
    set_host(q, 0, {6, 6, 6});
    ctl::fail_next_memcpys(1);
    out = zztest::capture_stdout([&] { status = zoruzaz::curarray_pull(&q); });
    EXPECT_EQ(out, "dbg2 :invalid argument\n");
    EXPECT_EQ(status, zoruzaz::curarray_err_copy);
    EXPECT_EQ(host_contents(q, 0), (std::vector<int>{6, 6, 6}));

    // A twin length beyond its buffer (as a faulty kernel might write) fails that copy alone.
    const int32_t too_long = 9;
    HeaderImage h{};
    ASSERT_EQ(cudaMemcpy(&h, q.devptr, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(h.lengths + 2, &too_long, 4, cudaMemcpyHostToDevice), cudaSuccess);
    out = zztest::capture_stdout([&] { status = zoruzaz::curarray_pull(&q); });
    EXPECT_EQ(out, "2 dbg 9 :invalid argument\n");
    EXPECT_EQ(status, zoruzaz::curarray_err_copy);
    EXPECT_EQ(host_contents(q, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(q.lengths[2], 9);
}

TEST_F(CurArray, TwinBuildIsAllOrNothingAndDeleteCanBeRepeated) {
    curarray<int> q;
    ASSERT_EQ(q.resize(3), zoruzaz::curarray_ok);
    set_host(q, 0, {1, 2});
    set_host(q, 2, {3, 4, 5, 6, 7});
    // Device allocations of the build in order: lengths, sub-arrays 0 and 2, pointers, header.
    const std::size_t sizes[] = {3 * 4, 2 * 4, 5 * 4, 3 * sizeof(int *), sizeof(curarray<int>)};
    const std::size_t bytes0 = ctl::live_bytes();
    std::size_t needed = 0;
    for (const std::size_t s : sizes) {
        ctl::set_capacity(bytes0 + needed + s - 1); // this allocation is the one that fails
        EXPECT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_err_device_alloc) << needed;
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(q.devptr, nullptr);
        EXPECT_EQ(q.device, -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(q.devarrays[i], nullptr);
        EXPECT_EQ(ctl::live_blocks(), blocks0);
        needed += s;
    }
    ctl::set_capacity(bytes0 + needed);
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    ASSERT_EQ(ctl::live_blocks(), blocks0 + 5);
    ctl::reset();

    // Delete whose header read fails keeps the twin; repeating it releases everything.
    ctl::fail_next_memcpys(1);
    EXPECT_EQ(zoruzaz::curarray_device_delete(&q), zoruzaz::curarray_err_copy);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_NE(q.devptr, nullptr);
    EXPECT_EQ(ctl::live_blocks(), blocks0 + 5);
    EXPECT_EQ(zoruzaz::curarray_device_delete(&q), zoruzaz::curarray_ok);
    EXPECT_EQ(ctl::live_blocks(), blocks0);

    // A failed copy undoes the build too (here the lengths table's).
    ctl::fail_next_memcpys(1);
    EXPECT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_err_copy);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(q.devptr, nullptr);
    EXPECT_EQ(ctl::live_blocks(), blocks0);

    // Rebuilding over a twin that cannot be read back keeps that twin.
    ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
    curarray<int> *const twin = q.devptr;
    ctl::fail_next_memcpys(1);
    EXPECT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_err_copy);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(q.devptr, twin);
    EXPECT_EQ(ctl::live_blocks(), blocks0 + 5);
    EXPECT_EQ(read_twin(q).contents[2], (std::vector<int>{3, 4, 5, 6, 7}));
}

} // namespace

namespace {

// Device blocks a curarray accounts for: the twin's header and two tables, and every device
// sub-array the host knows of.
std::size_t held_blocks(const curarray<int> &q) {
    std::size_t n = q.devptr != nullptr ? 3 : 0;
    for (int i = 0; i < q.narrays; ++i)
        n += q.devarrays[i] != nullptr ? 1 : 0;
    return n;
}

std::vector<std::vector<int>> all_host(const curarray<int> &q) {
    std::vector<std::vector<int>> v;
    for (int i = 0; i < q.narrays; ++i)
        v.push_back(host_contents(q, i));
    return v;
}

// Arms one failure of the given kind (0: cudaMalloc, 1: cudaMemcpy) after `after` good calls.
void arm(int kind, int after) {
    if (kind == 0)
        ctl::fail_next_mallocs(1, after);
    else
        ctl::fail_next_memcpys(1, cudaErrorInvalidValue, after);
}

} // namespace

// Every way one push can fail (each of its allocations and copies in turn): the host keeps its
// elements, the next pull either refuses and changes nothing or returns the old mirror (when
// the twin could not be told anything), and the next clean push restores the mirror.
TEST_F(CurArray, AFailedPushNeverCostsTheHostItsElements) {
    for (int kind = 0; kind < 2; ++kind) {
        for (int after = 0; after < 12; ++after) {
            const std::string where =
                std::string(kind == 0 ? "malloc" : "memcpy") + " after " + std::to_string(after);
            curarray<int> q;
            ASSERT_EQ(q.resize(4), zoruzaz::curarray_ok);
            for (int i = 0; i < 4; ++i)
                set_host(q, i, {i, i, i});
            ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
            const Twin old = read_twin(q);
            set_host(q, 0, {7});                // shrunk
            set_host(q, 1, {1, 2, 3, 4, 5, 6}); // grown
            q.hostarrays[3][0] = 9;             // same length, new contents
            const auto host = all_host(q);

            arm(kind, after);
            int32_t status = 0;
            zztest::capture_stdout([&] { status = zoruzaz::curarray_push(&q); });
            ctl::reset();
            cudaGetLastError();
            EXPECT_EQ(all_host(q), host) << where;
            EXPECT_EQ(ctl::live_blocks(), blocks0 + held_blocks(q)) << where;
            if (status == zoruzaz::curarray_ok) {
                EXPECT_EQ(read_twin(q).contents, host) << where; // the failure came too late
            } else {
                zztest::capture_stdout([&] { status = zoruzaz::curarray_pull(&q); });
                // A refusal changes nothing; a pull that went through found a whole twin,
                // the old one (untouched) or the new one (only the header rewrite failed).
                if (status == zoruzaz::curarray_ok)
                    EXPECT_TRUE(all_host(q) == old.contents || all_host(q) == host) << where;
                else
                    EXPECT_EQ(all_host(q), host) << where;
                const auto now = all_host(q);
                EXPECT_EQ(zoruzaz::curarray_push(&q), zoruzaz::curarray_ok) << where;
                EXPECT_EQ(read_twin(q).contents, now) << where;
                EXPECT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_ok) << where;
                EXPECT_EQ(all_host(q), now) << where;
            }
            EXPECT_EQ(ctl::live_blocks(), blocks0 + held_blocks(q)) << where;
        }
    }
}

// Random operation sequences (fixed seeds) run once for every step with one failure injected
// into that step: after each step the device blocks are exactly those the array holds, and
// after a clean retry of the twin's deletion (or the destructor, which is the last step of
// every sequence) the live block count is back at its baseline.
TEST_F(CurArray, OneInjectedFailureAtAnyStepLeaksNothingAfterARetry) {
    constexpr int steps = 30;
    for (const unsigned seed : {11u, 12u, 13u}) {
        std::mt19937 plan_rng(seed);
        std::vector<int> ops(steps);
        for (int &op : ops)
            op = static_cast<int>(plan_rng() % 6u);
        for (int fail_at = 0; fail_at <= steps; ++fail_at) {
            for (int kind = 0; kind < 2; ++kind) {
                std::mt19937 rng(seed * 7919u + static_cast<unsigned>(fail_at));
                const int after = static_cast<int>(rng() % 6u);
                const std::string where = "seed " + std::to_string(seed) + " step " +
                                          std::to_string(fail_at) + " kind " +
                                          std::to_string(kind) + " after " + std::to_string(after);
                {
                    curarray<int> q;
                    ASSERT_EQ(q.resize(5), zoruzaz::curarray_ok);
                    zztest::capture_stdout([&] {
                        for (int s = 0; s < steps; ++s) {
                            if (s == fail_at) arm(kind, after);
                            const auto host = all_host(q);
                            int32_t status = zoruzaz::curarray_ok;
                            switch (ops[static_cast<std::size_t>(s)]) {
                            case 0:
                            case 1: {
                                const int i = static_cast<int>(rng() % 5u);
                                std::vector<int> v(rng() % 6u);
                                for (int &x : v)
                                    x = static_cast<int>(rng() % 100u);
                                set_host(q, i, v);
                                break;
                            }
                            case 2:
                                status = zoruzaz::curarray_push(&q);
                                break;
                            case 3:
                                status = zoruzaz::curarray_pull(&q);
                                break;
                            case 4:
                                status = zoruzaz::curarray_device_new(&q);
                                break;
                            default:
                                status = zoruzaz::curarray_device_delete(&q);
                                break;
                            }
                            if (s == fail_at) ctl::reset();
                            cudaGetLastError();
                            const int op = ops[static_cast<std::size_t>(s)];
                            if (op == 2) {
                                EXPECT_EQ(all_host(q), host) << where;
                            }
                            if (op == 3 && status != zoruzaz::curarray_ok &&
                                status != zoruzaz::curarray_err_copy) {
                                EXPECT_EQ(all_host(q), host) << where;
                            }
                            EXPECT_EQ(ctl::live_blocks(), blocks0 + held_blocks(q))
                                << where << " after op " << op;
                        }
                        if (fail_at == steps) arm(kind, after); // into the destructor
                    });
                    if (fail_at < steps) {
                        // The clean retry.
                        EXPECT_EQ(zoruzaz::curarray_device_delete(&q), zoruzaz::curarray_ok)
                            << where;
                        EXPECT_EQ(ctl::live_blocks(), blocks0) << where;
                    }
                }
                ctl::reset();
                cudaGetLastError();
                EXPECT_EQ(ctl::live_blocks(), blocks0) << where;
            }
        }
    }
}

// The destructor frees every block whose address it holds. One failed header read is retried;
// when every read fails, the header and the sub-arrays still go and only the twin's two
// tables (known to the unreadable header alone) stay behind.
TEST_F(CurArray, DestructorFreesWhatItHoldsWhenTheTwinCannotBeRead) {
    for (const int failures : {1, 1000}) {
        const std::size_t before = ctl::live_blocks();
        HeaderImage h{};
        {
            curarray<int> q;
            ASSERT_EQ(q.resize(3), zoruzaz::curarray_ok);
            set_host(q, 0, {1, 2});
            set_host(q, 2, {3});
            ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
            ASSERT_EQ(ctl::live_blocks(), before + 5);
            ASSERT_EQ(cudaMemcpy(&h, q.devptr, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
            ctl::fail_next_memcpys(failures);
        }
        ctl::reset();
        cudaGetLastError();
        if (failures == 1) {
            EXPECT_EQ(ctl::live_blocks(), before);
        } else {
            // Exactly the two tables are left, and they can still be freed.
            EXPECT_EQ(ctl::live_blocks(), before + 2);
            EXPECT_EQ(cudaFree(h.lengths), cudaSuccess);
            EXPECT_EQ(cudaFree(h.devarrays), cudaSuccess);
            EXPECT_EQ(ctl::live_blocks(), before);
        }
    }
}
