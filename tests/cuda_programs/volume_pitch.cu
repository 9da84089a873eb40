// A 3-D volume in pitched device memory, as CUDA 12 programs set one up: cudaMalloc3D and
// cudaMallocPitch, cudaMemset2D, a box copied in and out with cudaMemcpy3D, a kernel that walks
// slices and rows by the pitch, the cache preference, a stream of the greatest priority with an
// access-policy window on it, and a peer copy on the one device. Checked element by element.
#include <stdio.h>
#include <stdlib.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__global__ void addToVolume(cudaPitchedPtr vol, int nx, int ny, int nz, float delta) {
    int x = blockIdx.x * blockDim.x + threadIdx.x;
    int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= nx || y >= ny) return;
    char *slice0 = (char *)vol.ptr;
    for (int z = 0; z < nz; ++z) {
        float *row = (float *)(slice0 + (z * vol.ysize + y) * vol.pitch);
        row[x] += delta * (float)z;
    }
}

int main(void) {
    findCudaDevice();
    cudaDeviceProp prop;
    checkCudaErrors(cudaGetDeviceProperties(&prop, 0));
    printf("cooperativeLaunch %d, pageableMemoryAccess %d, persistingL2CacheMaxSize %d\n",
           prop.cooperativeLaunch, prop.pageableMemoryAccess, prop.persistingL2CacheMaxSize);

    const int nx = 37, ny = 11, nz = 5;
    const size_t count = (size_t)nx * ny * nz;
    float *h_in = (float *)malloc(count * sizeof(float));
    float *h_out = (float *)malloc(count * sizeof(float));
    for (size_t i = 0; i < count; ++i)
        h_in[i] = (float)(i % 1000);

    cudaExtent extent = make_cudaExtent(nx * sizeof(float), ny, nz);
    cudaPitchedPtr d_vol;
    checkCudaErrors(cudaMalloc3D(&d_vol, extent));
    if (d_vol.pitch < nx * sizeof(float) || d_vol.pitch % prop.texturePitchAlignment != 0) {
        printf("FAILED: pitch %zu\n", d_vol.pitch);
        return EXIT_FAILURE;
    }

    cudaMemcpy3DParms in = {};
    in.srcPtr = make_cudaPitchedPtr(h_in, nx * sizeof(float), nx, ny);
    in.dstPtr = d_vol;
    in.extent = extent;
    in.kind = cudaMemcpyHostToDevice;
    checkCudaErrors(cudaMemcpy3D(&in));

    checkCudaErrors(cudaFuncSetCacheConfig(addToVolume, cudaFuncCachePreferL1));
    int leastPriority = 0, greatestPriority = 0;
    checkCudaErrors(cudaDeviceGetStreamPriorityRange(&leastPriority, &greatestPriority));
    cudaStream_t stream;
    checkCudaErrors(cudaStreamCreateWithPriority(&stream, cudaStreamNonBlocking, greatestPriority));
    cudaStreamAttrValue attr;
    attr.accessPolicyWindow.base_ptr = d_vol.ptr;
    attr.accessPolicyWindow.num_bytes = d_vol.pitch * ny * nz;
    attr.accessPolicyWindow.hitRatio = 0.6f;
    attr.accessPolicyWindow.hitProp = cudaAccessPropertyPersisting;
    attr.accessPolicyWindow.missProp = cudaAccessPropertyStreaming;
    checkCudaErrors(cudaStreamSetAttribute(stream, cudaStreamAttributeAccessPolicyWindow, &attr));

    dim3 threads(32, 4), grid((nx + 31) / 32, (ny + 3) / 4);
    addToVolume<<<grid, threads, 0, stream>>>(d_vol, nx, ny, nz, 0.5f);
    getLastCudaError("addToVolume failed");
    checkCudaErrors(cudaStreamSynchronize(stream));
    checkCudaErrors(cudaCtxResetPersistingL2Cache());

    // A copy of the volume through a second pitched block, by way of a peer copy on device 0.
    int canAccess = -1;
    checkCudaErrors(cudaDeviceCanAccessPeer(&canAccess, 0, 0));
    void *d_copy;
    size_t copyPitch;
    checkCudaErrors(cudaMallocPitch(&d_copy, &copyPitch, d_vol.pitch, ny * nz));
    checkCudaErrors(cudaMemset2D(d_copy, copyPitch, 0, d_vol.pitch, ny * nz));
    if (copyPitch == d_vol.pitch) {
        checkCudaErrors(cudaMemcpyPeer(d_copy, 0, d_vol.ptr, 0, d_vol.pitch * ny * nz));
    } else {
        checkCudaErrors(cudaMemcpy2D(d_copy, copyPitch, d_vol.ptr, d_vol.pitch, d_vol.pitch,
                                     ny * nz, cudaMemcpyDeviceToDevice));
    }

    cudaMemcpy3DParms out = {};
    out.srcPtr = make_cudaPitchedPtr(d_copy, copyPitch, nx * sizeof(float), ny);
    out.dstPtr = make_cudaPitchedPtr(h_out, nx * sizeof(float), nx, ny);
    out.extent = extent;
    out.kind = cudaMemcpyDeviceToHost;
    checkCudaErrors(cudaMemcpy3D(&out));

    int errors = 0;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                size_t i = ((size_t)z * ny + y) * nx + x;
                if (h_out[i] != h_in[i] + 0.5f * (float)z) ++errors;
            }

    checkCudaErrors(cudaStreamDestroy(stream));
    checkCudaErrors(cudaFree(d_copy));
    checkCudaErrors(cudaFree(d_vol.ptr));
    free(h_in);
    free(h_out);
    printf("canAccessPeer(0, 0) %d; %d mismatches\n", canAccess, errors);
    printf("%s\n", errors == 0 ? "Test PASSED" : "Test FAILED");
    return errors == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
