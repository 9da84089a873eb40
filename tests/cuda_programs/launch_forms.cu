// The launch spellings programs use, each checked by what its kernel writes: template-ids,
// kernel pointers, a launch inside a macro, default arguments, NULL and 0 for pointers, an int
// shared-memory size, streams, arguments evaluated once, and extern __shared__ declarations that
// alias one buffer. Comments, strings and raw strings holding chevrons are left as written.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <cuda_runtime.h>

#include "launch_forms.cuh"
#include "sample_helpers.h"

static int failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                        \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

template <class T> struct Box { T value; };

template <class T, int N> __global__ void fill(T *out, T value) {
    out[blockIdx.x * blockDim.x + threadIdx.x] = value * N;
}

__global__ void add_one(int *out, int n) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] += 1;
}

__global__ void add_two(int *out, int n) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] += 2;
}

__global__ void scale(float *out, float x, float factor = 2.0f, int offset = 10) {
    out[threadIdx.x] = x * factor + offset;
}

__global__ void count_null(const int *p, int *count) {
    if (p == NULL) atomicAdd(count, 1);
}

template <class B> __global__ void unbox(int *out, B b) {
    out[threadIdx.x] = b.value.value;
}

namespace ns {
__global__ void set_index(int *out) {
    out[threadIdx.x] = threadIdx.x;
}
} // namespace ns

// Several extern __shared__ names of different types are one buffer; __align__ is honoured.
__global__ void alias_shared(int *out) {
    extern __shared__ int s_int[];
    extern __shared__ __align__(16) unsigned char s_raw[];
    extern __shared__ float s_float[];
    if (threadIdx.x == 0) {
        s_int[0] = 0x01020304;
        out[0] = ((unsigned char *)s_int == s_raw) && ((void *)s_float == (void *)s_int);
        out[1] = ((size_t)s_raw % 16) == 0;
        memcpy(&out[2], s_float, sizeof(int));
    }
}

__global__ void set_all(int *out, int value) {
    out[threadIdx.x] = value;
}

static int evaluations = 0;
static int next_value() {
    return ++evaluations * 7;
}

typedef void (*int_kernel)(int *, int);

// clang-format off
#define LAUNCH_FILL(ptr, n, v) \
    fill<int, 4><<<1, n>>>(ptr, \
                           v)
// clang-format on

int main(void) {
    findCudaDevice();
    const int n = 64;
    int *d_i;
    float *d_f;
    int h_i[n];
    float h_f[n];
    checkCudaErrors(cudaMalloc((void **)&d_i, n * sizeof(int)));
    checkCudaErrors(cudaMalloc((void **)&d_f, n * sizeof(float)));

    // Not launches: text in comments and literals, and nested templates closing with >>>.
    // add_one<<<1, 1>>>(d_i, 1);
    /* add_one<<<1, 1>>>(d_i, 1); */
    const char *text = "add_one<<<1, 1>>>(d_i, 1);";
    const char *raw = R"x(add_one<<<1,
1>>>(d_i, 1);)x";
    std::vector<std::vector<std::vector<int>>> nested(2);
    CHECK(strcmp(text, "add_one<<<1, 1>>>"
                       "(d_i, 1);") == 0);
    CHECK(strlen(raw) == strlen(text) && raw[12] == '\n');
    CHECK(nested.size() == 2);

    // A template-id, and a macro holding a launch over continued lines.
    fill<int, 3><<<2, n / 2>>>(d_i, 5);
    checkCudaErrors(cudaMemcpy(h_i, d_i, sizeof(h_i), cudaMemcpyDeviceToHost));
    CHECK(h_i[0] == 15 && h_i[n - 1] == 15);
    LAUNCH_FILL(d_i, n, 2);
    checkCudaErrors(cudaMemcpy(h_i, d_i, sizeof(h_i), cudaMemcpyDeviceToHost));
    CHECK(h_i[0] == 8 && h_i[n - 1] == 8);

    // Kernel pointers: a variable, dereferenced, an array element picked at run time.
    int_kernel kp = add_one;
    int_kernel table[] = {add_one, add_two};
    int pick = 1;
    kp<<<1, n>>>(d_i, n);
    (*kp)<<<1, n>>>(d_i, n);
    table[pick]<<<dim3(2), dim3(n / 2)>>>(d_i, n);
    checkCudaErrors(cudaMemcpy(h_i, d_i, sizeof(h_i), cudaMemcpyDeviceToHost));
    CHECK(h_i[0] == 12 && h_i[n - 1] == 12);

    // Default arguments apply; NULL and 0 convert to a pointer parameter.
    scale<<<1, 1>>>(d_f, 1.5f);
    scale<<<1, 1, 0>>>(d_f + 1, 1.5f, 4.0f);
    checkCudaErrors(cudaMemcpy(h_f, d_f, 2 * sizeof(float), cudaMemcpyDeviceToHost));
    CHECK(h_f[0] == 13.0f && h_f[1] == 16.0f);
    checkCudaErrors(cudaMemset(d_i, 0, sizeof(int)));
    count_null<<<1, 8>>>(NULL, d_i);
    count_null<<<1, 8>>>(0, d_i);
    count_null<<<1, 8>>>(d_i, d_i);
    checkCudaErrors(cudaMemcpy(h_i, d_i, sizeof(int), cudaMemcpyDeviceToHost));
    CHECK(h_i[0] == 16);

    // A class template argument ending in >>, a qualified kernel, arguments evaluated once.
    unbox<Box<Box<int>>><<<1, 4>>>(d_i, Box<Box<int>>{{42}});
    checkCudaErrors(cudaMemcpy(h_i, d_i, 4 * sizeof(int), cudaMemcpyDeviceToHost));
    CHECK(h_i[0] == 42 && h_i[3] == 42);
    ::ns::set_index<<<1, n>>>(d_i);
    checkCudaErrors(cudaMemcpy(h_i, d_i, sizeof(h_i), cudaMemcpyDeviceToHost));
    CHECK(h_i[5] == 5 && h_i[n - 1] == n - 1);
    set_all<<<1, n>>>(d_i, next_value());
    checkCudaErrors(cudaMemcpy(h_i, d_i, sizeof(h_i), cudaMemcpyDeviceToHost));
    CHECK(evaluations == 1 && h_i[0] == 7 && h_i[n - 1] == 7);

    // An int shared-memory size and a stream; aliasing extern __shared__ arrays.
    cudaStream_t stream;
    checkCudaErrors(cudaStreamCreate(&stream));
    int smem = 64 * sizeof(int);
    alias_shared<<<2, 32, smem, stream>>>(d_i);
    checkCudaErrors(cudaStreamSynchronize(stream));
    checkCudaErrors(cudaMemcpy(h_i, d_i, 3 * sizeof(int), cudaMemcpyDeviceToHost));
    CHECK(h_i[0] == 1 && h_i[1] == 1 && h_i[2] == 0x01020304);
    checkCudaErrors(cudaStreamDestroy(stream));

    // A launch inside a lambda, and one in a header of the program's.
    auto bump = [&](int count) { add_one<<<1, count>>>(d_i, count); };
    checkCudaErrors(cudaMemset(d_i, 0, sizeof(h_i)));
    bump(n);
    checkCudaErrors(cudaMemcpy(h_i, d_i, sizeof(h_i), cudaMemcpyDeviceToHost));
    CHECK(h_i[0] == 1 && h_i[n - 1] == 1);
    for (int i = 0; i < n; ++i)
        h_f[i] = (float)i;
    checkCudaErrors(cudaMemcpy(d_f, h_f, sizeof(h_f), cudaMemcpyHostToDevice));
    reverse_blocks(d_f, 2, n / 2);
    checkCudaErrors(cudaMemcpy(h_f, d_f, sizeof(h_f), cudaMemcpyDeviceToHost));
    CHECK(h_f[0] == n / 2 - 1 && h_f[n / 2] == n - 1 && h_f[n - 1] == n / 2);
    getLastCudaError("a launch failed");

    checkCudaErrors(cudaFree(d_i));
    checkCudaErrors(cudaFree(d_f));
    printf("%s\n", failures == 0 ? "launch forms: all checks passed" : "launch forms: FAILED");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
