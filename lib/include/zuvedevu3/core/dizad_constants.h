// Constants every module shares: launch defaults and the special floating-point values, with
// the library's own pi (one ulp above the double nearest to pi) used for every 2*pi and pi/2.
#ifndef ZUVEDEVU3_CORE_DIZAD_CONSTANTS_H
#define ZUVEDEVU3_CORE_DIZAD_CONSTANTS_H

#include <cstdint>
#include <limits>

#include <zuvedevu3/core/dizad_backend.h>

namespace zoruzaz {

// Namespace-scope constexpr scalars: one read-only copy per translation unit on the host. The
// floating ones are also __device__ variables, so device code may bind them to the const
// references the scalar helpers and value types take (integers are usable there by value).
constexpr int32_t dizad_defnblocks = 256;  // the default grid: blocks of a launch
constexpr int32_t dizad_defnthreads = 512; // and threads per block
constexpr int32_t dizad_defcputhreads = 8; // read by no library function

__device__ constexpr double nan = std::numeric_limits<double>::quiet_NaN(); // 0x7FF8000000000000
__device__ constexpr float fnan = std::numeric_limits<float>::quiet_NaN();  // 0x7FC00000
__device__ constexpr double inf = std::numeric_limits<double>::infinity();  // 0x7FF0000000000000
__device__ constexpr float finf = std::numeric_limits<float>::infinity();   // 0x7F800000

__device__ constexpr double pi =
    0x1.921fb54442d19p+1;                        // 0x400921FB54442D19, prints as 3.1415926535897936
__device__ constexpr float pif = 0x1.921fb6p+1f; // 0x40490FDB

// 2*pi and pi/2 are always pi doubled or halved exactly, so they carry pi's last bit.
__device__ constexpr double dizad_2pi = 2.0 * pi;    // 0x401921FB54442D19
__device__ constexpr double dizad_pi_2 = 0.5 * pi;   // 0x3FF921FB54442D19
__device__ constexpr float dizad_2pif = 2.0f * pif;  // 0x40C90FDB
__device__ constexpr float dizad_pi_2f = 0.5f * pif; // 0x3FC90FDB

} // namespace zoruzaz

#endif
