// Stream-ordered buffer calls: four batches, two streams, one workspace per stream asked for
// once and reused, no allocation or device-wide synchronisation between the calls. Each batch is
// filled with normal deviates from its own random sequence, then summed and its extremes found
// on the stream; the results come back with one asynchronous copy per batch.
#include <cstdio>
#include <cstdlib>

#include <zuvedevu3/zuvedevu3.h>

namespace {

constexpr int kStreams = 2;
constexpr int kBatches = 4;
constexpr int32_t kN = 1 << 20;

bool ok(cudaError_t err, const char *what) {
    if (err == cudaSuccess) return true;
    std::printf("%s: %s\n", what, cudaGetErrorString(err));
    return false;
}

} // namespace

int main() {
    cudaStream_t streams[kStreams] = {};
    float *batch[kStreams] = {};
    void *workspace[kStreams] = {};
    float *results = nullptr; // per batch: sum, min, max (device memory)
    float *host = nullptr;    // the same, pinned, for the asynchronous copies
    int status = EXIT_FAILURE;

    // The workspace one reduction of kN floats needs: the larger of the two calls' answers.
    std::size_t sum_bytes = 0, minmax_bytes = 0;
    zoruzaz::dbuff_sum_async<float>(nullptr, &sum_bytes, nullptr, kN, nullptr);
    zoruzaz::dbuff_minmax_async<float>(nullptr, &minmax_bytes, nullptr, kN, nullptr, nullptr);
    std::size_t bytes = sum_bytes > minmax_bytes ? sum_bytes : minmax_bytes;

    bool ready = ok(cudaMalloc(&results, 3 * kBatches * sizeof(float)), "results") &&
                 ok(cudaMallocHost(&host, 3 * kBatches * sizeof(float)), "pinned results");
    for (int s = 0; ready && s < kStreams; ++s)
        ready = ok(cudaStreamCreate(&streams[s]), "stream") &&
                ok(cudaMalloc(&batch[s], kN * sizeof(float)), "batch") &&
                ok(cudaMalloc(&workspace[s], bytes), "workspace");

    // Batches take turns on the streams; a stream's calls run in order, so its workspace and its
    // batch buffer serve each of its batches in turn.
    for (int b = 0; ready && b < kBatches; ++b) {
        const int s = b % kStreams;
        float *r = results + 3 * b;
        ready = ok(zoruzaz::dbuff_randn_stream_async(batch[s], kN, 2024, b, streams[s]), "fill") &&
                ok(zoruzaz::dbuff_sum_async(workspace[s], &bytes, batch[s], kN, r, streams[s]),
                   "sum") &&
                ok(zoruzaz::dbuff_minmax_async(workspace[s], &bytes, batch[s], kN, r + 1, r + 2,
                                               streams[s]),
                   "minmax") &&
                ok(cudaMemcpyAsync(host + 3 * b, r, 3 * sizeof(float), cudaMemcpyDeviceToHost,
                                   streams[s]),
                   "copy");
    }
    for (int s = 0; ready && s < kStreams; ++s)
        ready = ok(cudaStreamSynchronize(streams[s]), "synchronise");

    if (ready) {
        for (int b = 0; b < kBatches; ++b)
            std::printf("batch %d (sequence %d): mean %+.4f, min %.3f, max %.3f\n", b, b,
                        host[3 * b] / kN, host[3 * b + 1], host[3 * b + 2]);
        // The synchronous call gives the same sum (here for the last batch of stream 0).
        const float again = zoruzaz::dbuff_sum(batch[0], kN);
        std::printf("sum of batch %d again, synchronously: %s\n", kBatches - 2,
                    again == host[3 * (kBatches - 2)] ? "the same" : "DIFFERENT");
        if (zoruzaz::dbuff_last_status() == cudaSuccess && again == host[3 * (kBatches - 2)])
            status = EXIT_SUCCESS;
    }

    for (int s = 0; s < kStreams; ++s) {
        cudaFree(workspace[s]);
        cudaFree(batch[s]);
        if (streams[s] != nullptr) cudaStreamDestroy(streams[s]);
    }
    cudaFreeHost(host);
    cudaFree(results);
    return status;
}
