// The parent's program: the mean of uniform draws on [0, 1] lies near 1/2.
#include <cstdio>

double parent_mean_of_draws(unsigned seed, int n);

int main() {
    const double mean = parent_mean_of_draws(7u, 20000);
    std::printf("mean = %.4f\n", mean);
    return mean > 0.45 && mean < 0.55 ? 0 : 1;
}
