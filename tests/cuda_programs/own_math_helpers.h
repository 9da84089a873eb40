// Vector math helpers as CUDA sample programs keep them in a header of their own: for a host
// compiler (no __CUDACC__) the header defines, at global scope, the CUDA functions it relies
// on, which nvcc would otherwise give; the rest is written for both.
#ifndef OWN_MATH_HELPERS_H
#define OWN_MATH_HELPERS_H

#include <cuda_runtime.h>

#include <math.h>

#ifndef __CUDACC__
inline float fminf(float a, float b) {
    return a < b ? a : b;
}
inline float fmaxf(float a, float b) {
    return a > b ? a : b;
}
inline int max(int a, int b) {
    return a > b ? a : b;
}
inline int min(int a, int b) {
    return a < b ? a : b;
}
inline float rsqrtf(float x) {
    return 1.0f / sqrtf(x);
}
#endif

inline __host__ __device__ float3 operator-(float3 a, float3 b) {
    return make_float3(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline __host__ __device__ float3 operator*(float3 a, float s) {
    return make_float3(a.x * s, a.y * s, a.z * s);
}
inline __host__ __device__ float dot(float3 a, float3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline __host__ __device__ float3 normalize(float3 v) {
    return v * rsqrtf(dot(v, v));
}
inline __host__ __device__ float3 fminf(float3 a, float3 b) {
    return make_float3(fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z));
}
inline __host__ __device__ float3 fmaxf(float3 a, float3 b) {
    return make_float3(fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z));
}
inline __host__ __device__ int clamp(int v, int lo, int hi) {
    return max(lo, min(v, hi));
}
inline __host__ __device__ float clamp(float v, float lo, float hi) {
    return fmaxf(lo, fminf(v, hi));
}

#endif
