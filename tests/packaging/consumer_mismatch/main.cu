// A CUDA program's kernel using zuvedevu3: right against a CUDA-backend install, refused against
// a CPU-backend one (at configure time by the package, at compile time by the headers).
#include <cstdio>

#include <zuvedevu3/zuvedevu3.h>

__global__ void mean_kf(const float *x, int n, float *out) {
    float s = 0;
    for (int k = 0; k < n; ++k)
        s += x[k];
    *out = s / n;
}

int main() {
    const float host[4] = {1, 2, 3, 4};
    float *d = nullptr, *m = nullptr;
    cudaMalloc(&d, sizeof host);
    cudaMalloc(&m, sizeof(float));
    cudaMemcpy(d, host, sizeof host, cudaMemcpyHostToDevice);
    zoruzaz::launch(mean_kf, 1, 1, static_cast<const float *>(d), 4, m);
    float mean = 0;
    cudaMemcpy(&mean, m, sizeof mean, cudaMemcpyDeviceToHost);
    std::printf("mean = %g\n", mean);
    return zoruzaz::cuda_errortrap("mismatch");
}
