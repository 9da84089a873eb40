// Cooperative groups on the CPU stand-in (namespace cooperative_groups, as programs spell it:
// `namespace cg = cooperative_groups;`), with the reductions and scans of
// <cooperative_groups/reduce.h> and <cooperative_groups/scan.h> in the same header.
//
// - this_thread_block(): the calling thread's block: sync, thread_rank, size, num_threads,
//   group_index, thread_index, dim_threads, group_dim.
// - tiled_partition<N>(block) for N a power of two from 1 to 1024, and tiled_partition(group, n)
//   at run time: tiles of consecutive thread ranks. Tiles of at most 32 threads lie within one
//   warp and use the warp operations (sync, shfl, shfl_up, shfl_down, shfl_xor, ballot, any,
//   all, match_any, match_all). Tiles of several warps exchange values through block-private
//   scratch memory between barriers; their sync is the block's barrier, so every tile of the
//   block synchronises together, which uniform code does (tiles that synchronise a different
//   number of times are reported as a divergent barrier, not hung on).
// - coalesced_threads(): the warp's active lanes (see cpu_runtime_intrinsics.h on
//   __activemask), ranked in lane order.
// - reduce(group, value, op) and inclusive_scan / exclusive_scan(group, value[, op]) with plus,
//   less (the minimum), greater (the maximum), bit_and, bit_or, bit_xor or any associative
//   function object; exclusive_scan gives the first rank a value-initialised T.
// - this_grid(): every thread of the grid; sync() waits for all of them and needs a launch by
//   cudaLaunchCooperativeKernel. Such a launch runs each block on a host thread of its own, so
//   all of its blocks are alive at once, as co-resident blocks are on a device; it takes at most
//   cooperative_max_blocks(threads, shared bytes) blocks (the device's multiprocessors times the
//   blocks of that size one multiprocessor holds: at most 32 blocks and 2048 threads per
//   multiprocessor), and fails with cudaErrorCooperativeLaunchTooLarge above. this_grid().sync()
//   in any other launch fails that launch (cudaErrorLaunchFailure); is_valid() tells.
#ifndef ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_H
#define ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_H

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include <zuvedevu3/cpu_runtime/cpu_runtime.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_intrinsics.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_launch.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_sync.h>

namespace zcpurt {

// The most blocks of `threads` threads and `shared_bytes` bytes of dynamic shared memory that a
// cooperative launch may have on the current device.
unsigned cooperative_max_blocks(unsigned threads, std::size_t shared_bytes);

namespace detail {

// Runs every block of job at once, each on a host thread of its own, with a grid barrier among
// them; the launch's error (also the calling thread's last error), cudaSuccess when it ran.
cudaError_t run_cooperative(launch_job &job);
// The grid barrier of a cooperative launch, made by one thread of each block; ends the launch
// with an error outside one.
void grid_barrier();
// Whether the calling host thread runs a block of a cooperative launch.
bool in_cooperative_launch() noexcept;

template <class Frame, class... P, std::size_t... I>
cudaError_t launch_cooperative(void (*kernel)(P...), dim3 grid, dim3 block, void **args,
                               std::size_t shared_bytes, cudaStream_t stream,
                               std::index_sequence<I...>) {
    Frame f{kernel, typename Frame::params_type(*static_cast<std::decay_t<P> *>(args[I])...)};
    launch_job job{&run_blocks<Frame>, &run_thread<Frame>, &f, grid, block, shared_bytes, stream};
    return run_cooperative(job);
}

inline unsigned block_rank() {
    return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
}
inline unsigned block_threads() {
    return blockDim.x * blockDim.y * blockDim.z;
}

// Block-private scratch for the tiles of several warps: one word per thread of the block. A
// block runs on one host thread, so a host-thread-local array is what its threads share.
inline thread_local std::uint64_t tile_scratch[1024];

// Each thread of a tile of n > 32 threads (ranks [base, base + n) of the block) deposits its
// value; after the block's barrier, get(k) reads rank k of the tile; then a second barrier.
template <class F> inline void tile_exchange(std::uint64_t value, F read) {
    tile_scratch[block_rank()] = value;
    __syncthreads();
    read();
    __syncthreads();
}

// The rank-th set bit of mask (the lane of a coalesced group's rank).
inline int nth_lane(unsigned mask, unsigned rank) {
    for (unsigned k = 0; k < rank; ++k)
        mask &= mask - 1;
    return mask == 0 ? -1 : __builtin_ctz(mask);
}
// The bits of `lanes` that lie in mask, packed in mask's lane order.
inline unsigned compress(unsigned lanes, unsigned mask) {
    unsigned r = 0, k = 0;
    for (; mask != 0; mask &= mask - 1, ++k)
        if (lanes >> __builtin_ctz(mask) & 1u) r |= 1u << k;
    return r;
}

} // namespace detail

} // namespace zcpurt

namespace cooperative_groups {

// A group of threads known at run time: a block, a tile of one or a coalesced set of lanes.
class thread_group {
public:
    void sync() const {
        if (kind_ == coalesced)
            __syncwarp(mask_);
        else if (size_ <= 32 && size_ < zcpurt::detail::block_threads())
            __syncwarp(tile_mask());
        else
            __syncthreads();
    }
    unsigned long long size() const { return num_threads(); }
    unsigned long long num_threads() const {
        return kind_ == coalesced ? static_cast<unsigned>(__builtin_popcount(mask_)) : size_;
    }
    unsigned long long thread_rank() const {
        if (kind_ == coalesced)
            return static_cast<unsigned>(
                __builtin_popcount(mask_ & ((1u << zcpurt::detail::lane_id()) - 1u)));
        return zcpurt::detail::block_rank() % size_;
    }

protected:
    enum kind_t : unsigned char { tile, coalesced };
    thread_group(kind_t kind, unsigned size, unsigned mask)
        : kind_(kind), size_(size), mask_(mask) {}
    // The lanes of the calling thread's tile (tiles of at most 32 threads).
    unsigned tile_mask() const {
        const unsigned lane = zcpurt::detail::lane_id();
        const unsigned bits = size_ >= 32 ? 0xFFFFFFFFu : (1u << size_) - 1u;
        return (size_ >= 32 ? bits : bits << (lane / size_ * size_)) & zcpurt::detail::warp_lanes();
    }
    kind_t kind_;
    unsigned size_;
    unsigned mask_;
    template <class G> friend thread_group tiled_partition(const G &, unsigned);
};

class thread_block : public thread_group {
public:
    void sync() const { __syncthreads(); }
    unsigned size() const { return zcpurt::detail::block_threads(); }
    unsigned num_threads() const { return zcpurt::detail::block_threads(); }
    unsigned thread_rank() const { return zcpurt::detail::block_rank(); }
    dim3 group_index() const { return dim3(blockIdx); }
    dim3 thread_index() const { return dim3(threadIdx); }
    dim3 dim_threads() const { return dim3(blockDim); }
    dim3 group_dim() const { return dim3(blockDim); }

private:
    thread_block() : thread_group(tile, zcpurt::detail::block_threads(), 0) {}
    friend thread_block this_thread_block();
};

inline thread_block this_thread_block() {
    return thread_block();
}

// Tiles of Size consecutive ranks of the block.
template <unsigned Size, class Parent = void> class thread_block_tile : public thread_group {
    static_assert(Size >= 1 && Size <= 1024 && (Size & (Size - 1)) == 0,
                  "a tile holds a power of two from 1 to 1024 threads");
    static constexpr bool in_warp = Size <= 32;

public:
    thread_block_tile() : thread_group(tile, Size, 0) {}
    template <class P>
    thread_block_tile(const thread_block_tile<Size, P> &) : thread_group(tile, Size, 0) {}

    static constexpr unsigned size() { return Size; }
    static constexpr unsigned num_threads() { return Size; }
    unsigned thread_rank() const { return zcpurt::detail::block_rank() % Size; }
    unsigned meta_group_rank() const { return zcpurt::detail::block_rank() / Size; }
    unsigned meta_group_size() const { return (zcpurt::detail::block_threads() + Size - 1) / Size; }

    void sync() const {
        if constexpr (in_warp)
            __syncwarp(mask());
        else
            __syncthreads();
    }

    template <class T> T shfl(T var, int src) const {
        if constexpr (in_warp)
            return __shfl_sync(mask(), var, src, Size);
        else
            return exchange(
                var, [](unsigned, unsigned s) { return s; }, static_cast<unsigned>(src) % Size);
    }
    template <class T> T shfl_up(T var, unsigned delta) const {
        if constexpr (in_warp)
            return __shfl_up_sync(mask(), var, delta, Size);
        else
            return exchange(
                var, [](unsigned r, unsigned d) { return r >= d ? r - d : r; }, delta);
    }
    template <class T> T shfl_down(T var, unsigned delta) const {
        if constexpr (in_warp)
            return __shfl_down_sync(mask(), var, delta, Size);
        else
            return exchange(
                var, [](unsigned r, unsigned d) { return r + d < Size ? r + d : r; }, delta);
    }
    template <class T> T shfl_xor(T var, unsigned lane_mask) const {
        if constexpr (in_warp)
            return __shfl_xor_sync(mask(), var, static_cast<int>(lane_mask), Size);
        else
            return exchange(
                var, [](unsigned r, unsigned m) { return (r ^ m) < Size ? r ^ m : r; }, lane_mask);
    }
    // Bit k for rank k (tiles within a warp).
    unsigned ballot(int predicate) const {
        static_assert(in_warp, "ballot returns 32 bits: tiles of at most 32 threads");
        return __ballot_sync(mask(), predicate) >> first_lane();
    }
    int any(int predicate) const {
        if constexpr (in_warp)
            return __any_sync(mask(), predicate);
        else
            return count(predicate) != 0;
    }
    int all(int predicate) const {
        if constexpr (in_warp)
            return __all_sync(mask(), predicate);
        else
            return count(predicate) == members();
    }
    template <class T> unsigned match_any(T value) const {
        static_assert(in_warp, "match_any returns 32 bits: tiles of at most 32 threads");
        return __match_any_sync(mask(), value) >> first_lane();
    }
    template <class T> unsigned match_all(T value, int &pred) const {
        static_assert(in_warp, "match_all returns 32 bits: tiles of at most 32 threads");
        return __match_all_sync(mask(), value, &pred) >> first_lane();
    }

    // The lanes of the calling thread's tile within its warp.
    unsigned mask() const {
        static_assert(in_warp, "tiles of several warps have no lane mask");
        const unsigned bits = Size >= 32 ? 0xFFFFFFFFu : (1u << Size) - 1u;
        return (bits << first_lane()) & zcpurt::detail::warp_lanes();
    }
    unsigned first_lane() const {
        return Size >= 32 ? 0u : zcpurt::detail::lane_id() / Size * Size;
    }
    // Ranks of this tile that exist (a block's last tile may be partial).
    unsigned members() const {
        const unsigned base = meta_group_rank() * Size, n = zcpurt::detail::block_threads();
        return n - base < Size ? n - base : Size;
    }
    // For tiles of several warps: the value of the rank pick(own rank, arg) (own value for a
    // rank past a partial tile's end).
    template <class T, class Pick> T exchange(T var, Pick pick, unsigned arg) const {
        const unsigned base = meta_group_rank() * Size;
        unsigned s = pick(thread_rank(), arg);
        if (s >= members()) s = thread_rank();
        std::uint64_t got = 0;
        zcpurt::detail::tile_exchange(zcpurt::detail::to_bits(var),
                                      [&] { got = zcpurt::detail::tile_scratch[base + s]; });
        return zcpurt::detail::from_bits<T>(got);
    }
    unsigned count(int predicate) const {
        const unsigned base = meta_group_rank() * Size, n = members();
        unsigned c = 0;
        zcpurt::detail::tile_exchange(predicate != 0, [&] {
            for (unsigned k = 0; k < n; ++k)
                c += zcpurt::detail::tile_scratch[base + k] != 0;
        });
        return c;
    }
};

template <unsigned Size, class Parent>
thread_block_tile<Size, Parent> tiled_partition(const Parent &) {
    return thread_block_tile<Size, Parent>();
}

// A tile of n threads (a power of two) of the block or of a larger tile; any other n fails
// the launch.
template <class G> thread_group tiled_partition(const G &, unsigned n) {
    if (n == 0 || n > 1024 || (n & (n - 1)) != 0) __trap();
    return thread_group(thread_group::tile, n, 0);
}

class coalesced_group : public thread_group {
public:
    unsigned size() const { return static_cast<unsigned>(__builtin_popcount(mask_)); }
    unsigned num_threads() const { return size(); }
    unsigned thread_rank() const {
        return static_cast<unsigned>(
            __builtin_popcount(mask_ & ((1u << zcpurt::detail::lane_id()) - 1u)));
    }
    unsigned meta_group_rank() const { return 0; }
    unsigned meta_group_size() const { return 1; }
    void sync() const { __syncwarp(mask_); }
    template <class T> T shfl(T var, unsigned src) const {
        return __shfl_sync(mask_, var, lane_of(src % size()));
    }
    template <class T> T shfl_up(T var, unsigned delta) const {
        const unsigned r = thread_rank();
        return __shfl_sync(mask_, var, lane_of(r >= delta ? r - delta : r));
    }
    template <class T> T shfl_down(T var, unsigned delta) const {
        const unsigned r = thread_rank();
        return __shfl_sync(mask_, var, lane_of(r + delta < size() ? r + delta : r));
    }
    unsigned ballot(int predicate) const {
        return zcpurt::detail::compress(__ballot_sync(mask_, predicate), mask_);
    }
    int any(int predicate) const { return __ballot_sync(mask_, predicate) != 0; }
    int all(int predicate) const { return __ballot_sync(mask_, predicate) == mask_; }
    template <class T> unsigned match_any(T value) const {
        return zcpurt::detail::compress(__match_any_sync(mask_, value), mask_);
    }
    template <class T> unsigned match_all(T value, int &pred) const {
        return zcpurt::detail::compress(__match_all_sync(mask_, value, &pred), mask_);
    }
    unsigned get_mask() const { return mask_; }

private:
    explicit coalesced_group(unsigned mask) : thread_group(coalesced, 32, mask) {}
    int lane_of(unsigned rank) const { return zcpurt::detail::nth_lane(mask_, rank); }
    friend coalesced_group coalesced_threads();
};

inline coalesced_group coalesced_threads() {
    return coalesced_group(__activemask());
}

// Every thread of the grid.
class grid_group {
public:
    void sync() const {
        __syncthreads();
        if (zcpurt::detail::block_rank() == 0) zcpurt::detail::grid_barrier();
        __syncthreads();
    }
    bool is_valid() const { return zcpurt::detail::in_cooperative_launch(); }
    unsigned long long size() const { return num_threads(); }
    unsigned long long num_threads() const {
        return num_blocks() * zcpurt::detail::block_threads();
    }
    unsigned long long thread_rank() const {
        return block_rank() * zcpurt::detail::block_threads() + zcpurt::detail::block_rank();
    }
    unsigned long long num_blocks() const {
        return static_cast<unsigned long long>(gridDim.x) * gridDim.y * gridDim.z;
    }
    unsigned long long block_rank() const {
        return blockIdx.x +
               static_cast<unsigned long long>(gridDim.x) *
                   (blockIdx.y + static_cast<unsigned long long>(gridDim.y) * blockIdx.z);
    }
    dim3 group_dim() const { return dim3(gridDim); }
    dim3 dim_blocks() const { return dim3(gridDim); }
    dim3 block_index() const { return dim3(blockIdx); }
    dim3 dim_threads() const { return dim3(blockDim); }

private:
    grid_group() = default;
    friend grid_group this_grid();
};

inline grid_group this_grid() {
    return grid_group();
}

inline void sync(const thread_group &g) {
    g.sync();
}
inline void sync(const thread_block &g) {
    g.sync();
}
template <unsigned N, class P> void sync(const thread_block_tile<N, P> &g) {
    g.sync();
}
inline void sync(const grid_group &g) {
    g.sync();
}

// ---- reductions and scans -------------------------------------------------------------------

template <class T = void> struct plus {
    T operator()(const T &a, const T &b) const { return a + b; }
};
template <class T = void> struct less {
    T operator()(const T &a, const T &b) const { return b < a ? b : a; }
};
template <class T = void> struct greater {
    T operator()(const T &a, const T &b) const { return a < b ? b : a; }
};
template <class T = void> struct bit_and {
    T operator()(const T &a, const T &b) const { return a & b; }
};
template <class T = void> struct bit_or {
    T operator()(const T &a, const T &b) const { return a | b; }
};
template <class T = void> struct bit_xor {
    T operator()(const T &a, const T &b) const { return a ^ b; }
};

namespace details {

// The values of ranks 0 .. count-1 of a group folded left with op, in rank order.
template <class T, class Op, class Get> T fold(unsigned count, Op &op, Get get) {
    T acc = get(0);
    for (unsigned k = 1; k < count; ++k)
        acc = op(acc, get(k));
    return acc;
}

// The folds of a group: `upto` ranks (all of them for a reduction, the caller's prefix for a
// scan).
template <unsigned N, class P, class T, class Op>
T tile_fold(const thread_block_tile<N, P> &g, T value, Op &op, bool scan) {
    if constexpr (N <= 32) {
        const unsigned mask = g.mask(), first = g.first_lane();
        const unsigned n = static_cast<unsigned>(__builtin_popcount(mask));
        const unsigned upto = scan ? g.thread_rank() + 1 : n;
        const std::uint64_t mine = zcpurt::detail::to_bits(value);
        T acc{};
        for (unsigned k = 0; k < n; ++k) {
            const T v = zcpurt::detail::from_bits<T>(zcpurt::detail::warp_exchange(
                mask, zcpurt::detail::warp_op::idx, mine, static_cast<int>(first + k), 32));
            if (k < upto) acc = k == 0 ? v : op(acc, v);
        }
        return acc;
    } else {
        const unsigned base = g.meta_group_rank() * N, n = g.members();
        const unsigned upto = scan ? g.thread_rank() + 1 : n;
        T acc{};
        zcpurt::detail::tile_exchange(zcpurt::detail::to_bits(value), [&] {
            acc = fold<T>(upto, op, [&](unsigned k) {
                return zcpurt::detail::from_bits<T>(zcpurt::detail::tile_scratch[base + k]);
            });
        });
        return acc;
    }
}

template <class T, class Op>
T coalesced_fold(const coalesced_group &g, T value, Op &op, bool scan) {
    const unsigned mask = g.get_mask(), n = g.size();
    const unsigned upto = scan ? g.thread_rank() + 1 : n;
    const std::uint64_t mine = zcpurt::detail::to_bits(value);
    T acc{};
    unsigned k = 0;
    for (unsigned left = mask; left != 0; left &= left - 1, ++k) {
        const T v = zcpurt::detail::from_bits<T>(zcpurt::detail::warp_exchange(
            mask, zcpurt::detail::warp_op::idx, mine, __builtin_ctz(left), 32));
        if (k < upto) acc = k == 0 ? v : op(acc, v);
    }
    return acc;
}

template <class G, class T, class Op> T group_fold(const G &g, T value, Op &op, bool scan) {
    if constexpr (std::is_same_v<G, coalesced_group>)
        return coalesced_fold(g, value, op, scan);
    else
        return tile_fold(g, value, op, scan);
}

} // namespace details

// The value of op over every thread of the group, in every thread.
template <class G, class T, class Op> T reduce(const G &g, T value, Op op) {
    return details::group_fold(g, value, op, false);
}

// Thread k gets op over ranks 0 .. k (inclusive) or 0 .. k-1 (exclusive; T{} for rank 0).
template <class G, class T, class Op> T inclusive_scan(const G &g, T value, Op op) {
    return details::group_fold(g, value, op, true);
}
template <class G, class T> T inclusive_scan(const G &g, T value) {
    return inclusive_scan(g, value, plus<T>());
}
template <class G, class T, class Op> T exclusive_scan(const G &g, T value, Op op) {
    const T inc = details::group_fold(g, value, op, true);
    const unsigned r = static_cast<unsigned>(g.thread_rank());
    const T prev = g.shfl_up(inc, 1);
    return r == 0 ? T{} : prev;
}
template <class G, class T> T exclusive_scan(const G &g, T value) {
    return exclusive_scan(g, value, plus<T>());
}

} // namespace cooperative_groups

namespace zcpurt {

// Launches kernel with every block alive at once, so that this_grid().sync() can wait for all of
// them; args points at each argument, as for cudaLaunchKernel. Returns (and records as the last
// error) cudaErrorCooperativeLaunchTooLarge above cooperative_max_blocks,
// cudaErrorInvalidConfiguration or cudaErrorInvalidResourceHandle as other launches, or the
// error that ended the kernel; the grid has run when it returns.
template <class... P>
cudaError_t cudaLaunchCooperativeKernel(void (*kernel)(P...), dim3 grid, dim3 block, void **args,
                                        std::size_t shared_bytes = 0,
                                        cudaStream_t stream = nullptr) {
    struct frame {
        using params_type = std::tuple<std::decay_t<P>...>;
        void (*kernel)(P...);
        params_type params;
    };
    return detail::launch_cooperative<frame>(kernel, grid, block, args, shared_bytes, stream,
                                             std::index_sequence_for<P...>{});
}

} // namespace zcpurt

using zcpurt::cudaErrorCooperativeLaunchTooLarge;
using zcpurt::cudaLaunchCooperativeKernel;

#endif
