#!/usr/bin/env bash
# The installed package used from other projects: find_package, a user's shared library,
# pkg-config, CUDA programs through the package and the zuvedevu3-c++ driver, the refused CUDA
# project, embedding, the library built shared, hidden visibility.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps
need_default_build

step "installed package used from another project"
tmp=$ci_tmp
cmake --install build/default --prefix "$tmp/prefix" >/dev/null
test -f "$tmp/prefix/share/doc/zuvedevu3/LICENSE"
# find_package; every .cu a program built through zuvedevu3_cuda_sources(): a kernel against
# the host draws, and every element type the arrays take.
cmake -S "$consumer_dir" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix"
cmake --build "$tmp/consumer"
ctest --test-dir "$tmp/consumer" --output-on-failure
# A user's shared library holding kernels, with the static (position-independent) library in it.
cmake -S "$consumer_shared_dir" -B "$tmp/consumer_shared" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix"
cmake --build "$tmp/consumer_shared"
"$tmp/consumer_shared/use_shared"
# A plain compiler line from zuvedevu3.pc; the headers' version is pkg-config's.
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ "$consumer_pkgconfig_dir/main.cpp" $(pc "$tmp/prefix" --cflags --libs) -o "$tmp/pkgconfig_consumer"
version=$(pc "$tmp/prefix" --modversion)
"$tmp/pkgconfig_consumer" | tee "$tmp/pkgconfig.txt"
grep -qx "$version $version" "$tmp/pkgconfig.txt"
# CUDA programs from their unchanged files, through the installed package and through the
# zuvedevu3-c++ driver with pkg-config, with this machine's toolkit headers (if any) on the
# default search path: they build, pass their own checks, and never read a toolkit header.
toolkit_env=()
for dir in /usr/local/cuda/include /usr/local/cuda/targets/x86_64-linux/include; do
    if [ -f "$dir/cuda_runtime.h" ]; then
        toolkit_env=(env "CPATH=$dir")
        toolkit_inc=$dir
        break
    fi
done
cp -r tests/cuda_programs "$tmp/cuda_programs_src" # its header is edited below
"${toolkit_env[@]}" cmake -S "$tmp/cuda_programs_src" -B "$tmp/cuda_programs" -G Ninja \
    -DCMAKE_PREFIX_PATH="$tmp/prefix"
"${toolkit_env[@]}" cmake --build "$tmp/cuda_programs"
ctest --test-dir "$tmp/cuda_programs" --output-on-failure
ninja -C "$tmp/cuda_programs" -t deps > "$tmp/cuda_programs_deps.txt"
grep -q "cpu_runtime/compat/cuda_runtime.h" "$tmp/cuda_programs_deps.txt"
if [ -n "${toolkit_inc:-}" ] && grep -q "$toolkit_inc/" "$tmp/cuda_programs_deps.txt"; then
    echo "a CUDA program built for the CPU backend read a header of $toolkit_inc"
    exit 1
fi
# An edit of a program's own header reaches its translation: the header's kernel made to copy
# where it reversed, the program's check of the reversal must fail.
sed -i 's/header_shared\[n - 1 - t\]/header_shared[t]/' "$tmp/cuda_programs_src/launch_forms.cuh"
cmake --build "$tmp/cuda_programs"
if "$tmp/cuda_programs/cuda_program_launch_forms" > /dev/null; then
    echo "the edited header of a translated program was not rebuilt"
    exit 1
fi
# The driver: every program the CMake file does not list as waiting, warnings as errors.
waiting=$(sed -n '/^set(waiting/,/^)/s/^  \([a-z_0-9]*\).*/\1/p' tests/cuda_programs/CMakeLists.txt)
for src in tests/cuda_programs/*.cu; do
    name=$(basename "$src" .cu)
    if grep -qx "$name" <<< "$waiting"; then
        continue
    fi
    # shellcheck disable=SC2046 # pkg-config's flags are words
    "${toolkit_env[@]}" "$tmp/prefix/bin/zuvedevu3-c++" -std=c++17 -O2 -Wall -Wextra -Werror \
        "$src" -o "$tmp/driver_$name" $(pc "$tmp/prefix" --cflags --libs)
    "$tmp/driver_$name" > /dev/null
done
# shellcheck disable=SC2046
"${toolkit_env[@]}" "$tmp/prefix/bin/zuvedevu3-c++" -std=c++17 -fsyntax-only -H \
    tests/cuda_programs/launch_forms.cu $(pc "$tmp/prefix" --cflags) 2> "$tmp/driver_headers.txt"
grep -q "cpu_runtime/compat/cuda_runtime.h" "$tmp/driver_headers.txt"
if [ -n "${toolkit_inc:-}" ] && grep -q "$toolkit_inc/" "$tmp/driver_headers.txt"; then
    echo "zuvedevu3-c++ read a header of $toolkit_inc"
    exit 1
fi
# A CUDA project against the CPU install: refused when configured (the package's check) and
# when nvcc compiles the headers (the backend header), never linked against two runtimes.
if have_nvcc; then
    if PATH="$PATH:/usr/local/cuda/bin" cmake -S "$consumer_mismatch_dir" -B "$tmp/mismatch" -G Ninja \
        -DCMAKE_PREFIX_PATH="$tmp/prefix" > "$tmp/mismatch.log" 2>&1; then
        cat "$tmp/mismatch.log"
        echo "a CUDA project configured against the CPU-backend install"
        exit 1
    fi
    expect_refusal "$tmp/mismatch.log" "zuvedevu3 was built for the CPU backend" \
        "compiles $PWD/$consumer_mismatch_dir/main.cu with nvcc" "-DZUVEDEVU3_CUDA=ON"
    if PATH="$PATH:/usr/local/cuda/bin" nvcc -std=c++17 -c "$consumer_mismatch_dir/main.cu" \
        -I"$tmp/prefix/include" -o "$tmp/mismatch.o" > "$tmp/mismatch_nvcc.log" 2>&1; then
        echo "nvcc compiled the CPU-backend headers"
        exit 1
    fi
    expect_refusal "$tmp/mismatch_nvcc.log" "zuvedevu3 was built for the CPU backend" \
        "-DZUVEDEVU3_CUDA=ON"
else
    echo "nvcc not found: the refused CUDA project is not tried"
fi
# Embedded from the source tree by add_subdirectory and by FetchContent from a local path: the
# parent sees zuvedevu3_BACKEND and zuvedevu3_VERSION, only the library builds (checked when
# configured), and the parent installs its own targets through an export set of its own. The
# embedded library is built with warnings as errors.
for embed in add_subdirectory FetchContent; do
    cmake -S "$consumer_embed_dir" -B "$tmp/embed_$embed" -G Ninja -DEMBED_WITH="$embed" \
        -DZUVEDEVU3_SOURCE_DIR="$PWD" -DZUVEDEVU3_WERROR=ON
    cmake --build "$tmp/embed_$embed"
    "$tmp/embed_$embed/parent_app"
    cmake --install "$tmp/embed_$embed" --prefix "$tmp/embed_${embed}_prefix" >/dev/null
    test -f "$tmp/embed_${embed}_prefix/lib/cmake/parent/parentTargets.cmake"
    test -f "$tmp/embed_${embed}_prefix/lib/libzuvedevu3.a"
done
# The library itself shared (BUILD_SHARED_LIBS=ON, warnings as errors): the executable's golden
# output, and the consumers above against its install.
cmake -S . -B "$tmp/shared" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DZUVEDEVU3_WERROR=ON -DZUVEDEVU3_BUILD_TESTS=OFF -DZUVEDEVU3_BUILD_BENCH=OFF \
    -DZUVEDEVU3_BUILD_EXAMPLES=OFF
cmake --build "$tmp/shared" -j "$jobs"
"$tmp/shared/zuvedevu3" | cmp - tests/golden/zuvedevu3.out
cmake --install "$tmp/shared" --prefix "$tmp/prefix-shared" >/dev/null
test -f "$tmp/prefix-shared/lib/libzuvedevu3.so"
cmake -S "$consumer_dir" -B "$tmp/consumer-shared" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix-shared"
cmake --build "$tmp/consumer-shared"
ctest --test-dir "$tmp/consumer-shared" --output-on-failure
cmake -S "$consumer_shared_dir" -B "$tmp/consumer_shared-shared" -G Ninja \
    -DCMAKE_PREFIX_PATH="$tmp/prefix-shared"
cmake --build "$tmp/consumer_shared-shared"
"$tmp/consumer_shared-shared/use_shared"
# A program and two shared objects of a user, all built with hidden visibility, one linked and
# one opened with dlopen(RTLD_LOCAL), each launching its own kernels: with g++ and clang++.
for cxx in g++ clang++; do
    cmake -S "$consumer_visibility_dir" -B "$tmp/visibility-$cxx" -G Ninja \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$tmp/prefix-shared"
    cmake --build "$tmp/visibility-$cxx"
    ctest --test-dir "$tmp/visibility-$cxx" --output-on-failure
done
# shellcheck disable=SC2046
g++ "$consumer_pkgconfig_dir/main.cpp" $(pc "$tmp/prefix-shared" --cflags --libs) \
    -Wl,-rpath,"$tmp/prefix-shared/lib" -o "$tmp/pkgconfig_consumer-shared"
"$tmp/pkgconfig_consumer-shared"
