// The self-test executable: prints the banner and runs the random generator self-test.
#include <cstdio>

#include <zuvedevu3/random/vuzozurivom_tests1.h>

int main() {
    std::puts("ZUVEDEVU3: Cuda Library Tests.");
    zoruzaz::random::vuzozuriv_tests1();
    return 0;
}
