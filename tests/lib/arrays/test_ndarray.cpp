// ndarray records: byte layouts read back byte for byte, refused arguments, records back to back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "test_support.h"

namespace {

using zoruzaz::cuarray;
using zoruzaz::fwrite_ndarray;
using bytes = std::vector<unsigned char>;

// A host array with the given elements; nullopt gives an array with a length but null data.
template <class T> cuarray<T> array_of(const std::optional<std::vector<T>> &v, int32_t len = 0) {
    cuarray<T> a;
    if (!v) {
        a.length = len;
        return a;
    }
    a.resize(static_cast<int32_t>(v->size()));
    for (std::size_t i = 0; i < v->size(); ++i)
        a.data[i] = (*v)[i];
    return a;
}

template <class T> void append(bytes &out, const std::vector<T> &values) {
    const std::size_t at = out.size();
    out.resize(at + values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(out.data() + at, values.data(), values.size() * sizeof(T));
}

// The expected record: rank, shape entries, elements, in host byte order.
bytes record(const std::vector<int32_t> &head, const std::vector<float> &elements = {}) {
    bytes out;
    append(out, head);
    append(out, elements);
    return out;
}

bytes file_bytes(std::FILE *fp) {
    std::fflush(fp);
    const long size = std::ftell(fp);
    bytes out(static_cast<std::size_t>(size));
    std::rewind(fp);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), fp), out.size());
    return out;
}

struct written {
    int32_t status;
    std::string printed;
    bytes file;
};
written write_one(const cuarray<int> *shape, const cuarray<float> *data) {
    std::FILE *fp = std::tmpfile();
    written w{};
    w.printed = zztest::capture_stdout([&] { w.status = fwrite_ndarray(fp, shape, data); });
    w.file = file_bytes(fp);
    std::fclose(fp);
    return w;
}

TEST(Ndarray, RecordLayouts) {
    using ints = std::optional<std::vector<int>>;
    using floats = std::optional<std::vector<float>>;
    const auto I = [](std::vector<int> v) { return ints(std::move(v)); };
    const auto F = [](std::vector<float> v) { return floats(std::move(v)); };
    const std::vector<float> six = {1.5f, -2.0f, 3.25f, 0.0f, 1e-30f, -7.0f};
    struct row {
        const char *what;
        ints shape;
        floats data;
        int32_t data_len; // length of a dataless data array
        bytes file;
        std::string printed;
    };
    const std::vector<row> rows = {
        {"2 x 3", I({2, 3}), F(six), 0, record({2, 2, 3}, six), ""},
        {"5 elements for 2 x 3",
         I({2, 3}),
         std::vector<float>(5, 1.0f),
         0,
         {},
         "fwrite_ndarray: buffer is size 5, while shape is size 6\n"},
        {"zero extent", I({4, 0}), F({}), 0, record({2, 4, 0}), ""},
        {"negative extent kept", I({4, -1}), F({}), 0, record({2, 4, -1}), ""},
        {"zero after a big product", I({100000, 100000, 0}), F({}), 0,
         record({3, 100000, 100000, 0}), ""},
        {"rank 0 with one element", I({}), F({9.0f}), 0, record({0}), ""},
        {"rank 0 without elements",
         I({}),
         F({}),
         0,
         {},
         "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
        {"dataless data array holds nothing",
         I({3}),
         std::nullopt,
         3,
         {},
         "fwrite_ndarray: buffer is size 0, while shape is size 3\n"},
        {"dataless data array, zero extent", I({0}), std::nullopt, 5, record({1, 0}), ""},
        {"dataless shape is rank 0", std::nullopt, F({4.0f}), 0, record({0}), ""},
        {"product saturates, never overflows",
         I({65536, 65536, 65536, 65536}),
         F({1.0f}),
         0,
         {},
         "fwrite_ndarray: buffer is size 1, while shape is size 9223372036854775807\n"},
    };
    for (const row &r : rows) {
        const cuarray<int> shape = array_of<int>(r.shape, 2);
        const cuarray<float> data = array_of<float>(r.data, r.data_len);
        const written w = write_one(&shape, &data);
        EXPECT_EQ(w.file, r.file) << r.what;
        EXPECT_EQ(w.printed, r.printed) << r.what;
        EXPECT_EQ(w.status, r.printed.empty() ? 1 : -4) << r.what;
    }
}

TEST(Ndarray, NullArgumentsAreNamedAndNothingIsWritten) {
    const cuarray<int> shape = array_of<int>(std::vector<int>{1});
    const cuarray<float> data = array_of<float>(std::vector<float>{2.0f});
    int32_t status = 0;
    EXPECT_EQ(zztest::capture_stdout([&] { status = fwrite_ndarray(nullptr, &shape, &data); }),
              "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(status, -1);
    written w = write_one(nullptr, &data);
    EXPECT_EQ(w.printed, "fwrite_ndarray: shape=NULL\n");
    EXPECT_EQ(w.status, -2);
    EXPECT_TRUE(w.file.empty());
    w = write_one(&shape, static_cast<const cuarray<float> *>(nullptr));
    EXPECT_EQ(w.printed, "fwrite_ndarray: buffer=NULL\n");
    EXPECT_EQ(w.status, -3);
    EXPECT_TRUE(w.file.empty());
}

TEST(Ndarray, RecordsFollowEachOtherAndARefusalLeavesThePosition) {
    const cuarray<int> s1 = array_of<int>(std::vector<int>{2});
    const cuarray<float> d1 = array_of<float>(std::vector<float>{1.0f, 2.0f});
    const cuarray<int> s2 = array_of<int>(std::vector<int>{1, 1});
    const cuarray<float> d2 = array_of<float>(std::vector<float>{3.0f});
    std::FILE *fp = std::tmpfile();
    const std::string printed = zztest::capture_stdout([&] {
        fwrite_ndarray(fp, &s1, &d1);
        fwrite_ndarray(fp, &s2, &d1); // refused: 2 elements for shape 1 x 1
        fwrite_ndarray(fp, &s2, &d2);
    });
    EXPECT_EQ(printed, "fwrite_ndarray: buffer is size 2, while shape is size 1\n");
    bytes expected = record({1, 2}, {1.0f, 2.0f});
    const bytes second = record({2, 1, 1}, {3.0f});
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(file_bytes(fp), expected);
    std::fclose(fp);
}

// A record that is not known to be in the file is never reported as written: a full device
// (the bytes of a small record would sit in the stdio buffer and be lost at fclose), and a
// record cut short part-way by a file-size limit, with a small and a large record (larger
// than the stdio buffer, so its elements go out during fwrite itself).
TEST(Ndarray, ARecordThatDidNotReachTheFileIsNotReportedWritten) {
    const cuarray<int> small_shape = array_of<int>(std::vector<int>{2, 3});
    const cuarray<float> small = array_of<float>(std::vector<float>(6, 1.5f));
    const cuarray<int> large_shape = array_of<int>(std::vector<int>{100000});
    const cuarray<float> large = array_of<float>(std::vector<float>(100000, 2.5f));

    std::FILE *full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(fwrite_ndarray(full, &small_shape, &small), -5);
    std::clearerr(full);
    EXPECT_EQ(fwrite_ndarray(full, &large_shape, &large), -5);
    std::fclose(full);

    struct cut {
        const char *what;
        const cuarray<int> *shape;
        const cuarray<float> *data;
        long limit; // bytes the file may grow to
    };
    const cut cuts[] = {
        {"small record cut after its shape", &small_shape, &small, 12},
        {"small record cut inside its rank", &small_shape, &small, 2},
        {"large record cut inside its elements", &large_shape, &large, 4096 * 3 + 100},
    };
    for (const cut &c : cuts) {
        char path[] = "/tmp/zz_ndarray_cut_XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // The limit is set in a child process, which reports the status as its exit code.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlimit lim{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(100);
            std::FILE *fp = std::fopen(path, "w");
            if (fp == nullptr) ::_exit(101);
            const int32_t status = fwrite_ndarray(fp, c.shape, c.data);
            std::fclose(fp);
            ::_exit(status == 1 ? 1 : status == -5 ? 5 : 102);
        }
        int wstatus = 0;
        ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
        ASSERT_TRUE(WIFEXITED(wstatus)) << c.what;
        EXPECT_EQ(WEXITSTATUS(wstatus), 5) << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(path, &st), 0);
        EXPECT_EQ(st.st_size, c.limit) << c.what << ": the file holds the first part only";
        ::unlink(path);
    }
}

// A pipe whose reader has gone: the record cannot arrive and the writer says so.
TEST(Ndarray, AClosedPipeIsAFailedWrite) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    void (*const previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    std::FILE *fp = ::fdopen(fds[1], "w");
    ASSERT_NE(fp, nullptr);
    const cuarray<int> shape = array_of<int>(std::vector<int>{1});
    const cuarray<float> data = array_of<float>(std::vector<float>{4.0f});
    EXPECT_EQ(fwrite_ndarray(fp, &shape, &data), -5);
    std::fclose(fp);
    std::signal(SIGPIPE, previous);
}

} // namespace
