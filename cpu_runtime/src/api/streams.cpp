// The stand-in's streams and events: checked handles in a registry, work done at the call,
// events that keep the time of their record.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/runtime_state.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zcpurt {

struct CUstream_st {
    unsigned flags;
};

struct CUevent_st {
    unsigned flags;
    bool recorded;
    std::chrono::steady_clock::time_point at;
};

using internal::fail;

namespace {

// Live streams and events by handle. A handle is looked up here before it is used, so a
// destroyed or made-up one is refused without being followed.
struct handles {
    std::mutex lock;
    std::unordered_map<CUstream_st *, std::unique_ptr<CUstream_st>> streams;
    std::unordered_map<CUevent_st *, std::unique_ptr<CUevent_st>> events;
};

handles &reg() {
    static handles h;
    return h;
}

bool default_stream(cudaStream_t s) {
    return s == nullptr || s == cudaStreamLegacy || s == cudaStreamPerThread;
}

// Caller holds the lock.
bool known(handles &h, cudaStream_t s) {
    return default_stream(s) || h.streams.count(s) != 0;
}

CUevent_st *find(handles &h, cudaEvent_t e) {
    auto it = h.events.find(e);
    return it == h.events.end() ? nullptr : it->second.get();
}

cudaError_t check_stream(cudaStream_t s) {
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    return known(h, s) ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

} // namespace

bool internal::stream_known(cudaStream_t stream) {
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    return known(h, stream);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t *pStream, unsigned int flags) {
    if (!pStream || (flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
    auto s = std::make_unique<CUstream_st>(CUstream_st{flags});
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    CUstream_st *handle = s.get();
    h.streams.emplace(handle, std::move(s));
    *pStream = handle;
    return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t *pStream) {
    return cudaStreamCreateWithFlags(pStream, cudaStreamDefault);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    return h.streams.erase(stream) != 0 ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

// A stream's work is always complete; what is left to report is a failed launch's error.
cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    return e != cudaSuccess ? e : internal::take_execution_error();
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    return cudaStreamSynchronize(stream);
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    if (!known(h, stream) || !find(h, event)) return fail(cudaErrorInvalidResourceHandle);
    if ((flags & ~cudaEventWaitExternal) != 0) return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void *dst, const void *src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    return e != cudaSuccess ? e : internal::copy(dst, src, count, kind, false);
}

cudaError_t cudaMemsetAsync(void *devPtr, int value, std::size_t count, cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    return e != cudaSuccess ? e : internal::fill(devPtr, value, count, false);
}

cudaError_t cudaMemcpy2DAsync(void *dst, std::size_t dpitch, const void *src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    return e != cudaSuccess
               ? e
               : internal::copy_2d(dst, dpitch, src, spitch, width, height, kind, false);
}

cudaError_t cudaMemset2DAsync(void *devPtr, std::size_t pitch, int value, std::size_t width,
                              std::size_t height, cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    return e != cudaSuccess ? e : internal::fill_2d(devPtr, pitch, value, width, height, false);
}

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms *p, cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    return e != cudaSuccess ? e : internal::copy_3d(p, false);
}

cudaError_t cudaMemcpyPeerAsync(void *dst, int dstDevice, const void *src, int srcDevice,
                                std::size_t count, cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    if (e != cudaSuccess) return e;
    if (!internal::valid_device(dstDevice) || !internal::valid_device(srcDevice))
        return fail(cudaErrorInvalidDevice);
    return internal::copy(dst, src, count, cudaMemcpyDeviceToDevice, false);
}

cudaError_t detail::copy_symbol_async(void *symbol, std::size_t size, void *other,
                                      std::size_t count, std::size_t offset, cudaMemcpyKind kind,
                                      bool to_symbol, cudaStream_t stream) {
    const cudaError_t e = check_stream(stream);
    return e != cudaSuccess
               ? e
               : internal::copy_symbol(symbol, size, other, count, offset, kind, to_symbol, false);
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t *event, unsigned int flags) {
    constexpr unsigned all = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;
    if (!event || (flags & ~all) != 0) return fail(cudaErrorInvalidValue);
    if ((flags & cudaEventInterprocess) && !(flags & cudaEventDisableTiming))
        return fail(cudaErrorInvalidValue);
    auto e = std::make_unique<CUevent_st>(CUevent_st{flags, false, {}});
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    CUevent_st *handle = e.get();
    h.events.emplace(handle, std::move(e));
    *event = handle;
    return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t *event) {
    return cudaEventCreateWithFlags(event, cudaEventDefault);
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    // Everything issued before has run, so now is when the stream reaches the event.
    const auto now = std::chrono::steady_clock::now();
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    CUevent_st *e = find(h, event);
    if (!e || !known(h, stream)) return fail(cudaErrorInvalidResourceHandle);
    e->recorded = true;
    e->at = now;
    return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    {
        handles &h = reg();
        std::lock_guard<std::mutex> g(h.lock);
        if (!find(h, event)) return fail(cudaErrorInvalidResourceHandle);
    }
    return internal::take_execution_error();
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    return cudaEventSynchronize(event);
}

cudaError_t cudaEventElapsedTime(float *ms, cudaEvent_t start, cudaEvent_t end) {
    if (!ms) return fail(cudaErrorInvalidValue);
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    const CUevent_st *a = find(h, start), *b = find(h, end);
    if (!a || !b || !a->recorded || !b->recorded ||
        ((a->flags | b->flags) & cudaEventDisableTiming))
        return fail(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(b->at - a->at).count();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    return h.events.erase(event) != 0 ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

void internal::release_streams_and_events() {
    handles &h = reg();
    std::lock_guard<std::mutex> g(h.lock);
    h.streams.clear();
    h.events.clear();
}

} // namespace zcpurt
