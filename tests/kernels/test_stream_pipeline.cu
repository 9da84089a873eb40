// A stream pipeline written as for a GPU: pinned host buffers, chunks copied in and out
// asynchronously on two streams around a kernel, the whole timed by events, compared with
// a host reference.
#include <gtest/gtest.h>

#include <vector>

#include <zuvedevu3/core/dizad_backend.h>

namespace {

__global__ void affine_kf(const float *x, float *y, float a, float b, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x)
        y[i] = x[i] * a + b;
}

TEST(KernelStreamPipeline, ChunksCopiedAndTransformedOnTwoStreamsMatchTheHost) {
    constexpr int n = 1 << 20, chunks = 8, chunk = n / chunks;
    constexpr float a = 1.75f, b = -0.5f;
    float *h_in = nullptr, *h_out = nullptr, *d_in = nullptr, *d_out = nullptr;
    ASSERT_EQ(cudaMallocHost(&h_in, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&h_out, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_in, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_out, n * sizeof(float)), cudaSuccess);
    for (int i = 0; i < n; ++i) {
        h_in[i] = static_cast<float>(i % 1013) * 0.125f - 60.0f;
        h_out[i] = -1.0f;
    }
    cudaStream_t s[2];
    ASSERT_EQ(cudaStreamCreate(&s[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&s[1], cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t start, cleared, stop;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&cleared), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);

    ASSERT_EQ(cudaEventRecord(start, s[0]), cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(d_out, 0, n * sizeof(float), s[0]), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(cleared, s[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(s[1], cleared, 0), cudaSuccess);
    for (int k = 0; k < chunks; ++k) {
        cudaStream_t st = s[k % 2];
        const int off = k * chunk;
        ASSERT_EQ(cudaMemcpyAsync(d_in + off, h_in + off, chunk * sizeof(float),
                                  cudaMemcpyHostToDevice, st),
                  cudaSuccess);
        zoruzaz::launch(zoruzaz::launch_options{0, st}, affine_kf, 32, 256, d_in + off, d_out + off,
                        a, b, chunk);
        ASSERT_EQ(cudaMemcpyAsync(h_out + off, d_out + off, chunk * sizeof(float),
                                  cudaMemcpyDeviceToHost, st),
                  cudaSuccess);
    }
    ASSERT_EQ(cudaEventRecord(stop, s[1]), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s[0]), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    float ms = -1.0f, part = -1.0f;
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&part, start, cleared), cudaSuccess);
    EXPECT_GE(part, 0.0f);
    EXPECT_GE(ms, part);

    for (int i = 0; i < n; ++i)
        ASSERT_EQ(h_out[i], h_in[i] * a + b) << i;

    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(cleared), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s[0]), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s[1]), cudaSuccess);
    cudaFree(d_in);
    cudaFree(d_out);
    EXPECT_EQ(cudaFreeHost(h_in), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(h_out), cudaSuccess);
}

} // namespace
