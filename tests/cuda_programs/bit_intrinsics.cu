// Integer and float intrinsics and the vector types, on many inputs, against host versions
// written out bit by bit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

struct Result {
    int popc, clz, ffs;
    unsigned int brev;
    int lo, hi;
    unsigned int ulo;
    int bits;
};

__global__ void intrinsics(const unsigned int *in, Result *out, int n) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    unsigned int x = in[i];
    Result r;
    r.popc = __popc(x);
    r.clz = __clz((int)x);
    r.ffs = __ffs((int)x);
    r.brev = __brev(x);
    r.lo = min((int)x, (int)(x >> 3));
    r.hi = max((int)x, (int)(x >> 3));
    r.ulo = umin(x, x >> 3);
    float f = __int_as_float((int)(x & 0x3fffffffu));
    r.bits = __float_as_int(f);
    out[i] = r;
}

__global__ void vectors(float4 *out, int n) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    float4 v = make_float4(i, 2.0f * i, 0.5f, -1.0f);
    int2 p = make_int2(i, -i);
    out[i] = make_float4(v.x + p.x, v.y + p.y, v.z, v.w);
}

static int popc_ref(unsigned int x) {
    int c = 0;
    for (; x; x &= x - 1)
        ++c;
    return c;
}
static int clz_ref(unsigned int x) {
    int c = 0;
    for (unsigned int m = 0x80000000u; m && !(x & m); m >>= 1)
        ++c;
    return c;
}
static int ffs_ref(unsigned int x) {
    for (int b = 0; b < 32; ++b)
        if (x & (1u << b)) return b + 1;
    return 0;
}
static unsigned int brev_ref(unsigned int x) {
    unsigned int r = 0;
    for (int b = 0; b < 32; ++b)
        r |= ((x >> b) & 1u) << (31 - b);
    return r;
}

int main(void) {
    findCudaDevice();
    const int n = 4096;
    unsigned int *h_in = (unsigned int *)malloc(n * sizeof(unsigned int));
    unsigned seed = 77;
    for (int i = 0; i < n; ++i)
        h_in[i] = (i < 33) ? (i == 32 ? 0u : 1u << i) : sample_rand(&seed) * 2654435761u;
    unsigned int *d_in;
    Result *d_out;
    float4 *d_vec;
    checkCudaErrors(cudaMalloc(&d_in, n * sizeof(unsigned int)));
    checkCudaErrors(cudaMalloc(&d_out, n * sizeof(Result)));
    checkCudaErrors(cudaMalloc(&d_vec, n * sizeof(float4)));
    checkCudaErrors(cudaMemcpy(d_in, h_in, n * sizeof(unsigned int), cudaMemcpyHostToDevice));
    intrinsics<<<n / 128, 128>>>(d_in, d_out, n);
    vectors<<<n / 128, 128>>>(d_vec, n);
    getLastCudaError("kernels failed");
    Result *h_out = (Result *)malloc(n * sizeof(Result));
    float4 *h_vec = (float4 *)malloc(n * sizeof(float4));
    checkCudaErrors(cudaMemcpy(h_out, d_out, n * sizeof(Result), cudaMemcpyDeviceToHost));
    checkCudaErrors(cudaMemcpy(h_vec, d_vec, n * sizeof(float4), cudaMemcpyDeviceToHost));
    int errors = 0;
    for (int i = 0; i < n; ++i) {
        unsigned int x = h_in[i];
        const Result &r = h_out[i];
        int lo = (int)x < (int)(x >> 3) ? (int)x : (int)(x >> 3);
        int hi = (int)x > (int)(x >> 3) ? (int)x : (int)(x >> 3);
        bool ok = r.popc == popc_ref(x) && r.clz == clz_ref(x) && r.ffs == ffs_ref(x) &&
                  r.brev == brev_ref(x) && r.lo == lo && r.hi == hi &&
                  r.ulo == (x < (x >> 3) ? x : x >> 3) && r.bits == (int)(x & 0x3fffffffu);
        const float4 &v = h_vec[i];
        ok = ok && v.x == 2.0f * i && v.y == 1.0f * i && v.z == 0.5f && v.w == -1.0f;
        if (!ok && errors++ < 5) printf("input %08x (element %d) wrong\n", x, i);
    }
    printf("alignment of float4 %d, int2 %d\n", (int)alignof(float4), (int)alignof(int2));
    if (alignof(float4) != 16 || alignof(int2) != 8) ++errors;
    checkCudaErrors(cudaFree(d_in));
    checkCudaErrors(cudaFree(d_out));
    checkCudaErrors(cudaFree(d_vec));
    free(h_in);
    free(h_out);
    free(h_vec);
    printf("%s\n", errors == 0 ? "Test passed" : "Test failed!");
    return errors == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
