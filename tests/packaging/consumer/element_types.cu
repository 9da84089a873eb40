// The element types a user reaches for first, through an installed zuvedevu3: twins of
// cuarray<double>, cuarray<cucomp128> and cuarray<cuvec3> read in kernels, dbuff_sum and
// dbuff_minmax over doubles, dbuff_setall and dbuff_sum over int64_t values beyond 32 bits, and
// an fwrite_ndarray<double> record read back byte by byte. Every expected value is exact.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zuvedevu3/zuvedevu3.h>

namespace zz = zoruzaz;
using zoruzaz::cmp::cucomp128;

namespace {

constexpr int n = 1000;

// out[k] = 2 * x[k].
__global__ void twice_kf(const zz::cuarray<double> *x, double *out) {
    const int stride = static_cast<int>(blockDim.x * gridDim.x);
    for (int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); k < x->length;
         k += stride)
        out[k] = 2 * x->data[k];
}

// out[k] = real part of z[k]^2.
__global__ void square_real_kf(const zz::cuarray<cucomp128> *z, double *out) {
    const int stride = static_cast<int>(blockDim.x * gridDim.x);
    for (int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); k < z->length;
         k += stride)
        out[k] = (z->data[k] * z->data[k]).r;
}

// out[k] = y component of v[k] x e_z.
__global__ void cross_y_kf(const zz::cuarray<zz::cuvec3> *v, double *out) {
    const int stride = static_cast<int>(blockDim.x * gridDim.x);
    for (int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); k < v->length;
         k += stride)
        out[k] = zz::cuvec3_cross(v->data[k], zz::cuvec3(0, 0, 1)).y;
}

int failures = 0;

void check(bool ok, const char *what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
}

// Sends host to a twin, runs kernel(twin, out) on a device buffer of n doubles, and returns the
// buffer's sum, minimum and maximum.
template <class T>
void run_on_twin(zz::cuarray<T> &host, void (*kernel)(const zz::cuarray<T> *, double *),
                 double *out, double *sum, double *lo, double *hi) {
    zz::cuarray<T> *twin = nullptr;
    check(host._device_send(&twin) == 1, "twin sent");
    zz::launch(kernel, 4, 64, static_cast<const zz::cuarray<T> *>(twin), out);
    *sum = zz::dbuff_sum(out, n);
    zz::dbuff_minmax(out, n, lo, hi);
    check(host._device_free(&twin) == 1 && twin == nullptr, "twin freed");
}

} // namespace

int main() {
    double *out = nullptr;
    cudaMalloc(&out, sizeof(double) * n);
    double sum = 0, lo = 0, hi = 0;

    zz::cuarray<double> x;
    x.resize(n);
    for (int k = 0; k < n; ++k)
        x.data[k] = k + 0.25;
    run_on_twin(x, twice_kf, out, &sum, &lo, &hi);
    // 2 * sum(k + 1/4) = n (n - 1) + n / 2, every partial sum a multiple of 1/2 below 2^53.
    check(sum == static_cast<double>(n) * (n - 1) + n / 2.0,
          "dbuff_sum<double> of a twin's elements");
    check(lo == 0.5 && hi == 2 * (n - 1) + 0.5, "dbuff_minmax<double>");
    std::vector<double> doubled(n);
    cudaMemcpy(doubled.data(), out, sizeof(double) * n, cudaMemcpyDeviceToHost);

    zz::cuarray<cucomp128> z;
    z.resize(n);
    for (int k = 0; k < n; ++k)
        z.data[k] = cucomp128(k, 1);
    run_on_twin(z, square_real_kf, out, &sum, &lo, &hi);
    // Re (k + i)^2 = k^2 - 1.
    check(sum == (n - 1.0) * n * (2 * n - 1) / 6 - n && lo == -1 && hi == (n - 1.0) * (n - 1) - 1,
          "cuarray<cucomp128> twin in a kernel");

    zz::cuarray<zz::cuvec3> v;
    v.resize(n);
    for (int k = 0; k < n; ++k)
        v.data[k] = zz::cuvec3(k, 1, 0);
    run_on_twin(v, cross_y_kf, out, &sum, &lo, &hi);
    // (k, 1, 0) x (0, 0, 1) = (1, -k, 0).
    check(sum == -(n - 1.0) * n / 2 && lo == -(n - 1.0) && hi == 0,
          "cuarray<cuvec3> twin in a kernel");
    cudaFree(out);

    int64_t *big = nullptr;
    cudaMalloc(&big, sizeof(int64_t) * n);
    const int64_t value = (int64_t{1} << 40) + 3;
    zz::dbuff_setall(big, n, value, 8, 32);
    std::vector<int64_t> back(n, 0);
    cudaMemcpy(back.data(), big, sizeof(int64_t) * n, cudaMemcpyDeviceToHost);
    bool all_set = true;
    for (int64_t b : back)
        all_set = all_set && b == value;
    check(all_set, "dbuff_setall<int64_t> beyond 32 bits");
    check(zz::dbuff_sum(big, n) == value * n, "dbuff_sum<int64_t>");
    cudaFree(big);

    // One record of shape (2, n / 2) holding the doubled twin's values.
    zz::cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = 2;
    shape.data[1] = n / 2;
    zz::cuarray<double> record;
    record.resize(n);
    std::memcpy(record.data, doubled.data(), sizeof(double) * n);
    std::FILE *fp = std::tmpfile();
    check(fp != nullptr && zz::fwrite_ndarray(fp, &shape, &record) == 1, "fwrite_ndarray<double>");
    if (fp != nullptr) {
        std::rewind(fp);
        int32_t head[3] = {0, 0, 0};
        std::vector<double> values(n + 1, -1);
        const bool sizes =
            std::fread(head, sizeof head, 1, fp) == 1 &&
            std::fread(values.data(), sizeof(double), n + 1, fp) == static_cast<std::size_t>(n);
        check(sizes && head[0] == 2 && head[1] == 2 && head[2] == n / 2 &&
                  std::memcmp(values.data(), doubled.data(), sizeof(double) * n) == 0,
              "the record read back: rank 2, shape (2, n / 2), the doubles");
        std::fclose(fp);
    }

    check(zz::cuda_errortrap("element_types") == 0, "no runtime error");
    return failures == 0 ? 0 : 1;
}
