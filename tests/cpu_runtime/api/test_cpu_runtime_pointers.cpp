// What the runtime tells of a pointer: cudaPointerGetAttributes and the extent of the device
// block or host range that holds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <zuvedevu3/cpu_runtime/runtime.h>

namespace {

TEST(CpuRuntimePointers, AttributesAndExtentsNameTheBlockAPointerIsIn) {
    float *d = nullptr, *h = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1000 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&h, 64 * sizeof(float)), cudaSuccess);
    std::vector<float> plain(16);
    static float in_static[8];
    const struct {
        const char *what;
        const void *p;
        cudaMemoryType type;
        std::size_t extent;
    } cases[] = {
        {"device block start", d, cudaMemoryTypeDevice, 4000},
        {"inside the device block", d + 500, cudaMemoryTypeDevice, 2000},
        {"the last device byte", reinterpret_cast<const char *>(d) + 3999, cudaMemoryTypeDevice, 1},
        {"pinned host memory", h + 1, cudaMemoryTypeHost, 63 * sizeof(float)},
        {"a std::vector", plain.data(), cudaMemoryTypeUnregistered, 0},
        {"a static array", in_static, cudaMemoryTypeUnregistered, 0},
        {"null", nullptr, cudaMemoryTypeUnregistered, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cudaPointerAttributes a{};
        ASSERT_EQ(cudaPointerGetAttributes(&a, c.p), cudaSuccess);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(zcpurt::device_extent(c.p), c.type == cudaMemoryTypeDevice ? c.extent : 0u);
        EXPECT_EQ(zcpurt::host_extent(c.p), c.type == cudaMemoryTypeHost ? c.extent : 0u);
        EXPECT_EQ(a.devicePointer, c.type == cudaMemoryTypeUnregistered ? nullptr : c.p);
        EXPECT_EQ(a.hostPointer, c.type == cudaMemoryTypeDevice ? nullptr : c.p);
    }
    cudaFree(d);
    cudaFreeHost(h);
    // A freed block is no device memory any more.
    EXPECT_EQ(zcpurt::device_extent(d), 0u);
    EXPECT_EQ(cudaPointerGetAttributes(nullptr, h), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

} // namespace
