// __constant__ and __device__ variables written as for a GPU: filled and read back with
// cudaMemcpyToSymbol / cudaMemcpyFromSymbol (whole, at an offset, from a device buffer),
// read by kernels, and the copies the runtime refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>

namespace {

constexpr int degree = 7;
__constant__ float poly_c[degree + 1];
__constant__ int scale_c;
__device__ unsigned hits_d;

// y = scale * p(x), p's coefficients from constant memory, highest first (Horner).
__global__ void poly_kf(const float *x, float *y, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x) {
        float acc = poly_c[0];
        for (int k = 1; k <= degree; ++k)
            acc = acc * x[i] + poly_c[k];
        y[i] = acc * static_cast<float>(scale_c);
        atomicAdd(&hits_d, 1u);
    }
}

std::vector<float> host_poly(const std::vector<float> &x, const float *c, int scale) {
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        float acc = c[0];
        for (int k = 1; k <= degree; ++k)
            acc = acc * x[i] + c[k];
        y[i] = acc * static_cast<float>(scale);
    }
    return y;
}

class KernelConstantMemory : public ::testing::Test {
protected:
    void SetUp() override {
        cudaGetLastError();
        for (int i = 0; i < n; ++i)
            hx[i] = -1.0f + 2.0f * static_cast<float>(i) / n;
        ASSERT_EQ(cudaMalloc(&dx, n * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&dy, n * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaMemcpy(dx, hx.data(), n * sizeof(float), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    void TearDown() override {
        cudaFree(dx);
        cudaFree(dy);
        cudaGetLastError();
    }
    // Runs the kernel and compares with the host evaluation of coefficients c.
    void expect_poly(const float *c, int scale) {
        const unsigned zero = 0;
        ASSERT_EQ(cudaMemcpyToSymbol(hits_d, &zero, sizeof zero), cudaSuccess);
        zoruzaz::launch(poly_kf, 16, 64, dx, dy, n);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<float> got(n);
        ASSERT_EQ(cudaMemcpy(got.data(), dy, n * sizeof(float), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        const std::vector<float> want = host_poly(hx, c, scale);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(got[i], want[i]) << i;
        unsigned hits = 0;
        ASSERT_EQ(cudaMemcpyFromSymbol(&hits, hits_d, sizeof hits), cudaSuccess);
        EXPECT_EQ(hits, static_cast<unsigned>(n));
    }
    static constexpr int n = 5000;
    std::vector<float> hx = std::vector<float>(n);
    float *dx = nullptr, *dy = nullptr;
};

TEST_F(KernelConstantMemory, KernelsReadWhatTheHostCopiedIn) {
    float c[degree + 1] = {0.5f, -1.0f, 0.25f, 2.0f, -0.125f, 1.5f, -3.0f, 1.0f};
    const int scale = 3;
    ASSERT_EQ(cudaMemcpyToSymbol(poly_c, c, sizeof c), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(scale_c, &scale, sizeof scale, 0, cudaMemcpyHostToDevice),
              cudaSuccess);
    expect_poly(c, scale);

    // Two coefficients replaced at an offset; the others stay.
    const float two[2] = {7.0f, -7.0f};
    ASSERT_EQ(cudaMemcpyToSymbol(poly_c, two, sizeof two, 3 * sizeof(float)), cudaSuccess);
    c[3] = 7.0f;
    c[4] = -7.0f;
    expect_poly(c, scale);
    float back[3] = {};
    ASSERT_EQ(cudaMemcpyFromSymbol(back, poly_c, sizeof back, 2 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(back[0], c[2]);
    EXPECT_EQ(back[1], 7.0f);
    EXPECT_EQ(back[2], -7.0f);

    // From a device buffer, and back into one.
    const float fresh[degree + 1] = {1, 2, 3, 4, 5, 6, 7, 8};
    float *dc = nullptr;
    ASSERT_EQ(cudaMalloc(&dc, sizeof fresh), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dc, fresh, sizeof fresh, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(poly_c, dc, sizeof fresh, 0, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    expect_poly(fresh, scale);
    ASSERT_EQ(cudaMemset(dc, 0, sizeof fresh), cudaSuccess);
    ASSERT_EQ(cudaMemcpyFromSymbol(dc, poly_c, sizeof fresh, 0, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    float round_trip[degree + 1] = {};
    ASSERT_EQ(cudaMemcpy(round_trip, dc, sizeof round_trip, cudaMemcpyDeviceToHost), cudaSuccess);
    for (int k = 0; k <= degree; ++k)
        EXPECT_EQ(round_trip[k], fresh[k]);
    cudaFree(dc);
}

TEST_F(KernelConstantMemory, CopiesOutsideTheVariableOrInTheWrongDirectionAreRefused) {
    const float c[degree + 1] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(cudaMemcpyToSymbol(poly_c, c, sizeof c), cudaSuccess);
    const float big[degree + 2] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    const std::size_t size = sizeof poly_c;
    const struct {
        std::size_t count, offset;
        cudaError_t want;
    } bounds[] = {
        {size, 0, cudaSuccess},
        {size + 1, 0, cudaErrorInvalidValue},
        {4, size - 4, cudaSuccess},
        {4, size - 3, cudaErrorInvalidValue},
        {8, size, cudaErrorInvalidValue},
        {4, SIZE_MAX - 1, cudaErrorInvalidValue}, // offset + count wraps
    };
    for (const auto &b : bounds) {
        EXPECT_EQ(cudaMemcpyToSymbol(poly_c, c, b.count, b.offset), b.want)
            << b.count << " at " << b.offset;
        EXPECT_EQ(cudaGetLastError(), b.want);
        float out[degree + 2];
        EXPECT_EQ(cudaMemcpyFromSymbol(out, poly_c, b.count, b.offset), b.want)
            << b.count << " at " << b.offset;
        EXPECT_EQ(cudaGetLastError(), b.want);
    }
    EXPECT_EQ(cudaMemcpyToSymbol(poly_c, big, sizeof big), cudaErrorInvalidValue);
    // To a symbol the device is the destination; from one, the source.
    EXPECT_EQ(cudaMemcpyToSymbol(poly_c, big, sizeof c, 0, cudaMemcpyDeviceToHost),
              cudaErrorInvalidMemcpyDirection);
    float out[degree + 1];
    EXPECT_EQ(cudaMemcpyFromSymbol(out, poly_c, sizeof out, 0, cudaMemcpyHostToDevice),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
    // No refused copy changed the variable.
    float now[degree + 1] = {};
    ASSERT_EQ(cudaMemcpyFromSymbol(now, poly_c, sizeof now), cudaSuccess);
    for (float v : now)
        EXPECT_EQ(v, 1.0f);
}

} // namespace
