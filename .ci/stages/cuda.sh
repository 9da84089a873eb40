#!/usr/bin/env bash
# Where nvcc exists: the CUDA build, its kernels' audit, its self-tests on a machine without a
# GPU, its install from other projects (built only), the refusals of mismatched backends, and
# the executable's output equal to the CPU build's.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps

step "CUDA build"
if ! have_nvcc; then
    echo "nvcc not found: CUDA build skipped"
    exit 0
fi
export PATH="$PATH:/usr/local/cuda/bin"
need_default_build
tmp=$ci_tmp
cmake --preset ci-cuda
cmake --build --preset ci-cuda -j "$jobs"
# Spills and double-precision instructions in the library's kernels.
python3 test_scripts/cuda_audit.py build/cuda
# Every self-test routine on the real runtime of a machine without a GPU.
python3 test_scripts/no_gpu_check.py build/cuda --reference build/default --valgrind
# The installed CUDA build from another project (built only: there is no GPU to run it on).
cmake --install build/cuda --prefix "$tmp/prefix-cuda" >/dev/null
cmake -S "$consumer_dir" -B "$tmp/consumer-cuda" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix-cuda"
cmake --build "$tmp/consumer-cuda"
# An nvcc compiler line from the CUDA install's zuvedevu3.pc (built only), and a host file of
# a CUDA program from its host_cflags.
# shellcheck disable=SC2046 # pkg-config's flags are words
nvcc "$consumer_pkgconfig_dir/main.cu" $(pc "$tmp/prefix-cuda" --cflags --libs) \
    -o "$tmp/pkgconfig_consumer-cuda"
# nvcc at an older language level meets the library's message (both of its passes).
# shellcheck disable=SC2046
if nvcc -std=c++14 -x cu -c tests/refused/cxx_standard.cpp \
    $(pc "$tmp/prefix-cuda" --cflags) -o "$tmp/cxx14.o" > "$tmp/cxx14.log" 2>&1; then
    echo "nvcc -std=c++14 compiled the headers"
    exit 1
fi
expect_refusal "$tmp/cxx14.log" "zuvedevu3 needs C++17 or later"
printf '#include <zuvedevu3/zuvedevu3.h>\nint host_only() { return ZUVEDEVU3_VERSION; }\n' \
    > "$tmp/host_only.cpp"
# shellcheck disable=SC2046
g++ -c "$tmp/host_only.cpp" $(pc "$tmp/prefix-cuda" --variable=host_cflags) -o "$tmp/host_only.o"

# The CUDA sample programs, all of them, by nvcc from the same files.
cmake -S tests/cuda_programs -B "$tmp/cuda_programs-cuda" -G Ninja \
    -DCMAKE_PREFIX_PATH="$tmp/prefix-cuda"
cmake --build "$tmp/cuda_programs-cuda"
# A plain C++ program with kernels against the CUDA install is refused when compiled: from a
# CMake project (the target's flags) and from a bare compiler line.
cmake -S "$consumer_shared_dir" -B "$tmp/mismatch-cuda" -G Ninja \
    -DCMAKE_PREFIX_PATH="$tmp/prefix-cuda"
if cmake --build "$tmp/mismatch-cuda" > "$tmp/mismatch-cuda.log" 2>&1; then
    echo "a plain C++ program with kernels built against the CUDA-backend install"
    exit 1
fi
expect_refusal "$tmp/mismatch-cuda.log" "zuvedevu3 was built for the CUDA backend" \
    "-DZUVEDEVU3_CUDA=OFF"
if g++ -c "$consumer_pkgconfig_dir/main.cpp" -I"$tmp/prefix-cuda/include" -o "$tmp/plain.o" \
    > "$tmp/mismatch-cuda-gxx.log" 2>&1; then
    echo "g++ compiled the CUDA-backend headers"
    exit 1
fi
expect_refusal "$tmp/mismatch-cuda-gxx.log" "zuvedevu3 was built for the CUDA backend" \
    "-DZUVEDEVU3_CUDA=OFF"
./build/default/zuvedevu3 > build/cpu_output.txt
./build/cuda/zuvedevu3 > build/cuda_output.txt
if cmp build/cpu_output.txt build/cuda_output.txt; then
    echo "CUDA executable output equals the CPU build's ($(wc -l < build/cuda_output.txt) lines)"
else
    diff build/cpu_output.txt build/cuda_output.txt || true
    echo "CUDA executable output differs from the CPU build's"
    exit 1
fi
# The value types printed with operator<< from a .cu's host code, nvcc's build as the CPU's.
build/cuda/tests/device/print_values | cmp - <(build/default/tests/device/print_values)
# The CPU install's headers linked against the CUDA library: the linker's first error names the
# backend the headers expected.
cmake --install build/default --prefix "$tmp/prefix-cpu" >/dev/null
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -std=c++17 -c "$consumer_pkgconfig_dir/main.cpp" $(pc "$tmp/prefix-cpu" --cflags) \
    -o "$tmp/cpu_headers.o"
if g++ "$tmp/cpu_headers.o" build/cuda/lib/libzuvedevu3.a -o "$tmp/cpu_on_cuda" \
    > "$tmp/cpu_on_cuda.log" 2>&1; then
    echo "the CPU headers linked against the CUDA library"
    exit 1
fi
if ! grep -m1 'undefined reference' "$tmp/cpu_on_cuda.log" | grep -q zuvedevu3_built_for_cpu_backend; then
    head -5 "$tmp/cpu_on_cuda.log"
    echo "the wrong-backend link does not name the backend first"
    exit 1
fi
