// What programs tell the device that changes nothing on the host, accepted, kept and read back
// with the runtime's checks: cache preferences, stream priorities, stream attributes with access
// policy windows; and peer access, which one device cannot have.
#include <gtest/gtest.h>

#include <functional>

#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "cpu_runtime_fixture.h"

namespace {

namespace ctl = zcpurt::testctl;

using CpuRuntimeApi = zztest::runtime_leak_test;

__global__ void hinted_kf(int *p) {
    p[threadIdx.x] = 1;
}

TEST_F(CpuRuntimeApi, CachePreferencesAreCheckedAndTheDevicesReadBack) {
    const cudaFuncCache all[] = {cudaFuncCachePreferNone, cudaFuncCachePreferShared,
                                 cudaFuncCachePreferL1, cudaFuncCachePreferEqual};
    const int numbers[] = {0, 1, 2, 3};
    cudaFuncCache got = cudaFuncCachePreferEqual;
    ASSERT_EQ(cudaDeviceGetCacheConfig(&got), cudaSuccess);
    EXPECT_EQ(got, cudaFuncCachePreferNone); // until set
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<int>(all[i]), numbers[i]);
        EXPECT_EQ(cudaFuncSetCacheConfig(hinted_kf, all[i]), cudaSuccess) << i;
        EXPECT_EQ(cudaFuncSetCacheConfig(reinterpret_cast<const void *>(hinted_kf), all[i]),
                  cudaSuccess)
            << i;
        EXPECT_EQ((i % 2 ? cudaDeviceSetCacheConfig : cudaThreadSetCacheConfig)(all[i]),
                  cudaSuccess);
        got = cudaFuncCachePreferNone;
        ASSERT_EQ((i % 2 ? cudaThreadGetCacheConfig : cudaDeviceGetCacheConfig)(&got), cudaSuccess);
        EXPECT_EQ(got, all[i]);
    }
    // Kept per device: another ordinal has its own.
    ctl::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetCacheConfig(&got), cudaSuccess);
    EXPECT_EQ(got, cudaFuncCachePreferNone);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    const auto bad = static_cast<cudaFuncCache>(4);
    EXPECT_EQ(cudaFuncSetCacheConfig(hinted_kf, bad), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetCacheConfig(static_cast<void (*)(int *)>(nullptr), all[1]),
              cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(-1)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetCacheConfig(nullptr), cudaErrorInvalidValue);
    ASSERT_EQ(cudaDeviceGetCacheConfig(&got), cudaSuccess);
    EXPECT_EQ(got, cudaFuncCachePreferEqual); // a refused call changes nothing
    EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferNone), cudaSuccess);
    cudaGetLastError();
}

TEST_F(CpuRuntimeApi, StreamPrioritiesAreClampedIntoTheDevicesRange) {
    int least = 99, greatest = 99;
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    // A device without priorities, as its attribute says.
    int supported = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&supported, cudaDevAttrStreamPrioritiesSupported, 0),
              cudaSuccess);
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(least, 0);
    EXPECT_EQ(greatest, 0);
    EXPECT_EQ(cudaDeviceGetStreamPriorityRange(nullptr, &greatest), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetStreamPriorityRange(&least, nullptr), cudaSuccess);
    for (const int asked : {greatest, least, -1, -5, 3, greatest - 1, least + 1}) {
        cudaStream_t s = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamNonBlocking, asked), cudaSuccess);
        int p = 99;
        unsigned flags = 99;
        ASSERT_EQ(cudaStreamGetPriority(s, &p), cudaSuccess);
        ASSERT_EQ(cudaStreamGetFlags(s, &flags), cudaSuccess);
        EXPECT_GE(p, greatest) << asked;
        EXPECT_LE(p, least) << asked;
        EXPECT_EQ(flags, cudaStreamNonBlocking);
        // Work on it runs as on any stream.
        int *d = nullptr;
        ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(int)), cudaSuccess);
        EXPECT_EQ(cudaMemsetAsync(d, 0, 4 * sizeof(int), s), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(cudaFree(d), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    }
    int p = 99;
    unsigned flags = 99;
    EXPECT_EQ(cudaStreamGetPriority(nullptr, &p), cudaSuccess);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(cudaStreamGetFlags(cudaStreamPerThread, &flags), cudaSuccess);
    EXPECT_EQ(flags, cudaStreamDefault);
    const struct {
        const char *what;
        std::function<cudaError_t()> call;
        cudaError_t want;
    } cases[] = {
        {"create with an unknown flag",
         [] {
             cudaStream_t s = nullptr;
             return cudaStreamCreateWithPriority(&s, 0x4u, 0);
         },
         cudaErrorInvalidValue},
        {"create to a null pointer", [] { return cudaStreamCreateWithPriority(nullptr, 0, 0); },
         cudaErrorInvalidValue},
        {"priority to a null pointer", [] { return cudaStreamGetPriority(nullptr, nullptr); },
         cudaErrorInvalidValue},
        {"priority of a made-up stream",
         [&] { return cudaStreamGetPriority(zztest::made_up_handle<cudaStream_t>(), &p); },
         cudaErrorInvalidResourceHandle},
        {"flags of a made-up stream",
         [&] { return cudaStreamGetFlags(zztest::made_up_handle<cudaStream_t>(), &flags); },
         cudaErrorInvalidResourceHandle},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what;
    }
}

TEST_F(CpuRuntimeApi, StreamAttributesAreKeptAsHints) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    int *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1024), cudaSuccess);
    cudaStreamAttrValue v{};
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &v), cudaSuccess);
    EXPECT_EQ(v.syncPolicy, cudaSyncPolicyAuto);
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &v), cudaSuccess);
    EXPECT_EQ(v.accessPolicyWindow.base_ptr, nullptr);
    EXPECT_EQ(v.accessPolicyWindow.num_bytes, 0u);

    // The window of the programming guide's example, of any size: nothing is set aside.
    cudaStreamAttrValue w{};
    w.accessPolicyWindow.base_ptr = d;
    w.accessPolicyWindow.num_bytes = std::size_t(1) << 40;
    w.accessPolicyWindow.hitRatio = 0.6f;
    w.accessPolicyWindow.hitProp = cudaAccessPropertyPersisting;
    w.accessPolicyWindow.missProp = cudaAccessPropertyStreaming;
    ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &w), cudaSuccess);
    v = cudaStreamAttrValue{};
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaLaunchAttributeAccessPolicyWindow, &v), cudaSuccess);
    EXPECT_EQ(v.accessPolicyWindow.base_ptr, d);
    EXPECT_EQ(v.accessPolicyWindow.num_bytes, std::size_t(1) << 40);
    EXPECT_EQ(v.accessPolicyWindow.hitRatio, 0.6f);
    EXPECT_EQ(v.accessPolicyWindow.hitProp, cudaAccessPropertyPersisting);
    EXPECT_EQ(v.accessPolicyWindow.missProp, cudaAccessPropertyStreaming);
    // Kept per stream: the default stream's is its own.
    ASSERT_EQ(cudaStreamGetAttribute(nullptr, cudaStreamAttributeAccessPolicyWindow, &v),
              cudaSuccess);
    EXPECT_EQ(v.accessPolicyWindow.base_ptr, nullptr);
    cudaStreamAttrValue sp{};
    sp.syncPolicy = cudaSyncPolicyBlockingSync;
    ASSERT_EQ(cudaStreamSetAttribute(nullptr, cudaStreamAttributeSynchronizationPolicy, &sp),
              cudaSuccess);
    ASSERT_EQ(
        cudaStreamGetAttribute(cudaStreamLegacy, cudaStreamAttributeSynchronizationPolicy, &v),
        cudaSuccess);
    EXPECT_EQ(v.syncPolicy, cudaSyncPolicyBlockingSync);
    cudaStreamAttrValue pr{};
    pr.priority = -3;
    ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributePriority, &pr), cudaSuccess);
    int p = 99;
    ASSERT_EQ(cudaStreamGetPriority(s, &p), cudaSuccess);
    EXPECT_EQ(p, 0); // clamped into [0, 0]
    // Work on the stream is unchanged by them.
    zcpurt::launch_body(dim3(1), dim3(8), 0, s, [&] { hinted_kf(d); });
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaCtxResetPersistingL2Cache(), cudaSuccess);

    const auto with = [&](auto change) {
        cudaStreamAttrValue x = w;
        change(x.accessPolicyWindow);
        return cudaStreamSetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &x);
    };
    const struct {
        const char *what;
        std::function<cudaError_t()> call;
        cudaError_t want;
    } cases[] = {
        {"a hit ratio above 1",
         [&] { return with([](cudaAccessPolicyWindow &x) { x.hitRatio = 1.5f; }); },
         cudaErrorInvalidValue},
        {"a negative hit ratio",
         [&] { return with([](cudaAccessPolicyWindow &x) { x.hitRatio = -0.1f; }); },
         cudaErrorInvalidValue},
        {"persisting misses",
         [&] {
             return with(
                 [](cudaAccessPolicyWindow &x) { x.missProp = cudaAccessPropertyPersisting; });
         },
         cudaErrorInvalidValue},
        {"an unknown hit property",
         [&] {
             return with(
                 [](cudaAccessPolicyWindow &x) { x.hitProp = static_cast<cudaAccessProperty>(3); });
         },
         cudaErrorInvalidValue},
        {"an unknown synchronization policy",
         [&] {
             cudaStreamAttrValue x{};
             x.syncPolicy = static_cast<cudaSynchronizationPolicy>(5);
             return cudaStreamSetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &x);
         },
         cudaErrorInvalidValue},
        {"a launch-only attribute",
         [&] { return cudaStreamSetAttribute(s, cudaLaunchAttributeCooperative, &w); },
         cudaErrorInvalidValue},
        {"a null value",
         [&] { return cudaStreamSetAttribute(s, cudaStreamAttributePriority, nullptr); },
         cudaErrorInvalidValue},
        {"a made-up stream",
         [&] {
             return cudaStreamSetAttribute(zztest::made_up_handle<cudaStream_t>(),
                                           cudaStreamAttributePriority, &pr);
         },
         cudaErrorInvalidResourceHandle},
        {"get of a launch-only attribute",
         [&] { return cudaStreamGetAttribute(s, cudaLaunchAttributeClusterDimension, &v); },
         cudaErrorInvalidValue},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what;
    }
    // A refused window leaves the kept one.
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &v), cudaSuccess);
    EXPECT_EQ(v.accessPolicyWindow.hitRatio, 0.6f);
    // cudaDeviceReset returns the default stream's to their defaults.
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaStreamGetAttribute(nullptr, cudaStreamAttributeSynchronizationPolicy, &v),
              cudaSuccess);
    EXPECT_EQ(v.syncPolicy, cudaSyncPolicyAuto);
}

TEST_F(CpuRuntimeApi, NoDeviceIsAPeerOfAnother) {
    int can = -1;
    ASSERT_EQ(cudaDeviceCanAccessPeer(&can, 0, 0), cudaSuccess);
    EXPECT_EQ(can, 0);
    ctl::set_device_count(2);
    can = -1;
    ASSERT_EQ(cudaDeviceCanAccessPeer(&can, 0, 1), cudaSuccess);
    EXPECT_EQ(can, 0);
    int access = -1;
    ASSERT_EQ(cudaDeviceGetP2PAttribute(&access, cudaDevP2PAttrAccessSupported, 1, 0), cudaSuccess);
    EXPECT_EQ(access, 0);
    ctl::set_device_count(1);
    int v = 0;
    const struct {
        const char *what;
        std::function<cudaError_t()> call;
        cudaError_t want;
    } cases[] = {
        {"can access to a null pointer", [] { return cudaDeviceCanAccessPeer(nullptr, 0, 0); },
         cudaErrorInvalidValue},
        {"can access from device 1", [&] { return cudaDeviceCanAccessPeer(&v, 1, 0); },
         cudaErrorInvalidDevice},
        {"can access to device -1", [&] { return cudaDeviceCanAccessPeer(&v, 0, -1); },
         cudaErrorInvalidDevice},
        {"enable the device itself", [] { return cudaDeviceEnablePeerAccess(0, 0); },
         cudaErrorInvalidDevice},
        {"enable with flags", [] { return cudaDeviceEnablePeerAccess(0, 1); },
         cudaErrorInvalidValue},
        {"enable device 1", [] { return cudaDeviceEnablePeerAccess(1, 0); },
         cudaErrorInvalidDevice},
        {"disable, never enabled", [] { return cudaDeviceDisablePeerAccess(0); },
         cudaErrorPeerAccessNotEnabled},
        {"disable device 3", [] { return cudaDeviceDisablePeerAccess(3); }, cudaErrorInvalidDevice},
        {"a link from the device to itself",
         [&] { return cudaDeviceGetP2PAttribute(&v, cudaDevP2PAttrPerformanceRank, 0, 0); },
         cudaErrorInvalidDevice},
        {"a link to device 1",
         [&] { return cudaDeviceGetP2PAttribute(&v, cudaDevP2PAttrAccessSupported, 0, 1); },
         cudaErrorInvalidDevice},
        {"a link attribute to a null pointer",
         [] { return cudaDeviceGetP2PAttribute(nullptr, cudaDevP2PAttrAccessSupported, 0, 0); },
         cudaErrorInvalidValue},
        {"an unknown link attribute",
         [&] { return cudaDeviceGetP2PAttribute(&v, static_cast<cudaDeviceP2PAttr>(9), 0, 0); },
         cudaErrorInvalidValue},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what;
    }
    EXPECT_EQ(static_cast<int>(cudaDevP2PAttrPerformanceRank), 1);
    EXPECT_EQ(static_cast<int>(cudaDevP2PAttrCudaArrayAccessSupported), 4);
}

} // namespace
