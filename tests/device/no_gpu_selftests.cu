// Runs every self-test routine of the library, in one process, each between two marker lines:
//   === <routine>
//   ... what the routine printed ...
//   === <routine> done[ -> <result>]
// Built with nvcc against the real runtime it shows that a machine without a GPU gets the
// runtime's error texts through the library's error lines and traps and no crash; built on the
// CPU backend it gives the reference output of the same routines. With arguments, only the
// named routines run. test_scripts/no_gpu_check.py reads the output.
#include <cstdio>
#include <cstring>

#include <zuvedevu3/arrays/orvcuarray.h>
#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/arrays/orvcurarray.h>
#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/complex/dizad_comp64.h>
#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/core/orvcumath.h>
#include <zuvedevu3/linalg/cuvec2.h>
#include <zuvedevu3/linalg/cuvec2f.h>
#include <zuvedevu3/linalg/cuvec3.h>
#include <zuvedevu3/linalg/cuvec3f.h>
#include <zuvedevu3/random/vuzozurivlcg.h>
#include <zuvedevu3/random/vuzozurivom_tests1.h>

namespace {

struct routine {
    const char *name;
    int (*run)(); // the routine's result where it has one, else 0
    bool has_result;
};

template <void (*F)()> int call() {
    F();
    return 0;
}

int run_curarray() {
    return zoruzaz::test_orvcurarray1();
}

const routine routines[] = {
    {"test_orvcumath1", call<zoruzaz::test_orvcumath1>, false},
    {"test_cucomp128_1", call<zoruzaz::cmp::test_cucomp128_1>, false},
    {"test_cucomp64_1", call<zoruzaz::cmp::test_cucomp64_1>, false},
    {"vuzozuriv_tests1", call<zoruzaz::random::vuzozuriv_tests1>, false},
    {"test_dprg32", call<zoruzaz::random::lcg::test_dprg32>, false},
    {"test_dprg64", call<zoruzaz::random::lcg::test_dprg64>, false},
    {"test_cuvec2_1", call<zoruzaz::test_cuvec2_1>, false},
    {"test_cuvec2f_1", call<zoruzaz::test_cuvec2f_1>, false},
    {"test_cudavect_logic1", call<zoruzaz::test_cudavect_logic1>, false},
    {"test_cudavectf_logic1", call<zoruzaz::test_cudavectf_logic1>, false},
    {"test_cuarray", call<zoruzaz::test_cuarray>, false},
    {"test_dbuff_rand_dpr32", call<zoruzaz::test_dbuff_rand_dpr32>, false},
    {"test_orvcurarray1", run_curarray, true},
};

bool selected(const char *name, int argc, char **argv) {
    if (argc < 2) return true;
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], name) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    for (int k = 1; k < argc; ++k) {
        bool known = false;
        for (const routine &r : routines)
            known = known || std::strcmp(argv[k], r.name) == 0;
        if (!known) {
            std::printf("unknown routine %s\n", argv[k]);
            return 2;
        }
    }

    // What the runtime says about this machine, so a reader knows which error texts to expect.
    int count = 0;
    const cudaError_t err = cudaGetDeviceCount(&count);
    if (err == cudaSuccess)
        std::printf("=== runtime: %d device(s)\n", count);
    else
        std::printf("=== runtime: no device: %s\n", cudaGetErrorString(err));
    cudaGetLastError();
    std::fflush(stdout);

    for (const routine &r : routines) {
        if (!selected(r.name, argc, argv)) continue;
        std::printf("=== %s\n", r.name);
        std::fflush(stdout); // what came before survives a crash in the routine
        const int result = r.run();
        if (r.has_result)
            std::printf("=== %s done -> %d\n", r.name, result);
        else
            std::printf("=== %s done\n", r.name);
        std::fflush(stdout);
    }
    return 0;
}
