#pragma once
// The spline registry and the spline functions of the submodel library.
// Every function takes its arguments by address, returns 1 for success and
// 0 after printing its error on the standard error stream. The "v" forms
// take each coordinate and each result through its own pointer.
#include "tables/splinespace.h"

// Flat index of the multi-index k over the sizes of n axes, first axis fastest.
// Inline: every evaluation of a spline of several axes forms one.
inline int spl_linear_index(const int* k, const int* sizes, int n) {
  if (n <= 0) return 0;
  int f = k[n - 1];
  for (int i = n - 2; i >= 0; --i) f = f * sizes[i] + k[i];
  return f;
}

// Registry. A new slot (a freed one or one more), its arrays sized for dim
// axes of the given sizes; the first creation makes the registry and
// registers splfreeall at the end of the run.
SplineSpace* CreateSplineSpace(int dim, const int* sizes);
// The spline at index, or null outside the registry.
SplineSpace* GetSplineSpace(int index);
int GetSplineCount();

int spleval(const int* index, const double* x, double* out);
int splevalv(const int* index, ...);
int splevald(const int* index, const int* direction, const double* x, double* out);
int splevalvd(const int* index, const int* direction, ...);
int splevalalld(const int* index, const double* x, double* gradient);
int splevalvalld(const int* index, ...);
int splevald2(const int* index, const int* directions, const double* x, double* out);
int splevalvd2(const int* index, const int* directions, ...);
int splevalalld2(const int* index, const double* x, double* out);
int splevalvalld2(const int* index, ...);
int splevali(const int* index, const double* x, double* out);
int splreorder(const int* index, const int* order);
int splsetpt(const int* index, const int* point, const double* value);
int splxtime(const int* index, const int* axis, const int* flag);
// The range state of one axis: set from x while branches may be selected,
// else kept, a coordinate on another side reported as a change.
void ClampWithEvents(double x, double lo, double hi, int* state);
// 1 when some axis has newly left its range.
int splextrapol(const int* index, const double* x);
int splfree(const int* index);
// The code is the at-end code and is not used.
void splfreeall(int code);
