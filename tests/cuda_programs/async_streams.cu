// Work overlapped across streams: pinned host buffers, each stream copying its part in, running
// a kernel on it and copying it back, with events timing the whole; then the host checks every
// element. The kernel's loop of increments stands for real work.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__global__ void increment_kernel(int *g_data, int inc_value, int n) {
    int idx = blockIdx.x * blockDim.x + threadIdx.x;
    if (idx < n) g_data[idx] = g_data[idx] + inc_value;
}

__global__ void init_array(int *g_data, int *factor, int num_iterations) {
    int idx = blockIdx.x * blockDim.x + threadIdx.x;
    for (int i = 0; i < num_iterations; i++) {
        g_data[idx] += *factor;
    }
}

static bool correct_output(int *data, const int n, const int x) {
    for (int i = 0; i < n; i++)
        if (data[i] != x) {
            printf("Error! data[%d] = %d, ref = %d\n", i, data[i], x);
            return false;
        }
    return true;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    findCudaDevice();
    const int nstreams = 4;
    const int n = 16 * 1024 * nstreams;
    const int nbytes = n * sizeof(int);
    const int value = 26;
    const int niterations = 5;

    int *a = 0;
    checkCudaErrors(cudaMallocHost((void **)&a, nbytes));
    int *d_a = 0, *d_c = 0;
    checkCudaErrors(cudaMalloc((void **)&d_a, nbytes));
    checkCudaErrors(cudaMalloc((void **)&d_c, sizeof(int)));
    int c = 5;
    checkCudaErrors(cudaMemcpy(d_c, &c, sizeof(int), cudaMemcpyHostToDevice));

    cudaStream_t *streams = (cudaStream_t *)malloc(nstreams * sizeof(cudaStream_t));
    for (int i = 0; i < nstreams; i++) {
        checkCudaErrors(cudaStreamCreate(&(streams[i])));
    }
    cudaEvent_t start_event, stop_event;
    checkCudaErrors(cudaEventCreate(&start_event));
    checkCudaErrors(cudaEventCreate(&stop_event));

    // One stream at a time first, on the default stream.
    memset(a, 0, nbytes);
    checkCudaErrors(cudaMemcpy(d_a, a, nbytes, cudaMemcpyHostToDevice));
    dim3 threads = dim3(512, 1);
    dim3 blocks = dim3(n / threads.x, 1);
    cudaEventRecord(start_event, 0);
    increment_kernel<<<blocks, threads, 0, 0>>>(d_a, value, n);
    cudaEventRecord(stop_event, 0);
    checkCudaErrors(cudaEventSynchronize(stop_event));
    float time_kernel = 0;
    checkCudaErrors(cudaEventElapsedTime(&time_kernel, start_event, stop_event));
    checkCudaErrors(cudaMemcpy(a, d_a, nbytes, cudaMemcpyDeviceToHost));
    bool ok = correct_output(a, n, value);

    // Then the streamed version: each stream's part in, the kernel, the part out.
    threads = dim3(512, 1);
    blocks = dim3(n / (nstreams * threads.x), 1);
    memset(a, 255, nbytes);
    checkCudaErrors(cudaMemset(d_a, 0, nbytes));
    cudaEventRecord(start_event, 0);
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < nstreams; i++) {
            init_array<<<blocks, threads, 0, streams[i]>>>(d_a + i * n / nstreams, d_c,
                                                           niterations);
        }
        for (int i = 0; i < nstreams; i++) {
            checkCudaErrors(cudaMemcpyAsync(a + i * n / nstreams, d_a + i * n / nstreams,
                                            nbytes / nstreams, cudaMemcpyDeviceToHost, streams[i]));
        }
    }
    cudaEventRecord(stop_event, 0);
    checkCudaErrors(cudaEventSynchronize(stop_event));
    float elapsed_time = 0;
    checkCudaErrors(cudaEventElapsedTime(&elapsed_time, start_event, stop_event));
    printf("%d streams:\t%.2f ms, one stream: %.2f ms\n", nstreams, elapsed_time, time_kernel);
    ok = ok && correct_output(a, n, 3 * c * niterations);
    for (int i = 0; i < nstreams; i++) {
        checkCudaErrors(cudaStreamDestroy(streams[i]));
    }
    checkCudaErrors(cudaEventDestroy(start_event));
    checkCudaErrors(cudaEventDestroy(stop_event));
    free(streams);
    checkCudaErrors(cudaFreeHost(a));
    checkCudaErrors(cudaFree(d_a));
    checkCudaErrors(cudaFree(d_c));
    printf("%s\n", ok ? "Test PASSED" : "Test FAILED");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
