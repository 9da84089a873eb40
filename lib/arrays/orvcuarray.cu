#include <zuvedevu3/arrays/orvcuarray.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace zoruzaz {

namespace {

// A twin's header as host staging: the same layout as cuarray<T>, but it never owns (or
// releases) the device buffer its pointer names.
template <class T> struct twin_header {
    int32_t length;
    T *data;
};

template <class T> constexpr bool same_layout() {
    return sizeof(twin_header<T>) == sizeof(cuarray<T>) &&
           offsetof(twin_header<T>, length) == offsetof(cuarray<T>, length) &&
           offsetof(twin_header<T>, data) == offsetof(cuarray<T>, data);
}

// Reads the twin's header; a failed read leaves it empty, so nothing unknown gets freed.
template <class T> twin_header<T> read_header(const cuarray<T> *dtwin) {
    twin_header<T> h{0, nullptr};
    if (cudaMemcpy(&h, dtwin, sizeof h, cudaMemcpyDeviceToHost) != cudaSuccess)
        h = twin_header<T>{0, nullptr};
    return h;
}

// Releases a header block and, if given, its element buffer, and clears the caller's variable.
template <class T> void drop_twin(cuarray<T> **dptr, T *elements) {
    if (elements != nullptr) cudaFree(elements);
    cudaFree(*dptr);
    *dptr = nullptr;
}

} // namespace

template <class T> void cuarray<T>::resize(int32_t newlength) {
    if (newlength <= 0) {
        release();
        return;
    }
    T *fresh = new T[static_cast<std::size_t>(newlength)];
    int32_t kept = 0;
    if (data != nullptr && length > 0) {
        kept = std::min(length, newlength);
        std::copy(data, data + kept, fresh);
    }
    std::fill(fresh + kept, fresh + newlength, T(0));
    delete[] data;
    data = fresh;
    length = newlength;
}

template <class T> int32_t cuarray<T>::_device_send_overwrite(cuarray<T> **dptr) {
    static_assert(same_layout<T>(), "a twin header must be a byte copy of cuarray<T>");
    if (*dptr != nullptr) {
        const twin_header<T> old = read_header(*dptr);
        drop_twin(dptr, old.data);
    }

    twin_header<T> staging{0, nullptr};
    if (length >= 0 && data != nullptr) {
        if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
            *dptr = nullptr;
            return -1;
        }
        // A zero-length array gets no element buffer (and no zero-byte allocation).
        const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
        if (bytes != 0 && cudaMalloc(&staging.data, bytes) != cudaSuccess) {
            drop_twin(dptr, static_cast<T *>(nullptr));
            return -2;
        }
        staging.length = length;
        // The header reaches the device before the elements do; a twin whose header or
        // elements did not arrive is incomplete and is released.
        if (cudaMemcpy(*dptr, &staging, sizeof staging, cudaMemcpyHostToDevice) != cudaSuccess ||
            (bytes != 0 &&
             cudaMemcpy(staging.data, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess)) {
            drop_twin(dptr, staging.data);
            return -3;
        }
        return 1;
    }

    // Negative length or no data: an empty twin.
    if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
        *dptr = nullptr;
        return -4;
    }
    if (cudaMemcpy(*dptr, &staging, sizeof staging, cudaMemcpyHostToDevice) != cudaSuccess) {
        drop_twin(dptr, static_cast<T *>(nullptr));
        return -4;
    }
    return 1;
}

template <class T> int32_t cuarray<T>::_device_send(cuarray<T> **dptr) {
    if (*dptr == nullptr) return _device_send_overwrite(dptr);
    const twin_header<T> twin = read_header(*dptr);
    if (length != 0 && data != nullptr && twin.length == length && twin.data != nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
        return cudaMemcpy(twin.data, data, bytes, cudaMemcpyHostToDevice) == cudaSuccess ? 1 : -1;
    }
    return _device_send_overwrite(dptr);
}

template <class T> void cuarray<T>::_device_free(cuarray<T> **dptr) {
    if (*dptr == nullptr) return;
    const twin_header<T> twin = read_header(*dptr);
    drop_twin(dptr, twin.data);
}

template struct cuarray<float>;
template struct cuarray<int>;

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
    q->_device_free(&twin);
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
