// Device queries as programs make them before choosing a launch: properties, attributes,
// versions, a kernel's attributes and an occupancy-based block size, each checked against the
// others (an attribute equals its property, the block size fits the device).
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__global__ void saxpy(float a, const float *x, float *y, int n) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
}

static int failures = 0;

static void expectEqual(const char *what, long long got, long long expected) {
    printf("  %-40s %lld\n", what, got);
    if (got != expected) {
        printf("  ... expected %lld\n", expected);
        ++failures;
    }
}

int main(void) {
    checkCudaErrors(cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync));
    int dev = findCudaDevice();
    cudaDeviceProp prop;
    checkCudaErrors(cudaGetDeviceProperties(&prop, dev));

    int runtimeVersion = 0, driverVersion = 0;
    checkCudaErrors(cudaRuntimeGetVersion(&runtimeVersion));
    checkCudaErrors(cudaDriverGetVersion(&driverVersion));
    printf("  CUDA Driver Version / Runtime Version %d.%d / %d.%d\n", driverVersion / 1000,
           (driverVersion % 100) / 10, runtimeVersion / 1000, (runtimeVersion % 100) / 10);
    expectEqual("runtime version is CUDART_VERSION", runtimeVersion, CUDART_VERSION);
    expectEqual("driver at least the runtime", driverVersion >= runtimeVersion, 1);

    struct {
        cudaDeviceAttr attr;
        const char *name;
        long long expected;
    } attrs[] = {
        {cudaDevAttrMaxThreadsPerBlock, "max threads per block", prop.maxThreadsPerBlock},
        {cudaDevAttrMaxBlockDimX, "max block x", prop.maxThreadsDim[0]},
        {cudaDevAttrMaxBlockDimZ, "max block z", prop.maxThreadsDim[2]},
        {cudaDevAttrMaxGridDimX, "max grid x", prop.maxGridSize[0]},
        {cudaDevAttrMaxSharedMemoryPerBlock, "shared memory per block",
         (long long)prop.sharedMemPerBlock},
        {cudaDevAttrWarpSize, "warp size", prop.warpSize},
        {cudaDevAttrMultiProcessorCount, "multiprocessors", prop.multiProcessorCount},
        {cudaDevAttrComputeCapabilityMajor, "compute capability major", prop.major},
        {cudaDevAttrComputeCapabilityMinor, "compute capability minor", prop.minor},
    };
    for (const auto &a : attrs) {
        int value = -1;
        checkCudaErrors(cudaDeviceGetAttribute(&value, a.attr, dev));
        expectEqual(a.name, value, a.expected);
    }
    int mode = -1;
    checkCudaErrors(cudaDeviceGetAttribute(&mode, cudaDevAttrComputeMode, dev));
    expectEqual("compute mode default", mode, cudaComputeModeDefault);

    cudaFuncAttributes fattr;
    checkCudaErrors(cudaFuncGetAttributes(&fattr, saxpy));
    expectEqual("saxpy fits a full block", fattr.maxThreadsPerBlock >= 256, 1);
    int minGridSize = 0, blockSize = 0;
    checkCudaErrors(cudaOccupancyMaxPotentialBlockSize(&minGridSize, &blockSize, saxpy, 0, 0));
    expectEqual("occupancy block size within limits",
                blockSize > 0 && blockSize <= prop.maxThreadsPerBlock && blockSize % 32 == 0, 1);
    int activeBlocks = 0;
    checkCudaErrors(
        cudaOccupancyMaxActiveBlocksPerMultiprocessor(&activeBlocks, saxpy, blockSize, 0));
    expectEqual("some blocks resident", activeBlocks > 0, 1);

    const int n = 10000;
    float *x, *y;
    checkCudaErrors(cudaMalloc(&x, n * sizeof(float)));
    checkCudaErrors(cudaMalloc(&y, n * sizeof(float)));
    float *h = (float *)malloc(n * sizeof(float));
    for (int i = 0; i < n; ++i)
        h[i] = (float)i;
    checkCudaErrors(cudaMemcpy(x, h, n * sizeof(float), cudaMemcpyHostToDevice));
    checkCudaErrors(cudaMemcpy(y, h, n * sizeof(float), cudaMemcpyHostToDevice));
    saxpy<<<(n + blockSize - 1) / blockSize, blockSize>>>(2.0f, x, y, n);
    checkCudaErrors(cudaPeekAtLastError());
    checkCudaErrors(cudaMemcpy(h, y, n * sizeof(float), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i)
        if (h[i] != 3.0f * i) {
            printf("y[%d] = %f\n", i, h[i]);
            ++failures;
            break;
        }
    printf("%s: %s\n", cudaGetErrorName(cudaSuccess),
           failures == 0 ? "Result = PASS" : "Result = FAIL");
    checkCudaErrors(cudaFree(x));
    checkCudaErrors(cudaFree(y));
    free(h);
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
