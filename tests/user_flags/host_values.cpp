// Bit patterns of the library's header-inline host functions over fixed inputs, one digest line
// per function family. Built twice: with the library's own flags (the reference) and with a
// user's aggressive flags (-O2 -march=native -ffp-contract=fast) that win over every usage
// requirement; the two outputs must be equal, since the headers keep host arithmetic unfused.
// With --all every value is printed, to find the first one that differs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <zuvedevu3/zuvedevu3.h>

namespace {

namespace zr = zoruzaz::random;
namespace zc = zoruzaz::cmp;
using namespace zoruzaz;
using zc::cucomp128;
using zc::cucomp64;

bool print_all = false;

// FNV-1a over the bit patterns of one family, with a count.
struct digest {
    const char *name;
    uint64_t h = 0xcbf29ce484222325ull;
    uint64_t n = 0;
    explicit digest(const char *family) : name(family) {}
    void add_bits(uint64_t bits, int bytes) {
        if (print_all)
            std::printf("%s[%llu] %0*llx\n", name, static_cast<unsigned long long>(n), 2 * bytes,
                        static_cast<unsigned long long>(bits));
        for (int k = 0; k < bytes; ++k) {
            h ^= (bits >> (8 * k)) & 0xffu;
            h *= 0x100000001b3ull;
        }
        ++n;
    }
    void add(float x) {
        uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        add_bits(b, 4);
    }
    void add(double x) {
        uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        add_bits(b, 8);
    }
    void add(const cucomp128 &z) { add(z.r), add(z.i); }
    void add(const cucomp64 &z) { add(z.r), add(z.i); }
    template <int N, class T> void add(const detail::vec<N, T> &v) {
        for (int k = 0; k < N; ++k)
            add(v[k]);
    }
    template <int N, class T> void add(const detail::mat<N, T> &m) {
        for (int k = 0; k < N * N; ++k)
            add(m[k]);
    }
    ~digest() {
        std::printf("%s %llu values %016llx\n", name, static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(h));
    }
};

// Fixed inputs with many significant bits in both signs, from a simple integer sequence (a
// quotient plus a quotient, which no flag contracts).
double input(int k) {
    return (static_cast<double>((k * 7919) % 2003) - 1001.0) / 97.0 + 1.0 / (k + 3.0);
}

void hashes() {
    digest d1("fhash1d_su"), d3("fhash3d_su"), d4("fhash4d_su");
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j)
            for (int k = 0; k < 24; ++k) {
                // Quotients only: the user's flags may fuse a product and a sum in this file.
                const float x = static_cast<float>(37 * i - 310) / 100.0f;
                const float y = static_cast<float>(193 * j + 7) / 100.0f;
                const float z = static_cast<float>(11 * k * k) / 1000.0f;
                if (j == 0 && k == 0) d1.add(zr::fhash::fhash1d_su(x * 123.4567f));
                d3.add(zr::fhash::fhash3d_su(x, y, z));
                d4.add(zr::fhash::fhash4d_su(x, y, z, x * y));
            }
}

void generators() {
    digest df("randf"), dd("rand"), dnf("randnf"), dn("randn");
    zr::xoroshiro::xs64ss_state s(12345u);
    for (int k = 0; k < 2000; ++k) {
        df.add(zr::randf(&s));
        dd.add(zr::rand(&s));
        dnf.add(zr::randnf(&s));
        dn.add(zr::randn(&s));
    }
    digest l32("dpr32_randf"), l32n("dpr32_randnf"), l64d("dpr64_randd"), l64f("dpr64_randf");
    int32_t s32 = 987654;
    int64_t s64 = 123456789;
    for (int k = 0; k < 2000; ++k) {
        l32.add(zr::lcg::dpr32_randf(&s32));
        l32n.add(zr::lcg::dpr32_randnf(&s32));
        l64d.add(zr::lcg::dpr64_randd(&s64));
        l64f.add(zr::lcg::dpr64_randf(&s64));
    }
}

void scalars() {
    digest dm("mod"), da("arg"), dz("get_azel");
    for (int k = 0; k < 400; ++k) {
        const double a = input(k), b = input(k + 1), c = input(k + 2);
        dm.add(mod(a, b));
        dm.add(mod(static_cast<float>(a), static_cast<float>(b)));
        da.add(arg(a, b));
        da.add(argf(static_cast<float>(a), static_cast<float>(b)));
        double az, el;
        get_azel(a, b, c, az, el);
        dz.add(az), dz.add(el);
        float azf, elf;
        get_azelf(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c), azf, elf);
        dz.add(azf), dz.add(elf);
    }
}

template <class Z> void complex_family(const char *name) {
    using T = decltype(Z().r);
    digest d(name);
    for (int k = 0; k < 300; ++k) {
        const Z a(static_cast<T>(input(k)), static_cast<T>(input(k + 5)));
        const Z b(static_cast<T>(input(k + 9)), static_cast<T>(input(k + 13)) * T(0.25));
        const T s = static_cast<T>(input(k + 17));
        d.add(a * b), d.add(a / b), d.add(s / a), d.add(a.mag()), d.add(a.arg());
        d.add(zc::exp(a * T(0.1))), d.add(zc::log(a)), d.add(zc::sin(b)), d.add(zc::cos(b));
        d.add(zc::tan(b)), d.add(zc::sinh(b)), d.add(zc::cosh(b)), d.add(zc::tanh(b));
        d.add(zc::pow(a, b * T(0.1))), d.add(zc::csgn(a));
        d.add(zc::norm(a)), d.add(zc::polar(s, a.r)), d.add(zc::exp(b) - zc::exp(-a));
        Z c = a;
        c *= b;
        c /= a;
        d.add(c);
        // Sums and differences of the library side by side in one value, as a vectoriser may
        // pair them: the quotient's divisor beside the product's difference.
        d.add(Z(a.mag(), (a * b).r)), d.add(Z((a / b).i, (a * b).i));
    }
}

template <class V2, class M2, class V3, class M3, class M4> void linalg_family(const char *name) {
    using T = typename V2::value_type;
    digest d(name);
    std::string singular_name = std::string(name) + " singular 2x2";
    digest ds(singular_name.c_str());
    for (int k = 0; k < 200; ++k) {
        const T x = static_cast<T>(input(k)), y = static_cast<T>(input(k + 1));
        // Rows (x, y), (x, y): determinant exactly 0, inverse all infinite.
        const M2 singular(x, y, x, y);
        ds.add(singular.det()), ds.add(singular.inverse());

        const T c[16] = {static_cast<T>(input(k + 2)),  static_cast<T>(input(k + 3)),
                         static_cast<T>(input(k + 4)),  static_cast<T>(input(k + 5)),
                         static_cast<T>(input(k + 6)),  static_cast<T>(input(k + 7)),
                         static_cast<T>(input(k + 8)),  static_cast<T>(input(k + 9)),
                         static_cast<T>(input(k + 10)), static_cast<T>(input(k + 11)),
                         static_cast<T>(input(k + 12)), static_cast<T>(input(k + 13)),
                         static_cast<T>(input(k + 14)), static_cast<T>(input(k + 15)),
                         static_cast<T>(input(k + 16)), static_cast<T>(input(k + 17))};
        const V2 a2(x, y), b2(c[0], c[1]);
        const M2 m2(c[0], c[1], c[2], c[3]);
        d.add(detail::dot(a2, b2)), d.add(detail::cross(a2, b2));
        d.add(detail::norm(a2)), d.add(detail::normalize(a2));
        d.add(detail::proj(a2, b2)), d.add(m2 * a2), d.add(m2 * m2), d.add(m2.det());
        d.add(m2.inverse()), d.add(detail::rot_from_angle(x)), d.add(a2 * m2);

        const V3 a3(x, y, c[4]), b3(c[5], c[6], c[7]);
        const M3 m3(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
        d.add(detail::dot(a3, b3)), d.add(detail::cross(a3, b3));
        d.add(detail::norm(a3)), d.add(detail::normalize(a3));
        d.add(detail::proj(a3, b3)), d.add(m3 * a3), d.add(a3 * m3), d.add(m3 * m3);
        d.add(m3.det()), d.add(m3.inverse()), d.add(detail::hodge_dual(a3));
        d.add(detail::rotmat_from_axisangle(a3, x));

        const M4 m4(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12],
                    c[13], c[14], c[15]);
        const typename M4::vec_type a4(x, y, c[4], c[5]);
        d.add(detail::dot(a4, a4)), d.add(detail::norm(a4)), d.add(m4 * a4);
        d.add(m4 * m4), d.add(m4.det()), d.add(m4.inverse()), d.add(a4 * m4);
        d.add(detail::normalize(a4)), d.add(detail::proj(a4, m4 * a4));
        // A dot product beside a cross product and a determinant beside a norm, in one value:
        // alternating sums and differences of products, the shape GCC fuses.
        d.add(V2(detail::dot(a2, b2), detail::cross(a2, b2)));
        d.add(typename M4::vec_type(detail::cross(a2, b2), detail::dot(a3, b3), m2.det(),
                                    detail::norm(a3)));
        V3 w = detail::cross(a3, b3);
        w *= m3;
        w -= b3 * a3;
        d.add(w);
    }
}

} // namespace

int main(int argc, char **argv) {
    print_all = argc > 1 && std::strcmp(argv[1], "--all") == 0;
    hashes();
    generators();
    scalars();
    complex_family<cucomp128>("cucomp128");
    complex_family<cucomp64>("cucomp64");
    linalg_family<cuvec2, cumat2, cuvec3, cumat3, cumat4>("double linalg");
    linalg_family<cuvec2f, cumat2f, cuvec3f, cumat3f, cumat4f>("float linalg");
#if defined(ZUVEDEVU3_EXPECT_FUSED_USER_CODE) && defined(__FMA__)
    // The aggressive build must really fuse the user's own code, or the comparison proves
    // nothing: 1 + 2^-30 times 1 - 2^-30 is 1 - 2^-60, which rounds to 1 unless fused.
    volatile double p = 1.0 + 0x1p-30, q = 1.0 - 0x1p-30;
    const double a = p, b = q;
    if (a * b - 1.0 == 0.0) {
        std::fprintf(stderr, "user code was not contracted: the flags did not take effect\n");
        return 1;
    }
#endif
    return 0;
}
