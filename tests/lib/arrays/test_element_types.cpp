// Every element type a user reaches for: cuarray twins of doubles, complex numbers and vectors;
// curarray, the reductions, setall and the ndarray writer for the six compiled types, with
// integer sums that wrap in their own type. The compile-time refusal of any other type is the
// element_type_refused CTest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray.h>
#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/arrays/orvcurarray.h>
#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/linalg/cuvec3.h>
#include "arrays_fixture.h"

namespace {

using zoruzaz::cuarray;
using zoruzaz::curarray;
using zztest::device_buffer;

using ElementTypesTest = zztest::device_memory_test;

// A twin round trip: host -> twin -> a fresh host copy, byte for byte.
template <class T> std::vector<T> through_twin(const std::vector<T> &values) {
    cuarray<T> a;
    a.resize(static_cast<int32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        a.data[i] = values[i];
    cuarray<T> *twin = nullptr;
    EXPECT_EQ(a._device_send(&twin), 1);
    struct {
        int32_t length;
        T *data;
    } h{};
    EXPECT_EQ(cudaMemcpy(&h, twin, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    std::vector<T> back(static_cast<std::size_t>(h.length));
    EXPECT_EQ(cudaMemcpy(back.data(), h.data, back.size() * sizeof(T), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(a._device_free(&twin), 1);
    return back;
}

template <class T> bool same_bytes(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST_F(ElementTypesTest, CuarrayTwinsOfAnyTriviallyCopyableType) {
    EXPECT_TRUE(same_bytes(through_twin<double>({1.0, -2.5, 1e300}), {1.0, -2.5, 1e300}));
    const std::vector<zoruzaz::cmp::cucomp128> z = {{1.0, 2.0}, {-3.0, 0.5}};
    EXPECT_TRUE(same_bytes(through_twin(z), z));
    const std::vector<zoruzaz::cuvec3> v = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_TRUE(same_bytes(through_twin(v), v));
    struct pod {
        int16_t a;
        char b[3];
    };
    const std::vector<pod> p = {{7, {'x', 'y', 'z'}}};
    EXPECT_TRUE(same_bytes(through_twin(p), p));

    // resize keeps the leading elements and value-initialises the new ones.
    cuarray<zoruzaz::cuvec3> grown;
    grown.resize(1);
    grown.data[0] = zoruzaz::cuvec3(1, 2, 3);
    grown.resize(3);
    EXPECT_EQ(grown.data[0].z, 3.0);
    EXPECT_EQ(grown.data[2].x, 0.0);
}

template <class T> class TypedOps : public zztest::device_memory_test {};
using Compiled = ::testing::Types<float, double, int32_t, int64_t, uint32_t, uint64_t>;
TYPED_TEST_SUITE(TypedOps, Compiled);

// The same values in every type: 1000 elements (10 blocks of 10 threads for the sum, 25 of 6 for
// the min/max), small integers so every type holds them exactly.
TYPED_TEST(TypedOps, ReductionsFillAndRecordsOfEveryCompiledType) {
    using T = TypeParam;
    std::vector<T> host(1000);
    for (std::size_t i = 0; i < host.size(); ++i)
        host[i] = static_cast<T>((i * 37) % 101 + 3);
    device_buffer<T> buf(host);
    const int32_t n = static_cast<int32_t>(host.size());
    T want = 0;
    for (const T x : host)
        want = static_cast<T>(want + x);
    EXPECT_EQ(zoruzaz::dbuff_sum(buf.get(), n), want);
    T lo = 0, hi = 0;
    zoruzaz::dbuff_minmax(buf.get(), n, &lo, &hi);
    EXPECT_EQ(lo, static_cast<T>(3));
    EXPECT_EQ(hi, static_cast<T>(103));
    zoruzaz::dbuff_setall(buf.get(), n, static_cast<T>(9), 3, 7);
    EXPECT_EQ(buf.download(), std::vector<T>(host.size(), static_cast<T>(9)));

    // A record: rank 1, the extent, then the elements as they are in memory.
    cuarray<int> shape;
    shape.resize(1);
    shape.data[0] = 4;
    cuarray<T> data;
    data.resize(4);
    for (int32_t i = 0; i < 4; ++i)
        data.data[i] = host[static_cast<std::size_t>(i)];
    std::FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(zoruzaz::fwrite_ndarray(fp, &shape, &data), 1);
    std::vector<unsigned char> file(8 + 4 * sizeof(T));
    std::rewind(fp);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), fp), file.size());
    EXPECT_EQ(std::fgetc(fp), EOF);
    std::fclose(fp);
    int32_t head[2];
    std::memcpy(head, file.data(), 8);
    EXPECT_EQ(head[0], 1);
    EXPECT_EQ(head[1], 4);
    EXPECT_EQ(std::memcmp(file.data() + 8, data.data, 4 * sizeof(T)), 0);

    // The mirrored array: push, fill on the device, pull.
    {
        curarray<T> q;
        ASSERT_EQ(q.resize(3), zoruzaz::curarray_ok);
        ASSERT_EQ(q.resize_array(1, 2), zoruzaz::curarray_ok);
        q.hostarrays[1][0] = static_cast<T>(5);
        q.hostarrays[1][1] = static_cast<T>(6);
        ASSERT_EQ(zoruzaz::curarray_device_new(&q), zoruzaz::curarray_ok);
        ASSERT_EQ(q.resize_array(2, 3), zoruzaz::curarray_ok);
        ASSERT_EQ(zoruzaz::curarray_push(&q), zoruzaz::curarray_ok);
        zoruzaz::dbuff_setall(q.devarrays[2], 3, static_cast<T>(8), 1, 1);
        ASSERT_EQ(q.resize_array(1, 0), zoruzaz::curarray_ok); // reverted by the pull
        ASSERT_EQ(zoruzaz::curarray_pull(&q), zoruzaz::curarray_ok);
        ASSERT_EQ(q.lengths[1], 2);
        EXPECT_EQ(q.hostarrays[1][1], static_cast<T>(6));
        EXPECT_EQ(q.hostarrays[2][2], static_cast<T>(8));
    }
}

// Integer sums wrap in the element's type: exactly the unsigned sum converted back, with no
// signed overflow (the sanitizer build checks there is none), whatever the partition.
template <class T> void expect_wrapping_sum(int32_t n) {
    std::vector<T> host(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < host.size(); ++i)
        host[i] = i % 2 == 0 ? std::numeric_limits<T>::max() : static_cast<T>(i % 7 + 1);
    using U = std::make_unsigned_t<T>;
    U want = 0;
    for (const T x : host)
        want = static_cast<U>(want + static_cast<U>(x));
    device_buffer<T> buf(host);
    EXPECT_EQ(zoruzaz::dbuff_sum(buf.get(), n), static_cast<T>(want)) << n;
}

TEST_F(ElementTypesTest, IntegerSumsWrapInTheirOwnType) {
    for (const int32_t n : {3, 100, 101, 1000, 100000}) {
        expect_wrapping_sum<int32_t>(n);
        expect_wrapping_sum<int64_t>(n);
        expect_wrapping_sum<uint32_t>(n);
        expect_wrapping_sum<uint64_t>(n);
    }
    // The smallest case by hand: max + 1 is min.
    device_buffer<int32_t> two(std::vector<int32_t>{std::numeric_limits<int32_t>::max(), 1});
    EXPECT_EQ(zoruzaz::dbuff_sum(two.get(), 2), std::numeric_limits<int32_t>::min());
}

} // namespace
