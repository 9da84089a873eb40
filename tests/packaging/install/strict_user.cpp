// A user's file compiled with strict warnings (-Wshadow -Wconversion ...) and -Werror through
// the installed zuvedevu3.pc: its headers are system headers there, so only the user's own code
// can warn. Instantiates the templates a user's code meets most.
#include <zuvedevu3/zuvedevu3.h>

__global__ void scale_kf(float *x, int n, float a) {
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (k < n) x[k] = a * x[k];
}

int main() {
    using namespace zoruzaz;
    float *d = nullptr;
    cudaMalloc(&d, 64 * sizeof(float));
    dbuff_setall(d, 64, 1.5f, 1, 64);
    launch(scale_kf, 1, 64, d, 64, 2.0f);
    const float s = dbuff_sum(d, 64);
    cudaFree(d);
    cuarray<double> a;
    a.resize(16);
    const cmp::cucomp128 z(1.0, 2.0);
    const cuvec3 v(1.0, 2.0, 3.0);
    const cumat3 m = cumat3_eye();
    const cuvec3 w = m * v;
    random::xs64ss_state st(7u);
    const float r = random::randf(&st);
    return (s == 192.0f && cmp::abs(z) > 0.0 && w[0] == 1.0 && r >= 0.0f && a.length == 16) ? 0 : 1;
}
