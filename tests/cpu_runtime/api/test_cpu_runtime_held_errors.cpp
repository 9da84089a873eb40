// A launch that failed while running, as the synchronous copies and fills report it (the error
// in place of their work, once), while the stream forms do their work and leave it for a
// synchronize; the deprecated cudaThread* names; the error codes added for CUDA 12 programs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "cpu_runtime_fixture.h"
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;

using CpuRuntimeApi = zztest::runtime_leak_test;

__device__ unsigned char held_symbol[64];

// Thread 0 leaves before the barrier the others wait at: the launch fails while it runs.
__global__ void deadlocking_kf() {
    if (threadIdx.x == 0) return;
    __syncthreads();
}

void failed_launch() {
    const std::string err = zztest::capture_stderr([] { zoruzaz::launch(deadlocking_kf, 1, 64); });
    EXPECT_NE(err.find("deadlock"), std::string::npos) << err;
    cudaGetLastError(); // the launch's own report; the device still holds the error
}

constexpr std::size_t bytes = 256;

// A device block, a host buffer and a second device block, refilled before every case.
struct buffers {
    unsigned char *d = nullptr, *d2 = nullptr;
    unsigned char h[bytes];
    buffers() {
        EXPECT_EQ(cudaMalloc(&d, bytes), cudaSuccess);
        EXPECT_EQ(cudaMalloc(&d2, bytes), cudaSuccess);
    }
    ~buffers() {
        cudaFree(d);
        cudaFree(d2);
    }
    void reset() {
        std::memset(h, 0x11, bytes);
        ASSERT_EQ(cudaMemset(d, 0x22, bytes), cudaSuccess);
        ASSERT_EQ(cudaMemset(d2, 0x33, bytes), cudaSuccess);
        ASSERT_EQ(cudaMemcpyToSymbol(held_symbol, h, sizeof held_symbol), cudaSuccess);
    }
    // Whether every byte of the three buffers (and the variable) is as reset() left it, read by
    // the stream forms, which leave a held failure where it is.
    bool untouched() {
        std::vector<unsigned char> a(bytes), b(bytes), v(sizeof held_symbol);
        if (cudaMemcpyAsync(a.data(), d, bytes, cudaMemcpyDeviceToHost) != cudaSuccess ||
            cudaMemcpyAsync(b.data(), d2, bytes, cudaMemcpyDeviceToHost) != cudaSuccess ||
            cudaMemcpyFromSymbolAsync(v.data(), held_symbol, v.size()) != cudaSuccess)
            return false;
        for (std::size_t i = 0; i < bytes; ++i)
            if (h[i] != 0x11 || a[i] != 0x22 || b[i] != 0x33) return false;
        for (unsigned char c : v)
            if (c != 0x11) return false;
        return true;
    }
};

struct call_case {
    const char *name;
    std::function<cudaError_t(buffers &)> call;
};

std::vector<call_case> synchronous_calls() {
    return {
        {"cudaMemcpy", [](buffers &b) { return cudaMemcpy(b.h, b.d, 64, cudaMemcpyDeviceToHost); }},
        {"cudaMemcpy of no bytes",
         [](buffers &b) { return cudaMemcpy(b.h, b.d, 0, cudaMemcpyDeviceToHost); }},
        {"cudaMemset", [](buffers &b) { return cudaMemset(b.d, 0, 64); }},
        {"cudaMemcpy2D",
         [](buffers &b) {
             return cudaMemcpy2D(b.d2, 64, b.d, 64, 32, 2, cudaMemcpyDeviceToDevice);
         }},
        {"cudaMemset2D", [](buffers &b) { return cudaMemset2D(b.d, 64, 0, 32, 2); }},
        {"cudaMemcpy3D",
         [](buffers &b) {
             cudaMemcpy3DParms p{};
             p.srcPtr = make_cudaPitchedPtr(b.d, 64, 64, 2);
             p.dstPtr = make_cudaPitchedPtr(b.h, 64, 64, 2);
             p.extent = make_cudaExtent(16, 2, 2);
             p.kind = cudaMemcpyDeviceToHost;
             return cudaMemcpy3D(&p);
         }},
        {"cudaMemset3D",
         [](buffers &b) {
             return cudaMemset3D(make_cudaPitchedPtr(b.d, 64, 64, 2), 0, make_cudaExtent(8, 2, 2));
         }},
        {"cudaMemcpyPeer", [](buffers &b) { return cudaMemcpyPeer(b.d2, 0, b.d, 0, 64); }},
        {"cudaMemcpyToSymbol",
         [](buffers &b) {
             return cudaMemcpyToSymbol(held_symbol, b.d, 8, 0, cudaMemcpyDeviceToDevice);
         }},
        {"cudaMemcpyFromSymbol",
         [](buffers &b) { return cudaMemcpyFromSymbol(b.h, held_symbol, 8); }},
        {"cudaThreadSynchronize", [](buffers &) { return cudaThreadSynchronize(); }},
    };
}

TEST_F(CpuRuntimeApi, SynchronousCallsReturnAFailedLaunchsErrorInPlaceOfTheirWork) {
    buffers b;
    for (const call_case &c : synchronous_calls()) {
        b.reset();
        failed_launch();
        EXPECT_EQ(c.call(b), cudaErrorLaunchFailure) << c.name;
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name << ": recorded";
        EXPECT_TRUE(b.untouched()) << c.name << ": nothing done";
        // Reported once: the same call then works, and nothing is left for a synchronize.
        EXPECT_EQ(c.call(b), cudaSuccess) << c.name;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
    }
}

TEST_F(CpuRuntimeApi, ACallsOwnRefusalComesFirstAndLeavesTheFailureHeld) {
    buffers b;
    b.reset();
    const call_case refused[] = {
        {"cudaMemcpy of an unknown kind",
         [](buffers &x) { return cudaMemcpy(x.h, x.d, 8, static_cast<cudaMemcpyKind>(7)); }},
        {"cudaMemset past the block", [](buffers &x) { return cudaMemset(x.d, 0, bytes + 1); }},
        {"cudaMemcpyPeer from device 1",
         [](buffers &x) { return cudaMemcpyPeer(x.d2, 0, x.d, 1, 8); }},
        {"cudaMemcpy3D of an array",
         [](buffers &x) {
             cudaMemcpy3DParms p{};
             p.srcArray = reinterpret_cast<cudaArray_t>(x.h);
             p.dstPtr = make_cudaPitchedPtr(x.d, 64, 64, 1);
             p.extent = make_cudaExtent(8, 1, 1);
             p.kind = cudaMemcpyHostToDevice;
             return cudaMemcpy3D(&p);
         }},
    };
    const cudaError_t want[] = {cudaErrorInvalidMemcpyDirection, cudaErrorInvalidValue,
                                cudaErrorInvalidDevice, cudaErrorInvalidValue};
    failed_launch();
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_EQ(refused[i].call(b), want[i]) << refused[i].name;
        EXPECT_EQ(cudaGetLastError(), want[i]) << refused[i].name;
    }
    EXPECT_TRUE(b.untouched());
    EXPECT_EQ(cudaMemcpy(b.h, b.d, 8, cudaMemcpyDeviceToHost), cudaErrorLaunchFailure);
    cudaGetLastError();
}

TEST_F(CpuRuntimeApi, StreamFormsDoTheirWorkAndLeaveTheFailureForASynchronize) {
    buffers b;
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    const call_case calls[] = {
        {"cudaMemcpyAsync",
         [&](buffers &x) { return cudaMemcpyAsync(x.h, x.d, 64, cudaMemcpyDeviceToHost, s); }},
        {"cudaMemsetAsync", [&](buffers &x) { return cudaMemsetAsync(x.d, 0x22 ^ 1, 64, s); }},
        {"cudaMemcpy2DAsync",
         [&](buffers &x) {
             return cudaMemcpy2DAsync(x.d2, 64, x.d, 64, 32, 2, cudaMemcpyDeviceToDevice, s);
         }},
        {"cudaMemset2DAsync", [&](buffers &x) { return cudaMemset2DAsync(x.d, 64, 0, 32, 2, s); }},
        {"cudaMemcpy3DAsync",
         [&](buffers &x) {
             cudaMemcpy3DParms p{};
             p.srcPtr = make_cudaPitchedPtr(x.d, 64, 64, 2);
             p.dstPtr = make_cudaPitchedPtr(x.d2, 64, 64, 2);
             p.extent = make_cudaExtent(16, 2, 2);
             p.kind = cudaMemcpyDefault;
             return cudaMemcpy3DAsync(&p, s);
         }},
        {"cudaMemcpyPeerAsync",
         [&](buffers &x) { return cudaMemcpyPeerAsync(x.d2, 0, x.d, 0, 64, s); }},
        {"cudaMemcpyToSymbolAsync",
         [&](buffers &x) {
             return cudaMemcpyToSymbolAsync(held_symbol, x.d, 8, 0, cudaMemcpyDeviceToDevice, s);
         }},
    };
    for (const call_case &c : calls) {
        b.reset();
        failed_launch();
        EXPECT_EQ(c.call(b), cudaSuccess) << c.name;
        EXPECT_FALSE(b.untouched()) << c.name << ": done";
        EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorLaunchFailure) << c.name;
        cudaGetLastError();
    }
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST(CpuRuntimeDeprecatedNames, ThreadExitResetsAndThreadSynchronizeSynchronizes) {
    ctl::reset();
    void *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 100), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    cudaSetDevice(7); // a last error the reset clears
    failed_launch();
    ASSERT_EQ(cudaThreadExit(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(ctl::live_blocks(), 0u);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess); // the failure went with the reset
    failed_launch();
    EXPECT_EQ(cudaThreadSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess);
    cudaGetLastError();
    ctl::reset();
}

TEST(CpuRuntimeErrorCodes, TheCodesAddedHaveTheRuntimesNumbersNamesAndTexts) {
    const struct {
        cudaError_t code;
        int number;
        const char *name, *text;
    } codes[] = {
        {cudaErrorAssert, 710, "cudaErrorAssert", "device-side assert triggered"},
        {cudaErrorPeerAccessUnsupported, 217, "cudaErrorPeerAccessUnsupported",
         "peer access is not supported between these two devices"},
        {cudaErrorPeerAccessAlreadyEnabled, 704, "cudaErrorPeerAccessAlreadyEnabled",
         "peer access is already enabled"},
        {cudaErrorPeerAccessNotEnabled, 705, "cudaErrorPeerAccessNotEnabled",
         "peer access has not been enabled"},
    };
    for (const auto &c : codes) {
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
        EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
    }
}

} // namespace
