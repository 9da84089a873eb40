// The same program as host_values.cpp, for a CMake user who adds -O2 -march=native.
#include "host_values.cpp"
