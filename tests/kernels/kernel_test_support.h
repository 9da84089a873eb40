// Helpers of the kernel suites: a device buffer filled from and read back into host vectors, and
// the check that the launch just made was accepted and ran.
#ifndef ZUVEDEVU3_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H
#define ZUVEDEVU3_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>

namespace zzkernels {

template <class T> class device_buffer {
public:
    explicit device_buffer(std::size_t n) : n_(n) {
        EXPECT_EQ(cudaMalloc(&p_, (n == 0 ? 1 : n) * sizeof(T)), cudaSuccess);
        EXPECT_EQ(cudaMemset(p_, 0, (n == 0 ? 1 : n) * sizeof(T)), cudaSuccess);
    }
    explicit device_buffer(const std::vector<T> &h) : device_buffer(h.size()) {
        if (!h.empty()) {
            EXPECT_EQ(cudaMemcpy(p_, h.data(), n_ * sizeof(T), cudaMemcpyHostToDevice),
                      cudaSuccess);
        }
    }
    device_buffer(const device_buffer &) = delete;
    device_buffer &operator=(const device_buffer &) = delete;
    ~device_buffer() { cudaFree(p_); }

    T *get() const { return p_; }
    std::vector<T> read() const {
        std::vector<T> h(n_);
        if (n_ > 0) {
            EXPECT_EQ(cudaMemcpy(h.data(), p_, n_ * sizeof(T), cudaMemcpyDeviceToHost),
                      cudaSuccess);
        }
        return h;
    }

private:
    T *p_ = nullptr;
    std::size_t n_;
};

// The launch before it was accepted and has run to its end without an error.
inline ::testing::AssertionResult ran() {
    const cudaError_t launch = cudaGetLastError();
    const cudaError_t end = cudaDeviceSynchronize();
    if (launch == cudaSuccess && end == cudaSuccess) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "launch: " << cudaGetErrorString(launch)
                                         << ", synchronise: " << cudaGetErrorString(end);
}

} // namespace zzkernels

#endif
