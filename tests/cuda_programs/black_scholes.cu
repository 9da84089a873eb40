// European option pricing with the Black-Scholes formula, one thread per option (a grid-stride
// loop), the cumulative normal by its polynomial approximation; checked against the same formula
// in double precision on the host.
#include <stdio.h>
#include <stdlib.h>
#include <math.h>

#include <cuda_runtime.h>

#include "sample_helpers.h"

__device__ inline float cndGPU(float d) {
    const float A1 = 0.31938153f;
    const float A2 = -0.356563782f;
    const float A3 = 1.781477937f;
    const float A4 = -1.821255978f;
    const float A5 = 1.330274429f;
    const float RSQRT2PI = 0.39894228040143267793994605993438f;
    float K = 1.0f / (1.0f + 0.2316419f * fabsf(d));
    float cnd =
        RSQRT2PI * expf(-0.5f * d * d) * (K * (A1 + K * (A2 + K * (A3 + K * (A4 + K * A5)))));
    if (d > 0) cnd = 1.0f - cnd;
    return cnd;
}

__device__ inline void BlackScholesBodyGPU(float &CallResult, float &PutResult, float S, float X,
                                           float T, float R, float V) {
    float sqrtT = sqrtf(T);
    float d1 = (logf(S / X) + (R + 0.5f * V * V) * T) / (V * sqrtT);
    float d2 = d1 - V * sqrtT;
    float CNDD1 = cndGPU(d1);
    float CNDD2 = cndGPU(d2);
    float expRT = expf(-R * T);
    CallResult = S * CNDD1 - X * expRT * CNDD2;
    PutResult = X * expRT * (1.0f - CNDD2) - S * (1.0f - CNDD1);
}

__global__ void BlackScholesGPU(float *__restrict__ d_CallResult, float *__restrict__ d_PutResult,
                                const float *__restrict__ d_StockPrice,
                                const float *__restrict__ d_OptionStrike,
                                const float *__restrict__ d_OptionYears, float Riskfree,
                                float Volatility, int optN) {
    for (int opt = blockDim.x * blockIdx.x + threadIdx.x; opt < optN; opt += blockDim.x * gridDim.x)
        BlackScholesBodyGPU(d_CallResult[opt], d_PutResult[opt], d_StockPrice[opt],
                            d_OptionStrike[opt], d_OptionYears[opt], Riskfree, Volatility);
}

static double CND(double d) {
    const double A1 = 0.31938153, A2 = -0.356563782, A3 = 1.781477937, A4 = -1.821255978,
                 A5 = 1.330274429, RSQRT2PI = 0.39894228040143267793994605993438;
    double K = 1.0 / (1.0 + 0.2316419 * fabs(d));
    double cnd =
        RSQRT2PI * exp(-0.5 * d * d) * (K * (A1 + K * (A2 + K * (A3 + K * (A4 + K * A5)))));
    if (d > 0) cnd = 1.0 - cnd;
    return cnd;
}

static void BlackScholesBodyCPU(float &callResult, float &putResult, float Sf, float Xf, float Tf,
                                float Rf, float Vf) {
    double S = Sf, X = Xf, T = Tf, R = Rf, V = Vf;
    double sqrtT = sqrt(T);
    double d1 = (log(S / X) + (R + 0.5 * V * V) * T) / (V * sqrtT);
    double d2 = d1 - V * sqrtT;
    double expRT = exp(-R * T);
    callResult = (float)(S * CND(d1) - X * expRT * CND(d2));
    putResult = (float)(X * expRT * (1.0 - CND(d2)) - S * (1.0 - CND(d1)));
}

static float RandFloat(unsigned *seed, float low, float high) {
    float t = sample_randf(seed);
    return (1.0f - t) * low + t * high;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    printf("[BlackScholes] - Starting...\n");
    findCudaDevice();
    const int OPT_N = 400000;
    const int OPT_SZ = OPT_N * sizeof(float);
    const float RISKFREE = 0.02f, VOLATILITY = 0.30f;
    float *h_CallCPU = (float *)malloc(OPT_SZ), *h_PutCPU = (float *)malloc(OPT_SZ);
    float *h_CallGPU = (float *)malloc(OPT_SZ), *h_PutGPU = (float *)malloc(OPT_SZ);
    float *h_S = (float *)malloc(OPT_SZ), *h_X = (float *)malloc(OPT_SZ),
          *h_T = (float *)malloc(OPT_SZ);
    unsigned seed = 5347;
    for (int i = 0; i < OPT_N; i++) {
        h_S[i] = RandFloat(&seed, 5.0f, 30.0f);
        h_X[i] = RandFloat(&seed, 1.0f, 100.0f);
        h_T[i] = RandFloat(&seed, 0.25f, 10.0f);
    }
    float *d_Call, *d_Put, *d_S, *d_X, *d_T;
    checkCudaErrors(cudaMalloc((void **)&d_Call, OPT_SZ));
    checkCudaErrors(cudaMalloc((void **)&d_Put, OPT_SZ));
    checkCudaErrors(cudaMalloc((void **)&d_S, OPT_SZ));
    checkCudaErrors(cudaMalloc((void **)&d_X, OPT_SZ));
    checkCudaErrors(cudaMalloc((void **)&d_T, OPT_SZ));
    checkCudaErrors(cudaMemcpy(d_S, h_S, OPT_SZ, cudaMemcpyHostToDevice));
    checkCudaErrors(cudaMemcpy(d_X, h_X, OPT_SZ, cudaMemcpyHostToDevice));
    checkCudaErrors(cudaMemcpy(d_T, h_T, OPT_SZ, cudaMemcpyHostToDevice));

    BlackScholesGPU<<<(OPT_N / 2 + 127) / 128, 128 /*480, 128*/>>>(d_Call, d_Put, d_S, d_X, d_T,
                                                                   RISKFREE, VOLATILITY, OPT_N);
    getLastCudaError("BlackScholesGPU() execution failed\n");
    checkCudaErrors(cudaMemcpy(h_CallGPU, d_Call, OPT_SZ, cudaMemcpyDeviceToHost));
    checkCudaErrors(cudaMemcpy(h_PutGPU, d_Put, OPT_SZ, cudaMemcpyDeviceToHost));

    double sum_delta = 0, sum_ref = 0, max_delta = 0;
    for (int i = 0; i < OPT_N; i++) {
        BlackScholesBodyCPU(h_CallCPU[i], h_PutCPU[i], h_S[i], h_X[i], h_T[i], RISKFREE,
                            VOLATILITY);
        double ref = h_CallCPU[i];
        double delta = fabs(h_CallCPU[i] - h_CallGPU[i]);
        if (delta > max_delta) max_delta = delta;
        sum_delta += delta;
        sum_ref += fabs(ref);
        sum_delta += fabs(h_PutCPU[i] - h_PutGPU[i]);
        sum_ref += fabs(h_PutCPU[i]);
    }
    double L1norm = sum_delta / sum_ref;
    printf("L1 norm: %E\nMax absolute error: %E\n\n", L1norm, max_delta);
    checkCudaErrors(cudaFree(d_T));
    checkCudaErrors(cudaFree(d_X));
    checkCudaErrors(cudaFree(d_S));
    checkCudaErrors(cudaFree(d_Put));
    checkCudaErrors(cudaFree(d_Call));
    free(h_S);
    free(h_X);
    free(h_T);
    free(h_CallGPU);
    free(h_PutGPU);
    free(h_CallCPU);
    free(h_PutCPU);
    if (L1norm > 1e-6) {
        printf("Test failed!\n");
        exit(EXIT_FAILURE);
    }
    printf("Test passed\n");
    exit(EXIT_SUCCESS);
}
