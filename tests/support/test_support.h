// Helpers shared by the test suites: capture what a call prints on standard output or error.
#ifndef ZUVEDEVU3_TESTS_TEST_SUPPORT_H
#define ZUVEDEVU3_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>

namespace zztest {

// Runs f with the file descriptor of `stream` (stdout or stderr) redirected to a temporary file
// and returns all it printed through stdio or write(fd, ...). The descriptor is restored however
// f ends.
template <class F> std::string capture_output(std::FILE *stream, F &&f) {
    std::fflush(stream);
    std::FILE *tmp = std::tmpfile();
    if (!tmp) std::abort();
    const int fd = ::fileno(stream);
    const int saved = ::dup(fd);
    if (saved < 0 || ::dup2(::fileno(tmp), fd) < 0) std::abort();
    struct restore {
        std::FILE *stream;
        int fd, saved;
        ~restore() {
            std::fflush(stream);
            ::dup2(saved, fd);
            ::close(saved);
        }
    };
    {
        const restore back{stream, fd, saved};
        f();
    }
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0)
        out.append(buf, n);
    std::fclose(tmp);
    return out;
}

template <class F> std::string capture_stdout(F &&f) {
    return capture_output(stdout, f);
}
template <class F> std::string capture_stderr(F &&f) {
    return capture_output(stderr, f);
}

// Splits text into lines without their newlines (a final unterminated piece counts as a line).
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Launches kernel(out) on blocks x threads with one T slot per virtual thread in device memory
// and returns the slots; empty when the allocation, the launch or the copy back failed.
template <class T> std::vector<T> per_thread_results(void (*kernel)(T *), int blocks, int threads) {
    const std::size_t n = static_cast<std::size_t>(blocks) * static_cast<std::size_t>(threads);
    T *dev = nullptr;
    if (cudaMalloc(&dev, n * sizeof(T)) != cudaSuccess) return {};
    zoruzaz::launch(kernel, blocks, threads, dev);
    std::vector<T> got(n);
    const bool ok =
        cudaGetLastError() == cudaSuccess &&
        cudaMemcpy(got.data(), dev, n * sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(dev);
    return ok ? got : std::vector<T>();
}

// The bit pattern of a float or double, so signed zeros, infinities and NaN payloads compare.
inline std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline std::uint32_t bits(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

} // namespace zztest

#endif
