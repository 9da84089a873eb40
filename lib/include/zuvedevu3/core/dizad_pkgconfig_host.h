// Pre-included (-include) by the compile line of zuvedevu3.pc on the CPU backend, where it
// stands in for host-compiler flags: nvcc stops at an option it does not know before it reads a
// source, so raw -ffp-contract=off and -fstack-clash-protection there would hide the backend
// header's own refusal of nvcc behind "Unknown option". With GCC the unit's functions get both
// settings as the CMake target's users get them from those flags: stack probing for users'
// kernels, which run on fiber stacks with a guard below, and unfused arithmetic, which lets the
// headers' unfused functions inline into the user's. Clang has no pragma for stack probing:
// its users add $(pkg-config --variable=host_cflags zuvedevu3) for it.
#ifndef ZUVEDEVU3_CORE_DIZAD_PKGCONFIG_HOST_H
#define ZUVEDEVU3_CORE_DIZAD_PKGCONFIG_HOST_H

#if !defined(__CUDACC__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off", "stack-clash-protection")
#endif

#endif
