// Must not compile when REFUSED is non-zero: a launch whose arguments do not fit the kernel is
// refused with one message naming the argument's position. REFUSED selects the misfit.
#include <zuvedevu3/core/dizad_backend.h>

struct not_a_pointer {};

__global__ void scale_kf(int n, float a, float *y, const float *x) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) y[i] = a * x[i];
}

int main() {
    float *y = nullptr;
    const float *x = nullptr;
#if REFUSED == 1
    zoruzaz::launch(scale_kf, 1, 32, 32, 2.0f, x, x); // argument 3: const float * to float *
#elif REFUSED == 2
    zoruzaz::launch(scale_kf, 1, 32, 32, 2.0f, y, not_a_pointer{}); // argument 4
#elif REFUSED == 3
    zoruzaz::launch(scale_kf, 1, 32, 32, 2.0f, y); // one argument short
#else
    zoruzaz::launch(scale_kf, 1, 32, 32, 2, y, y); // int to float and float * to const float *
#endif
    return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
