// Compile-only proof that every host/device function and operator of the library is callable in
// device code: each kernel below calls a family of them on values read from device memory and
// stores what they return, so nvcc must compile every call for the GPU. Nothing launches these
// kernels; building this unit without a warning is the test.
#include <stdint.h>
#include <stdlib.h>

#include <zuvedevu3/arrays/orvcuarray.h>
#include <zuvedevu3/arrays/orvcurarray.h>
#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/complex/dizad_comp64.h>
#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/core/orvcumath.h>
#include <zuvedevu3/linalg/cuvec2.h>
#include <zuvedevu3/linalg/cuvec2f.h>
#include <zuvedevu3/linalg/cuvec2i.h>
#include <zuvedevu3/linalg/cuvec3.h>
#include <zuvedevu3/linalg/cuvec3f.h>
#include <zuvedevu3/linalg/cuvec3i.h>
#include <zuvedevu3/linalg/cuvec4.h>
#include <zuvedevu3/linalg/cuvec4f.h>
#include <zuvedevu3/linalg/cuvec4i.h>
#include <zuvedevu3/random/orvcufhash.h>
#include <zuvedevu3/random/orvcusplitmix.h>
#include <zuvedevu3/random/orvxoroshiro.h>
#include <zuvedevu3/random/vuzozurivlcg.h>
#include <zuvedevu3/random/vuzozurivom1.h>

namespace zzdev {

// Where results go: a ring of 64 doubles, so that no call can be dropped as dead code.
struct sink {
    double *out;
    int k;

    __device__ explicit sink(double *o) : out(o), k(static_cast<int>(threadIdx.x) * 64) {}

    template <class V> __device__ void put(const V &v) { out[k++ % 4096] = static_cast<double>(v); }

    template <class T> __device__ void put_vec(const zoruzaz::detail::vec<2, T> &v) {
        put(v.x);
        put(v.y);
    }
    template <class T> __device__ void put_vec(const zoruzaz::detail::vec<3, T> &v) {
        put(v.x);
        put(v.y);
        put(v.z);
    }
    template <class T> __device__ void put_vec(const zoruzaz::detail::vec<4, T> &v) {
        put(v.x);
        put(v.y);
        put(v.z);
        put(v.w);
    }
    template <int N, class T> __device__ void put_mat(const zoruzaz::detail::mat<N, T> &m) {
        for (int e = 0; e < N * N; ++e)
            put(m.m[e]);
    }
    template <class T> __device__ void put_cmp(const zoruzaz::cmp::cucomp<T> &z) {
        put(z.r);
        put(z.i);
    }
};

// Values that the compiler cannot fold: element j of the input, cast to T.
template <class T> __device__ T input(const double *in, int j) {
    return static_cast<T>(in[(static_cast<int>(threadIdx.x) + j) % 256]);
}

// ---- Scalar helpers and shared constants ----

__global__ void scalar_helpers_kf(const double *in, const int64_t *iin, double *out) {
    using namespace zoruzaz;
    sink s(out);
    const double x = input<double>(in, 0), y = input<double>(in, 1), z = input<double>(in, 2);
    const float xf = input<float>(in, 3), yf = input<float>(in, 4), zf = input<float>(in, 5);
    const int32_t a32 = static_cast<int32_t>(iin[threadIdx.x % 256]);
    const int32_t b32 = static_cast<int32_t>(iin[(threadIdx.x + 1) % 256]);
    const int64_t a64 = iin[(threadIdx.x + 2) % 256], b64 = iin[(threadIdx.x + 3) % 256];

    // The constants are host variables that device code reads by value (nvcc folds them in).
    s.put(dizad_defnblocks + dizad_defnthreads + dizad_defcputhreads);
    s.put(double{zoruzaz::nan});
    s.put(float{zoruzaz::fnan});
    s.put(double{zoruzaz::inf});
    s.put(float{zoruzaz::finf});
    s.put(double{zoruzaz::pi});
    s.put(float{zoruzaz::pif});
    s.put(dizad_2pi * x);
    s.put(dizad_pi_2 * x);
    s.put(dizad_2pif * xf);
    s.put(dizad_pi_2f * xf);

    s.put(dabs(x));
    s.put(zoruzaz::fabs(xf));
    s.put(zoruzaz::mod(x, y));
    s.put(zoruzaz::mod(xf, yf));
    s.put(zoruzaz::mod(a32, b32));
    s.put(zoruzaz::mod(a64, b64));
    s.put(truediv(a32, b32));
    s.put(truediv(a64, b64));
    s.put(zoruzaz::min(x, y));
    s.put(zoruzaz::min(xf, yf));
    s.put(zoruzaz::max(x, y));
    s.put(zoruzaz::max(xf, yf));
    s.put(zoruzaz::arg(x, y));
    s.put(argf(xf, yf));

    double az = 0, el = 0;
    get_azel(x, y, z, az, el);
    s.put(az);
    s.put(el);
    get_azel(x, y, z, &az, &el);
    get_azel(x, y, z, &az, static_cast<double *>(nullptr));
    s.put(az);
    s.put(el);
    float azf = 0, elf = 0;
    get_azelf(xf, yf, zf, azf, elf);
    s.put(azf);
    s.put(elf);
}

// ---- Generators: splitmix, xoroshiro, the convenience functions, LCGs and hashes ----

__global__ void generators_kf(const uint64_t *seeds, double *out) {
    using namespace zoruzaz::random::xoroshiro;
    sink s(out);
    const uint64_t seed = seeds[threadIdx.x % 256];

    uint32_t t32 = static_cast<uint32_t>(seed);
    s.put(splitmix32_next(&t32));
    uint64_t t64 = seed;
    splitmix64_next(&t64);
    s.put(splitmix64_nextint(&t64));

    xs64ss_state a;
    xs64ss_state b(static_cast<uint32_t>(seed));
    xs64ss_state c(static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32));
    s.put(xs64ss_next(&a) + xs64ss_next(&b) + xs64ss_next(&c));
    s.put(detail::rotl32(b.s0, static_cast<unsigned>(seed & 31u)));

    xs128pp_state p;
    xs128pp_state q(seed);
    xs128pp_state r(seed, ~seed);
    s.put(xs128pp_next(&p) + xs128pp_next(&q) + xs128pp_next(&r));
    s.put(xs128pp_rotl(q.s0, static_cast<int32_t>(seed & 63u)));
    xs128pp_jump(&q);
    s.put(q.s0 ^ q.s1);
}

__global__ void convenience_kf(const uint32_t *seeds, double *out) {
    using namespace zoruzaz::random;
    sink s(out);
    // One state per thread: device code has no global state to fall back on.
    xs64ss_state st(seeds[threadIdx.x % 256]);
    rand_state_increment(static_cast<int32_t>(threadIdx.x), &st);
    rand_next(&st);
    s.put(randui32(&st));
    s.put(randint(-5, 17, &st));
    s.put(randf(&st));
    s.put(zoruzaz::random::rand(&st));
    s.put(randnf(&st));
    s.put(randn(&st));
    s.put(st.s0 ^ st.s1);
}

__global__ void lcg_hash_kf(const int64_t *seeds, const float *coords, double *out) {
    using namespace zoruzaz::random;
    sink s(out);
    int32_t s32 = static_cast<int32_t>(seeds[threadIdx.x % 256]);
    int64_t s64 = seeds[(threadIdx.x + 1) % 256];
    lcg::dpr32_nextseed(&s32);
    lcg::dpr32_nextseed(nullptr);
    lcg::dpr64_nextseed(&s64);
    lcg::dpr64_nextseed(nullptr);
    s.put(lcg::dpr32_randf(&s32));
    s.put(lcg::dpr32_randf(nullptr));
    s.put(lcg::dpr32_randnf(&s32));
    s.put(lcg::dpr32_randnf(nullptr));
    s.put(lcg::dpr64_randd(&s64));
    s.put(lcg::dpr64_randd(nullptr));
    s.put(lcg::dpr64_randf(&s64));
    s.put(lcg::dpr64_randf(nullptr));
    s.put(s32 + lcg::dpr32_mod + lcg::dpr32_mult);
    s.put(s64 + lcg::random_dpr64_mod + lcg::random_dpr64_mult);

    const float x = coords[threadIdx.x % 256], y = coords[(threadIdx.x + 1) % 256];
    const float z = coords[(threadIdx.x + 2) % 256], w = coords[(threadIdx.x + 3) % 256];
    s.put(fhash::fhash1d_su(x));
    s.put(fhash::fhash3d_su(x, y, z));
    s.put(fhash::fhash4d_su(x, y, z, w));
}

// ---- Complex numbers, both precisions ----

template <class T> __device__ void complex_calls(const double *in, sink &s) {
    using namespace zoruzaz::cmp;
    using C = cucomp<T>;
    const T x = input<T>(in, 0), y = input<T>(in, 1), u = input<T>(in, 2);

    C a;
    C b(x);
    C c(x, y);
    const C d(u, x);
    a = y; // assignment of a real clears the imaginary part
    s.put_cmp(a);
    C e = c; // copy construction and copy assignment
    e = d;
    int k = static_cast<int>(threadIdx.x & 1u);
    const int kc = 1;
    c[k] = u;
    s.put(c[k]);
    s.put(d[kc]);

    s.put_cmp(c + d);
    s.put_cmp(c - d);
    s.put_cmp(c * d);
    s.put_cmp(c / d);
    e += d;
    e -= c;
    e *= d;
    e /= c;
    e *= e;
    e /= e;
    e += x;
    e -= y;
    e *= u;
    e /= x;
    s.put_cmp(e);

    s.put((c == d) + (c != d) + (c < d) + (c > d) + (c <= d) + (c >= d));
    s.put(c.isnan() + c.isinf() + c.isreal() + c.isimag() + c.iszero());
    s.put(c.mag());
    s.put(c.abs());
    s.put(c.arg());
    s.put_cmp(c.conj());

    s.put_cmp(c + x);
    s.put_cmp(c - x);
    s.put_cmp(c * x);
    s.put_cmp(c / x);
    s.put_cmp(x + c);
    s.put_cmp(x - c);
    s.put_cmp(x * c);
    s.put_cmp(x / c);
    s.put_cmp(c * 2); // an int scalar meets the complex as its element type
    s.put_cmp(-c);

    s.put(arg(c));
    s.put(abs(c));
    s.put(real(c));
    s.put(imag(c));
    s.put_cmp(conj(c));
    s.put_cmp(exp(c));
    s.put_cmp(log(c));
    s.put_cmp(sin(c));
    s.put_cmp(cos(c));
    s.put_cmp(tan(c));
    s.put_cmp(cosh(c));
    s.put_cmp(sinh(c));
    s.put_cmp(tanh(c));
    s.put_cmp(pow(c, d));
    s.put_cmp(csgn(c));
    s.put_cmp(sqrt(c)); // the principal-branch functions
    s.put_cmp(asin(c));
    s.put_cmp(acos(c));
    s.put_cmp(atan(c));
    s.put_cmp(b);
}

__global__ void complex128_kf(const double *in, double *out) {
    sink s(out);
    complex_calls<double>(in, s);
    zoruzaz::cmp::cucomp128 z(in[0], in[1]);
    s.put_cmp(z);
}

__global__ void complex64_kf(const double *in, double *out) {
    sink s(out);
    complex_calls<float>(in, s);
    zoruzaz::cmp::cucomp64 z(static_cast<float>(in[0]), static_cast<float>(in[1]));
    s.put_cmp(z);
}

// ---- Vectors and matrices of every type and dimension ----

template <class V> __device__ V make_vec(const double *in, int j);
template <> __device__ zoruzaz::cuvec2 make_vec(const double *in, int j) {
    return zoruzaz::cuvec2(input<double>(in, j), input<double>(in, j + 1));
}
template <> __device__ zoruzaz::cuvec2f make_vec(const double *in, int j) {
    return zoruzaz::cuvec2f(input<float>(in, j), input<float>(in, j + 1));
}
template <> __device__ zoruzaz::cuvec2i make_vec(const double *in, int j) {
    return zoruzaz::cuvec2i(input<int32_t>(in, j), input<int32_t>(in, j + 1));
}
template <> __device__ zoruzaz::cuvec3 make_vec(const double *in, int j) {
    return zoruzaz::cuvec3(input<double>(in, j), input<double>(in, j + 1),
                           input<double>(in, j + 2));
}
template <> __device__ zoruzaz::cuvec3f make_vec(const double *in, int j) {
    return zoruzaz::cuvec3f(input<float>(in, j), input<float>(in, j + 1), input<float>(in, j + 2));
}
template <> __device__ zoruzaz::cuvec3i make_vec(const double *in, int j) {
    return zoruzaz::cuvec3i(input<int32_t>(in, j), input<int32_t>(in, j + 1),
                            input<int32_t>(in, j + 2));
}
template <> __device__ zoruzaz::cuvec4 make_vec(const double *in, int j) {
    return zoruzaz::cuvec4(input<double>(in, j), input<double>(in, j + 1), input<double>(in, j + 2),
                           input<double>(in, j + 3));
}
template <> __device__ zoruzaz::cuvec4f make_vec(const double *in, int j) {
    return zoruzaz::cuvec4f(input<float>(in, j), input<float>(in, j + 1), input<float>(in, j + 2),
                            input<float>(in, j + 3));
}
template <> __device__ zoruzaz::cuvec4i make_vec(const double *in, int j) {
    return zoruzaz::cuvec4i(input<int32_t>(in, j), input<int32_t>(in, j + 1),
                            input<int32_t>(in, j + 2), input<int32_t>(in, j + 3));
}

// The operation set every vector type shares.
template <class V> __device__ void vector_calls(const double *in, sink &s) {
    using T = typename V::value_type;
    const V zero;
    const V a = make_vec<V>(in, 0);
    const V b = make_vec<V>(in, 4);
    const T t = input<T>(in, 9);
    V c = a;
    int k = static_cast<int>(threadIdx.x % 5u);
    c[k] = t;
    s.put(a[k]);
    s.put_vec(zero);
    s.put_vec(a + b);
    s.put_vec(a - b);
    s.put_vec(a * b);
    s.put_vec(a / b);
    c += a;
    c -= b;
    c *= t;
    c /= t;
    s.put_vec(c);
    s.put_vec(a * t);
    s.put_vec(t * a);
    s.put_vec(a / t);
    s.put_vec(t / a);
    s.put_vec(-a);
}

template <int N, class T> __device__ zoruzaz::detail::mat<N, T> make_mat(const double *in) {
    T e[N * N];
    for (int j = 0; j < N * N; ++j)
        e[j] = input<T>(in, j);
    return zoruzaz::detail::mat<N, T>(e);
}

// The element constructor of each dimension, row by row.
template <class T> __device__ zoruzaz::detail::mat<2, T> rowwise(const double *in, int2) {
    return zoruzaz::detail::mat<2, T>(input<T>(in, 0), input<T>(in, 1), input<T>(in, 2),
                                      input<T>(in, 3));
}
template <class T> __device__ zoruzaz::detail::mat<3, T> rowwise(const double *in, int3) {
    return zoruzaz::detail::mat<3, T>(input<T>(in, 0), input<T>(in, 1), input<T>(in, 2),
                                      input<T>(in, 3), input<T>(in, 4), input<T>(in, 5),
                                      input<T>(in, 6), input<T>(in, 7), input<T>(in, 8));
}
template <class T> __device__ zoruzaz::detail::mat<4, T> rowwise(const double *in, int4) {
    return zoruzaz::detail::mat<4, T>(
        input<T>(in, 0), input<T>(in, 1), input<T>(in, 2), input<T>(in, 3), input<T>(in, 4),
        input<T>(in, 5), input<T>(in, 6), input<T>(in, 7), input<T>(in, 8), input<T>(in, 9),
        input<T>(in, 10), input<T>(in, 11), input<T>(in, 12), input<T>(in, 13), input<T>(in, 14),
        input<T>(in, 15));
}

// The operation set every matrix type shares; D picks the element constructor of dimension N.
template <int N, class T, class D> __device__ void matrix_calls(const double *in, sink &s) {
    using M = zoruzaz::detail::mat<N, T>;
    using V = typename M::vec_type;
    const M zero;
    M a = make_mat<N, T>(in);
    const M b = rowwise<T>(in, D{});
    const M &cb = b;
    const V v = make_vec<V>(in, 3);
    const T t = input<T>(in, 17);
    const int i = static_cast<int>(threadIdx.x % 4u), j = static_cast<int>(threadIdx.x % 3u);
    a[i] = t;
    a(i, j) = t;
    a.at(j, i) = t;
    s.put(cb[i] + cb(i, j) + cb.at(j, i));
    s.put(*a.data() + *cb.data());
    s.put_mat(zero);
    s.put_mat(a + b);
    s.put_mat(a - b);
    s.put_mat(a * b);
    M c = a;
    c += b;
    c -= a;
    c *= t;
    c /= t;
    c *= b;
    c *= c;
    s.put_mat(c);
    s.put_mat(a.transpose());
    s.put(a.det());
    s.put_mat(a.inverse());
    s.put_mat(a * t);
    s.put_mat(t * a);
    s.put_mat(a / t);
    s.put_vec(a * v);
    s.put_vec(v * a);
    s.put_mat(-a);
}

__global__ void vectors_kf(const double *in, double *out) {
    using namespace zoruzaz;
    sink s(out);
    vector_calls<cuvec2>(in, s);
    vector_calls<cuvec2f>(in, s);
    vector_calls<cuvec2i>(in, s);
    vector_calls<cuvec3>(in, s);
    vector_calls<cuvec3f>(in, s);
    vector_calls<cuvec3i>(in, s);
    vector_calls<cuvec4>(in, s);
    vector_calls<cuvec4f>(in, s);
    vector_calls<cuvec4i>(in, s);
}

__global__ void matrices_kf(const double *in, double *out) {
    sink s(out);
    matrix_calls<2, double, int2>(in, s);
    matrix_calls<2, float, int2>(in, s);
    matrix_calls<3, double, int3>(in, s);
    matrix_calls<3, float, int3>(in, s);
    matrix_calls<4, double, int4>(in, s);
    matrix_calls<4, float, int4>(in, s);
}

// The named free functions of each family.
__global__ void linalg_functions_kf(const double *in, double *out) {
    using namespace zoruzaz;
    sink s(out);
    const double t = in[threadIdx.x % 256];
    const float tf = static_cast<float>(t);

    const cuvec2 a2 = make_vec<cuvec2>(in, 0), b2 = make_vec<cuvec2>(in, 2);
    s.put(cuvec2_dot(a2, b2));
    s.put(cuvec2_cross(a2, b2));
    s.put(cuvec2_norm(a2));
    s.put_vec(cuvec2_normalize(a2));
    s.put_vec(cuvec2_proj(a2, b2));
    s.put_mat(cumat2_rot_from_angle(t));

    const cuvec2f a2f = make_vec<cuvec2f>(in, 0), b2f = make_vec<cuvec2f>(in, 2);
    s.put(cuvec2f_dot(a2f, b2f));
    s.put(cuvec2f_cross(a2f, b2f));
    s.put(cuvec2f_norm(a2f));
    s.put_vec(cuvec2f_normalize(a2f));
    s.put_vec(cuvec2f_proj(a2f, b2f));
    s.put_mat(cumat2f_rot_from_angle(tf));

    const cuvec3 a3 = make_vec<cuvec3>(in, 0), b3 = make_vec<cuvec3>(in, 3);
    s.put(cuvec3_dot(a3, b3));
    s.put_vec(cuvec3_cross(a3, b3));
    s.put(cuvec3_norm(a3));
    s.put_vec(cuvec3_normalize(a3));
    s.put_vec(cuvec3_proj(a3, b3));
    s.put_mat(cumat3_eye());
    s.put_mat(cumat3_zeros());
    const cumat3 h3 = hodge_dual(a3);
    s.put_mat(h3);
    s.put_vec(hodge_dual(h3));
    s.put_mat(rotmat_from_axisangle(a3, t));

    const cuvec3f a3f = make_vec<cuvec3f>(in, 0), b3f = make_vec<cuvec3f>(in, 3);
    s.put(cuvec3f_dot(a3f, b3f));
    s.put_vec(cuvec3f_cross(a3f, b3f));
    s.put(cuvec3f_norm(a3f));
    s.put_vec(cuvec3f_normalize(a3f));
    s.put_vec(cuvec3f_proj(a3f, b3f));
    s.put_mat(cumat3f_eye());
    s.put_mat(cumat3f_zeros());
    const cumat3f h3f = hodge_dual(a3f);
    s.put_mat(h3f);
    s.put_vec(hodge_dual(h3f));
    s.put_mat(rotmat_from_axisangle(a3f, tf));

    const cuvec4 a4 = make_vec<cuvec4>(in, 0), b4 = make_vec<cuvec4>(in, 4);
    s.put(cuvec4_dot(a4, b4));
    s.put(cuvec4_norm(a4));
    s.put_vec(cuvec4_normalize(a4));
    s.put_vec(cuvec4_proj(a4, b4));

    const cuvec4f a4f = make_vec<cuvec4f>(in, 0), b4f = make_vec<cuvec4f>(in, 4);
    s.put(cuvec4f_dot(a4f, b4f));
    s.put(cuvec4f_norm(a4f));
    s.put_vec(cuvec4f_normalize(a4f));
    s.put_vec(cuvec4f_proj(a4f, b4f));
}

// ---- Arrays: the device-side constructors and destructors ----

template <class T> __device__ void cuarray_calls(sink &s) {
    zoruzaz::cuarray<T> empty; // constructed and destroyed holding nothing
    s.put(empty.length);
    {
        // An array that owns a block of the device heap releases it when it goes out of scope.
        zoruzaz::cuarray<T> owner;
        owner.data = static_cast<T *>(::malloc(4 * sizeof(T)));
        owner.length = owner.data != nullptr ? 4 : 0;
        zoruzaz::cuarray<T> moved(static_cast<zoruzaz::cuarray<T> &&>(owner));
        zoruzaz::cuarray<T> assigned;
        assigned = static_cast<zoruzaz::cuarray<T> &&>(moved);
        s.put(assigned.length + owner.length + moved.length);
    }
}

__global__ void arrays_kf(zoruzaz::curarray<int> *dq, double *out) {
    sink s(out);
    cuarray_calls<float>(s);
    cuarray_calls<int>(s);
    zoruzaz::curarray<int> local; // a device curarray owns nothing; its destructor only resets
    s.put(local.narrays + local.device);
    s.put(dq->narrays);
}

} // namespace zzdev
