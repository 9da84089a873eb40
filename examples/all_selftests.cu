// Runs every self-test routine of the library in turn: the first thing to run on a new GPU
// machine. The device fill test writes ./test_scripts/test_dbuff_rand_dpr32.bin, so run it
// from a folder that holds test_scripts/ (the repository root, or this example's build folder).
#include <cstdio>

#include <zuvedevu3/zuvedevu3.h>

int main() {
    std::puts("== random generators");
    zoruzaz::random::vuzozuriv_tests1();
    zoruzaz::random::lcg::test_dprg32();
    zoruzaz::random::lcg::test_dprg64();
    std::puts("== scalar helpers");
    zoruzaz::test_orvcumath1();
    std::puts("== complex numbers");
    zoruzaz::cmp::test_cucomp128_1();
    zoruzaz::cmp::test_cucomp64_1();
    std::puts("== vectors and matrices");
    zoruzaz::test_cuvec2_1();
    zoruzaz::test_cuvec2f_1();
    zoruzaz::test_cudavect_logic1();
    zoruzaz::test_cudavectf_logic1();
    std::puts("== device arrays");
    zoruzaz::test_cuarray();
    const int curarray_trap = zoruzaz::test_orvcurarray1();
    std::puts("== device random fill");
    zoruzaz::test_dbuff_rand_dpr32();
    // Any runtime error has been printed by the routines themselves; a trap left pending by
    // the mirrored array test is the one failure the routines hand back.
    return curarray_trap;
}
