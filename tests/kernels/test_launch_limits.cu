// Launch configurations a device refuses with "invalid configuration argument": nothing runs
// and the next cudaGetLastError reports it once; the limits themselves are accepted.
#include <gtest/gtest.h>

#include <cstddef>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;

__global__ void mark_kf(int *flag) {
    if (threadIdx.x + threadIdx.y + threadIdx.z + blockIdx.x + blockIdx.y + blockIdx.z == 0)
        *flag = 1;
}

TEST(LaunchLimits, TableOfConfigurations) {
    const struct {
        dim3 grid, block;
        std::size_t shared;
        bool accepted;
    } cases[] = {
        {dim3(1), dim3(1024), 0, true},         {dim3(1), dim3(1, 1024), 0, true},
        {dim3(1), dim3(1, 1, 64), 0, true},     {dim3(1), dim3(32, 32), 0, true},
        {dim3(1), dim3(8, 8, 16), 0, true},     {dim3(1, 65535), dim3(1), 0, true},
        {dim3(1, 1, 65535), dim3(1), 0, true},  {dim3(1), dim3(1), 48 * 1024, true},
        {dim3(1), dim3(1025), 0, false},        {dim3(1), dim3(1, 1025), 0, false},
        {dim3(1), dim3(1, 1, 65), 0, false},    {dim3(1), dim3(33, 32), 0, false},
        {dim3(1), dim3(16, 16, 8), 0, false},   {dim3(1), dim3(0), 0, false},
        {dim3(1), dim3(4, 0), 0, false},        {dim3(0), dim3(1), 0, false},
        {dim3(1, 0), dim3(1), 0, false},        {dim3(1, 1, 0), dim3(1), 0, false},
        {dim3(1, 65536), dim3(1), 0, false},    {dim3(1, 1, 65536), dim3(1), 0, false},
        {dim3(0x80000000u), dim3(1), 0, false}, {dim3(1), dim3(1), 48 * 1024 + 1, false},
    };
    device_buffer<int> flag(1);
    for (const auto &c : cases) {
        const int zero = 0;
        ASSERT_EQ(cudaMemcpy(flag.get(), &zero, sizeof zero, cudaMemcpyHostToDevice), cudaSuccess);
        zoruzaz::launch(zoruzaz::launch_options{c.shared, nullptr}, mark_kf, c.grid, c.block,
                        flag.get());
        const cudaError_t e = cudaGetLastError();
        EXPECT_EQ(e, c.accepted ? cudaSuccess : cudaErrorInvalidConfiguration)
            << c.grid.x << "," << c.grid.y << "," << c.grid.z << " x " << c.block.x << ","
            << c.block.y << "," << c.block.z << " + " << c.shared;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess); // reported once
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(flag.read()[0], c.accepted ? 1 : 0) << c.block.x << " " << c.shared;
    }
    // The int forms are the one-dimensional dim3 forms.
    zoruzaz::launch(mark_kf, -1, 1, flag.get());
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    zoruzaz::launch(mark_kf, 1, -32, flag.get());
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
}

} // namespace
