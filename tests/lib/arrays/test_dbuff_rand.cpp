// Device random fill: known values, the seed table, the element-to-thread mapping for both
// kernels, the do-nothing cases, every error line under fault injection, and the self-test
// with its two-record file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <sleef.h>
#include <unistd.h>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include <zuvedevu3/random/vuzozurivlcg.h>
#include "test_support.h"

// The fills allocate their host seed table with the non-throwing array new; this replacement
// lets a test make the next such allocation fail, and records the size asked for.
namespace {
bool fail_next_nothrow_array_new = false;
std::size_t last_nothrow_array_new = 0;
} // namespace
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    last_nothrow_array_new = size;
    if (fail_next_nothrow_array_new) {
        fail_next_nothrow_array_new = false;
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

namespace ctl = zcpurt::testctl;
namespace fs = std::filesystem;
namespace lcg = zoruzaz::random::lcg;
using zztest::device_buffer;

using fill_fn = void (*)(float *, int32_t, int32_t *, int32_t, int32_t);
struct fill_kind {
    const char *name;
    fill_fn fill;
    float (*draw)(int32_t *);
};
// The normal deviate of the CPU backend's fill: dpr32_randnf's Box-Muller step with SLEEF's
// deterministic logarithm and cosine, here in their portable scalar form. The host walk takes them
// in vectors and the kernels' device branch (ZUVEDEVU3_DEVICE_BRANCH=ON) one thread at a time in
// this form: both must give these bits.
float fill_normal_draw(int32_t *seed) {
    const float u1 = lcg::dpr32_randf(seed);
    const float u2 = lcg::dpr32_randf(seed);
    const float m = ::sqrtf(-2.0f * Sleef_cinz_logf1_u10purec(u1));
    return Sleef_cinz_cosf1_u10purec(u2 * zoruzaz::dizad_2pif) * m;
}

// On the CPU backend's host walks the fills make their one seed table in device memory (the
// host's) from inside the kernel; on the device branch and under CUDA they make it on the host
// and copy it over.
constexpr bool table_copied = !ZUVEDEVU3_HOST_WALK;

const fill_kind uniform{"uniform", zoruzaz::dbuff_rand_dpr32, lcg::dpr32_randf};
const fill_kind normal{"normal", zoruzaz::dbuff_rand_dpr32n, fill_normal_draw};
const fill_kind host_normal{"host normal", zoruzaz::dbuff_rand_dpr32n, lcg::dpr32_randnf};

// The per-thread seed table, from the generator's definition: s = (25137 (s + j + 1) + 1)
// mod 2^29, computed on the low bits of unsigned arithmetic.
std::vector<int32_t> seed_table(int32_t start, int32_t nseeds) {
    std::vector<int32_t> table(nseeds);
    uint32_t s = static_cast<uint32_t>(start);
    for (int32_t j = 0; j < nseeds; ++j) {
        s = ((s + static_cast<uint32_t>(j) + 1u) * 25137u + 1u) & 0x1FFFFFFFu;
        table[j] = static_cast<int32_t>(s);
    }
    return table;
}

// What the fill must produce: element k is thread (k mod S)'s (k div S + 1)-th draw.
std::vector<float> model_fill(const fill_kind &kind, int32_t start, int32_t nblocks,
                              int32_t nthreads, int32_t n) {
    const int32_t nseeds = nblocks * nthreads;
    std::vector<int32_t> table = seed_table(start, nseeds);
    std::vector<float> out(n);
    for (int32_t t = 0; t < nseeds && t < n; ++t)
        for (int64_t k = t; k < n; k += nseeds)
            out[k] = kind.draw(&table[t]);
    return out;
}

// Bit-for-bit equality (normal deviates may be infinite; no NaN can occur).
::testing::AssertionResult same_floats(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

// Distance in units in the last place between two finite floats (or equal infinities).
int64_t ulps_apart(float a, float b) {
    const auto ordered = [](float f) {
        const int32_t i = static_cast<int32_t>(zztest::bits(f));
        return i < 0 ? -static_cast<int64_t>(i & 0x7FFFFFFF) : static_cast<int64_t>(i);
    };
    return std::llabs(ordered(a) - ordered(b));
}

// The largest distance between the elements of a and b.
int64_t most_ulps_apart(const std::vector<float> &a, const std::vector<float> &b) {
    int64_t most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max(most, ulps_apart(a[i], b[i]));
    return most;
}

using DbuffRandTest = zztest::device_memory_test;

TEST_F(DbuffRandTest, SelfTestFillsHaveTheKnownValues) {
    const int32_t n = 2 * 131072 + 7;
    device_buffer<float> buf(n);
    int32_t seed = 15;
    zoruzaz::dbuff_rand_dpr32(buf.get(), n, &seed, 256, 512);
    EXPECT_EQ(seed, 18022415);
    const std::vector<float> u = buf.download();
    EXPECT_FLOAT_EQ(u[0], 0.83120358f);
    EXPECT_FLOAT_EQ(u[1], 0.31837624f);
    EXPECT_FLOAT_EQ(u[2], 0.55469918f);
    EXPECT_FLOAT_EQ(u[131071], 0.83309978f);
    EXPECT_FLOAT_EQ(u[131072], 0.96448165f);
    EXPECT_TRUE(same_floats(u, model_fill(uniform, 15, 256, 512, n)));

    zoruzaz::dbuff_rand_dpr32n(buf.get(), n, &seed, 256, 512);
    EXPECT_EQ(seed, 36044815);
    const std::vector<float> g = buf.download();
    EXPECT_TRUE(same_floats(g, model_fill(normal, 18022415, 256, 512, n)));
    // The same Box-Muller deviates as the host's dpr32_randnf but for the last bits of the
    // logarithm and cosine (each within 1 ulp, so the product within a few).
    EXPECT_LE(most_ulps_apart(g, model_fill(host_normal, 18022415, 256, 512, n)), 5);
}

// Holds the normal fill to a vector path (0: the widest the processor has, 1: none wider than
// AVX, 2: SSE2) and restores the choice on scope exit.
struct vector_path {
    explicit vector_path(int path) {
        zoruzaz::detail::normal_fill_no_avx512(path >= 1);
        zoruzaz::detail::normal_fill_sse2_only(path == 2);
    }
    ~vector_path() {
        zoruzaz::detail::normal_fill_no_avx512(false);
        zoruzaz::detail::normal_fill_sse2_only(false);
    }
};

// Sixteen lanes with AVX-512, eight with AVX or four with SSE2 give the same bits, on full rows
// and on rows whose length is no multiple of the lanes (3 x 333 and 1 x 5 grids, and a last row
// cut short). On the device branch there is no vector path to choose, and every thread must
// give the same bits.
TEST_F(DbuffRandTest, NormalFillHasTheSameBitsOnEveryVectorPath) {
    struct row {
        int32_t nblocks, nthreads, n;
    };
    for (const row &r : {row{256, 512, 2 * 131072 + 13}, row{3, 333, 2 * 999 + 500}, row{1, 5, 23},
                         row{2, 1024, 2047}}) {
        device_buffer<float> buf(r.n);
        const std::vector<float> want = model_fill(normal, 424242, r.nblocks, r.nthreads, r.n);
        for (int path = 0; path < 3; ++path) {
            const vector_path hold(path);
            int32_t seed = 424242;
            zoruzaz::dbuff_rand_dpr32n(buf.get(), r.n, &seed, r.nblocks, r.nthreads);
            const std::vector<float> got = buf.download();
            for (int32_t k = 0; k < r.n; ++k)
                ASSERT_EQ(zztest::bits(got[k]), zztest::bits(want[k]))
                    << "element " << k << " of " << r.nblocks << " x " << r.nthreads << ", path "
                    << path;
        }
    }
}

// Host and device tables hold the seeds of the threads that own an element, min(n, S): a
// device with room for exactly that much fills, one byte less refuses the table. (A fill that
// makes its table in device memory makes no host table.)
TEST_F(DbuffRandTest, TablesHoldOnlyTheSeedsOfThreadsThatWork) {
    struct row {
        int32_t n, nblocks, nthreads, used;
    };
    const std::vector<row> rows = {
        {1000, 256, 512, 1000}, {10, 1, 1, 1}, {10, 4, 8, 10}, {200000, 256, 512, 131072}};
    for (const fill_kind &kind : {uniform, normal}) {
        for (const row &r : rows) {
            device_buffer<float> buf(r.n);
            const std::size_t table = static_cast<std::size_t>(r.used) * sizeof(int32_t);
            int32_t seed = 99;
            ctl::set_capacity(ctl::live_bytes() + table - 1);
            EXPECT_EQ(zztest::capture_stdout(
                          [&] { kind.fill(buf.get(), r.n, &seed, r.nblocks, r.nthreads); }),
                      "dizad::dbuff_rand_dpr32 error: out of memory\n")
                << kind.name << ", n = " << r.n;
            EXPECT_EQ(seed, 99);
            ctl::set_capacity(ctl::live_bytes() + table);
            last_nothrow_array_new = 0;
            kind.fill(buf.get(), r.n, &seed, r.nblocks, r.nthreads);
            EXPECT_EQ(last_nothrow_array_new, table_copied ? table : 0)
                << kind.name << ", n = " << r.n;
            ctl::reset();
            EXPECT_EQ(seed, seed_table(99, r.nblocks * r.nthreads).back());
            EXPECT_TRUE(
                same_floats(buf.download(), model_fill(kind, 99, r.nblocks, r.nthreads, r.n)))
                << kind.name << ", n = " << r.n;
        }
    }
}

TEST_F(DbuffRandTest, SeedAdvancesToTheLastTableEntry) {
    // The table of the self-test's fills begins 402193, 446299300, 171002360, 297902397 (from
    // 15) and 447292177, 432864420, 150227448 (from 18022415): a grid of j threads hands back
    // entry j - 1, and every element comes from its thread's seed.
    struct row {
        int32_t start, nblocks, nthreads, after;
    };
    const std::vector<row> rows = {
        {15, 1, 1, 402193},          {15, 1, 2, 446299300},
        {15, 3, 1, 171002360},       {15, 2, 2, 297902397},
        {18022415, 1, 1, 447292177}, {18022415, 2, 1, 432864420},
        {18022415, 1, 3, 150227448}, {-5, 2, 3, seed_table(-5, 6)[5]},
    };
    for (const fill_kind &kind : {uniform, normal}) {
        for (const row &r : rows) {
            device_buffer<float> buf(23);
            int32_t seed = r.start;
            kind.fill(buf.get(), 23, &seed, r.nblocks, r.nthreads);
            EXPECT_EQ(seed, r.after) << kind.name << " from " << r.start;
            EXPECT_TRUE(
                same_floats(buf.download(), model_fill(kind, r.start, r.nblocks, r.nthreads, 23)))
                << kind.name << " from " << r.start;
            const ctl::launch_record l = ctl::last_launch();
            EXPECT_EQ(l.grid.x, static_cast<unsigned>(r.nblocks));
            EXPECT_EQ(l.block.x, static_cast<unsigned>(r.nthreads));
        }
    }
}

TEST_F(DbuffRandTest, NullSeedStartsFromOneEveryTime) {
    for (const fill_kind &kind : {uniform, normal}) {
        device_buffer<float> buf(1000);
        kind.fill(buf.get(), 1000, nullptr, 4, 32);
        const std::vector<float> first = buf.download();
        kind.fill(buf.get(), 1000, nullptr, 4, 32);
        EXPECT_TRUE(same_floats(buf.download(), first)) << kind.name;
        EXPECT_TRUE(same_floats(first, model_fill(kind, 1, 4, 32, 1000))) << kind.name;
    }
}

TEST_F(DbuffRandTest, FewerElementsThanThreadsWritesOnlyThose) {
    for (const fill_kind &kind : {uniform, normal}) {
        device_buffer<float> buf(std::vector<float>(40, -9.0f));
        int32_t seed = 77;
        kind.fill(buf.get(), 10, &seed, 4, 8);
        EXPECT_EQ(seed, seed_table(77, 32)[31]) << "all 32 entries advance the seed";
        std::vector<float> expected = model_fill(kind, 77, 4, 8, 10);
        expected.resize(40, -9.0f);
        EXPECT_TRUE(same_floats(buf.download(), expected)) << kind.name;
    }
}

TEST_F(DbuffRandTest, NothingToFillTouchesNothing) {
    device_buffer<float> buf(std::vector<float>(8, -9.0f));
    struct row {
        float *buf;
        int32_t n;
    };
    for (const fill_kind &kind : {uniform, normal}) {
        for (const row &r : {row{nullptr, 8}, row{buf.get(), 0}, row{buf.get(), -4}}) {
            int32_t seed = 5;
            const std::uint64_t before = launches();
            const std::size_t bytes = ctl::live_bytes();
            EXPECT_EQ(zztest::capture_stdout([&] { kind.fill(r.buf, r.n, &seed, 2, 2); }), "");
            EXPECT_EQ(seed, 5);
            EXPECT_EQ(launches(), before);
            EXPECT_EQ(ctl::live_bytes(), bytes);
        }
    }
    int64_t seed64 = 99;
    const std::uint64_t before = launches();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the placeholder's one test
    zoruzaz::dbuff_rand_dpr64(buf.get(), 8, &seed64, 2, 2);
#pragma GCC diagnostic pop
    EXPECT_EQ(seed64, 99);
    EXPECT_EQ(launches(), before);
    EXPECT_EQ(buf.download(), std::vector<float>(8, -9.0f));
}

// Every error line of the fills; both print the same text. Only a fill whose kernel was
// started hands back an advanced seed.
TEST_F(DbuffRandTest, FailuresPrintTheLineAndFreeEverything) {
    struct row {
        const char *what;
        std::function<void()> arm;
        int32_t nblocks, nthreads;
        const char *text;
        int launches; // attempts made
        bool advances;
    };
    std::vector<row> rows = {
        {"negative blocks", [] {}, -1, 512, "invalid configuration argument", 0, false},
        {"negative threads", [] {}, 4, -2, "invalid configuration argument", 0, false},
        {"thread count beyond int", [] {}, 65536, 32768, "invalid configuration argument", 0,
         false},
        {"no blocks", [] {}, 0, 512, "invalid configuration argument", 1, false},
        {"too many threads", [] {}, 1, 2048, "invalid configuration argument", 1, true},
        {"device table", [] { ctl::fail_next_mallocs(1); }, 4, 4, "out of memory", 0, false},
        {"device table of the default grid", [] { ctl::fail_next_mallocs(1); }, 256, 512,
         "out of memory", 0, false},
    };
    if (table_copied) {
        rows.push_back({"host table", [] { fail_next_nothrow_array_new = true; }, 4, 4,
                        "out of memory", 0, false});
        rows.push_back(
            {"table copy", [] { ctl::fail_next_memcpys(1); }, 4, 4, "invalid argument", 0, false});
    }
    device_buffer<float> buf(std::vector<float>(64, -9.0f));
    for (const fill_kind &kind : {uniform, normal}) {
        for (const row &r : rows) {
            int32_t seed = 1234;
            const std::uint64_t before = launches();
            const std::size_t bytes = ctl::live_bytes();
            r.arm();
            const std::string out = zztest::capture_stdout(
                [&] { kind.fill(buf.get(), 64, &seed, r.nblocks, r.nthreads); });
            fail_next_nothrow_array_new = false;
            ctl::reset();
            EXPECT_EQ(out, std::string("dizad::dbuff_rand_dpr32 error: ") + r.text + "\n")
                << kind.name << ", " << r.what;
            EXPECT_EQ(launches() - before, static_cast<std::uint64_t>(r.launches)) << r.what;
            EXPECT_EQ(seed, r.advances ? seed_table(1234, 2048)[2047] : 1234) << r.what;
            EXPECT_EQ(ctl::live_bytes(), bytes) << r.what;
            EXPECT_EQ(cudaGetLastError(), cudaSuccess) << r.what;
        }
    }
    EXPECT_EQ(buf.download(), std::vector<float>(64, -9.0f));
}

// A fill that makes its table in device memory allocates nothing on the host and copies
// nothing: failures armed there do not reach it, and it fills and hands back the seed as ever.
// Its one table is refused like any device allocation (above), and freed.
TEST_F(DbuffRandTest, TableMadeInDeviceMemoryNeedsNoHostTableNorCopy) {
    if (table_copied) GTEST_SKIP() << "the table is made on the host and copied";
    const std::vector<std::pair<const char *, std::function<void()>>> arms = {
        {"host allocation", [] { fail_next_nothrow_array_new = true; }},
        {"copy", [] { ctl::fail_next_memcpys(1); }},
    };
    for (const fill_kind &kind : {uniform, normal}) {
        for (const auto &arm : arms) {
            device_buffer<float> buf(std::vector<float>(64, -9.0f));
            int32_t seed = 1234;
            const std::size_t bytes = ctl::live_bytes();
            const std::size_t blocks = ctl::live_blocks();
            arm.second();
            const std::string out =
                zztest::capture_stdout([&] { kind.fill(buf.get(), 64, &seed, 4, 4); });
            const bool host_failure_left = fail_next_nothrow_array_new;
            fail_next_nothrow_array_new = false;
            ctl::reset(); // a copy failure the fill left armed would meet the download
            EXPECT_EQ(out, "") << kind.name << ", " << arm.first;
            EXPECT_EQ(host_failure_left, arm.first[0] == 'h') << arm.first;
            EXPECT_EQ(seed, seed_table(1234, 16)[15]) << arm.first;
            EXPECT_EQ(ctl::live_bytes(), bytes) << arm.first;
            EXPECT_EQ(ctl::live_blocks(), blocks) << arm.first;
            EXPECT_TRUE(same_floats(buf.download(), model_fill(kind, 1234, 4, 4, 64)))
                << kind.name << ", " << arm.first;
        }
    }
}

// The table's entries are made by the tasks that read them, each from the start in one jump to
// its first thread: every cut of the default grid's threads among tasks and spans gives the
// chain's seeds (fewer elements than threads, one span, one block, a task's worth, all but
// the last thread, the whole grid and past it), on one worker and on all.
TEST_F(DbuffRandTest, MadeTableHasTheChainsSeedsAtEveryCut) {
    const int32_t S = 256 * 512;
    const std::vector<int32_t> sizes = {1,     2,     511,  512,   513,
                                        4095,  4096,  4097, 5000,  16384 + 1,
                                        99999, S - 1, S,    S + 1, 2 * S + 4097};
    for (const int workers : {1, 0}) {
        for (const fill_kind &kind : {uniform, normal}) {
            for (const int32_t n : sizes) {
                ctl::set_worker_count(workers);
                device_buffer<float> buf(n);
                int32_t seed = 2027;
                kind.fill(buf.get(), n, &seed, 256, 512);
                ctl::reset();
                EXPECT_EQ(seed, seed_table(2027, S).back()) << kind.name << ", n = " << n;
                EXPECT_TRUE(same_floats(buf.download(), model_fill(kind, 2027, 256, 512, n)))
                    << kind.name << ", n = " << n << ", workers " << workers;
            }
        }
    }
}

// The kernels themselves, launched by a program with a table of its own: each thread draws from
// its entry (the library's fills on the CPU backend launch kernels of their own that make the
// table; these take it as given), and the table is left as it was.
TEST_F(DbuffRandTest, KernelsDrawFromTheTableTheyAreGiven) {
    using kernel_fn = void (*)(float *, int32_t, const int32_t *);
    const std::pair<const fill_kind *, kernel_fn> kernels[] = {
        {&uniform, zoruzaz::dbuff_rand_dpr32_kf}, {&normal, zoruzaz::dbuff_rand_dpr32n_kf}};
    struct row {
        int32_t nblocks, nthreads, n;
    };
    for (const auto &k : kernels) {
        for (const row &r :
             {row{256, 512, 2 * 131072 + 5}, row{256, 512, 5000}, row{3, 333, 777}}) {
            const std::vector<int32_t> table = seed_table(31, r.nblocks * r.nthreads);
            device_buffer<int32_t> dtable(table);
            device_buffer<float> buf(r.n);
            zoruzaz::launch(k.second, r.nblocks, r.nthreads, buf.get(), r.n,
                            static_cast<const int32_t *>(dtable.get()));
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_TRUE(
                same_floats(buf.download(), model_fill(*k.first, 31, r.nblocks, r.nthreads, r.n)))
                << k.first->name << ", " << r.nblocks << " x " << r.nthreads << ", n = " << r.n;
            EXPECT_EQ(dtable.download(), table) << k.first->name;
        }
    }
}

// Runs f in a fresh temporary directory (with a test_scripts folder when asked) and removes
// the directory afterwards.
class scratch_dir {
public:
    explicit scratch_dir(bool with_test_scripts) {
        char name[] = "/tmp/zz_dbuff_rand_XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        path_ = name;
        if (with_test_scripts) fs::create_directory(path_ / "test_scripts");
    }
    ~scratch_dir() { fs::remove_all(path_); }
    template <class F> std::string run(F &&f) const {
        const fs::path back = fs::current_path();
        fs::current_path(path_);
        std::string out = zztest::capture_stdout(std::forward<F>(f));
        fs::current_path(back);
        return out;
    }
    fs::path file() const { return path_ / "test_scripts" / "test_dbuff_rand_dpr32.bin"; }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

std::vector<float> read_record(std::FILE *fp, std::vector<int32_t> &head) {
    head.assign(3, 0);
    EXPECT_EQ(std::fread(head.data(), sizeof(int32_t), 3, fp), 3u);
    std::vector<float> data(25000000);
    EXPECT_EQ(std::fread(data.data(), sizeof(float), data.size(), fp), data.size());
    return data;
}

TEST_F(DbuffRandTest, SelfTestWritesTwoRecordsIntoTestScripts) {
    const scratch_dir dir(true);
    const std::vector<std::string> lines =
        zztest::lines_of(dir.run([] { zoruzaz::test_dbuff_rand_dpr32(); }));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Tests of dbuff_rand_dpr32...");
    const std::regex exec("dbuff_rand_dpr32n? exec time: [0-9]+\\.[0-9]{3} msec");
    const std::regex copy("copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec");
    EXPECT_TRUE(std::regex_match(lines[1], exec)) << lines[1];
    EXPECT_EQ(lines[1].rfind("dbuff_rand_dpr32 exec", 0), 0u);
    EXPECT_TRUE(std::regex_match(lines[2], copy)) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], exec)) << lines[3];
    EXPECT_EQ(lines[3].rfind("dbuff_rand_dpr32n exec", 0), 0u);
    EXPECT_TRUE(std::regex_match(lines[4], copy)) << lines[4];

    ASSERT_EQ(fs::file_size(dir.file()), 2u * 100000012u);
    std::FILE *fp = std::fopen(dir.file().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::vector<int32_t> head;
    std::vector<float> rec = read_record(fp, head);
    EXPECT_EQ(head, (std::vector<int32_t>{2, 5000, 5000}));
    EXPECT_FLOAT_EQ(rec[0], 0.83120358f);
    EXPECT_FLOAT_EQ(rec[131072], 0.96448165f);
    EXPECT_TRUE(same_floats(rec, model_fill(uniform, 15, 256, 512, 25000000)));
    rec = read_record(fp, head);
    EXPECT_EQ(head, (std::vector<int32_t>{2, 5000, 5000}));
    EXPECT_TRUE(same_floats(rec, model_fill(normal, 18022415, 256, 512, 25000000)));
    EXPECT_LE(most_ulps_apart(rec, model_fill(host_normal, 18022415, 256, 512, 25000000)), 5);
    std::fclose(fp);
}

TEST_F(DbuffRandTest, SelfTestFailuresStopBeforeWritingWrongData) {
    const char *const opening = "Tests of dbuff_rand_dpr32...\n";
    {
        const scratch_dir dir(false);
        EXPECT_EQ(dir.run([] { zoruzaz::test_dbuff_rand_dpr32(); }),
                  std::string(opening) +
                      "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for "
                      "writing.\n");
        EXPECT_TRUE(fs::is_empty(dir.path())) << "the folder is not created";
    }
    // The status is the first error met, the fills' own included.
    struct row {
        const char *what;
        std::function<void()> arm;
        const char *lines;
        cudaError_t status;
    };
    std::vector<row> rows = {
        {"device buffer", [] { ctl::fail_next_mallocs(1); },
         "test_dbuff_rand_dpr32 error: out of memory\n", cudaErrorMemoryAllocation},
        {"first fill's device table", [] { ctl::fail_next_mallocs(1, 1); },
         "dizad::dbuff_rand_dpr32 error: out of memory\n", cudaErrorMemoryAllocation},
        // the first copy the self-test makes, after the table's copy where there is one
        {"first copy-back",
         [] { ctl::fail_next_memcpys(1, cudaErrorInvalidValue, table_copied ? 1 : 0); },
         "test_dbuff_rand_dpr32 error: invalid argument\n", cudaErrorInvalidValue},
    };
    if (table_copied)
        rows.push_back({"first fill's table copy", [] { ctl::fail_next_memcpys(1); },
                        "dizad::dbuff_rand_dpr32 error: invalid argument\n",
                        cudaErrorInvalidValue});
    for (const row &r : rows) {
        const scratch_dir dir(true);
        r.arm();
        EXPECT_EQ(dir.run([] { zoruzaz::test_dbuff_rand_dpr32(); }), std::string(opening) + r.lines)
            << r.what;
        EXPECT_EQ(zoruzaz::dbuff_last_status(), r.status) << r.what;
        ctl::reset();
        EXPECT_EQ(fs::file_size(dir.file()), 0u) << r.what << ": no record of wrong data";
    }
}

} // namespace
