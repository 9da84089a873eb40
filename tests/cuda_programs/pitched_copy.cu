// A 2-D array in device memory with padded rows: copied in and out with cudaMemcpy2D (and its
// asynchronous form on a stream, from portable pinned memory), each row scaled by a kernel that
// walks it by the pitch; checked element by element, and the padding left untouched.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__global__ void scaleRows(float *devPtr, size_t pitch, int width, int height, float factor) {
    int c = blockIdx.x * blockDim.x + threadIdx.x;
    int r = blockIdx.y * blockDim.y + threadIdx.y;
    if (c < width && r < height) {
        float *row = (float *)((char *)devPtr + r * pitch);
        row[c] *= factor;
    }
}

int main(void) {
    findCudaDevice();
    const int width = 100, height = 37;
    const size_t pitch = 128 * sizeof(float); // rows padded to 512 bytes
    float *h_a;
    checkCudaErrors(
        cudaHostAlloc((void **)&h_a, width * height * sizeof(float), cudaHostAllocPortable));
    for (int i = 0; i < width * height; ++i)
        h_a[i] = (float)i;
    float *d_a;
    checkCudaErrors(cudaMalloc((void **)&d_a, pitch * height));
    checkCudaErrors(cudaMemset(d_a, 0xff, pitch * height));
    checkCudaErrors(cudaMemcpy2D(d_a, pitch, h_a, width * sizeof(float), width * sizeof(float),
                                 height, cudaMemcpyHostToDevice));
    dim3 threads(32, 8), grid((width + 31) / 32, (height + 7) / 8);
    scaleRows<<<grid, threads>>>(d_a, pitch, width, height, 2.0f);
    getLastCudaError("scaleRows failed");

    cudaStream_t stream;
    checkCudaErrors(cudaStreamCreate(&stream));
    checkCudaErrors(cudaMemcpy2DAsync(h_a, width * sizeof(float), d_a, pitch, width * sizeof(float),
                                      height, cudaMemcpyDeviceToHost, stream));
    checkCudaErrors(cudaStreamSynchronize(stream));
    int errors = 0;
    for (int i = 0; i < width * height; ++i)
        if (h_a[i] != 2.0f * i && errors++ < 5) printf("element %d: %f\n", i, h_a[i]);
    // The padding past each row's width is as cudaMemset left it.
    unsigned char *h_rows = (unsigned char *)malloc(pitch * height);
    checkCudaErrors(cudaMemcpy(h_rows, d_a, pitch * height, cudaMemcpyDeviceToHost));
    for (int r = 0; r < height; ++r)
        for (size_t b = width * sizeof(float); b < pitch; ++b)
            if (h_rows[r * pitch + b] != 0xff && errors++ < 5)
                printf("row %d padding written\n", r);
    checkCudaErrors(cudaStreamDestroy(stream));
    checkCudaErrors(cudaFree(d_a));
    checkCudaErrors(cudaFreeHost(h_a));
    free(h_rows);
    printf("%s\n", errors == 0 ? "Test passed" : "Test failed!");
    return errors == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
