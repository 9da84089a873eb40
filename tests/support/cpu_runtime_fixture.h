// Fixtures and helpers of the CPU stand-in's own suites (CPU backend only).
#ifndef ZUVEDEVU3_TESTS_CPU_RUNTIME_FIXTURE_H
#define ZUVEDEVU3_TESTS_CPU_RUNTIME_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include <zuvedevu3/cpu_runtime/testing/controls.h>

namespace zztest {

// Test controls disarmed and no error pending at the start; at the end every device block,
// device byte and pinned host block the test made is released again.
class runtime_leak_test : public ::testing::Test {
protected:
    void SetUp() override {
        zcpurt::testctl::reset();
        cudaGetLastError();
        blocks0 = zcpurt::testctl::live_blocks();
        bytes0 = zcpurt::testctl::live_bytes();
        host0 = zcpurt::testctl::live_host_blocks();
    }
    void TearDown() override {
        EXPECT_EQ(zcpurt::testctl::live_blocks(), blocks0);
        EXPECT_EQ(zcpurt::testctl::live_bytes(), bytes0);
        EXPECT_EQ(zcpurt::testctl::live_host_blocks(), host0);
        zcpurt::testctl::reset();
        cudaGetLastError();
    }
    std::size_t blocks0 = 0, bytes0 = 0, host0 = 0;
};

// Test controls disarmed, no error pending, and launches run on GetParam() workers.
class worker_count_test : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        zcpurt::testctl::reset();
        zcpurt::testctl::set_worker_count(GetParam());
        cudaGetLastError();
    }
    void TearDown() override { zcpurt::testctl::reset(); }
};

// Counts the kernel threads that started (constructed) and ended or were unwound (destroyed).
struct lifetime {
    std::atomic<int> *made, *gone;
    lifetime(std::atomic<int> *m, std::atomic<int> *g) : made(m), gone(g) { ++*made; }
    ~lifetime() { ++*gone; }
};

// A stream or event handle that was never handed out.
template <class H> H made_up_handle() {
    static char storage[64];
    return reinterpret_cast<H>(storage);
}

} // namespace zztest

#endif
