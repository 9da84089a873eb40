// Merge sort: blocks first sort runs of 256 keys in shared memory (odd-even transposition), then
// passes of a merge kernel, each thread placing one element of a run pair by binary search in the
// other run, double the sorted width until the array is sorted. Checked against std::sort.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <cuda_runtime.h>

#include "sample_helpers.h"

#define RUN 256

__global__ void sortRuns(unsigned int *d_keys, unsigned int n) {
    __shared__ unsigned int s[RUN];
    unsigned int base = blockIdx.x * RUN;
    unsigned int t = threadIdx.x;
    s[t] = (base + t < n) ? d_keys[base + t] : 0xffffffffu;
    for (unsigned int phase = 0; phase < RUN; ++phase) {
        __syncthreads();
        unsigned int i = 2 * t + (phase & 1);
        if (t < RUN / 2 && i + 1 < RUN && s[i] > s[i + 1]) {
            unsigned int tmp = s[i];
            s[i] = s[i + 1];
            s[i + 1] = tmp;
        }
    }
    __syncthreads();
    if (base + t < n) d_keys[base + t] = s[t];
}

__host__ __device__ inline unsigned int iDivUp(unsigned int a, unsigned int b) {
    return (a % b != 0) ? (a / b + 1) : (a / b);
}

__host__ __device__ inline unsigned int umin2(unsigned int a, unsigned int b) {
    return a < b ? a : b;
}

// The number of elements of a[0, len) less than key (strict) or not greater than it.
__device__ unsigned int rankIn(const unsigned int *a, unsigned int len, unsigned int key,
                               bool inclusive) {
    unsigned int lo = 0, hi = len;
    while (lo < hi) {
        unsigned int mid = (lo + hi) / 2;
        if (a[mid] < key || (inclusive && a[mid] == key))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

__global__ void mergePass(const unsigned int *src, unsigned int *dst, unsigned int n,
                          unsigned int width) {
    unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    unsigned int start = (i / (2 * width)) * 2 * width;
    unsigned int mid = umin2(start + width, n);
    unsigned int end = umin2(start + 2 * width, n);
    unsigned int key = src[i];
    unsigned int pos;
    if (i < mid) // left run: equal keys of the right run go after it
        pos = (i - start) + rankIn(src + mid, end - mid, key, false);
    else
        pos = (i - mid) + rankIn(src + start, mid - start, key, true);
    dst[start + pos] = key;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    printf("mergeSort Starting...\n");
    findCudaDevice();
    bool ok = true;
    const unsigned int sizes[] = {256, 1000, 9000};
    for (unsigned int n : sizes) {
        std::vector<unsigned int> h_keys(n);
        unsigned seed = n;
        for (unsigned int i = 0; i < n; ++i)
            h_keys[i] = sample_rand(&seed) % (n / 2 + 1);
        unsigned int *d_a, *d_b;
        checkCudaErrors(cudaMalloc((void **)&d_a, n * sizeof(unsigned int)));
        checkCudaErrors(cudaMalloc((void **)&d_b, n * sizeof(unsigned int)));
        checkCudaErrors(
            cudaMemcpy(d_a, h_keys.data(), n * sizeof(unsigned int), cudaMemcpyHostToDevice));
        sortRuns<<<iDivUp(n, RUN), RUN>>>(d_a, n);
        getLastCudaError("sortRuns failed");
        for (unsigned int width = RUN; width < n; width *= 2) {
            mergePass<<<iDivUp(n, 256), 256>>>(d_a, d_b, n, width);
            getLastCudaError("mergePass failed");
            std::swap(d_a, d_b);
        }
        std::vector<unsigned int> h_sorted(n);
        checkCudaErrors(
            cudaMemcpy(h_sorted.data(), d_a, n * sizeof(unsigned int), cudaMemcpyDeviceToHost));
        std::sort(h_keys.begin(), h_keys.end());
        bool same = h_keys == h_sorted;
        printf("%u keys: %s\n", n, same ? "sorted" : "NOT SORTED");
        ok = ok && same;
        checkCudaErrors(cudaFree(d_a));
        checkCudaErrors(cudaFree(d_b));
    }
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
