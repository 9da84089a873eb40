// Operations on raw device buffers and the ndarray writer. The module's code lives in one file
// per concern beside this one:
//   orvcuarray_dops_reduce.cu      dbuff_sum, dbuff_minmax and their kernels
//   orvcuarray_dops_setall.cu      dbuff_setall and its kernel
//   orvcuarray_dops_lcgfill.cu     dbuff_rand_dpr32, dbuff_rand_dpr32n and their kernels
//   orvcuarray_dops_seeds.cu       the LCG fills' seed table arithmetic (host)
//   orvcuarray_dops_streamfill.cu  dbuff_rand_stream, dbuff_randn_stream and their kernels
//   orvcuarray_dops_ndarray.cu     fwrite_ndarray
//   orvcuarray_dops_host_*.cpp     the kernels' host walks with SIMD (CPU backend only)
//   internal/orvcuarray_dops.h      what the sources share: the error line, the grid-stride walk
//   internal/orvcuarray_dops_host.h   the host walks' declarations
//   internal/orvcuarray_elements.h    the element-type lists the instantiations apply
// This file holds the calls' per-thread status, the fill's self-test and the tests' switch of the
// normal fill's vector path.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>

#include "internal/orvcuarray_dops.h"
#include <zuvedevu3/core/dizad_backend.h>
#if ZUVEDEVU3_HOST_WALK
#include "internal/orvcuarray_dops_host.h"
#endif

namespace zoruzaz {

void detail::normal_fill_sse2_only(bool on) {
#if ZUVEDEVU3_HOST_WALK
    lcg_normal_sse2_only(on);
#else
    (void)on;
#endif
}

void detail::normal_fill_no_avx512(bool on) {
#if ZUVEDEVU3_HOST_WALK
    lcg_normal_no_avx512(on);
#else
    (void)on;
#endif
}

namespace {

// The status of the thread's last buffer call, and the first error of the call now open.
thread_local cudaError_t last_status = cudaSuccess;
thread_local cudaError_t open_status = cudaSuccess;
thread_local int open_calls = 0;

} // namespace

void detail::status_enter() {
    if (open_calls++ == 0) open_status = cudaSuccess;
}

void detail::status_note(cudaError_t err) {
    if (open_status == cudaSuccess) open_status = err;
}

void detail::status_leave() {
    if (--open_calls == 0) last_status = open_status;
}

cudaError_t dbuff_last_status() {
    const cudaError_t status = last_status;
    last_status = cudaSuccess;
    return status;
}

namespace {

struct file_closer {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};

double msec_between(std::clock_t from, std::clock_t to) {
    return static_cast<double>(to - from) / CLOCKS_PER_SEC * 1000.0;
}

} // namespace

void test_dbuff_rand_dpr32() {
    constexpr int32_t side = 5000;
    constexpr int32_t count = side * side;
    constexpr std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    const char *const path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    int32_t seed = 15;

    detail::error_line line("test_dbuff_rand_dpr32");
    std::printf("Tests of dbuff_rand_dpr32...\n");
    const std::unique_ptr<std::FILE, file_closer> fp(std::fopen(path, "w+"));
    if (!fp) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return;
    }

    cuarray<float> host;
    host.resize(count);
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;

    // A missing device buffer, a fill that started no kernel (it then leaves the seed as it
    // was, and has printed why) or data that never came back would give records of numbers
    // that are not the fill's: the test stops at the first such failure.
    float *dbuf = nullptr;
    if (cudaMalloc(&dbuf, bytes) != cudaSuccess) {
        line.take();
        return;
    }

    // The uniform fill, then the normal one continuing from the seed the first left.
    void (*const fills[2])(float *, int32_t, int32_t *, int32_t, int32_t) = {dbuff_rand_dpr32,
                                                                             dbuff_rand_dpr32n};
    const char *const names[2] = {"dbuff_rand_dpr32", "dbuff_rand_dpr32n"};
    for (int pass = 0; pass < 2; ++pass) {
        const int32_t seed_before = seed;
        const std::clock_t t0 = std::clock();
        fills[pass](dbuf, count, &seed, 256, 512);
        const std::clock_t t1 = std::clock();
        if (seed == seed_before) break;
        const bool copied =
            cudaMemcpy(host.data, dbuf, bytes, cudaMemcpyDeviceToHost) == cudaSuccess;
        const std::clock_t t2 = std::clock();
        if (!copied) {
            line.take();
            break;
        }
        std::printf("%s exec time: %1.3f msec\n", names[pass], msec_between(t0, t1));
        std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, msec_between(t1, t2));
        fwrite_ndarray(fp.get(), &shape, &host);
    }
    cudaFree(dbuf);
}

} // namespace zoruzaz
