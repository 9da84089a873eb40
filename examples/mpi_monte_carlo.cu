// Monte Carlo estimate of pi across the ranks of an MPI job: every rank takes device
// rank % device count, fills its points from its own random sequence of one seed (sequence =
// rank, so no two ranks share numbers), counts the points inside the quarter circle with dbuff_sum,
// and the counts meet on rank 0 with MPI_Reduce.
//
//     mpirun -np 4 ./example_mpi_monte_carlo
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/core/dizad_cudafunctions.h>

// hit[i] = 1 when (x[i], y[i]) lies inside the quarter circle, else 0.
__global__ void mark_hits_kf(const float *x, const float *y, float *hit, int n) {
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += stride)
        hit[i] = x[i] * x[i] + y[i] * y[i] <= 1.0f ? 1.0f : 0.0f;
}

// The points inside the circle among n of this rank's sequence, or -1 on a runtime failure.
double count_hits(int n, uint64_t seed, uint64_t sequence) {
    float *xy = nullptr, *hit = nullptr;
    cudaMalloc(&xy, 2 * static_cast<size_t>(n) * sizeof(float));
    cudaMalloc(&hit, static_cast<size_t>(n) * sizeof(float));
    double hits = -1;
    if (zoruzaz::cuda_errortrap("mpi_monte_carlo: allocation failed") == 0 &&
        zoruzaz::dbuff_rand_stream(xy, 2 * n, seed, sequence) == 1) { // x, then y
        zoruzaz::launch(mark_hits_kf, zoruzaz::dizad_defnblocks, zoruzaz::dizad_defnthreads,
                        static_cast<const float *>(xy), static_cast<const float *>(xy + n), hit, n);
        cudaDeviceSynchronize();
        if (zoruzaz::cuda_errortrap("mpi_monte_carlo: kernel failed") == 0)
            hits = zoruzaz::dbuff_sum(hit, n); // exact: n is below 2^24
    }
    cudaFree(xy);
    cudaFree(hit);
    return hits;
}

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);

    const int n = 4000000;      // points per rank
    const uint64_t seed = 2024; // one seed for the job; the rank chooses the sequence
    int devices = 0;
    double hits = -1;
    if (cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0 &&
        cudaSetDevice(rank % devices) == cudaSuccess)
        hits = count_hits(n, seed, static_cast<uint64_t>(rank));
    else
        zoruzaz::cuda_errortrap("mpi_monte_carlo: no device");

    // Every rank's count for the report, and their sum; a failed rank counts -1 and fails
    // the job.
    std::vector<double> per_rank(rank == 0 ? ranks : 0);
    MPI_Gather(&hits, 1, MPI_DOUBLE, per_rank.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    const int failed_here = hits < 0 ? 1 : 0;
    int failed = 0;
    double total = 0;
    MPI_Reduce(&failed_here, &failed, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
    MPI_Reduce(&hits, &total, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);

    int status = 0;
    if (rank == 0) {
        for (int r = 0; r < ranks; ++r)
            std::printf("rank %d: device %d of %d, sequence %d, inside %.0f of %d\n", r,
                        devices > 0 ? r % devices : -1, devices, r, per_rank[r], n);
        const double points = static_cast<double>(n) * ranks;
        const double estimate = 4.0 * total / points;
        const double sigma = 4.0 * std::sqrt(zoruzaz::pi / 4 * (1 - zoruzaz::pi / 4) / points);
        std::printf("ranks: %d, points: %.0f, inside: %.0f\n", ranks, points, total);
        std::printf("pi estimate: %.6f, error %+.6f (one standard deviation: %.6f)\n", estimate,
                    estimate - zoruzaz::pi, sigma);
        if (failed > 0) std::printf("%d rank(s) failed\n", failed);
        status = failed == 0 && std::fabs(estimate - zoruzaz::pi) < 5 * sigma ? 0 : 1;
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
}
