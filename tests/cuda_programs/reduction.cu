// Parallel sum reduction in the classic steps (interleaved, sequential addressing, first add
// during load, a warp finished by shuffles), with the typed dynamic shared memory template that
// many programs use. Each variant's total is checked against the host's sum.
#include <stdio.h>
#include <stdlib.h>
#include <math.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

// Dynamic shared memory of any type: extern __shared__ arrays of different types cannot share a
// name in one program, so one int array is cast to the type each kernel wants.
template <class T> struct SharedMemory {
    __device__ inline operator T *() {
        extern __shared__ int __smem[];
        return (T *)__smem;
    }
    __device__ inline operator const T *() const {
        extern __shared__ int __smem[];
        return (T *)__smem;
    }
};

template <> struct SharedMemory<double> {
    __device__ inline operator double *() {
        extern __shared__ double __smem_d[];
        return (double *)__smem_d;
    }
};

template <class T> __global__ void reduce0(T *g_idata, T *g_odata, unsigned int n) {
    T *sdata = SharedMemory<T>();
    unsigned int tid = threadIdx.x;
    unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    sdata[tid] = (i < n) ? g_idata[i] : 0;
    __syncthreads();
    for (unsigned int s = 1; s < blockDim.x; s *= 2) {
        if ((tid % (2 * s)) == 0) sdata[tid] += sdata[tid + s];
        __syncthreads();
    }
    if (tid == 0) g_odata[blockIdx.x] = sdata[0];
}

template <class T> __global__ void reduce2(T *g_idata, T *g_odata, unsigned int n) {
    T *sdata = SharedMemory<T>();
    unsigned int tid = threadIdx.x;
    unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    sdata[tid] = (i < n) ? g_idata[i] : 0;
    __syncthreads();
    for (unsigned int s = blockDim.x / 2; s > 0; s >>= 1) {
        if (tid < s) sdata[tid] += sdata[tid + s];
        __syncthreads();
    }
    if (tid == 0) g_odata[blockIdx.x] = sdata[0];
}

template <class T> __global__ void reduce3(T *g_idata, T *g_odata, unsigned int n) {
    T *sdata = SharedMemory<T>();
    unsigned int tid = threadIdx.x;
    unsigned int i = blockIdx.x * (blockDim.x * 2) + threadIdx.x;
    T mySum = (i < n) ? g_idata[i] : 0;
    if (i + blockDim.x < n) mySum += g_idata[i + blockDim.x];
    sdata[tid] = mySum;
    __syncthreads();
    for (unsigned int s = blockDim.x / 2; s > 0; s >>= 1) {
        if (tid < s) sdata[tid] = mySum = mySum + sdata[tid + s];
        __syncthreads();
    }
    if (tid == 0) g_odata[blockIdx.x] = mySum;
}

template <class T, unsigned int blockSize>
__global__ void reduce4(T *g_idata, T *g_odata, unsigned int n) {
    T *sdata = SharedMemory<T>();
    unsigned int tid = threadIdx.x;
    unsigned int i = blockIdx.x * (blockDim.x * 2) + threadIdx.x;
    T mySum = (i < n) ? g_idata[i] : 0;
    if (i + blockSize < n) mySum += g_idata[i + blockSize];
    sdata[tid] = mySum;
    __syncthreads();
    for (unsigned int s = blockDim.x / 2; s > 32; s >>= 1) {
        if (tid < s) sdata[tid] = mySum = mySum + sdata[tid + s];
        __syncthreads();
    }
    if (tid < 32) {
        if (blockSize >= 64) mySum += sdata[tid + 32];
        for (int offset = 32 / 2; offset > 0; offset /= 2) {
            mySum += __shfl_down_sync(0xffffffff, mySum, offset);
        }
    }
    if (tid == 0) g_odata[blockIdx.x] = mySum;
}

template <class T>
static void reduce(int size, int threads, int blocks, int whichKernel, T *d_idata, T *d_odata) {
    dim3 dimBlock(threads, 1, 1);
    dim3 dimGrid(blocks, 1, 1);
    int smemSize = (threads <= 32) ? 2 * threads * sizeof(T) : threads * sizeof(T);
    switch (whichKernel) {
    case 0:
        reduce0<T><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
        break;
    case 2:
        reduce2<T><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
        break;
    case 3:
        reduce3<T><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
        break;
    default:
        switch (threads) {
        case 256:
            reduce4<T, 256><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
            break;
        case 128:
            reduce4<T, 128><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
            break;
        case 64:
            reduce4<T, 64><<<dimGrid, dimBlock, smemSize>>>(d_idata, d_odata, size);
            break;
        }
        break;
    }
}

template <class T> static bool runTest(const char *type, int whichKernel, int threads) {
    const int size = 1 << 16;
    unsigned int bytes = size * sizeof(T);
    T *h_idata = (T *)malloc(bytes);
    unsigned seed = 3 + whichKernel;
    for (int i = 0; i < size; i++)
        h_idata[i] = (T)(sample_rand(&seed) & 0xFF);
    // Kernels 3 and 4 add two elements per thread as they load.
    int blocks = (whichKernel < 3) ? (size + threads - 1) / threads
                                   : (size + threads * 2 - 1) / (threads * 2);
    T *h_odata = (T *)malloc(blocks * sizeof(T));
    T *d_idata = NULL, *d_odata = NULL;
    checkCudaErrors(cudaMalloc((void **)&d_idata, bytes));
    checkCudaErrors(cudaMalloc((void **)&d_odata, blocks * sizeof(T)));
    checkCudaErrors(cudaMemcpy(d_idata, h_idata, bytes, cudaMemcpyHostToDevice));
    reduce<T>(size, threads, blocks, whichKernel, d_idata, d_odata);
    getLastCudaError("Kernel execution failed");
    checkCudaErrors(cudaMemcpy(h_odata, d_odata, blocks * sizeof(T), cudaMemcpyDeviceToHost));
    double gpu_result = 0;
    for (int i = 0; i < blocks; i++)
        gpu_result += h_odata[i];
    double cpu_result = 0;
    for (int i = 0; i < size; i++)
        cpu_result += h_idata[i];
    bool ok = fabs((double)gpu_result - cpu_result) < 1e-6 * cpu_result;
    printf("%s kernel %d, %d threads: GPU result = %.0f, CPU result = %.0f %s\n", type, whichKernel,
           threads, (double)gpu_result, cpu_result, ok ? "" : "MISMATCH");
    free(h_idata);
    free(h_odata);
    checkCudaErrors(cudaFree(d_idata));
    checkCudaErrors(cudaFree(d_odata));
    return ok;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    printf("reduction Starting...\n");
    findCudaDevice();
    bool ok = true;
    const int kernels[] = {0, 2, 3, 4};
    for (int k : kernels) {
        ok = runTest<int>("int", k, 256) && ok;
        ok = runTest<float>("float", k, 128) && ok;
        ok = runTest<double>("double", k, 64) && ok;
    }
    printf("%s\n", ok ? "Test passed" : "Test failed!");
    exit(ok ? EXIT_SUCCESS : EXIT_FAILURE);
}
