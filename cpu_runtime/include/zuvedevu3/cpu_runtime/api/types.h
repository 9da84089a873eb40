// The small types every part of the runtime names: grid and block sizes (dim3, uint3) and the
// handles of streams and events.
#ifndef ZUVEDEVU3_CPU_RUNTIME_API_TYPES_H
#define ZUVEDEVU3_CPU_RUNTIME_API_TYPES_H

namespace zcpurt {
struct uint3 {
    unsigned x, y, z;
};

struct dim3 {
    unsigned x, y, z;
    constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Streams and events are handles, as in the runtime; a null stream is the default stream.
struct CUstream_st;
using cudaStream_t = CUstream_st *;
struct CUevent_st;
using cudaEvent_t = CUevent_st *;

} // namespace zcpurt

using zcpurt::cudaEvent_t;
using zcpurt::cudaStream_t;
using zcpurt::dim3;
using zcpurt::uint3;

#endif
