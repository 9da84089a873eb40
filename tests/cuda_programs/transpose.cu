// Matrix transpose: a naive kernel and one staging 32x32 tiles (padded against bank conflicts)
// in shared memory, with blocks of 32x8 threads each moving four rows; checked on the host,
// including a matrix whose sides are not multiples of the tile.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

#define TILE_DIM 32
#define BLOCK_ROWS 8

__global__ void transposeNaive(float *odata, const float *idata, int width, int height) {
    int xIndex = blockIdx.x * TILE_DIM + threadIdx.x;
    int yIndex = blockIdx.y * TILE_DIM + threadIdx.y;
    for (int i = 0; i < TILE_DIM; i += BLOCK_ROWS)
        if (xIndex < width && yIndex + i < height)
            odata[xIndex * height + yIndex + i] = idata[(yIndex + i) * width + xIndex];
}

__global__ void transposeNoBankConflicts(float *odata, const float *idata, int width, int height) {
    __shared__ float tile[TILE_DIM][TILE_DIM + 1];
    int xIndex = blockIdx.x * TILE_DIM + threadIdx.x;
    int yIndex = blockIdx.y * TILE_DIM + threadIdx.y;
    for (int i = 0; i < TILE_DIM; i += BLOCK_ROWS)
        if (xIndex < width && yIndex + i < height)
            tile[threadIdx.y + i][threadIdx.x] = idata[(yIndex + i) * width + xIndex];
    __syncthreads();
    xIndex = blockIdx.y * TILE_DIM + threadIdx.x;
    yIndex = blockIdx.x * TILE_DIM + threadIdx.y;
    for (int i = 0; i < TILE_DIM; i += BLOCK_ROWS)
        if (xIndex < height && yIndex + i < width)
            odata[(yIndex + i) * height + xIndex] = tile[threadIdx.x][threadIdx.y + i];
}

typedef void (*transposeKernel)(float *, const float *, int, int);

static bool test(int size_x, int size_y) {
    const int mem_size = sizeof(float) * size_x * size_y;
    float *h_idata = (float *)malloc(mem_size);
    float *h_odata = (float *)malloc(mem_size);
    for (int i = 0; i < size_x * size_y; ++i)
        h_idata[i] = (float)i;
    float *d_idata, *d_odata;
    checkCudaErrors(cudaMalloc((void **)&d_idata, mem_size));
    checkCudaErrors(cudaMalloc((void **)&d_odata, mem_size));
    checkCudaErrors(cudaMemcpy(d_idata, h_idata, mem_size, cudaMemcpyHostToDevice));
    dim3 grid((size_x + TILE_DIM - 1) / TILE_DIM, (size_y + TILE_DIM - 1) / TILE_DIM);
    dim3 threads(TILE_DIM, BLOCK_ROWS);

    const transposeKernel kernels[] = {&transposeNaive, &transposeNoBankConflicts};
    const char *names[] = {"naive", "no bank conflicts"};
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
        transposeKernel kernel = kernels[k];
        checkCudaErrors(cudaMemset(d_odata, 0, mem_size));
        kernel<<<grid, threads>>>(d_odata, d_idata, size_x, size_y);
        getLastCudaError("transpose kernel failed");
        checkCudaErrors(cudaMemcpy(h_odata, d_odata, mem_size, cudaMemcpyDeviceToHost));
        for (int y = 0; y < size_y && ok; ++y)
            for (int x = 0; x < size_x; ++x)
                if (h_odata[x * size_y + y] != h_idata[y * size_x + x]) {
                    printf("%s, %dx%d: (%d, %d) wrong\n", names[k], size_x, size_y, x, y);
                    ok = false;
                    break;
                }
        printf("transpose %s %dx%d: %s\n", names[k], size_x, size_y, ok ? "PASSED" : "FAILED");
    }
    checkCudaErrors(cudaFree(d_idata));
    checkCudaErrors(cudaFree(d_odata));
    free(h_idata);
    free(h_odata);
    return ok;
}

int main(void) {
    findCudaDevice();
    bool ok = test(1024, 512);
    ok = test(100, 37) && ok;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
