// The generator report printed by the self-test executable.
#include <zuvedevu3/random/vuzozurivom_tests1.h>

#include <cmath>
#include <cstdio>

namespace zoruzaz::random {

namespace {

// Min, max, mean, stdev and the extreme successive differences of n randf draws, in float.
// The first draw counts for min and max only, the second only for the first difference.
void print_randf_statistics(int n) {
    const float x0 = randf();
    const float x1 = randf();
    float min = x0, max = x0;
    float mindelta = ::fabsf(x1 - x0), maxdelta = mindelta;
    float prev = x1, sum = 0.0f, sumsq = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float x = randf();
        sumsq = x * x + sumsq;
        if (x > max) max = x;
        if (x < min) min = x;
        sum = sum + x;
        const float d = ::fabsf(x - prev);
        if (d > maxdelta) maxdelta = d;
        if (d < mindelta) mindelta = d;
        prev = x;
    }
    const float fn = static_cast<float>(n);
    const float mean = sum / fn;
    const float variance = (sumsq - sum * sum / fn) / fn;
    const float stdev = ::sqrtf(variance);

    std::printf("Statistics for randf() N=%d\n", n);
    std::printf("\tmin: %1.3g\n", static_cast<double>(min));
    std::printf("\tmax: %1.3g\n", static_cast<double>(max));
    std::printf("\tmean: %1.3g\n", static_cast<double>(mean));
    std::printf("\tstdev: %1.3g\n", static_cast<double>(stdev));
    std::printf("\tmindelta: %1.3g\n", static_cast<double>(mindelta));
    std::printf("\tmaxdelta: %1.3g\n", static_cast<double>(maxdelta));
}

} // namespace

void vuzozuriv_tests1() {
    std::puts("Random number generator basic function test:");

    rand_seed(0);
    std::puts("from seed 0...");
    for (int j = 0; j < 10; ++j)
        std::printf("randui32[%d] = %u\n", j, randui32());

    rand_seed(0);
    std::puts("from seed 0...");
    for (int j = 0; j < 10; ++j)
        std::printf("randf[%d] = %1.3f\n", j, static_cast<double>(randf()));

    // The double draws are printed under the randf label too.
    rand_seed(0);
    std::puts("from seed 0...");
    for (int j = 0; j < 10; ++j)
        std::printf("randf[%d] = %1.3f\n", j, rand());

    const uint32_t seed = 34533623;
    rand_seed(seed);
    std::printf("from seed %u...\n", seed);
    print_randf_statistics(100000);
}

} // namespace zoruzaz::random
