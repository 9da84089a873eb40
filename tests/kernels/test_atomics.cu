// Atomic functions and fences in kernels written as for a GPU: every operation and overload on
// a table of cases, then many blocks contending for the same addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>

namespace {

enum atomic_op : int {
    op_add,
    op_sub,
    op_exch,
    op_min,
    op_max,
    op_inc,
    op_dec,
    op_cas,
    op_and,
    op_or,
    op_xor
};

// Each type's operations as CUDA offers them.
__device__ int apply_op(int op, int *p, int v, int cmp) {
    switch (op) {
    case op_add:
        return atomicAdd(p, v);
    case op_sub:
        return atomicSub(p, v);
    case op_exch:
        return atomicExch(p, v);
    case op_min:
        return atomicMin(p, v);
    case op_max:
        return atomicMax(p, v);
    case op_cas:
        return atomicCAS(p, cmp, v);
    case op_and:
        return atomicAnd(p, v);
    case op_or:
        return atomicOr(p, v);
    default:
        return atomicXor(p, v);
    }
}
__device__ unsigned apply_op(int op, unsigned *p, unsigned v, unsigned cmp) {
    switch (op) {
    case op_add:
        return atomicAdd(p, v);
    case op_sub:
        return atomicSub(p, v);
    case op_exch:
        return atomicExch(p, v);
    case op_min:
        return atomicMin(p, v);
    case op_max:
        return atomicMax(p, v);
    case op_inc:
        return atomicInc(p, v);
    case op_dec:
        return atomicDec(p, v);
    case op_cas:
        return atomicCAS(p, cmp, v);
    case op_and:
        return atomicAnd(p, v);
    case op_or:
        return atomicOr(p, v);
    default:
        return atomicXor(p, v);
    }
}
__device__ unsigned long long apply_op(int op, unsigned long long *p, unsigned long long v,
                                       unsigned long long cmp) {
    switch (op) {
    case op_add:
        return atomicAdd(p, v);
    case op_exch:
        return atomicExch(p, v);
    case op_min:
        return atomicMin(p, v);
    case op_max:
        return atomicMax(p, v);
    case op_cas:
        return atomicCAS(p, cmp, v);
    case op_and:
        return atomicAnd(p, v);
    case op_or:
        return atomicOr(p, v);
    default:
        return atomicXor(p, v);
    }
}
__device__ long long apply_op(int op, long long *p, long long v, long long) {
    return op == op_min ? atomicMin(p, v) : atomicMax(p, v);
}
__device__ float apply_op(int op, float *p, float v, float) {
    return op == op_add ? atomicAdd(p, v) : atomicExch(p, v);
}
// Double atomicAdd exists from compute capability 6.0; below it, the programming guide's
// compare-and-swap loop on the bits stands in.
__device__ double add_double(double *p, double v) {
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ < 600
    unsigned long long *bits = reinterpret_cast<unsigned long long *>(p);
    unsigned long long old = *bits, assumed;
    do {
        assumed = old;
        old = atomicCAS(bits, assumed, __double_as_longlong(v + __longlong_as_double(assumed)));
    } while (assumed != old);
    return __longlong_as_double(old);
#else
    return atomicAdd(p, v);
#endif
}
__device__ double apply_op(int, double *p, double v, double) {
    return add_double(p, v);
}

// Thread i applies case i to cells[i] and keeps the value it returned.
template <class T>
__global__ void apply_kf(const int *ops, T *cells, const T *operands, const T *compares, T *olds,
                         int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) olds[i] = apply_op(ops[i], &cells[i], operands[i], compares[i]);
}

template <class T> struct op_case {
    int op;
    T init, operand, compare, want;
};

template <class T> T *to_device(const std::vector<T> &h) {
    T *d = nullptr;
    if (cudaMalloc(&d, h.size() * sizeof(T)) != cudaSuccess) return nullptr;
    cudaMemcpy(d, h.data(), h.size() * sizeof(T), cudaMemcpyHostToDevice);
    return d;
}

template <class T> std::vector<T> to_host(const T *d, std::size_t n) {
    std::vector<T> h(n);
    cudaMemcpy(h.data(), d, n * sizeof(T), cudaMemcpyDeviceToHost);
    return h;
}

// The same bits, or both NaN (whose bits the hardware chooses).
template <class T> bool same_value(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

// Runs the cases in one launch; each cell must end at `want` and each returned value be the
// cell's old value, bit for bit.
template <class T> void check_cases(const std::vector<op_case<T>> &cases) {
    const int n = static_cast<int>(cases.size());
    std::vector<int> ops;
    std::vector<T> cells, operands, compares;
    for (const auto &c : cases) {
        ops.push_back(c.op);
        cells.push_back(c.init);
        operands.push_back(c.operand);
        compares.push_back(c.compare);
    }
    int *d_ops = to_device(ops);
    T *d_cells = to_device(cells), *d_operands = to_device(operands);
    T *d_compares = to_device(compares), *d_olds = to_device(cells);
    ASSERT_TRUE(d_ops && d_cells && d_operands && d_compares && d_olds);
    zoruzaz::launch(apply_kf<T>, (n + 31) / 32, 32, d_ops, d_cells, d_operands, d_compares, d_olds,
                    n);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<T> got = to_host(d_cells, cases.size()), olds = to_host(d_olds, cases.size());
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(same_value(got[i], cases[i].want))
            << "case " << i << " (op " << cases[i].op << "): " << got[i] << " want "
            << cases[i].want;
        EXPECT_TRUE(same_value(olds[i], cases[i].init)) << "case " << i << ": returned " << olds[i];
    }
    cudaFree(d_ops);
    cudaFree(d_cells);
    cudaFree(d_operands);
    cudaFree(d_compares);
    cudaFree(d_olds);
}

TEST(KernelAtomics, IntOperations) {
    check_cases<int>({
        {op_add, 5, 7, 0, 12},
        {op_add, INT_MAX, 1, 0, INT_MIN}, // wraps, as on a device
        {op_add, -3, -4, 0, -7},
        {op_sub, 5, 7, 0, -2},
        {op_sub, INT_MIN, 1, 0, INT_MAX},
        {op_exch, 5, -9, 0, -9},
        {op_min, 5, -2, 0, -2},
        {op_min, -2, 5, 0, -2},
        {op_max, -5, 3, 0, 3},
        {op_max, 3, -5, 0, 3},
        {op_cas, 5, 8, 5, 8}, // compare matches: stored
        {op_cas, 5, 8, 4, 5}, // no match: unchanged
        {op_and, 0b1100, 0b1010, 0, 0b1000},
        {op_and, -1, 0x0F0F, 0, 0x0F0F},
        {op_or, 0b1100, 0b1010, 0, 0b1110},
        {op_xor, 0b1100, 0b1010, 0, 0b0110},
        {op_xor, -1, INT_MIN, 0, INT_MAX},
    });
}

TEST(KernelAtomics, UnsignedOperationsWithTheWrappingCounters) {
    const unsigned top = UINT_MAX;
    check_cases<unsigned>({
        {op_add, top, 2u, 0u, 1u},
        {op_sub, 1u, 2u, 0u, top},
        {op_exch, 1u, top, 0u, top},
        {op_min, 3u, top, 0u, 3u}, // compared unsigned: a signed compare would keep top
        {op_max, 3u, 0x80000000u, 0u, 0x80000000u},
        // atomicInc: ((old >= val) ? 0 : old + 1)
        {op_inc, 4u, 5u, 0u, 5u},
        {op_inc, 5u, 5u, 0u, 0u},
        {op_inc, 7u, 5u, 0u, 0u},
        {op_inc, 0u, 0u, 0u, 0u},
        {op_inc, 3u, top, 0u, 4u},
        {op_inc, top - 1, top, 0u, top},
        // atomicDec: (((old == 0) | (old > val)) ? val : old - 1)
        {op_dec, 3u, 5u, 0u, 2u},
        {op_dec, 5u, 5u, 0u, 4u},
        {op_dec, 0u, 5u, 0u, 5u},
        {op_dec, 6u, 5u, 0u, 5u},
        {op_dec, 1u, 0u, 0u, 0u},
        {op_dec, 0u, 0u, 0u, 0u},
        {op_dec, 0u, top, 0u, top},
        {op_cas, top, 8u, top, 8u},
        {op_cas, top, 8u, 0u, top},
        {op_and, 0xF0F0F0F0u, 0xFF00FF00u, 0u, 0xF000F000u},
        {op_or, 0xF0F0F0F0u, 0x0F000000u, 0u, 0xFFF0F0F0u},
        {op_xor, 0xF0F0F0F0u, top, 0u, 0x0F0F0F0Fu},
    });
}

TEST(KernelAtomics, SixtyFourBitOperations) {
    const unsigned long long hi = 1ull << 63, big = 1ull << 40;
    check_cases<unsigned long long>({
        {op_add, big, big, 0, 2 * big},
        {op_add, ~0ull, 1, 0, 0},
        {op_exch, 7, hi | 1, 0, hi | 1},
        {op_min, 5, hi, 0, 5},
        {op_max, 5, hi, 0, hi},
        {op_cas, (1ull << 32) | 5, 9, 5, (1ull << 32) | 5}, // the high word differs
        {op_cas, (1ull << 32) | 5, 9, (1ull << 32) | 5, 9},
        {op_and, hi | 0xFF, hi | 0x0F, 0, hi | 0x0F},
        {op_or, hi, 1, 0, hi | 1},
        {op_xor, hi | 1, hi, 0, 1},
    });
    check_cases<long long>({
        {op_min, -5, 3, 0, -5},
        {op_min, 3, -(1ll << 40), 0, -(1ll << 40)},
        {op_max, -(1ll << 40), -1, 0, -1},
        {op_max, LLONG_MAX, LLONG_MIN, 0, LLONG_MAX},
    });
}

TEST(KernelAtomics, FloatingAdditionRoundsOnceAndExchangeKeepsBits) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<op_case<float>> f = {
        {op_add, 1.5f, 2.25f, 0, 3.75f},
        {op_add, 1e8f, 1.0f, 0, 1e8f}, // 1 is below half an ulp of 1e8
        {op_add, -0.0f, -0.0f, 0, -0.0f},
        {op_add, 0.1f, 0.2f, 0, 0.1f + 0.2f},
        {op_exch, 2.5f, -0.0f, 0, -0.0f},
        {op_exch, -0.0f, inf, 0, inf},
    };
    check_cases(f);
    check_cases<float>({{op_add, inf, -inf, 0, std::numeric_limits<float>::quiet_NaN()}});
    check_cases<double>({
        {op_add, 0.1, 0.2, 0, 0.30000000000000004},
        {op_add, 9007199254740992.0, 1.0, 0, 9007199254740992.0}, // 2^53 + 1 rounds to even
        {op_add, -1.0, 1.0, 0, 0.0},
    });
}

struct counters {
    int i;
    unsigned u;
    unsigned long long ull;
    float f;
    double d;
    unsigned wrap, down;
    int sub, max_id, min_id;
    unsigned bits_or, bits_and, mixed;
    unsigned long long by_cas;
    int last;
    unsigned arrivals;
    unsigned long long seen_by_last;
};

constexpr int contend_blocks = 64, contend_threads = 128, rounds = 16;
constexpr int contenders = contend_blocks * contend_threads;

// Every thread hits the same counters; the last thread to arrive, told by atomicInc's
// count, adds up what all threads published before their fence.
__global__ void contend_kf(counters *c, int *exchanged, unsigned *published) {
    const int id = blockIdx.x * blockDim.x + threadIdx.x;
    const int total = gridDim.x * blockDim.x;
    for (int r = 0; r < rounds; ++r) {
        atomicAdd(&c->i, 1);
        atomicAdd(&c->u, 2u);
        atomicAdd(&c->ull, (1ull << 32) + 1);
        atomicAdd(&c->f, 1.0f);
        add_double(&c->d, 0.5);
        atomicInc(&c->wrap, 999u);
        atomicDec(&c->down, 0xFFFFFFFFu);
        atomicSub(&c->sub, 3);
        // An increment made of compare-and-swap, without a plain read of the counter.
        unsigned long long assumed = 0, seen;
        while ((seen = atomicCAS(&c->by_cas, assumed, assumed + 1)) != assumed)
            assumed = seen;
    }
    atomicMax(&c->max_id, id);
    atomicMin(&c->min_id, id);
    atomicOr(&c->bits_or, 1u << (id % 32));
    atomicAnd(&c->bits_and, ~(1u << (id % 32)));
    atomicXor(&c->mixed, static_cast<unsigned>(id) * 2654435761u);
    exchanged[id] = atomicExch(&c->last, id);

    published[id] = 3u * static_cast<unsigned>(id) + 1u;
    __threadfence();
    const unsigned ticket = atomicInc(&c->arrivals, static_cast<unsigned>(total - 1));
    if (ticket == static_cast<unsigned>(total - 1)) {
        unsigned long long sum = 0;
        for (int k = 0; k < total; ++k)
            sum += static_cast<volatile unsigned *>(published)[k];
        c->seen_by_last = sum;
    }
}

TEST(KernelAtomics, ContendedUpdatesFromManyBlocksGiveExactCounts) {
    counters init{};
    init.down = 100;
    init.sub = 7;
    init.max_id = -1;
    init.min_id = INT_MAX;
    init.bits_and = 0xFFFFFFFFu;
    init.last = -1;
    counters *c = nullptr;
    int *exchanged = nullptr;
    unsigned *published = nullptr;
    ASSERT_EQ(cudaMalloc(&c, sizeof(counters)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&exchanged, contenders * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&published, contenders * sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(c, &init, sizeof init, cudaMemcpyHostToDevice), cudaSuccess);
    zoruzaz::launch(contend_kf, contend_blocks, contend_threads, c, exchanged, published);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    counters got{};
    ASSERT_EQ(cudaMemcpy(&got, c, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
    std::vector<int> ex = to_host(exchanged, contenders);

    const unsigned long long n = static_cast<unsigned long long>(contenders) * rounds;
    EXPECT_EQ(got.i, static_cast<int>(n));
    EXPECT_EQ(got.u, static_cast<unsigned>(2 * n));
    EXPECT_EQ(got.ull, n * ((1ull << 32) + 1));
    EXPECT_EQ(got.f, static_cast<float>(n)); // every partial sum is an integer below 2^24
    EXPECT_EQ(got.d, 0.5 * static_cast<double>(n));
    EXPECT_EQ(got.wrap, static_cast<unsigned>(n % 1000));
    EXPECT_EQ(got.down, static_cast<unsigned>(100 - n)); // counts down through 0 to 2^32 - 1
    EXPECT_EQ(got.sub, static_cast<int>(7 - 3 * static_cast<long long>(n)));
    EXPECT_EQ(got.by_cas, n);
    EXPECT_EQ(got.max_id, contenders - 1);
    EXPECT_EQ(got.min_id, 0);
    EXPECT_EQ(got.bits_or, 0xFFFFFFFFu);
    EXPECT_EQ(got.bits_and, 0u);
    unsigned mixed = 0;
    for (int id = 0; id < contenders; ++id)
        mixed ^= static_cast<unsigned>(id) * 2654435761u;
    EXPECT_EQ(got.mixed, mixed);
    // The exchanges form one chain: the returned old values and the final value are the
    // initial -1 and every id, each once.
    ex.push_back(got.last);
    std::sort(ex.begin(), ex.end());
    for (int k = 0; k <= contenders; ++k)
        ASSERT_EQ(ex[k], k - 1);
    // The last arrival saw every thread's published value, and the counter wrapped to 0.
    unsigned long long want_sum = 0;
    for (int id = 0; id < contenders; ++id)
        want_sum += 3u * static_cast<unsigned>(id) + 1u;
    EXPECT_EQ(got.seen_by_last, want_sum);
    EXPECT_EQ(got.arrivals, 0u);
    cudaFree(c);
    cudaFree(exchanged);
    cudaFree(published);
}

// The scoped forms (_block, _system) of compute capability 6.0 are the same operations on every
// overload; many blocks contend as above.
struct scoped_counters {
    int sum_block;
    unsigned long long sum_system;
    float fsum;
    int max_block;
    unsigned inc_system;
    int by_cas_system;
};

__global__ void scoped_kf(scoped_counters *c) {
    const int id = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    atomicAdd_block(&c->sum_block, 2);
    atomicAdd_system(&c->sum_system, 3ull);
    atomicAdd_system(&c->fsum, 0.5f);
    atomicMax_block(&c->max_block, id);
    atomicInc_system(&c->inc_system, 999u);
    int old = atomicAdd_system(&c->by_cas_system, 0), seen;
    while ((seen = atomicCAS_system(&c->by_cas_system, old, old + 1)) != old)
        old = seen;
}

TEST(KernelAtomics, ScopedFormsAreTheSameOperations) {
    scoped_counters *c = nullptr;
    ASSERT_EQ(cudaMalloc(&c, sizeof(scoped_counters)), cudaSuccess);
    ASSERT_EQ(cudaMemset(c, 0, sizeof(scoped_counters)), cudaSuccess);
    const int blocks = 40, threads = 128, n = blocks * threads;
    zoruzaz::launch(scoped_kf, blocks, threads, c);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    scoped_counters got{};
    ASSERT_EQ(cudaMemcpy(&got, c, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(got.sum_block, 2 * n);
    EXPECT_EQ(got.sum_system, 3ull * n);
    EXPECT_EQ(got.fsum, 0.5f * n); // exact: every partial sum is a multiple of 0.5 below 2^24
    EXPECT_EQ(got.max_block, n - 1);
    EXPECT_EQ(got.inc_system, static_cast<unsigned>(n % 1000));
    EXPECT_EQ(got.by_cas_system, n);
    cudaFree(c);
}

} // namespace
