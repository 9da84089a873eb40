// Pitched device memory as CUDA programs use it: cudaMallocPitch and cudaMalloc3D, cudaMemset2D
// and cudaMemset3D, cudaMemcpy3D of linear memory with positions, and cudaMemcpyPeer on the one
// device, with the runtime's error codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "cpu_runtime_fixture.h"

namespace {

using CpuRuntimeApi = zztest::runtime_leak_test;

TEST_F(CpuRuntimeApi, MallocPitchRoundsRowsToTheTextureAlignment) {
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    const struct {
        std::size_t width, height, pitch;
    } cases[] = {{1, 3, 512},    {100, 7, 512},   {512, 2, 512},
                 {513, 2, 1024}, {4096, 1, 4096}, {5000, 4, 5120}};
    for (const auto &c : cases) {
        void *d = nullptr;
        std::size_t pitch = 0;
        ASSERT_EQ(cudaMallocPitch(&d, &pitch, c.width, c.height), cudaSuccess) << c.width;
        EXPECT_EQ(pitch, c.pitch) << c.width;
        EXPECT_EQ(pitch % prop.texturePitchAlignment, 0u) << c.width;
        EXPECT_EQ(pitch % prop.textureAlignment, 0u) << c.width;
        // Every row, padding included, lies in the block: a 2D copy of whole pitches fits.
        EXPECT_GE(zcpurt::device_extent(d), pitch * c.height) << c.width;
        std::vector<unsigned char> h(pitch * c.height, 7);
        EXPECT_EQ(cudaMemcpy2D(d, pitch, h.data(), pitch, pitch, c.height, cudaMemcpyHostToDevice),
                  cudaSuccess)
            << c.width;
        EXPECT_EQ(cudaFree(d), cudaSuccess);
    }
    // The typed form, an empty request and the refusals, which leave the outputs as they were.
    float *f = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&f, &pitch, 10 * sizeof(float), 10), cudaSuccess);
    EXPECT_EQ(pitch, 512u);
    EXPECT_EQ(cudaFree(f), cudaSuccess);
    void *d = reinterpret_cast<void *>(std::uintptr_t(16));
    pitch = 99;
    EXPECT_EQ(cudaMallocPitch(&d, &pitch, 0, 10), cudaSuccess);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(pitch, 0u);
    d = reinterpret_cast<void *>(std::uintptr_t(16));
    pitch = 99;
    EXPECT_EQ(cudaMallocPitch(&d, nullptr, 8, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocPitch(nullptr, &pitch, 8, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocPitch(&d, &pitch, std::size_t(1) << 31, 1), cudaErrorInvalidValue);
    // memPitch itself rounds up past memPitch: no pitched copy could take that pitch.
    EXPECT_EQ(cudaMallocPitch(&d, &pitch, prop.memPitch, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocPitch(&d, &pitch, 512, SIZE_MAX / 256), cudaErrorMemoryAllocation);
    zcpurt::testctl::set_capacity(4096);
    EXPECT_EQ(cudaMallocPitch(&d, &pitch, 600, 5), cudaErrorMemoryAllocation); // 5120 bytes
    EXPECT_EQ(d, reinterpret_cast<void *>(std::uintptr_t(16)));
    EXPECT_EQ(pitch, 99u);
    cudaGetLastError();
}

TEST_F(CpuRuntimeApi, Memset2DSetsTheRowsAndLeavesThePadding) {
    unsigned char *d = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, 40, 4), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 0x5A, pitch * 4), cudaSuccess);
    ASSERT_EQ(cudaMemset2D(d + 3, pitch, 0xC3, 30, 3), cudaSuccess);
    std::vector<unsigned char> h(pitch * 4);
    ASSERT_EQ(cudaMemcpy(h.data(), d, h.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t x = 0; x < pitch; ++x) {
            const bool set = row < 3 && x >= 3 && x < 33;
            EXPECT_EQ(h[row * pitch + x], set ? 0xC3 : 0x5A) << row << " " << x;
        }
    const struct {
        const char *what;
        std::function<cudaError_t()> call;
        cudaError_t want;
    } cases[] = {
        {"a width above the pitch", [&] { return cudaMemset2D(d, 16, 0, 32, 2); },
         cudaErrorInvalidValue},
        {"one row needs no pitch", [&] { return cudaMemset2D(d, 16, 0, 32, 1); }, cudaSuccess},
        {"rows past the block", [&] { return cudaMemset2D(d, pitch, 0, 40, 5); },
         cudaErrorInvalidValue},
        {"host memory", [&] { return cudaMemset2D(h.data(), pitch, 0, 4, 2); },
         cudaErrorInvalidValue},
        {"a null pointer", [&] { return cudaMemset2D(nullptr, pitch, 0, 4, 2); },
         cudaErrorInvalidValue},
        {"no rows", [&] { return cudaMemset2D(nullptr, pitch, 0, 4, 0); }, cudaSuccess},
        {"on a made-up stream",
         [&] {
             return cudaMemset2DAsync(d, pitch, 0, 4, 2, zztest::made_up_handle<cudaStream_t>());
         },
         cudaErrorInvalidResourceHandle},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what;
    }
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// A box of a packed host volume into a pitched device volume at another position, read back
// whole: the box lands where its positions say, every other byte keeps the fill.
TEST_F(CpuRuntimeApi, Memcpy3DCopiesABoxBetweenPitchedVolumes) {
    constexpr std::size_t nx = 20, ny = 6, nz = 5; // the host volumes, tightly packed
    std::vector<unsigned char> src(nx * ny * nz), back(nx * ny * nz, 0);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    cudaPitchedPtr dev{};
    ASSERT_EQ(cudaMalloc3D(&dev, make_cudaExtent(nx, ny, nz)), cudaSuccess);
    EXPECT_EQ(dev.pitch, 512u);
    EXPECT_EQ(dev.xsize, nx);
    EXPECT_EQ(dev.ysize, ny);
    ASSERT_EQ(cudaMemset3D(dev, 0xEE, make_cudaExtent(nx, ny, nz)), cudaSuccess);

    // Host box at (2, 1, 1), 9 x 4 x 3, into the device volume at (5, 2, 0).
    cudaMemcpy3DParms up{};
    up.srcPtr = make_cudaPitchedPtr(src.data(), nx, nx, ny);
    up.srcPos = make_cudaPos(2, 1, 1);
    up.dstPtr = dev;
    up.dstPos = make_cudaPos(5, 2, 0);
    up.extent = make_cudaExtent(9, 4, 3);
    up.kind = cudaMemcpyHostToDevice;
    ASSERT_EQ(cudaMemcpy3D(&up), cudaSuccess);
    // The whole device volume back, without its padding.
    cudaMemcpy3DParms down{};
    down.srcPtr = dev;
    down.dstPtr = make_cudaPitchedPtr(back.data(), nx, nx, ny);
    down.extent = make_cudaExtent(nx, ny, nz);
    down.kind = cudaMemcpyDefault;
    ASSERT_EQ(cudaMemcpy3DAsync(&down), cudaSuccess);
    for (std::size_t z = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < nx; ++x) {
                const bool in_box = x >= 5 && x < 14 && y >= 2 && y < 6 && z < 3;
                const unsigned char want =
                    in_box ? src[((z + 1) * ny + (y - 2 + 1)) * nx + (x - 5 + 2)] : 0xEE;
                ASSERT_EQ(back[(z * ny + y) * nx + x], want) << x << " " << y << " " << z;
            }

    unsigned char h[64];
    const struct {
        const char *what;
        std::function<void(cudaMemcpy3DParms &)> change;
        cudaError_t want;
    } cases[] = {
        {"a source array",
         [&](cudaMemcpy3DParms &p) { p.srcArray = reinterpret_cast<cudaArray_t>(h); },
         cudaErrorInvalidValue},
        {"a destination array",
         [&](cudaMemcpy3DParms &p) { p.dstArray = reinterpret_cast<cudaArray_t>(h); },
         cudaErrorInvalidValue},
        {"an unknown kind", [](cudaMemcpy3DParms &p) { p.kind = static_cast<cudaMemcpyKind>(5); },
         cudaErrorInvalidMemcpyDirection},
        {"a box wider than the source pitch from its x",
         [](cudaMemcpy3DParms &p) { p.srcPos.x = 12; }, cudaErrorInvalidPitchValue},
        {"a pitch above memPitch",
         [](cudaMemcpy3DParms &p) { p.srcPtr.pitch = std::size_t(1) << 31; },
         cudaErrorInvalidPitchValue},
        {"rows past a slice of the source", [](cudaMemcpy3DParms &p) { p.srcPos.y = 3; },
         cudaErrorInvalidValue},
        {"slices past the device volume", [](cudaMemcpy3DParms &p) { p.dstPos.z = 3; },
         cudaErrorInvalidValue},
        {"a null source", [](cudaMemcpy3DParms &p) { p.srcPtr.ptr = nullptr; },
         cudaErrorInvalidValue},
        {"an empty box", [](cudaMemcpy3DParms &p) { p.extent.depth = 0; }, cudaSuccess},
        {"one slice, rows past ysize",
         [](cudaMemcpy3DParms &p) {
             p.extent.depth = 1;
             p.srcPos = make_cudaPos(0, 0, 0);
             p.srcPtr.ysize = 1; // unused for one slice at z 0
         },
         cudaSuccess},
    };
    for (const auto &c : cases) {
        cudaMemcpy3DParms p = up;
        c.change(p);
        EXPECT_EQ(cudaMemcpy3D(&p), c.want) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what;
    }
    EXPECT_EQ(cudaMemcpy3D(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy3DAsync(&up, zztest::made_up_handle<cudaStream_t>()),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemset3D(dev, 0, make_cudaExtent(nx, ny, nz + 1)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset3D(dev, 0, make_cudaExtent(513, 1, 1)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMalloc3D(nullptr, make_cudaExtent(1, 1, 1)), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaFree(dev.ptr), cudaSuccess);
}

TEST_F(CpuRuntimeApi, MemcpyPeerOnTheOneDeviceIsADeviceCopy) {
    int *a = nullptr, *b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 64 * sizeof(int)), cudaSuccess);
    std::vector<int> h(64), got(64, 0);
    for (int i = 0; i < 64; ++i)
        h[i] = i * i - 5;
    ASSERT_EQ(cudaMemcpy(a, h.data(), 64 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpyPeer(b, 0, a, 0, 32 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyPeerAsync(b + 32, 0, a + 32, 0, 32 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(got.data(), b, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(got, h);
    const struct {
        const char *what;
        std::function<cudaError_t()> call;
        cudaError_t want;
    } cases[] = {
        {"to device 1", [&] { return cudaMemcpyPeer(b, 1, a, 0, 4); }, cudaErrorInvalidDevice},
        {"from device -1", [&] { return cudaMemcpyPeer(b, 0, a, -1, 4); }, cudaErrorInvalidDevice},
        {"from host memory", [&] { return cudaMemcpyPeer(b, 0, h.data(), 0, 4); },
         cudaErrorInvalidValue},
        {"past the block", [&] { return cudaMemcpyPeer(b, 0, a, 0, 65 * sizeof(int)); },
         cudaErrorInvalidValue},
        {"on a made-up stream",
         [&] { return cudaMemcpyPeerAsync(b, 0, a, 0, 4, zztest::made_up_handle<cudaStream_t>()); },
         cudaErrorInvalidResourceHandle},
        {"async to device 2", [&] { return cudaMemcpyPeerAsync(b, 2, a, 0, 4); },
         cudaErrorInvalidDevice},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what;
    }
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

} // namespace
