// The device function one file defines and another's kernel calls (relocatable device code).
#pragma once

__device__ float axpy(float a, float x, float y);
float axpy_expected(float a, float x, float y);
