// The stand-in's memory calls beyond plain device memory: memory info bounded by the machine and
// less the live bytes, host allocation and registration, pinned host memory tracked apart,
// pitched, large and symbol copies, and the sizes a device cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "cpu_runtime_fixture.h"

namespace {

namespace ctl = zcpurt::testctl;

using CpuRuntimeApi = zztest::runtime_leak_test;

using CpuRuntimeCalls = zztest::runtime_leak_test;

// Declared as a device variable, yet the symbol test also reads and writes it by plain indexing,
// which works only because device storage here is ordinary host memory.
__device__ int symbol_words[16];

// Each thread works out one flat index from its block and thread numbers and adds one to that
// element. The bound on i lets a launch have more threads than elements: the spare threads do
// nothing.
__global__ void add_one_kf(int *p, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) p[i] += 1;
}

// Bytes of a /proc/meminfo line, 0 where there is none.
std::size_t meminfo(const char *key) {
    // A missing file and a missing key both give 0, so a caller that needs a real figure has to
    // check for it.
    std::FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    std::size_t bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        char name[64];
        // The scan set stops at the colon and is capped at 63 characters to fit name with its
        // terminator. Both fields must parse, so lines without a number are skipped. The figure is
        // taken as KiB, hence the factor 1024.
        if (std::sscanf(line, "%63[^:]: %llu", name, &kb) == 2 && std::strcmp(name, key) == 0)
            bytes = static_cast<std::size_t>(kb) * 1024;
    }
    std::fclose(f);
    return bytes;
}

TEST_F(CpuRuntimeApi, MemGetInfoReportsWhatTheMachineCanGive) {
    const std::size_t machine_total = meminfo("MemTotal");
    ASSERT_GT(machine_total, 0u) << "no /proc/meminfo";
    // The budgets cover different limits: 1 TiB exceeds the memory of most machines, half the
    // total makes the budget the smaller bound, and the last leaves just 4096 bytes over the
    // fixture's baseline.
    const std::size_t budgets[] = {std::size_t(1) << 40, machine_total / 2, bytes0 + 4096};
    for (const std::size_t budget : budgets) {
        ctl::set_capacity(budget);
        std::size_t free = 0, total = 0;
        // Read on both sides of the call, so that the two figures bracket whatever the call itself
        // saw.
        const std::size_t available_before = meminfo("MemAvailable");
        ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
        const std::size_t available_after = meminfo("MemAvailable");
        EXPECT_EQ(total, std::min(budget, machine_total)) << budget;
        // Unsigned subtraction: a budget below bytes0 would wrap to a huge value and make the
        // upper bound meaningless.
        const std::size_t left = budget - bytes0;
        // MemAvailable moves with the machine's other work: free lies between its readings
        // (where those are below the budget), and never above the budget's remainder.
        EXPECT_LE(free, left) << budget;
        EXPECT_LE(free, std::max(available_before, available_after)) << budget;
        // With the smallest budget left is 4096. When the machine has more than that available,
        // this bound and the one against left together pin free to exactly 4096.
        EXPECT_GE(free, std::min({left, available_before, available_after})) << budget;
        // The device properties must report the same total as the memory info call under the same
        // budget.
        cudaDeviceProp p;
        ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
        EXPECT_EQ(p.totalGlobalMem, total) << budget;
    }
}

TEST_F(CpuRuntimeApi, HostAllocatedAndRegisteredMemoryIsMappedForKernels) {
    const unsigned alloc_flags[] = {
        cudaHostAllocDefault, cudaHostAllocPortable, cudaHostAllocMapped,
        cudaHostAllocMapped | cudaHostAllocWriteCombined | cudaHostAllocPortable};
    for (const unsigned fl : alloc_flags) {
        int *h = nullptr;
        ASSERT_EQ(cudaHostAlloc(&h, 100 * sizeof(int), fl), cudaSuccess) << fl;
        EXPECT_EQ(ctl::live_host_blocks(), host0 + 1);
        std::fill(h, h + 100, 7);
        int *dp = nullptr;
        ASSERT_EQ(cudaHostGetDevicePointer(&dp, h + 10, 0), cudaSuccess) << fl;
        EXPECT_EQ(dp, h + 10); // unified addressing: the same address, inside the block too
        // The launch has 128 threads but passes 90 elements, so h[10] to h[99] go from 7 to 8 and
        // threads 90 to 127 write nothing. Without the kernel's bound they would run past the
        // 100-element block.
        zoruzaz::launch(add_one_kf, 1, 128, dp, 90);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(h[9], 7) << fl;
        EXPECT_EQ(h[10], 8) << fl;
        EXPECT_EQ(h[99], 8) << fl;
        EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
        EXPECT_EQ(ctl::live_host_blocks(), host0);
    }
    void *none = nullptr;
    EXPECT_EQ(cudaHostAlloc(&none, 0, cudaHostAllocDefault), cudaSuccess);
    EXPECT_EQ(none, nullptr);

    // Registered ranges: overlap is refused however it falls; adjacent ranges are separate.
    std::vector<char> buf(1 << 16);
    char *const b = buf.data();
    // This range covers bytes 4096 to 8191 of buf, and every case in the table below is placed
    // against it.
    ASSERT_EQ(cudaHostRegister(b + 4096, 4096, cudaHostRegisterMapped), cudaSuccess);
    // The refused cases must leave nothing registered, or the two adjacent ranges at the end would
    // collide with them. For example, 4000 + 200 reaches byte 4199 and so crosses the start at
    // 4096, while 0 + 4096 ends at byte 4095 and touches nothing.
    const struct {
        std::ptrdiff_t offset;
        std::size_t size;
        cudaError_t want;
    } ranges[] = {
        {4096, 4096, cudaErrorHostMemoryAlreadyRegistered}, // the same
        {5000, 10, cudaErrorHostMemoryAlreadyRegistered},   // inside
        {4000, 200, cudaErrorHostMemoryAlreadyRegistered},  // over its start
        {8000, 500, cudaErrorHostMemoryAlreadyRegistered},  // over its end
        {0, 20000, cudaErrorHostMemoryAlreadyRegistered},   // around it
        {0, 4096, cudaSuccess},                             // just before
        {8192, 4096, cudaSuccess},                          // just after
    };
    for (const auto &r : ranges)
        EXPECT_EQ(cudaHostRegister(b + r.offset, r.size, cudaHostRegisterDefault), r.want)
            << r.offset << " + " << r.size;
    // The first range plus the two adjacent ones, which are not merged. The count is absolute, so
    // no registration may be left over from earlier.
    EXPECT_EQ(ctl::registered_host_ranges(), 3u);
    int *dp = nullptr;
    // Offset 12284 holds the last int of the third range, which ends at 12288, so an address
    // inside a range resolves as well as its start does.
    ASSERT_EQ(cudaHostGetDevicePointer(&dp, b + 8192 + 4092, 0), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<char *>(dp), b + 8192 + 4092);
    EXPECT_EQ(cudaHostGetDevicePointer(&dp, b + 12288, 0), cudaErrorInvalidValue); // one past
    // Unregistering looks for the exact start address: one byte into a live range is refused, and
    // the range stays registered for the loop below.
    EXPECT_EQ(cudaHostUnregister(b + 4097), cudaErrorHostMemoryNotRegistered);     // not its start
    for (const std::ptrdiff_t start : {0, 4096, 8192})
        EXPECT_EQ(cudaHostUnregister(b + start), cudaSuccess) << start;
    EXPECT_EQ(cudaHostUnregister(b), cudaErrorHostMemoryNotRegistered); // twice
    EXPECT_EQ(ctl::registered_host_ranges(), 0u);

    // Pinned blocks count as registered: registering inside one is refused.
    void *pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 256), cudaSuccess);
    EXPECT_EQ(cudaHostRegister(static_cast<char *>(pinned) + 16, 16, 0),
              cudaErrorHostMemoryAlreadyRegistered);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    // Reading the last error also clears it, so the refusals expected above do not linger.
    cudaGetLastError();
}

// Uses plain TEST, so none of the fixture's baseline counts are available here.
TEST(CpuRuntimeApiReset, DropsRegistrationsButNotTheMemory) {
    std::vector<int> buf(64, 3);
    ASSERT_EQ(cudaHostRegister(buf.data(), buf.size() * sizeof(int), 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(ctl::registered_host_ranges(), 0u);
    // Registering the same range again succeeds only if the reset really forgot it; otherwise it
    // would be refused as already registered.
    EXPECT_EQ(cudaHostRegister(buf.data(), buf.size() * sizeof(int), 0), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(buf.data()), cudaSuccess);
    EXPECT_EQ(buf[63], 3);
}

TEST_F(CpuRuntimeApi, PitchedCopiesMoveRowsAndLeaveTheGapsAlone) {
    // Both pitches exceed the width, and they differ: each host row has a 16-byte gap and each
    // device row a 40-byte gap, so a copy that mixed up the two pitches would put rows in the
    // wrong place.
    const std::size_t width = 24, height = 5, hpitch = 40, dpitch = 64;
    std::vector<unsigned char> src(hpitch * height), back(hpitch * height, 0xEE);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, dpitch * height), cudaSuccess);
    // The gap bytes get a known value first, so the loop below can tell whether a copy wrote
    // between the rows.
    ASSERT_EQ(cudaMemset(d, 0xAB, dpitch * height), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    // Both entry points are wrapped in one signature, so the same checks run on each. The lambdas
    // capture by reference and share width, height and the stream s.
    const struct {
        const char *name;
        std::function<cudaError_t(void *, std::size_t, const void *, std::size_t, cudaMemcpyKind)>
            copy;
    } forms[] = {
        {"cudaMemcpy2D",
         [&](void *to, std::size_t tp, const void *from, std::size_t fp, cudaMemcpyKind k) {
             return cudaMemcpy2D(to, tp, from, fp, width, height, k);
         }},
        {"cudaMemcpy2DAsync",
         [&](void *to, std::size_t tp, const void *from, std::size_t fp, cudaMemcpyKind k) {
             return cudaMemcpy2DAsync(to, tp, from, fp, width, height, k, s);
         }},
    };
    for (const auto &f : forms) {
        ASSERT_EQ(f.copy(d, dpitch, src.data(), hpitch, cudaMemcpyHostToDevice), cudaSuccess)
            << f.name;
        std::vector<unsigned char> dev(dpitch * height);
        ASSERT_EQ(cudaMemcpy(dev.data(), d, dev.size(), cudaMemcpyDeviceToHost), cudaSuccess);
        // Device byte 64 starts row 1 and must equal src[40], while byte 88 is column 24 of that
        // row, the first gap byte, and must still be 0xAB.
        for (std::size_t r = 0; r < height; ++r)
            for (std::size_t c = 0; c < dpitch; ++c)
                EXPECT_EQ(dev[r * dpitch + c], c < width ? src[r * hpitch + c] : 0xAB)
                    << f.name << " row " << r << " byte " << c;
        std::fill(back.begin(), back.end(), 0xEE);
        // back is examined straight after this call with no wait on the stream, so the
        // asynchronous form must have finished by the time it returns.
        ASSERT_EQ(f.copy(back.data(), hpitch, d, dpitch, cudaMemcpyDeviceToHost), cudaSuccess);
        for (std::size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], i % hpitch < width ? src[i] : 0xEE) << f.name << " byte " << i;
    }
    // The last row may end before the pitch does: the span is pitch * (height - 1) + width.
    EXPECT_EQ(cudaMemcpy2D(d + dpitch - width, dpitch, src.data(), hpitch, width, height,
                           cudaMemcpyHostToDevice),
              cudaSuccess);
    // The copy spans 64 * 4 + 24 = 280 bytes. Starting at offset 40 it ends exactly at the block's
    // 320 bytes; starting at 41 it would need 321, so it is refused.
    EXPECT_EQ(cudaMemcpy2D(d + dpitch - width + 1, dpitch, src.data(), hpitch, width, height,
                           cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    // A zero width or a zero height is a successful copy of nothing, whereas a null destination
    // with a real row to copy is an error.
    EXPECT_EQ(cudaMemcpy2D(d, dpitch, src.data(), hpitch, 0, height, cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(d, dpitch, src.data(), hpitch, width, 0, cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(nullptr, dpitch, src.data(), hpitch, width, 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
    cudaFree(d);
}

// Large copies (written to memory directly) move exactly their bytes whatever the alignment of
// either end and the length's remainder, in every direction, and leave the bytes around the
// destination alone; a device-to-device copy within one block whose ends overlap still moves
// the bytes as memmove does.
TEST_F(CpuRuntimeApi, LargeCopiesMoveExactlyTheirBytes) {
    // Three times big leaves space for the longest copy, 2 * big + 3 bytes, at the largest offset
    // of 15, with guard bytes after it.
    const std::size_t big = std::size_t(256) << 10, room = 3 * big;
    std::vector<unsigned char> src(room), host(room);
    // The i / 251 term breaks the 256-byte period that i * 131 has alone, so bytes 256 apart
    // differ and a copy displaced by that much is noticed.
    for (std::size_t i = 0; i < room; ++i)
        src[i] = static_cast<unsigned char>(i * 131 + i / 251);
    unsigned char *d = nullptr, *e = nullptr;
    ASSERT_EQ(cudaMalloc(&d, room), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&e, room), cudaSuccess);
    for (const std::size_t count : {big - 1, big, big + 77, 2 * big + 3}) {
        for (const std::size_t to : {std::size_t(0), std::size_t(1), std::size_t(15)}) {
            // Keeps the two ends at different alignments: offset 0 pairs with 3, 1 with 8 and 15
            // with 14.
            const std::size_t from = (to * 5 + 3) % 16;
            // Each buffer is refilled for every case with its own value, so stale data from the
            // previous case cannot pass for a correct copy.
            ASSERT_EQ(cudaMemset(d, 0x5A, room), cudaSuccess);
            ASSERT_EQ(cudaMemcpy(d + to, src.data() + from, count, cudaMemcpyHostToDevice),
                      cudaSuccess);
            ASSERT_EQ(cudaMemset(e, 0xA5, room), cudaSuccess);
            ASSERT_EQ(cudaMemcpy(e + from, d + to, count, cudaMemcpyDeviceToDevice), cudaSuccess);
            std::fill(host.begin(), host.end(), 0x3C);
            ASSERT_EQ(cudaMemcpy(host.data() + to, e + from, count, cudaMemcpyDeviceToHost),
                      cudaSuccess);
            // Mismatches are counted and checked once, instead of running an expectation for each
            // of the 786432 bytes. With to = 1 and from = 8, host[1] must equal src[8].
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < room; ++i) {
                const bool in = i >= to && i < to + count;
                wrong += host[i] != (in ? src[from + i - to] : 0x3C);
            }
            EXPECT_EQ(wrong, 0u) << count << " bytes to offset " << to << " from " << from;
            EXPECT_EQ(d[to + count], 0x5A) << "the byte after the copy";
            if (to > 0) {
                EXPECT_EQ(d[to - 1], 0x5A) << "the byte before the copy";
            }
        }
    }
    ASSERT_EQ(cudaMemcpy(d, src.data(), room, cudaMemcpyHostToDevice), cudaSuccess);
    // The source covers bytes 0 to 524287 and the destination starts at 1000. A plain
    // front-to-back copy would overwrite source bytes before reading them and repeat the first
    // 1000.
    ASSERT_EQ(cudaMemcpy(d + 1000, d, 2 * big, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(std::memcmp(d + 1000, src.data(), 2 * big), 0) << "overlapping ends";
    cudaFree(d);
    cudaFree(e);
}

TEST_F(CpuRuntimeApi, SymbolsCopyOnStreamsAndTellTheirAddressAndSize) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    int in[4] = {5, 6, 7, 8}, out[4] = {};
    // The array has static lifetime, so it is cleared here to make the expected zeros hold even
    // when the test is run repeatedly in one process.
    std::memset(symbol_words, 0, sizeof symbol_words);
    // The offset is in bytes: two ints in, so the four inputs land in words 2 to 5, and words 1
    // and 6 show that the neighbours were left alone.
    ASSERT_EQ(cudaMemcpyToSymbolAsync(symbol_words, in, sizeof in, 2 * sizeof(int),
                                      cudaMemcpyHostToDevice, s),
              cudaSuccess);
    EXPECT_EQ(symbol_words[1], 0);
    EXPECT_EQ(symbol_words[2], 5);
    EXPECT_EQ(symbol_words[5], 8);
    EXPECT_EQ(symbol_words[6], 0);
    // Reads words 3 to 6, which hold 6, 7, 8 and 0.
    ASSERT_EQ(cudaMemcpyFromSymbolAsync(out, symbol_words, sizeof out, 3 * sizeof(int),
                                        cudaMemcpyDeviceToHost, s),
              cudaSuccess);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[2], 8);
    EXPECT_EQ(out[3], 0);
    // The omitted arguments default to offset 0, so out receives words 0 to 3 and out[2] is now
    // the 5 stored in word 2.
    EXPECT_EQ(cudaMemcpyFromSymbolAsync(out, symbol_words, sizeof out), cudaSuccess); // stream 0
    EXPECT_EQ(out[2], 5);
    void *addr = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(&addr, symbol_words), cudaSuccess);
    EXPECT_EQ(addr, static_cast<void *>(symbol_words));
    int *typed = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(&typed, symbol_words), cudaSuccess);
    // 32 threads over 16 elements add one to every word: word 2 goes from 5 to 6 and word 15 from
    // 0 to 1.
    zoruzaz::launch(add_one_kf, 1, 32, typed, 16); // a kernel through the address
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(symbol_words[2], 6);
    EXPECT_EQ(symbol_words[15], 1);
    std::size_t size = 0;
    ASSERT_EQ(cudaGetSymbolSize(&size, symbol_words), cudaSuccess);
    EXPECT_EQ(size, sizeof symbol_words);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(CpuRuntimeCalls, PinnedHostMemoryIsTrackedApartFromDeviceMemory) {
    float *pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 1000 * sizeof(float)), cudaSuccess);
    // Pinned blocks start on a 256-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pinned) % 256, 0u);
    EXPECT_EQ(ctl::live_host_blocks(), host0 + 1);
    EXPECT_EQ(ctl::live_blocks(), blocks0);
    EXPECT_EQ(ctl::live_bytes(), bytes0); // not device memory: the capacity is untouched
    for (int i = 0; i < 1000; ++i)
        pinned[i] = static_cast<float>(i);
    float *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1000 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(d, pinned, 1000 * sizeof(float), cudaMemcpyHostToDevice),
              cudaSuccess);
    std::vector<float> back(1000);
    ASSERT_EQ(cudaMemcpy(back.data(), d, 1000 * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(back[999], 999.0f);

    int local = 0;
    // Each free call accepts only its own kind of block, and a refusal must leave the block alive:
    // pinned is still freed successfully further down.
    EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue);     // not a device block
    EXPECT_EQ(cudaFreeHost(d), cudaErrorInvalidValue);      // not a pinned block
    EXPECT_EQ(cudaFreeHost(&local), cudaErrorInvalidValue); // never allocated
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaErrorInvalidValue); // freed twice
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    // Starts out non-null, so the check for null proves that a zero-size request writes the
    // pointer.
    void *none = &local;
    EXPECT_EQ(cudaMallocHost(&none, 0), cudaSuccess);
    EXPECT_EQ(none, nullptr);
    // The cast gives the null argument a pointer type; with nowhere to store the result, the call
    // reports an invalid value.
    EXPECT_EQ(cudaMallocHost(static_cast<void **>(nullptr), 8), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFree(d);
}

TEST_F(CpuRuntimeCalls, MemGetInfoIsTheCapacityLessTheLiveBytes) {
    // One MiB above the baseline, so the figures below are exact as long as the machine itself has
    // that much available.
    ctl::set_capacity(bytes0 + (std::size_t(1) << 20));
    std::size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, bytes0 + (std::size_t(1) << 20));
    EXPECT_EQ(free, std::size_t(1) << 20);
    void *p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 1000), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    // The live total grows by the 1000 bytes asked for, not by a rounded block size: 1048576 -
    // 1000 = 1047576.
    EXPECT_EQ(free, (std::size_t(1) << 20) - 1000);
    // The block p is still live, so live bytes exceed this capacity by 1000. An unsigned
    // subtraction would wrap, and free has to come out as 0 instead.
    ctl::set_capacity(bytes0); // below the live total: nothing is free
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(total, bytes0);
    EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemGetInfo(&free, nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFree(p);
}

// cudaMalloc sizes whose rounding up to the block alignment passes SIZE_MAX, and a size no
// machine's address space holds: each is out of memory and leaves the registry as it was, in
// the release build as under the sanitizers (whose test presets let the allocator return null).
TEST_F(CpuRuntimeCalls, SizesTheDeviceCannotHoldAreOutOfMemory) {
    // Lifts the budget out of the way, so that the 256 TiB request is turned down by the
    // allocation itself and not by a capacity limit.
    ctl::set_capacity(SIZE_MAX);
    const std::size_t huge_page = std::size_t(2) << 20;
    // With a 64-bit size, the third entry is one byte above the last multiple of 2 MiB, so
    // rounding it up gives 2^64, which wraps to 0 and would look like a tiny request.
    const std::size_t sizes[] = {
        SIZE_MAX, SIZE_MAX - 100,
        SIZE_MAX - huge_page + 2, // the smallest size whose rounding wraps
        std::size_t(1) << 48,     // 256 TiB: more than a 47-bit user address space
    };
    for (std::size_t size : sizes) {
        // p points at a real object beforehand, so the checks show that a failed call leaves the
        // caller's pointer unchanged instead of setting it to null.
        int keep = 0;
        void *p = &keep;
        EXPECT_EQ(cudaMalloc(&p, size), cudaErrorMemoryAllocation) << size;
        EXPECT_EQ(p, &keep) << size;
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(ctl::live_blocks(), blocks0);
        EXPECT_EQ(ctl::live_bytes(), bytes0);
        // Pinned allocation has to fail the same way, and it is checked against its own block
        // count.
        EXPECT_EQ(cudaMallocHost(&p, size), cudaErrorMemoryAllocation) << size;
        EXPECT_EQ(p, &keep);
        EXPECT_EQ(ctl::live_host_blocks(), host0);
    }
    // Clears the error left by the last pinned request, which comes after the loop's own read.
    cudaGetLastError();
    // The reservation of a failed request is given back: the whole capacity is usable again.
    ctl::set_capacity(bytes0 + 4096);
    void *p = nullptr;
    // The request takes all of the 4096 bytes above the baseline, so even one byte still reserved
    // by a failed request would make it fail.
    EXPECT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
    cudaFree(p);
}

} // namespace
