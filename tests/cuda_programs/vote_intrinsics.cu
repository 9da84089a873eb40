// Warp vote functions: __any_sync, __all_sync and __ballot_sync over inputs whose answer for
// every warp is known, checked warp by warp on the host.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

#define WARP_SIZE 32
#define FULL_MASK 0xffffffffu

__global__ void VoteAnyKernel(const unsigned int *input, unsigned int *result, int size) {
    int tx = threadIdx.x + blockIdx.x * blockDim.x;
    if (tx < size) result[tx] = __any_sync(FULL_MASK, input[tx]);
}

__global__ void VoteAllKernel(const unsigned int *input, unsigned int *result, int size) {
    int tx = threadIdx.x + blockIdx.x * blockDim.x;
    if (tx < size) result[tx] = __all_sync(FULL_MASK, input[tx]);
}

__global__ void VoteBallotKernel(const unsigned int *input, unsigned int *result, int size) {
    int tx = threadIdx.x + blockIdx.x * blockDim.x;
    if (tx < size) result[tx] = __ballot_sync(FULL_MASK, input[tx] != 0);
}

// Warp w holds: 0 nowhere set, 1 everywhere set, 2 one lane set, 3 every lane but one set,
// then the same again with other lanes.
static void genVoteTestPattern(unsigned int *pattern, int size) {
    for (int i = 0; i < size; i++) {
        int warp = i / WARP_SIZE, lane = i % WARP_SIZE;
        switch (warp % 4) {
        case 0:
            pattern[i] = 0;
            break;
        case 1:
            pattern[i] = 7;
            break;
        case 2:
            pattern[i] = (lane == warp % WARP_SIZE) ? 1 : 0;
            break;
        default:
            pattern[i] = (lane == (3 * warp) % WARP_SIZE) ? 0 : 2;
            break;
        }
    }
}

static int checkResults(const unsigned int *pattern, const unsigned int *any,
                        const unsigned int *all, const unsigned int *ballot, int size) {
    int errors = 0;
    for (int w = 0; w < size / WARP_SIZE; ++w) {
        unsigned int expAny = 0, expAll = 1, expBallot = 0;
        for (int l = 0; l < WARP_SIZE; ++l) {
            unsigned int v = pattern[w * WARP_SIZE + l];
            if (v) {
                expAny = 1;
                expBallot |= 1u << l;
            } else {
                expAll = 0;
            }
        }
        for (int l = 0; l < WARP_SIZE; ++l) {
            int i = w * WARP_SIZE + l;
            if ((any[i] != 0) != (expAny != 0) || (all[i] != 0) != (expAll != 0) ||
                ballot[i] != expBallot) {
                if (errors < 5)
                    printf("warp %d lane %d: any %u all %u ballot %08x, expected %u %u %08x\n", w,
                           l, any[i], all[i], ballot[i], expAny, expAll, expBallot);
                ++errors;
            }
        }
    }
    return errors;
}

int main(void) {
    printf("[simpleVoteIntrinsics]\n");
    findCudaDevice();
    const int warp_size = WARP_SIZE, warps = 16, size = warp_size * warps;
    unsigned int *h_input, *h_any, *h_all, *h_ballot;
    unsigned int *d_input, *d_result;
    const size_t bytes = size * sizeof(unsigned int);
    h_input = (unsigned int *)malloc(bytes);
    h_any = (unsigned int *)malloc(bytes);
    h_all = (unsigned int *)malloc(bytes);
    h_ballot = (unsigned int *)malloc(bytes);
    genVoteTestPattern(h_input, size);
    checkCudaErrors(cudaMalloc(&d_input, bytes));
    checkCudaErrors(cudaMalloc(&d_result, bytes));
    checkCudaErrors(cudaMemcpy(d_input, h_input, bytes, cudaMemcpyHostToDevice));

    dim3 gridBlock(2), threadBlock(size / 2);
    VoteAnyKernel<<<gridBlock, threadBlock>>>(d_input, d_result, size);
    getLastCudaError("VoteAnyKernel() execution failed\n");
    checkCudaErrors(cudaMemcpy(h_any, d_result, bytes, cudaMemcpyDeviceToHost));
    VoteAllKernel<<<gridBlock, threadBlock>>>(d_input, d_result, size);
    getLastCudaError("VoteAllKernel() execution failed\n");
    checkCudaErrors(cudaMemcpy(h_all, d_result, bytes, cudaMemcpyDeviceToHost));
    VoteBallotKernel<<<gridBlock, threadBlock>>>(d_input, d_result, size);
    getLastCudaError("VoteBallotKernel() execution failed\n");
    checkCudaErrors(cudaMemcpy(h_ballot, d_result, bytes, cudaMemcpyDeviceToHost));

    int errors = checkResults(h_input, h_any, h_all, h_ballot, size);
    checkCudaErrors(cudaFree(d_input));
    checkCudaErrors(cudaFree(d_result));
    free(h_input);
    free(h_any);
    free(h_all);
    free(h_ballot);
    printf("%s\n", errors == 0 ? "Test passed" : "Test failed!");
    return errors == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
