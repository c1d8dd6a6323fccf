#pragma once
// The spline registry and the spline functions of the submodel library.
#include "tables/splinespace.h"

// Flat index of the multi-index k over the sizes of n axes, first axis fastest.
int spl_linear_index(const int* k, const int* sizes, int n);
