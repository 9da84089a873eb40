// The launch pool when the system refuses helper threads: the pool keeps those it could make
// (or none), launches run right on them and the caller, and nothing is thrown. The pool is made
// once per process, so each case runs in a fresh child process (a death test that exits 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>

namespace {

namespace ctl = zcpurt::testctl;

__global__ void index_kf(int *out, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = i;
}

// Launches on every core and checks the results; exits 0 when all is right and the pool made
// `helpers` helper threads (or, with helpers < 0, fewer than one per other core).
[[noreturn]] void launch_and_exit(int helpers) {
    // Every buffer before the first launch, which makes the pool: under a limit its helpers may
    // take what memory is left.
    const int n = 256 * 512;
    std::vector<int> h(n);
    std::vector<float> ones(1000000, 1.0f);
    int *d = nullptr;
    float *f = nullptr;
    if (cudaMalloc(&d, n * sizeof(int)) != cudaSuccess) std::_Exit(10);
    if (cudaMalloc(&f, ones.size() * sizeof(float)) != cudaSuccess) std::_Exit(13);
    cudaMemcpy(f, ones.data(), ones.size() * sizeof(float), cudaMemcpyHostToDevice);
    for (int round = 0; round < 20; ++round) {
        cudaMemset(d, 0xFF, n * sizeof(int));
        zoruzaz::launch(index_kf, 256, 512, d, n);
        if (cudaGetLastError() != cudaSuccess) std::_Exit(11);
        cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
        for (int i = 0; i < n; ++i)
            if (h[i] != i) std::_Exit(12);
    }
    if (zoruzaz::dbuff_sum(f, static_cast<int32_t>(ones.size())) != 1000000.0f) std::_Exit(14);
    cudaFree(f);
    cudaFree(d);
    const int made = ctl::helper_threads(), others = ctl::worker_count() - 1;
    if (helpers >= 0 ? made != std::min(helpers, others) : made >= others) std::_Exit(15);
    std::_Exit(0);
}

struct refusal {
    int failures, before; // helpers refused, and made before the first refusal
};

class PoolThreads : public ::testing::TestWithParam<refusal> {
protected:
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

// The first refused helper is the first, second, third, fourth or fifteenth to be made; one
// refusal stops the pool there as a run of them does.
TEST_P(PoolThreads, RefusedHelperLeavesThePoolWithThoseBeforeIt) {
    const refusal r = GetParam();
    EXPECT_EXIT(
        {
            ctl::fail_next_thread_creations(r.failures, r.before);
            launch_and_exit(r.before);
        },
        ::testing::ExitedWithCode(0), "");
}
INSTANTIATE_TEST_SUITE_P(FailingHelper, PoolThreads,
                         ::testing::Values(refusal{1000, 0}, refusal{1000, 1}, refusal{1000, 2},
                                           refusal{1000, 3}, refusal{1000, 14}, refusal{1, 2},
                                           refusal{1, 3}));

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A real address-space limit: std::thread cannot map the helpers' stacks.
[[noreturn]] void launch_under_address_space_limit() {
    long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages == 0) std::_Exit(20);
    // Room for the test's own buffers and a few thread stacks more.
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (rlim_t(48) << 20);
    rlimit r;
    r.rlim_cur = r.rlim_max = limit;
    if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(21);
    launch_and_exit(-1);
}

TEST(PoolThreadsLimit, AddressSpaceLimitLeavesLaunchesToTheHelpersMade) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(launch_under_address_space_limit(), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
