// curarray<T>: host-side resizing, the device twin's build, push, pull and delete, and the
// self-test with its fill kernel.
#include <zuvedevu3/arrays/orvcurarray.h>

#include <cstddef>
#include <cstdio>
#include <new>

#include "internal/orvcuarray_elements.h"
#include <zuvedevu3/core/dizad_cudafunctions.h>

namespace zoruzaz {

namespace {

// The twin's header as plain data, for staging host copies of it: a curarray object would
// release the device tables it points at when it went out of scope.
template <class T> struct twin_header {
    int32_t device;
    curarray<T> *devptr;
    int32_t narrays;
    int32_t *lengths;
    T **hostarrays;
    T **devarrays;
};

static_assert(sizeof(twin_header<int>) == sizeof(curarray<int>), "twin header layout");
static_assert(offsetof(twin_header<int>, device) == offsetof(curarray<int>, device), "layout");
static_assert(offsetof(twin_header<int>, devptr) == offsetof(curarray<int>, devptr), "layout");
static_assert(offsetof(twin_header<int>, narrays) == offsetof(curarray<int>, narrays), "layout");
static_assert(offsetof(twin_header<int>, lengths) == offsetof(curarray<int>, lengths), "layout");
static_assert(offsetof(twin_header<int>, hostarrays) == offsetof(curarray<int>, hostarrays),
              "layout");
static_assert(offsetof(twin_header<int>, devarrays) == offsetof(curarray<int>, devarrays),
              "layout");

// Makes `device` current for the scope and restores the caller's device at its end. Switches
// only to a valid ordinal, so an array without a twin (device -1) leaves no error behind.
class device_scope {
public:
    explicit device_scope(int32_t device) {
        if (device < 0) return;
        int count = 0;
        if (cudaGetDeviceCount(&count) != cudaSuccess || device >= count) return;
        if (cudaGetDevice(&previous_) != cudaSuccess || previous_ == device) return;
        switched_ = cudaSetDevice(device) == cudaSuccess;
    }
    ~device_scope() {
        if (switched_) cudaSetDevice(previous_);
    }
    device_scope(const device_scope &) = delete;
    device_scope &operator=(const device_scope &) = delete;

private:
    int previous_ = 0;
    bool switched_ = false;
};

// Non-throwing host table of n entries; null for n == 0 (not a failure).
template <class U> U *host_table(int32_t n) {
    return n > 0 ? new (std::nothrow) U[static_cast<std::size_t>(n)] : nullptr;
}

template <class U> bool device_alloc(U **p, std::size_t bytes) {
    *p = nullptr;
    if (bytes == 0) return true;
    if (cudaMalloc(reinterpret_cast<void **>(p), bytes) != cudaSuccess) {
        *p = nullptr;
        return false;
    }
    return true;
}

bool to_device(void *dst, const void *src, std::size_t bytes) {
    return bytes == 0 || cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice) == cudaSuccess;
}

bool to_host(void *dst, const void *src, std::size_t bytes) {
    return bytes == 0 || cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <class T> std::size_t elements_bytes(int32_t n) {
    return static_cast<std::size_t>(n) * sizeof(T);
}

// The twin's length of a sub-array that a failed push could not carry to the device.
constexpr int32_t not_mirrored = -1;

// Keeps the first failure of a call.
void note(int32_t &status, int32_t failure) {
    if (status == curarray_ok) status = failure;
}

} // namespace

template <class T> int32_t curarray<T>::resize(int32_t count) {
    if (count < 0) return curarray_err_argument;
    if (count == narrays) return curarray_ok;
    int32_t *newlengths = host_table<int32_t>(count);
    T **newhost = host_table<T *>(count);
    T **newdev = host_table<T *>(count);
    if (count > 0 && (!newlengths || !newhost || !newdev)) {
        delete[] newlengths;
        delete[] newhost;
        delete[] newdev;
        return curarray_err_host_alloc;
    }
    // The twin is sized for the old count: release it before any sub-array goes.
    if (devptr != nullptr) {
        const int32_t st = curarray_device_delete(this);
        if (devptr != nullptr) {
            delete[] newlengths;
            delete[] newhost;
            delete[] newdev;
            return st;
        }
    }
    const int32_t keep = count < narrays ? count : narrays;
    for (int32_t i = 0; i < keep; ++i) {
        newlengths[i] = lengths[i];
        newhost[i] = hostarrays[i];
        newdev[i] = devarrays[i];
    }
    for (int32_t i = keep; i < count; ++i) {
        newlengths[i] = 0;
        newhost[i] = nullptr;
        newdev[i] = nullptr;
    }
    for (int32_t i = keep; i < narrays; ++i)
        delete[] hostarrays[i];
    delete[] lengths;
    delete[] hostarrays;
    delete[] devarrays;
    lengths = newlengths;
    hostarrays = newhost;
    devarrays = newdev;
    narrays = count;
    return curarray_ok;
}

template <class T> int32_t curarray<T>::resize_array(int32_t index, int32_t newlength) {
    if (index < 0 || index >= narrays || newlength < 0) return curarray_err_argument;
    const int32_t oldlength = lengths[index];
    if (oldlength == newlength) return curarray_ok;
    T *old = hostarrays[index];
    if (newlength == 0) {
        delete[] old;
        hostarrays[index] = nullptr;
        lengths[index] = 0;
        return curarray_ok;
    }
    T *fresh = new (std::nothrow) T[static_cast<std::size_t>(newlength)];
    if (fresh == nullptr) return curarray_err_host_alloc;
    const int32_t keep = old == nullptr ? 0 : (oldlength < newlength ? oldlength : newlength);
    for (int32_t j = 0; j < keep; ++j)
        fresh[j] = old[j];
    for (int32_t j = keep; j < newlength; ++j)
        fresh[j] = T();
    delete[] old;
    hostarrays[index] = fresh;
    lengths[index] = newlength;
    return curarray_ok;
}

template <class T> int32_t curarray_device_new(curarray<T> *q) {
    if (q == nullptr) return curarray_err_null;
    if (q->devptr != nullptr) {
        const int32_t st = curarray_device_delete(q);
        if (q->devptr != nullptr) return st; // the old twin could not be released
    }
    int current = 0;
    cudaGetDevice(&current);
    q->device = current;

    const int32_t n = q->narrays;
    twin_header<T> staging{q->device, nullptr, n, nullptr, nullptr, nullptr};
    curarray<T> *header = nullptr;
    int32_t status = curarray_ok;
    if (!device_alloc(&staging.lengths, elements_bytes<int32_t>(n))) {
        status = curarray_err_device_alloc;
    } else if (!to_device(staging.lengths, q->lengths, elements_bytes<int32_t>(n))) {
        status = curarray_err_copy;
    }
    for (int32_t i = 0; i < n && status == curarray_ok; ++i) {
        cudaFree(q->devarrays[i]);
        q->devarrays[i] = nullptr;
        const int32_t len = q->lengths[i];
        if (len <= 0) continue;
        if (!device_alloc(&q->devarrays[i], elements_bytes<T>(len))) {
            status = curarray_err_device_alloc;
        } else if (q->hostarrays[i] != nullptr &&
                   !to_device(q->devarrays[i], q->hostarrays[i], elements_bytes<T>(len))) {
            status = curarray_err_copy;
        }
    }
    if (status == curarray_ok) {
        if (!device_alloc(&staging.devarrays, elements_bytes<T *>(n))) {
            status = curarray_err_device_alloc;
        } else if (!to_device(staging.devarrays, q->devarrays, elements_bytes<T *>(n))) {
            status = curarray_err_copy;
        }
    }
    if (status == curarray_ok) {
        if (!device_alloc(&header, sizeof(twin_header<T>))) {
            status = curarray_err_device_alloc;
        } else if (!to_device(header, &staging, sizeof(twin_header<T>))) {
            status = curarray_err_copy;
        }
    }
    if (status != curarray_ok) {
        // All or nothing: a half-built twin would hold unwritten tables.
        for (int32_t i = 0; i < n; ++i) {
            cudaFree(q->devarrays[i]);
            q->devarrays[i] = nullptr;
        }
        cudaFree(staging.devarrays);
        cudaFree(staging.lengths);
        cudaFree(header);
        q->device = -1;
        return status;
    }
    q->devptr = header;
    return curarray_ok;
}

template <class T> int32_t curarray_device_delete(curarray<T> *q) {
    if (q == nullptr) return curarray_err_null;
    if (q->devptr == nullptr) return curarray_ok;
    device_scope on_device(q->device);
    twin_header<T> twin;
    if (!to_host(&twin, q->devptr, sizeof twin)) return curarray_err_copy;
    for (int32_t i = 0; i < q->narrays; ++i) {
        if (q->devarrays[i] != nullptr) {
            cudaFree(q->devarrays[i]);
            q->devarrays[i] = nullptr;
        }
    }
    cudaFree(twin.devarrays);
    cudaFree(twin.lengths);
    cudaFree(q->devptr);
    q->device = -1;
    q->devptr = nullptr;
    return curarray_ok;
}

namespace {

// Push's work on the array's device; the caller traps and restores the device.
template <class T> int32_t push_on_device(curarray<T> *q) {
    twin_header<T> twin;
    if (!to_host(&twin, q->devptr, sizeof twin)) return curarray_err_copy;
    const int32_t n = q->narrays;
    if (twin.narrays != n) return curarray_err_count_mismatch;

    // The twin's present tables (for the comparison and for a roll-back), the lengths the twin
    // will record, and the safe lengths it holds while its pointer table is being replaced.
    T **oldptrs = host_table<T *>(n);
    int32_t *oldlengths = host_table<int32_t>(n);
    int32_t *newlengths = host_table<int32_t>(n);
    int32_t *safelengths = host_table<int32_t>(n);
    int32_t status = curarray_ok;
    if (n > 0 && (!oldptrs || !oldlengths || !newlengths || !safelengths)) {
        status = curarray_err_host_alloc;
    } else if (!to_host(oldptrs, twin.devarrays, elements_bytes<T *>(n)) ||
               !to_host(oldlengths, twin.lengths, elements_bytes<int32_t>(n))) {
        status = curarray_err_copy;
    }
    if (status != curarray_ok) {
        delete[] oldptrs;
        delete[] oldlengths;
        delete[] newlengths;
        delete[] safelengths;
        return status;
    }

    // newlengths: what the twin records once the tables are written; safelengths: what it
    // records while its buffers and tables are being rewritten. Every sub-array that is about to
    // change on the device reads not_mirrored (-1, no elements) meanwhile, and one that the twin
    // cannot hold faithfully (its buffer could not be allocated or its contents copied) stays
    // so. Pull refuses such a twin, so a failed push never makes the next pull drop, shorten or
    // mix the host's elements: the twin is either the old one, untouched, or refused.
    bool needs_safe_step = false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t len = q->lengths[i];
        const bool changed = len != oldlengths[i] || q->devarrays[i] != oldptrs[i];
        newlengths[i] = len;
        if (changed) {
            q->devarrays[i] = nullptr;
            if (len > 0 && !device_alloc(&q->devarrays[i], elements_bytes<T>(len))) {
                note(status, curarray_err_device_alloc);
                newlengths[i] = not_mirrored;
            }
        }
        const bool copies = len > 0 && q->devarrays[i] != nullptr && q->hostarrays[i] != nullptr;
        safelengths[i] = changed || copies ? not_mirrored : oldlengths[i];
        if (safelengths[i] != oldlengths[i]) needs_safe_step = true;
    }

    const bool marked =
        !needs_safe_step || to_device(twin.lengths, safelengths, elements_bytes<int32_t>(n));
    if (marked) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t len = q->lengths[i];
            if (len > 0 && q->devarrays[i] != nullptr && q->hostarrays[i] != nullptr &&
                !to_device(q->devarrays[i], q->hostarrays[i], elements_bytes<T>(len))) {
                note(status, curarray_err_copy);
                newlengths[i] = not_mirrored;
            }
        }
    }

    // The pointer table goes first, then the lengths: the twin never describes more elements
    // than the buffer it points at.
    bool committed = false;
    if (marked && to_device(twin.devarrays, q->devarrays, elements_bytes<T *>(n))) {
        committed = true;
        if (!to_device(twin.lengths, newlengths, elements_bytes<int32_t>(n)))
            note(status, curarray_err_copy);
    } else {
        note(status, curarray_err_copy);
    }
    for (int32_t i = 0; i < n; ++i) {
        if (q->devarrays[i] == oldptrs[i]) continue;
        if (committed) {
            cudaFree(oldptrs[i]);
        } else {
            cudaFree(q->devarrays[i]); // the twin still uses the old buffers
            q->devarrays[i] = oldptrs[i];
        }
    }
    if (committed) {
        twin_header<T> staging{q->device, nullptr, n, twin.lengths, nullptr, twin.devarrays};
        if (!to_device(q->devptr, &staging, sizeof staging)) note(status, curarray_err_copy);
    }
    delete[] oldptrs;
    delete[] oldlengths;
    delete[] newlengths;
    delete[] safelengths;
    return status;
}

} // namespace

template <class T> int32_t curarray_push(curarray<T> *q) {
    if (q == nullptr) return curarray_err_null;
    if (q->devptr == nullptr) return curarray_err_no_twin;
    device_scope on_device(q->device);
    const int32_t status = push_on_device(q);
    cuda_errortrap("curarray_push cuda error:");
    return status;
}

template <class T> int32_t curarray_pull(curarray<T> *q) {
    if (q == nullptr) return curarray_err_null;
    if (q->devptr == nullptr) return curarray_err_no_twin;
    device_scope on_device(q->device);
    cuda_errortrap("dbg1");

    const int32_t n = q->narrays;
    twin_header<T> twin;
    const bool have_header = to_host(&twin, q->devptr, sizeof twin);
    const bool counts_agree = have_header && twin.narrays == n;
    T **ptrs = counts_agree ? host_table<T *>(n) : nullptr;
    int32_t *lens = counts_agree ? host_table<int32_t>(n) : nullptr;
    cuda_errortrap("dbg2");
    int32_t status = curarray_ok;
    if (!have_header) {
        status = curarray_err_copy;
    } else if (!counts_agree) {
        status = curarray_err_count_mismatch;
    } else if (n > 0 && (!ptrs || !lens)) {
        status = curarray_err_host_alloc;
    } else {
        const bool have_tables = to_host(ptrs, twin.devarrays, elements_bytes<T *>(n)) &&
                                 to_host(lens, twin.lengths, elements_bytes<int32_t>(n));
        cuda_errortrap("dbg3");
        if (!have_tables) {
            status = curarray_err_copy;
        } else {
            // A sub-array that a failed push left unmirrored: the host holds the only copy.
            for (int32_t i = 0; i < n; ++i)
                if (lens[i] < 0) status = curarray_err_not_mirrored;
        }
    }
    if (status != curarray_ok) {
        delete[] ptrs;
        delete[] lens;
        return status;
    }

    for (int32_t i = 0; i < n; ++i) {
        q->devarrays[i] = ptrs[i];
        const int32_t len = lens[i];
        // A host buffer lost to a failed allocation is retried even when the lengths agree.
        if (q->lengths[i] != len || (q->hostarrays[i] == nullptr && len > 0)) {
            delete[] q->hostarrays[i];
            q->hostarrays[i] = nullptr;
            if (len <= 0) {
                q->lengths[i] = 0;
                continue;
            }
            q->hostarrays[i] = new (std::nothrow) T[static_cast<std::size_t>(len)];
            q->lengths[i] = len;
            if (q->hostarrays[i] == nullptr) note(status, curarray_err_host_alloc);
        }
        if (q->hostarrays[i] != nullptr && q->devarrays[i] != nullptr) {
            if (!to_host(q->hostarrays[i], q->devarrays[i], elements_bytes<T>(len)))
                note(status, curarray_err_copy);
            char label[50];
            std::snprintf(label, sizeof label, "%d dbg %d", i, q->lengths[i]);
            cuda_errortrap(label);
        }
    }
    delete[] ptrs;
    delete[] lens;
    return status;
}

namespace detail {

template <class T> void curarray_release_host(curarray<T> *q) {
    device_scope on_device(q->device);
    if (q->devptr != nullptr) {
        // The last chance to release the twin: a failed header read is tried once more.
        for (int attempt = 0; attempt < 2 && q->devptr != nullptr; ++attempt)
            curarray_device_delete(q);
        if (q->devptr != nullptr) {
            // The header still cannot be read: its two device tables are known only to it and
            // are lost, but every block whose address the host holds goes with the array.
            for (int32_t i = 0; q->devarrays != nullptr && i < q->narrays; ++i) {
                cudaFree(q->devarrays[i]);
                q->devarrays[i] = nullptr;
            }
            cudaFree(q->devptr);
            q->devptr = nullptr;
        }
    }
    q->device = -1;
    for (int32_t i = 0; i < q->narrays; ++i) {
        if (q->hostarrays != nullptr) {
            delete[] q->hostarrays[i];
            q->hostarrays[i] = nullptr;
        }
        if (q->devarrays != nullptr) q->devarrays[i] = nullptr;
        if (q->lengths != nullptr) q->lengths[i] = 0;
    }
    delete[] q->lengths;
    delete[] q->hostarrays;
    delete[] q->devarrays;
    q->lengths = nullptr;
    q->hostarrays = nullptr;
    q->devarrays = nullptr;
    q->narrays = 0;
}

} // namespace detail

__global__ void test_orvcurarray1_kf1(curarray<int> *dq) {
    if (dq == nullptr) return;
    const int64_t first = int64_t(blockIdx.x) * int64_t(blockDim.x) + int64_t(threadIdx.x);
    const int64_t stride = int64_t(blockDim.x) * int64_t(gridDim.x);
    for (int64_t i = first; i < dq->narrays; i += stride) {
        int *a = dq->devarrays[i];
        const int32_t len = dq->lengths[i];
        for (int32_t j = 0; j < len; ++j)
            a[j] = j;
    }
}

namespace {

void print_sizes(const curarray<int> *q) {
    for (int32_t i = 0; i < 5 && i < q->narrays; ++i)
        std::printf("array[%d], size %d\n", i, q->lengths[i]);
}

} // namespace

int32_t test_orvcurarray1() {
    std::printf("test_orvcurarray1:\n");
    curarray<int> *q = new (std::nothrow) curarray<int>();
    if (q != nullptr) {
        int current = 0;
        cudaGetDevice(&current);
        q->device = current;
        q->resize(100);

        curarray_device_new(q);
        const cudaError_t err = cudaGetLastError();
        if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

        for (int32_t j = 0; j < 100; ++j)
            q->resize_array(j, 5);
        curarray_push(q);
        curarray_pull(q);
        cuda_errortrap("debug: error trap 2");
        print_sizes(q);

        for (int32_t j = 0; j < 100; ++j) {
            q->resize_array(j, j % 5);
            cuda_errortrap("debug: error trap resize2");
        }
        curarray_push(q);
        curarray_pull(q);

        // No synchronisation: the next pull's copies wait for the kernel.
        if (q->devptr != nullptr) zoruzaz::launch(test_orvcurarray1_kf1, 128, 1, q->devptr);
        cuda_errortrap("debug: error trap kf1");
        curarray_pull(q);
        cuda_errortrap("debug: error trap pull2");
        print_sizes(q);

        delete q;
    }
    return cuda_errortrap("debug: error trap 3");
}

#define ZUVEDEVU3_CURARRAY(T)                                                                      \
    template struct curarray<T>;                                                                   \
    template int32_t curarray_device_new<T>(curarray<T> * q);                                      \
    template int32_t curarray_device_delete<T>(curarray<T> * q);                                   \
    template int32_t curarray_push<T>(curarray<T> * q);                                            \
    template int32_t curarray_pull<T>(curarray<T> * q);                                            \
    template void detail::curarray_release_host<T>(curarray<T> * q);
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_CURARRAY)
#undef ZUVEDEVU3_CURARRAY

} // namespace zoruzaz
