// reduce(group, value, op), inclusive_scan and exclusive_scan(group, value[, op]) with plus, less
// (the minimum), greater (the maximum), bit_and, bit_or, bit_xor or any associative function
// object; exclusive_scan gives the first rank a value-initialised T.
#ifndef ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_REDUCE_H
#define ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_REDUCE_H

#include <zuvedevu3/cpu_runtime/cooperative_groups/groups.h>

namespace cooperative_groups {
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

#endif
