// A program whose helper header defines min, max, rsqrtf, fminf and fmaxf for host compilers,
// as CUDA samples' helpers do: its kernels use those through the helpers (clamping, normalising)
// and, where the header defines nothing, CUDA's own overloads (unsigned, 64-bit, double, umin,
// llmax, rsqrt). Each result is checked against a host computation.
#include <math.h>
#include <stdio.h>

#include "own_math_helpers.h"
#include "sample_helpers.h"

struct Result {
    int clamped;
    float clamped_f;
    float3 unit;
    float3 box;
    unsigned int wide_u;
    long long wide_ll;
    double wide_d;
    unsigned int narrow_u;
    long long top_ll;
    double inv_root;
};

__global__ void helpers_k(const int *v, const float3 *p, Result *out, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    Result r;
    r.clamped = clamp(v[i], -50, 50);
    r.clamped_f = clamp(static_cast<float>(v[i]) * 0.25f, -10.0f, 10.0f);
    r.unit = normalize(p[i]);
    r.box = fmaxf(fminf(p[i], make_float3(1.0f, 2.0f, 3.0f)), make_float3(-1.0f, -2.0f, -3.0f));
    r.wide_u = max(static_cast<unsigned int>(i) * 7u, 100u);
    r.wide_ll = min(static_cast<long long>(v[i]) * 1000000007LL, 5000000000LL);
    r.wide_d = max(static_cast<double>(v[i]) / 3.0, 0.5);
    r.narrow_u = umin(static_cast<unsigned int>(i), 17u);
    r.top_ll = llmax(static_cast<long long>(v[i]), -3LL);
    r.inv_root = rsqrt(static_cast<double>(i + 1));
    out[i] = r;
}

static bool same3(float3 a, float3 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
// Within a few units in the last place: a device's rsqrtf and rsqrt are approximations.
static bool near(double a, double b, double eps) {
    return fabs(a - b) <= 4.0 * eps * fabs(b);
}
static bool near3(float3 a, float3 b) {
    const double eps = 1.1920929e-7;
    return near(a.x, b.x, eps) && near(a.y, b.y, eps) && near(a.z, b.z, eps);
}

int main() {
    const int n = 200;
    int v[n];
    float3 p[n];
    for (int i = 0; i < n; ++i) {
        v[i] = (i * 37) % 211 - 105;
        p[i] = make_float3(static_cast<float>(i % 7) - 3.0f, static_cast<float>(i % 5) + 0.5f,
                           static_cast<float>(i % 11) - 5.5f);
    }
    int *dv = nullptr;
    float3 *dp = nullptr;
    Result *dout = nullptr;
    checkCudaErrors(cudaMalloc(&dv, sizeof v));
    checkCudaErrors(cudaMalloc(&dp, sizeof p));
    checkCudaErrors(cudaMalloc(&dout, n * sizeof(Result)));
    checkCudaErrors(cudaMemcpy(dv, v, sizeof v, cudaMemcpyHostToDevice));
    checkCudaErrors(cudaMemcpy(dp, p, sizeof p, cudaMemcpyHostToDevice));
    helpers_k<<<(n + 63) / 64, 64>>>(dv, dp, dout, n);
    getLastCudaError("helpers_k");
    static Result out[n];
    checkCudaErrors(cudaMemcpy(out, dout, n * sizeof(Result), cudaMemcpyDeviceToHost));
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        const Result &r = out[i];
        const int c = v[i] < -50 ? -50 : (v[i] > 50 ? 50 : v[i]);
        float cf = static_cast<float>(v[i]) * 0.25f;
        cf = cf < -10.0f ? -10.0f : (cf > 10.0f ? 10.0f : cf);
        const float s = 1.0f / sqrtf(dot(p[i], p[i]));
        const float3 unit = make_float3(p[i].x * s, p[i].y * s, p[i].z * s);
        const float3 box = make_float3(p[i].x < -1.0f ? -1.0f : (p[i].x > 1.0f ? 1.0f : p[i].x),
                                       p[i].y < -2.0f ? -2.0f : (p[i].y > 2.0f ? 2.0f : p[i].y),
                                       p[i].z < -3.0f ? -3.0f : (p[i].z > 3.0f ? 3.0f : p[i].z));
        const unsigned int wu = static_cast<unsigned int>(i) * 7u;
        const long long ll = static_cast<long long>(v[i]) * 1000000007LL;
        const double d = static_cast<double>(v[i]) / 3.0;
        const bool ok = r.clamped == c && r.clamped_f == cf && near3(r.unit, unit) &&
                        same3(r.box, box) && r.wide_u == (wu > 100u ? wu : 100u) &&
                        r.wide_ll == (ll < 5000000000LL ? ll : 5000000000LL) &&
                        r.wide_d == (d > 0.5 ? d : 0.5) &&
                        r.narrow_u == (i < 17 ? static_cast<unsigned int>(i) : 17u) &&
                        r.top_ll == (v[i] > -3 ? v[i] : -3) &&
                        near(r.inv_root, 1.0 / sqrt(static_cast<double>(i + 1)), 2.220446e-16);
        if (!ok) {
            if (wrong < 5) printf("element %d differs\n", i);
            ++wrong;
        }
    }
    checkCudaErrors(cudaFree(dv));
    checkCudaErrors(cudaFree(dp));
    checkCudaErrors(cudaFree(dout));
    printf("%s: %d of %d elements wrong\n", wrong == 0 ? "PASSED" : "FAILED", wrong, n);
    return wrong == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
