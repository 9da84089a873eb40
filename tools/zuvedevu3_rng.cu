// zuvedevu3_rng: the raw output of one of the library's generators as 32-bit words on standard
// output, for test batteries that read a stream (dieharder -g 200, PractRand's RNG_test stdin32).
//
//     zuvedevu3_rng GENERATOR [SEED [COUNT]]     (COUNT words; endless when absent or 0)
//     zuvedevu3_rng --list                       (the generators and how they map to words)
//     zuvedevu3_rng --record FILL SEED FILE [ROWS COLS]
//
// --record writes the first fill of fill_dpr32 or fill_stream (its first ROWS x COLS values,
// 5000 x 5000 by default, on the same 256 x 512 grid) to FILE as one ndarray record of shape
// (ROWS, COLS) with fwrite_ndarray, for test_scripts/repeated_windows.py; fill_dpr32 from seed
// 15 is the self-test's uniform record.
//
// Words are written in host byte order. A generator whose values carry fewer than 32 random
// bits is packed: its b-bit values are concatenated, most significant bit first, and cut into
// 32-bit words, so every output bit is one of the generator's own bits and none is padding.
// The tool ends with status 0 when the reader closes the pipe; usage and runtime errors go to
// standard error (standard output is the data) with status 2 and 1.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/random/orvcufhash.h>
#include <zuvedevu3/random/orvxoroshiro.h>
#include <zuvedevu3/random/vuzozurivlcg.h>

namespace {

namespace xo = zoruzaz::random::xoroshiro;
namespace lcg = zoruzaz::random::lcg;
namespace fh = zoruzaz::random::fhash;

// Buffered word output that stops the program cleanly when the reader goes away.
class word_sink {
public:
    explicit word_sink(uint64_t limit) : limit_(limit) { buf_.reserve(kChunk); }
    ~word_sink() { flush(); }

    // Appends the low `bits` bits of v (1..32) to the bit stream.
    void put_bits(uint32_t v, unsigned bits) {
        acc_ = (acc_ << bits) | (bits == 32 ? v : v & ((uint32_t{1} << bits) - 1u));
        nacc_ += bits;
        if (nacc_ >= 32) {
            nacc_ -= 32;
            put_word(static_cast<uint32_t>(acc_ >> nacc_));
        }
    }

    void put_word(uint32_t w) {
        buf_.push_back(w);
        ++written_;
        if (buf_.size() == kChunk || written_ == limit_) flush();
        if (written_ == limit_) finish(0);
    }

    void flush() {
        const char *p = reinterpret_cast<const char *>(buf_.data());
        std::size_t left = buf_.size() * sizeof(uint32_t);
        while (left > 0) {
            const ssize_t n = ::write(1, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE) finish(0); // the reader has what it wanted
            if (n < 0) {
                std::fprintf(stderr, "zuvedevu3_rng: write failed: %s\n", std::strerror(errno));
                finish(1);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        buf_.clear();
    }

private:
    [[noreturn]] static void finish(int status) { std::_Exit(status); }

    static constexpr std::size_t kChunk = 1 << 16;
    std::vector<uint32_t> buf_;
    uint64_t limit_; // 0: endless
    uint64_t written_ = 0;
    uint64_t acc_ = 0;
    unsigned nacc_ = 0;
};

// The top 24 bits of a float on [0, 1]: floor(f 2^24), 1.0 mapped to 2^24 - 1.
uint32_t top24(float f) {
    const float scaled = f * 16777216.0f;
    return scaled >= 16777215.0f ? 16777215u : static_cast<uint32_t>(scaled);
}

// The device fills, one call at a time: call 0, 1, ... of a sequence started at `seed`.
// dpr32_fill carries the seed the last call left; stream_fill takes stream `call`.
struct dpr32_fill {
    int32_t s;
    explicit dpr32_fill(uint64_t seed) : s(static_cast<int32_t>(seed)) {}
    bool operator()(float *d, int32_t n, uint64_t) {
        const int32_t before = s;
        zoruzaz::dbuff_rand_dpr32(d, n, &s, 256, 512);
        return s != before;
    }
};
struct stream_fill {
    uint64_t seed;
    bool operator()(float *d, int32_t n, uint64_t call) const {
        return zoruzaz::dbuff_rand_stream(d, n, seed, call, 256, 512) == 1;
    }
};

// A device buffer of n floats and its host copy; exits with status 1 when there is none.
struct fill_buffers {
    float *dbuf = nullptr;
    std::vector<float> host;
    explicit fill_buffers(int32_t n) : host(static_cast<std::size_t>(n)) {
        if (cudaMalloc(&dbuf, static_cast<std::size_t>(n) * sizeof(float)) != cudaSuccess) {
            std::fprintf(stderr, "zuvedevu3_rng: no device buffer: %s\n",
                         cudaGetErrorString(cudaGetLastError()));
            std::exit(1);
        }
    }
    ~fill_buffers() { cudaFree(dbuf); }
    fill_buffers(const fill_buffers &) = delete;
    fill_buffers &operator=(const fill_buffers &) = delete;

    // Runs one fill and brings its values to host; exits with status 1 when either fails.
    template <class Fill> void run(Fill &fill, uint64_t call) {
        const int32_t n = static_cast<int32_t>(host.size());
        if (!fill(dbuf, n, call) || cudaMemcpy(host.data(), dbuf, host.size() * sizeof(float),
                                               cudaMemcpyDeviceToHost) != cudaSuccess) {
            std::fprintf(stderr, "zuvedevu3_rng: the fill failed: %s\n",
                         cudaGetErrorString(cudaGetLastError()));
            std::exit(1);
        }
    }
};

// One device fill after another into a 5000 x 5000 buffer, its values sent in buffer order.
template <class Fill> [[noreturn]] void run_fill(word_sink &out, Fill fill) {
    fill_buffers b(5000 * 5000);
    for (uint64_t call = 0;; ++call) {
        b.run(fill, call);
        for (float v : b.host)
            out.put_bits(top24(v), 24);
    }
}

struct generator {
    const char *name;
    const char *mapping;
    void (*run)(word_sink &, uint64_t seed);
};

const generator generators[] = {
    {"xs64ss", "xoroshiro64** from xs64ss_state(seed): each 32-bit output is a word",
     [](word_sink &out, uint64_t seed) {
         xo::xs64ss_state st(static_cast<uint32_t>(seed));
         for (;;)
             out.put_word(xo::xs64ss_next(&st));
     }},
    {"xs128pp", "xoroshiro128+ from xs128pp_state(seed): each 64-bit output, low word then high",
     [](word_sink &out, uint64_t seed) {
         xo::xs128pp_state st(seed);
         for (;;) {
             const uint64_t x = xo::xs128pp_next(&st);
             out.put_word(static_cast<uint32_t>(x));
             out.put_word(static_cast<uint32_t>(x >> 32));
         }
     }},
    {"dpr32", "the 2^29 LCG from seed: each new seed (29 bits) packed",
     [](word_sink &out, uint64_t seed) {
         int32_t s = static_cast<int32_t>(seed);
         for (;;) {
             lcg::dpr32_nextseed(&s);
             out.put_bits(static_cast<uint32_t>(s), 29);
         }
     }},
    {"dpr64", "the 2^32 - 1 LCG from seed: each new seed (0 .. 2^32 - 2) is a word",
     [](word_sink &out, uint64_t seed) {
         int64_t s = static_cast<int64_t>(seed % 4294967295u);
         for (;;) {
             lcg::dpr64_nextseed(&s);
             out.put_word(static_cast<uint32_t>(s));
         }
     }},
    {"fhash1", "fhash1d_su(c) for c = seed, seed + 1, ... as floats: top 24 bits packed",
     [](word_sink &out, uint64_t seed) {
         for (uint64_t c = seed;; ++c)
             out.put_bits(top24(fh::fhash1d_su(static_cast<float>(c % 16777216u))), 24);
     }},
    {"fhash3", "fhash3d_su(x, y, z) over a 256^3 grid counted from seed, x fastest: top 24 bits",
     [](word_sink &out, uint64_t seed) {
         for (uint64_t c = seed;; ++c) {
             const float x = static_cast<float>(c & 255u);
             const float y = static_cast<float>((c >> 8) & 255u);
             const float z = static_cast<float>((c >> 16) & 255u);
             out.put_bits(top24(fh::fhash3d_su(x, y, z)), 24);
         }
     }},
    {"fhash4", "fhash4d_su(x, y, z, w) over a 256^4 grid counted from seed, x fastest: top 24",
     [](word_sink &out, uint64_t seed) {
         for (uint64_t c = seed;; ++c) {
             const float x = static_cast<float>(c & 255u);
             const float y = static_cast<float>((c >> 8) & 255u);
             const float z = static_cast<float>((c >> 16) & 255u);
             const float w = static_cast<float>((c >> 24) & 255u);
             out.put_bits(top24(fh::fhash4d_su(x, y, z, w)), 24);
         }
     }},
    {"fill_dpr32",
     "dbuff_rand_dpr32 on 5000 x 5000, 256 x 512 from seed (15 is the self-test's), each fill "
     "continuing from the seed the last left: floor(v 2^24) (1.0 as 2^24 - 1), 24 bits packed",
     [](word_sink &out, uint64_t seed) { run_fill(out, dpr32_fill(seed)); }},
    {"fill_stream",
     "dbuff_rand_stream on 5000 x 5000, 256 x 512 with seed and streams 0, 1, 2, ...: "
     "v 2^24 (each value's 24 bits, the generator's top ones) packed",
     [](word_sink &out, uint64_t seed) { run_fill(out, stream_fill{seed}); }},
};

int usage() {
    std::fprintf(stderr, "usage: zuvedevu3_rng GENERATOR [SEED [COUNT]] | --list\n"
                         "       zuvedevu3_rng --record fill_dpr32|fill_stream SEED FILE "
                         "[ROWS COLS]\n"
                         "  writes COUNT 32-bit words (endless when absent or 0) to stdout\n"
                         "  generators:");
    for (const generator &g : generators)
        std::fprintf(stderr, " %s", g.name);
    std::fprintf(stderr, "\n");
    return 2;
}

bool parse_u64(const char *text, uint64_t *out) {
    if (text[0] == '-' || text[0] == '\0') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

// --record: the first fill as one ndarray record of shape (rows, cols).
int write_record(const char *fill, uint64_t seed, const char *path, uint64_t rows, uint64_t cols) {
    const bool dpr32 = std::strcmp(fill, "fill_dpr32") == 0;
    if (!dpr32 && std::strcmp(fill, "fill_stream") != 0) return usage();
    if (rows < 1 || cols < 1 || rows > std::numeric_limits<int32_t>::max() / cols) {
        std::fprintf(stderr, "zuvedevu3_rng: %llu x %llu is not a fill size\n",
                     static_cast<unsigned long long>(rows), static_cast<unsigned long long>(cols));
        return 2;
    }
    const int32_t n = static_cast<int32_t>(rows * cols);
    fill_buffers b(n);
    if (dpr32) {
        dpr32_fill f(seed);
        b.run(f, 0);
    } else {
        stream_fill f{seed};
        b.run(f, 0);
    }
    zoruzaz::cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = static_cast<int>(rows);
    shape.data[1] = static_cast<int>(cols);
    zoruzaz::cuarray<float> values;
    values.resize(n);
    std::memcpy(values.data, b.host.data(), b.host.size() * sizeof(float));
    std::FILE *fp = std::fopen(path, "wb");
    if (fp == nullptr) {
        std::fprintf(stderr, "zuvedevu3_rng: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const int32_t wrote = zoruzaz::fwrite_ndarray(fp, &shape, &values);
    if (std::fclose(fp) != 0 || wrote != 1) {
        std::fprintf(stderr, "zuvedevu3_rng: writing %s failed\n", path);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const generator &g : generators)
            std::printf("%-12s %s\n", g.name, g.mapping);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--record") == 0) {
        uint64_t seed = 0, rows = 5000, cols = 5000;
        if ((argc != 5 && argc != 7) || !parse_u64(argv[3], &seed) ||
            (argc == 7 && (!parse_u64(argv[5], &rows) || !parse_u64(argv[6], &cols))))
            return usage();
        return write_record(argv[2], seed, argv[4], rows, cols);
    }
    if (argc < 2 || argc > 4) return usage();
    uint64_t seed = 15;
    uint64_t count = 0;
    if ((argc > 2 && !parse_u64(argv[2], &seed)) || (argc > 3 && !parse_u64(argv[3], &count)))
        return usage();
    for (const generator &g : generators) {
        if (std::strcmp(argv[1], g.name) != 0) continue;
        std::signal(SIGPIPE, SIG_IGN); // a closed pipe shows as EPIPE, and ends the run cleanly
        word_sink out(count);
        g.run(out, seed);
        return 0;
    }
    std::fprintf(stderr, "zuvedevu3_rng: unknown generator '%s'\n", argv[1]);
    return usage();
}
