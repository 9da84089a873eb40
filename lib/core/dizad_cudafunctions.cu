#include <zuvedevu3/core/dizad_cudafunctions.h>

#include <cstdio>

// The symbol that names this library's backend (core/dizad_backend.h refers to it from every
// unit): defined here only, so the headers of the other backend cannot link against it.
extern "C" const int ZUVEDEVU3_BACKEND_SYMBOL = 1;

namespace zoruzaz {

int cuda_errortrap(const char *msg) {
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return 0;
    std::printf("%s :%s\n", msg, cudaGetErrorString(err));
    return 1;
}

} // namespace zoruzaz
