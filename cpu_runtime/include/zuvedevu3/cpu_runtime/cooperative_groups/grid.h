// this_grid(): every thread of the grid. sync() waits for all of them and needs a launch by
// cudaLaunchCooperativeKernel; in any other launch it fails that launch (cudaErrorLaunchFailure),
// and is_valid() tells.
#ifndef ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_GRID_H
#define ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_GRID_H

#include <zuvedevu3/cpu_runtime/cooperative_groups/groups.h>
#include <zuvedevu3/cpu_runtime/launch/cooperative.h>

namespace cooperative_groups {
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

inline void sync(const grid_group &g) {
    g.sync();
}

} // namespace cooperative_groups

#endif
