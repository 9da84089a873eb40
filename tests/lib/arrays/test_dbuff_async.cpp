// The stream-ordered buffer calls: the same values as the synchronous calls on several streams
// and workspaces, the workspace query, every refusal (workspace too small or misaligned, bad
// arguments, a destroyed stream, a rejected grid) with its line and status, and no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <limits>
#include <string>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;
using zoruzaz::dbuff_last_status;
using zztest::device_buffer;

// The representation of a value, so sums and extremes of every element type compare bit for bit.
template <class T> uint64_t bits(T v) {
    // Clearing the whole word first gives the narrower types fixed upper bytes, so two equal
    // floats always yield equal words. The copy assumes T is at most 8 bytes. Comparing words
    // tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == on the values does.
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

using DbuffAsyncTest = zztest::device_memory_test;

// Streams made for a test and destroyed with it; slot 0 is the default stream.
class streams {
public:
    // The vector has one slot more than the streams made, so a loop up to size() also covers the
    // default stream: streams st(3) gives four slots, with the null handle at 0.
    explicit streams(int made) : s_(1 + made, nullptr) {
        // EXPECT rather than ASSERT, because a gtest ASSERT returns from its function and does not
        // compile in a constructor.
        for (int i = 1; i <= made; ++i)
            EXPECT_EQ(cudaStreamCreate(&s_[i]), cudaSuccess);
    }
    ~streams() {
        // Starts at 1 because the null handle in slot 0 was never created here and must not be
        // destroyed.
        for (std::size_t i = 1; i < s_.size(); ++i)
            cudaStreamDestroy(s_[i]);
    }
    cudaStream_t operator[](std::size_t i) const { return s_[i]; }
    std::size_t size() const { return s_.size(); }

private:
    std::vector<cudaStream_t> s_;
};

// Floating values mix small fractions with jumps of 1000 and -3000, so adding them in another
// order tends to round differently: element 0 is 1 + 1000 - 3000 = -1999, element 7 is 1000.125,
// element 1 just 0.5. Integers come from an unsigned product that wraps without undefined
// behaviour and is then narrowed to T; the odd multiplier keeps the uint64_t values distinct.
template <class T> std::vector<T> mixed_values(int32_t n) {
    std::vector<T> v(n);
    for (int32_t i = 0; i < n; ++i) {
        if constexpr (std::is_floating_point<T>::value)
            v[i] = T(1) / static_cast<T>(i + 1) + (i % 7 == 0 ? T(1000) : T(0)) -
                   (i % 11 == 0 ? T(3000) : T(0));
        else
            v[i] = static_cast<T>(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u);
    }
    return v;
}

// Sums and extremes of several sizes on each stream, each with a workspace of its own, and then
// all on one workspace one after another: bit for bit what dbuff_sum and dbuff_minmax give.
template <class T> void check_reductions_match() {
    const streams st(3);
    // The small counts sit on both sides of the step from one scratch slot to several: 25 and 26
    // for the extremes, 100 and 101 for the sum, as the table of the size query below shows.
    for (const int32_t n : {1, 25, 26, 100, 101, 1001, 8193, 50000, 1000003}) {
        device_buffer<T> buf(mixed_values<T>(n));
        const T want_sum = zoruzaz::dbuff_sum(buf.get(), n);
        T want_lo{}, want_hi{};
        zoruzaz::dbuff_minmax(buf.get(), n, &want_lo, &want_hi);

        std::size_t sum_bytes = 0, minmax_bytes = 0;
        // A null workspace makes this a query that only stores the size. T is spelled out because
        // it cannot be deduced from a bare nullptr passed as the result pointer.
        ASSERT_EQ(zoruzaz::dbuff_sum_async<T>(nullptr, &sum_bytes, buf.get(), n, nullptr),
                  cudaSuccess);
        ASSERT_EQ(
            zoruzaz::dbuff_minmax_async<T>(nullptr, &minmax_bytes, buf.get(), n, nullptr, nullptr),
            cudaSuccess);
        // Sized for the larger of the two needs, since the sum and the extremes both use it as
        // scratch.
        device_buffer<unsigned char> shared(minmax_bytes > sum_bytes ? minmax_bytes : sum_bytes);
        for (std::size_t s = 0; s < st.size(); ++s) {
            device_buffer<unsigned char> ws_sum(sum_bytes), ws_minmax(minmax_bytes);
            device_buffer<T> out(3);
            // The size goes in by pointer, so each call gets a fresh copy and the queried numbers
            // stay intact for the next stream.
            std::size_t b1 = sum_bytes, b2 = minmax_bytes;
            // Of the four slots, 1 and 3 take the shared workspace. There the extremes are queued
            // onto the scratch the sum is still using, with no wait between, so the values come
            // out right only if the stream finishes the sum first.
            const bool own = s % 2 == 0; // odd streams use the shared workspace
            EXPECT_EQ(zoruzaz::dbuff_sum_async(own ? ws_sum.get() : shared.get(), &b1, buf.get(), n,
                                               out.get(), st[s]),
                      cudaSuccess);
            EXPECT_EQ(zoruzaz::dbuff_minmax_async(own ? ws_minmax.get() : shared.get(), &b2,
                                                  buf.get(), n, out.get() + 1, out.get() + 2,
                                                  st[s]),
                      cudaSuccess);
            // Waiting here is needed twice over: the results must have landed before the download,
            // and the workspaces must be idle before this iteration frees its own and a later one
            // reuses the shared one.
            EXPECT_EQ(cudaStreamSynchronize(st[s]), cudaSuccess);
            const std::vector<T> got = out.download();
            EXPECT_EQ(bits(got[0]), bits(want_sum)) << "n=" << n << " stream " << s;
            EXPECT_EQ(bits(got[1]), bits(want_lo)) << "n=" << n << " stream " << s;
            EXPECT_EQ(bits(got[2]), bits(want_hi)) << "n=" << n << " stream " << s;
        }
    }
}

TEST_F(DbuffAsyncTest, ReductionsEqualTheSynchronousCalls) {
    check_reductions_match<float>();
    check_reductions_match<double>();
    check_reductions_match<int32_t>();
    check_reductions_match<uint64_t>();
}

// NaN rules as dbuff_minmax's: element 0 NaN gives NaN both ways, a NaN opening another share
// hides it, a later NaN is skipped; one null result pointer leaves its place alone.
TEST_F(DbuffAsyncTest, MinMaxKeepsTheNaNRulesAndEitherPointer) {
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    // Each list overwrites elements of 27 twos. Elements 25 and 26 belong to the shares opened by
    // elements 0 and 1, so in the third case the NaN at 1 hides the 9 at 26 while the -7 at 25
    // still counts: the extremes are -7 and 2. In the last case the NaN comes second in its share,
    // and both extremes are 2.
    const std::vector<std::vector<std::pair<int, float>>> cases = {
        {{3, -4.0f}, {26, 9.0f}}, {{0, qnan}}, {{1, qnan}, {26, 9.0f}, {25, -7.0f}}, {{26, qnan}}};
    for (const auto &set : cases) {
        std::vector<float> v(27, 2.0f);
        for (const auto &[i, x] : set)
            v[i] = x;
        device_buffer<float> buf(v);
        float lo = 0, hi = 0;
        zoruzaz::dbuff_minmax(buf.get(), 27, &lo, &hi);
        std::size_t bytes = 0;
        zoruzaz::dbuff_minmax_async<float>(nullptr, &bytes, buf.get(), 27, nullptr, nullptr);
        device_buffer<unsigned char> ws(bytes);
        // No case has -5 as an extreme, so a place still holding it shows that nothing was stored
        // there. Each of the two calls fills one place.
        device_buffer<float> out(std::vector<float>{-5.0f, -5.0f});
        EXPECT_EQ(zoruzaz::dbuff_minmax_async(ws.get(), &bytes, buf.get(), 27, out.get(),
                                              static_cast<float *>(nullptr)),
                  cudaSuccess);
        EXPECT_EQ(zoruzaz::dbuff_minmax_async(ws.get(), &bytes, buf.get(), 27,
                                              static_cast<float *>(nullptr), out.get() + 1),
                  cudaSuccess);
        const std::vector<float> got = out.download();
        // Compared as bits because the second case expects NaN, which would fail an ordinary
        // equality check.
        EXPECT_EQ(bits(got[0]), bits(lo));
        EXPECT_EQ(bits(got[1]), bits(hi));
    }
}

// The query: the slots' bytes (never 0), nothing launched, the results untouched; N == 0 then
// stores the empty results.
TEST_F(DbuffAsyncTest, ANullWorkspaceAsksForItsSize) {
    struct row {
        bool sum;
        int32_t n;
        std::size_t slots; // per scratch array
    };
    // A slot stands for one thread of the launch. A sum of 101 runs 10 blocks of 3 threads, hence
    // 30 slots, and 1000000 runs 10 of 316, hence 3160. Extremes of 10000000 run 25 blocks of 512
    // threads, hence 12800.
    const row rows[] = {{true, 0, 0},  {true, 100, 1}, {true, 101, 30}, {true, 1000000, 3160},
                        {false, 0, 0}, {false, 25, 1}, {false, 26, 25}, {false, 10000000, 12800}};
    device_buffer<double> out(std::vector<double>{7.0, 7.0});
    for (const row &r : rows) {
        // A value no row expects, so a query that stored nothing would be noticed.
        std::size_t bytes = 12345;
        const std::uint64_t before = launches();
        // A typed null lets T be deduced as double. It also shows that a query accepts a null
        // buffer with a positive count, which a call with a real workspace refuses.
        const double *const none = nullptr;
        const cudaError_t err =
            r.sum
                ? zoruzaz::dbuff_sum_async(nullptr, &bytes, none, r.n, out.get())
                : zoruzaz::dbuff_minmax_async(nullptr, &bytes, none, r.n, out.get(), out.get() + 1);
        EXPECT_EQ(err, cudaSuccess);
        // The extremes need two scratch arrays and the sum one: 26 elements take 2 * 25 * 8 = 400
        // bytes, 101 summed take 1 * 30 * 8 = 240. With no slots the answer is 1 byte.
        const std::size_t want = (r.sum ? 1 : 2) * r.slots * sizeof(double);
        EXPECT_EQ(bytes, want == 0 ? 1u : want) << (r.sum ? "sum n=" : "minmax n=") << r.n;
        EXPECT_EQ(launches(), before);
    }
    EXPECT_EQ(out.download(), (std::vector<double>{7.0, 7.0}));

    // A workspace sized for N serves every smaller count.
    std::size_t last_sum = 0, last_minmax = 0;
    // Goes one by one up to 1000, where the early steps lie, then grows by a seventh (1000, 1142,
    // ...) to keep the loop short. The end lies beyond 10000000, where the extremes already use
    // 512 threads per block.
    for (int32_t n = 0; n <= 12000000; n = n < 1000 ? n + 1 : n + n / 7) {
        std::size_t sum_bytes = 0, minmax_bytes = 0;
        zoruzaz::dbuff_sum_async<float>(nullptr, &sum_bytes, nullptr, n, nullptr);
        zoruzaz::dbuff_minmax_async<float>(nullptr, &minmax_bytes, nullptr, n, nullptr, nullptr);
        ASSERT_GE(sum_bytes, last_sum) << n;
        ASSERT_GE(minmax_bytes, last_minmax) << n;
        last_sum = sum_bytes;
        last_minmax = minmax_bytes;
    }

    // With no elements a single byte is workspace enough and the buffer may be null, but the
    // workspace itself must not be, or the call would be taken for a query.
    device_buffer<unsigned char> ws(1);
    std::size_t one = 1;
    EXPECT_EQ(zoruzaz::dbuff_sum_async<double>(ws.get(), &one, nullptr, 0, out.get()), cudaSuccess);
    EXPECT_EQ(
        zoruzaz::dbuff_minmax_async<double>(ws.get(), &one, nullptr, 0, out.get() + 1, nullptr),
        cudaSuccess);
    EXPECT_EQ(out.download(), (std::vector<double>{0.0, 0.0}));
}

// Every refusal: its error, its line, the status, nothing launched, the results untouched. A
// destroyed stream fails the launch as the runtime fails it.
TEST_F(DbuffAsyncTest, RefusalsReturnPrintAndSetTheStatus) {
    device_buffer<float> buf(std::vector<float>(5000, 2.0f));
    float *const p = buf.get();
    std::size_t need = 0;
    zoruzaz::dbuff_minmax_async<float>(nullptr, &need, p, 5000, nullptr, nullptr);
    // The spare bytes keep a workspace that starts one byte in within the allocation, so that row
    // breaks the alignment rule and nothing else.
    device_buffer<unsigned char> ws(need + 8);
    // A sum that ran would store 10000 and the extremes 2, so -1 in both places means that neither
    // wrote.
    device_buffer<float> out(std::vector<float>{-1.0f, -1.0f});
    float *const r = out.get();
    cudaStream_t gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);

    struct row {
        const char *what;
        std::function<cudaError_t()> call;
        cudaError_t err;
        const char *name; // of the line
        // Counts attempts, including those the runtime rejects: 0 when the function refuses before
        // launching, 1 when its own checks pass and the launch itself fails.
        int launches;
    };
    // The rows' lambdas hold these by reference and run later, in the loop, so they must live as
    // long as the table. Each row that passes one sets both anew first, so no row depends on what
    // an earlier call did to them.
    std::size_t small = 0, enough = 0;
    const auto sizes = [&](std::size_t have) {
        small = have;
        enough = need;
    };
    const std::vector<row> rows = {
        {"sum, workspace one byte short",
         [&] {
             // The sum's own size is asked for, because need belongs to the extremes and one byte
             // less than that need not be too small for a sum.
             std::size_t b = 0;
             zoruzaz::dbuff_sum_async<float>(nullptr, &b, p, 5000, nullptr);
             sizes(b - 1);
             return zoruzaz::dbuff_sum_async(ws.get(), &small, p, 5000, r);
         },
         cudaErrorInvalidValue, "dbuff_sum_async", 0},
        {"minmax, workspace one byte short",
         [&] {
             sizes(need - 1);
             return zoruzaz::dbuff_minmax_async(ws.get(), &small, p, 5000, r, r + 1);
         },
         cudaErrorInvalidValue, "dbuff_minmax_async", 0},
        {"minmax, misaligned workspace",
         [&] {
             sizes(need);
             return zoruzaz::dbuff_minmax_async(ws.get() + 1, &enough, p, 5000, r, r + 1);
         },
         cudaErrorInvalidValue, "dbuff_minmax_async", 0},
        {"sum, no size", [&] { return zoruzaz::dbuff_sum_async(ws.get(), nullptr, p, 5000, r); },
         cudaErrorInvalidValue, "dbuff_sum_async", 0},
        {"sum, no result",
         [&] {
             sizes(need);
             return zoruzaz::dbuff_sum_async(ws.get(), &enough, p, 5000,
                                             static_cast<float *>(nullptr));
         },
         cudaErrorInvalidValue, "dbuff_sum_async", 0},
        {"sum, null buffer",
         [&] {
             // The synchronous sum takes a null buffer or a negative count as empty and returns 0
             // without a line; here both are refused, and only a count of 0 is empty.
             sizes(need);
             return zoruzaz::dbuff_sum_async<float>(ws.get(), &enough, nullptr, 5000, r);
         },
         cudaErrorInvalidValue, "dbuff_sum_async", 0},
        {"minmax, negative count",
         [&] {
             sizes(need);
             return zoruzaz::dbuff_minmax_async(ws.get(), &enough, p, -1, r, r + 1);
         },
         cudaErrorInvalidValue, "dbuff_minmax_async", 0},
        {"sum, destroyed stream",
         [&] {
             // Workspace, size and pointers are all valid here, so the call gets as far as the
             // launch and the error is the runtime's.
             sizes(need);
             return zoruzaz::dbuff_sum_async(ws.get(), &enough, p, 5000, r, gone);
         },
         cudaErrorInvalidResourceHandle, "dbuff_sum_async", 1},
        {"minmax, destroyed stream",
         [&] {
             sizes(need);
             return zoruzaz::dbuff_minmax_async(ws.get(), &enough, p, 5000, r, r + 1, gone);
         },
         cudaErrorInvalidResourceHandle, "dbuff_minmax_async", 1},
        {"setall, destroyed stream",
         [&] { return zoruzaz::dbuff_setall_async(p, 5000, 9.0f, gone); },
         cudaErrorInvalidResourceHandle, "dbuff_setall_async", 1},
        {"setall, too many threads",
         [&] { return zoruzaz::dbuff_setall_async(p, 5000, 9.0f, 0, 1, 2048); },
         cudaErrorInvalidConfiguration, "dbuff_setall_async", 1},
        {"setall, null buffer",
         [&] { return zoruzaz::dbuff_setall_async<float>(nullptr, 5000, 9.0f); },
         cudaErrorInvalidValue, "dbuff_setall_async", 0},
        {"uniform fill, destroyed stream",
         [&] { return zoruzaz::dbuff_rand_stream_async(p, 5000, 1, 2, gone); },
         cudaErrorInvalidResourceHandle, "dbuff_rand_stream_async", 1},
        {"normal fill, destroyed stream",
         [&] { return zoruzaz::dbuff_randn_stream_async(p, 5000, 1, 2, gone); },
         cudaErrorInvalidResourceHandle, "dbuff_randn_stream_async", 1},
        {"uniform fill, no blocks",
         [&] { return zoruzaz::dbuff_rand_stream_async(p, 5000, 1, 2, 0, 0, 32); },
         cudaErrorInvalidConfiguration, "dbuff_rand_stream_async", 0},
        {"normal fill, too many threads",
         [&] { return zoruzaz::dbuff_randn_stream_async(p, 5000, 1, 2, 0, 1, 2048); },
         cudaErrorInvalidConfiguration, "dbuff_randn_stream_async", 1},
    };
    for (const row &rw : rows) {
        const std::uint64_t before = launches();
        cudaError_t err = cudaSuccess;
        const std::string out_text = zztest::capture_stdout([&] { err = rw.call(); });
        EXPECT_EQ(err, rw.err) << rw.what;
        // Equality with the whole captured text also rules out a second line or other output.
        EXPECT_EQ(out_text,
                  std::string("dizad::") + rw.name + " error: " + cudaGetErrorString(rw.err) + "\n")
            << rw.what;
        EXPECT_EQ(dbuff_last_status(), rw.err) << rw.what;
        EXPECT_EQ(launches() - before, static_cast<std::uint64_t>(rw.launches)) << rw.what;
        // Reading the last error also clears it. Success here means the call consumed the error of
        // its failed launch instead of leaving it for the next runtime user.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << rw.what;
    }
    EXPECT_EQ(out.download(), (std::vector<float>{-1.0f, -1.0f})) << "no result was written";
    EXPECT_EQ(buf.download(), std::vector<float>(5000, 2.0f)) << "no fill ran";
}

// Fills and setall on several streams: the values of the synchronous calls, nothing for a null
// buffer or no elements, and nothing allocated even with every allocation refused.
TEST_F(DbuffAsyncTest, FillsEqualTheSynchronousCallsWithoutAllocating) {
    const streams st(2);
    const int32_t n = 70001;
    struct grid {
        int32_t nblocks, nthreads;
    };
    // The first grid has 131072 threads, more than there are elements; the second has 999, about
    // 70 elements each; the last does everything on one thread. The expected values are computed
    // anew for each grid.
    for (const grid g : {grid{256, 512}, grid{3, 333}, grid{1, 1}}) {
        device_buffer<float> wf(n), gf(n);
        device_buffer<double> wd(n), gd(n);
        zoruzaz::dbuff_rand_stream(wf.get(), n, 11, 5, g.nblocks, g.nthreads);
        zoruzaz::dbuff_rand_stream(wd.get(), n, 11, 5, g.nblocks, g.nthreads);
        // Downloaded now because the normal fills below reuse the same two buffers.
        const std::vector<float> uf = wf.download();
        const std::vector<double> ud = wd.download();
        zoruzaz::dbuff_randn_stream(wf.get(), n, 11, 5, g.nblocks, g.nthreads);
        zoruzaz::dbuff_randn_stream(wd.get(), n, 11, 5, g.nblocks, g.nthreads);
        const std::vector<float> nf = wf.download();
        const std::vector<double> nd = wd.download();
        for (std::size_t s = 0; s < st.size(); ++s) {
            // Refusing allocations catches a fill that depends on one, and the block count catches
            // one that stays allocated. The reset has to come before the later steps, which should
            // run with allocations working again.
            const std::size_t blocks = ctl::live_blocks();
            ctl::fail_next_mallocs(1000);
            // The stream comes before the grid in these calls, while the synchronous ones take the
            // grid straight after the two numbers.
            EXPECT_EQ(
                zoruzaz::dbuff_rand_stream_async(gf.get(), n, 11, 5, st[s], g.nblocks, g.nthreads),
                cudaSuccess);
            EXPECT_EQ(
                zoruzaz::dbuff_rand_stream_async(gd.get(), n, 11, 5, st[s], g.nblocks, g.nthreads),
                cudaSuccess);
            ctl::reset();
            EXPECT_EQ(ctl::live_blocks(), blocks);
            EXPECT_EQ(cudaStreamSynchronize(st[s]), cudaSuccess);
            EXPECT_EQ(gf.download(), uf) << g.nblocks << " x " << g.nthreads << ", stream " << s;
            EXPECT_EQ(gd.download(), ud) << g.nblocks << " x " << g.nthreads << ", stream " << s;
            EXPECT_EQ(
                zoruzaz::dbuff_randn_stream_async(gf.get(), n, 11, 5, st[s], g.nblocks, g.nthreads),
                cudaSuccess);
            EXPECT_EQ(
                zoruzaz::dbuff_randn_stream_async(gd.get(), n, 11, 5, st[s], g.nblocks, g.nthreads),
                cudaSuccess);
            EXPECT_EQ(cudaStreamSynchronize(st[s]), cudaSuccess);
            const std::vector<float> got_f = gf.download();
            const std::vector<double> got_d = gd.download();
            // ASSERT stops at the first difference, so a wrong fill does not report all 70001
            // elements.
            for (int32_t k = 0; k < n; ++k) {
                ASSERT_EQ(bits(got_f[k]), bits(nf[k])) << "float normal " << k;
                ASSERT_EQ(bits(got_d[k]), bits(nd[k])) << "double normal " << k;
            }
            EXPECT_EQ(zoruzaz::dbuff_setall_async(gf.get(), n, -3.5f, st[s], g.nblocks, g.nthreads),
                      cudaSuccess);
            EXPECT_EQ(gf.download(), std::vector<float>(n, -3.5f));
        }
    }
    const std::uint64_t before = launches();
    device_buffer<float> keep(std::vector<float>(4, 1.0f));
    // The random fills accept a null buffer quietly, unlike dbuff_setall_async, which refuses it
    // with a line.
    EXPECT_EQ(zoruzaz::dbuff_rand_stream_async(static_cast<float *>(nullptr), 4, 1, 2),
              cudaSuccess);
    EXPECT_EQ(zoruzaz::dbuff_randn_stream_async(keep.get(), 0, 1, 2, st[1]), cudaSuccess);
    EXPECT_EQ(zoruzaz::dbuff_setall_async(keep.get(), 0, 5.0f, st[1]), cudaSuccess);
    EXPECT_EQ(launches(), before + 0);
    EXPECT_EQ(keep.download(), std::vector<float>(4, 1.0f));
}

// The reductions allocate nothing, and their result may go to pinned host memory the device
// reaches: one stream's fill, sum and extremes in order, read where they landed.
TEST_F(DbuffAsyncTest, AStreamsWorkInOrderIntoPinnedMemoryWithoutAllocating) {
    const streams st(1);
    const int32_t n = 200003;
    device_buffer<float> buf(n);
    std::size_t sum_bytes = 0, minmax_bytes = 0;
    zoruzaz::dbuff_sum_async<float>(nullptr, &sum_bytes, buf.get(), n, nullptr);
    zoruzaz::dbuff_minmax_async<float>(nullptr, &minmax_bytes, buf.get(), n, nullptr, nullptr);
    // One allocation serves both reductions, the sum's scratch first. Its size is a whole number
    // of float slots, so the second part starts aligned as dbuff_minmax_async demands.
    device_buffer<unsigned char> ws(sum_bytes + minmax_bytes);
    float *host = nullptr;
    // The checks after this one are all EXPECTs, so a failure among them still reaches
    // cudaFreeHost at the end.
    ASSERT_EQ(cudaMallocHost(&host, 3 * sizeof(float)), cudaSuccess);

    // Taken after the workspace and the pinned memory exist, so that only allocations made by the
    // three calls could change it.
    const std::size_t blocks = ctl::live_blocks();
    ctl::fail_next_mallocs(1000);
    // Nothing waits between the three calls: the sum and the extremes read what this fill writes,
    // and only the order within the stream makes that correct.
    EXPECT_EQ(zoruzaz::dbuff_rand_stream_async(buf.get(), n, 3, 9, st[1]), cudaSuccess);
    EXPECT_EQ(zoruzaz::dbuff_sum_async(ws.get(), &sum_bytes, buf.get(), n, host, st[1]),
              cudaSuccess);
    EXPECT_EQ(zoruzaz::dbuff_minmax_async(ws.get() + sum_bytes, &minmax_bytes, buf.get(), n,
                                          host + 1, host + 2, st[1]),
              cudaSuccess);
    ctl::reset();
    EXPECT_EQ(ctl::live_blocks(), blocks);
    // The calls merely queue work, so the host may read the pinned results, and the buffer serve
    // the synchronous calls, only after this wait.
    EXPECT_EQ(cudaStreamSynchronize(st[1]), cudaSuccess);

    float lo = 0, hi = 0;
    zoruzaz::dbuff_minmax(buf.get(), n, &lo, &hi);
    EXPECT_EQ(bits(host[0]), bits(zoruzaz::dbuff_sum(buf.get(), n)));
    EXPECT_EQ(host[1], lo);
    EXPECT_EQ(host[2], hi);
    EXPECT_GE(lo, 0.0f);
    EXPECT_LT(hi, 1.0f);
    // The mean of 200003 uniform draws has a standard deviation of about 0.29 / 447 = 0.00065, so
    // 0.01 is a wide margin, and the fixed arguments of the fill repeat the same draws on each
    // run.
    EXPECT_NEAR(host[0] / n, 0.5, 0.01);
    cudaFreeHost(host);
}

} // namespace
