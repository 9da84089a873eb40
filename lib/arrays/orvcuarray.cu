#include <zuvedevu3/arrays/orvcuarray.h>

#include <cstdio>

namespace zoruzaz {

__global__ void test_cuarray_sum_kf(cuarray<float> *dq, float *dsum) {
    *dsum = 0.0f;
    for (int32_t i = 0; i < dq->length; ++i)
        *dsum += dq->data[i];
}

float test_cuarray_sum(cuarray<float> *q) {
    float *dsum = nullptr;
    const bool have_sum = cudaMalloc(&dsum, sizeof(float)) == cudaSuccess;
    cuarray<float> *twin = nullptr;
    const int32_t r = q->_device_send(&twin);
    std::printf("error: res=%d\n", r);

    // Without a twin or a result slot the kernel would dereference null: it is not started,
    // and the failure that caused it is the error reported below.
    if (have_sum && r == 1) launch(test_cuarray_sum_kf, 1, 1, twin, dsum);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));

    float sum = 0.0f;
    if (have_sum && r == 1 &&
        cudaMemcpy(&sum, dsum, sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
        // A failed read-back is reported like a kernel failure, once.
        const cudaError_t copy_err = cudaGetLastError();
        if (err == cudaSuccess)
            std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(copy_err));
        sum = 0.0f;
    }
    // A twin whose header cannot be read back is kept by _device_free; one more try.
    if (q->_device_free(&twin) != 1) q->_device_free(&twin);
    cudaFree(dsum);
    return sum;
}

void test_cuarray() {
    cuarray<float> q1;
    q1.resize(100);
    for (int32_t i = 0; i < q1.length; ++i)
        q1.data[i] = static_cast<float>(i);
    std::printf("q1.length=%d\n", q1.length);
    std::printf("sum of array: %1.6g\n", static_cast<double>(test_cuarray_sum(&q1)));
}

} // namespace zoruzaz
