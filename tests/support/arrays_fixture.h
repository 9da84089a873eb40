// Shared pieces of the array and device-buffer suites: a fixture that checks every test leaves
// the stand-in's device memory as it found it, and a small owning device buffer.
#ifndef ZUVEDEVU3_TESTS_ARRAYS_FIXTURE_H
#define ZUVEDEVU3_TESTS_ARRAYS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>

namespace zztest {

// Fault injection and capacity start disarmed; the live device-block count (and the pending
// error) must be back where they were when the test ends, failure paths included.
class device_memory_test : public ::testing::Test {
protected:
    void SetUp() override {
        zcpurt::testctl::reset();
        cudaGetLastError();
        blocks_before_ = zcpurt::testctl::live_blocks();
    }
    void TearDown() override {
        EXPECT_EQ(zcpurt::testctl::live_blocks(), blocks_before_) << "device blocks leaked";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a runtime error was left pending";
        zcpurt::testctl::reset();
    }

    // Launch attempts so far; equal before and after a call means it launched nothing.
    static std::uint64_t launches() { return zcpurt::testctl::last_launch().serial; }

private:
    std::size_t blocks_before_ = 0;
};

// n elements of device memory, released on scope exit.
template <class T> class device_buffer {
public:
    explicit device_buffer(std::size_t n) : n_(n) {
        if (cudaMalloc(&p_, n * sizeof(T)) != cudaSuccess) p_ = nullptr;
    }
    explicit device_buffer(const std::vector<T> &host) : device_buffer(host.size()) {
        upload(host);
    }
    ~device_buffer() { cudaFree(p_); }
    device_buffer(const device_buffer &) = delete;
    device_buffer &operator=(const device_buffer &) = delete;

    T *get() const { return p_; }
    void upload(const std::vector<T> &host) {
        cudaMemcpy(p_, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
    }
    std::vector<T> download() const {
        std::vector<T> host(n_);
        cudaMemcpy(host.data(), p_, n_ * sizeof(T), cudaMemcpyDeviceToHost);
        return host;
    }

private:
    T *p_ = nullptr;
    std::size_t n_;
};

} // namespace zztest

#endif
