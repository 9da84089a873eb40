// Compiled as CUDA (-x cu) though named .cpp, as some projects name their sources.
#include "axpy.h"

__device__ float axpy(float a, float x, float y) {
    return a * x + y;
}

float axpy_expected(float a, float x, float y) {
    return a * x + y;
}
