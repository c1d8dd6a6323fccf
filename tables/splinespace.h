#pragma once
// One N-dimensional spline of the spline registry: its table, its axes in
// spline order, the evaluation state that branch locking keeps between
// evaluations and, for cubic splines, the interpolant computed at creation.
// A slot whose axes and table are both empty is free.
#include <climits>
#include <cstdint>
#include <vector>

// A kept period index never set: every int period index can occur (-2 is
// the period below the one before the first point), this one cannot.
constexpr int32_t kPeriodUnset = INT_MIN;

struct SplineSpace {
  int32_t index = 0;
  int32_t kind = 0;       // 0 constant, 1 linear, 2 cubic
  int32_t ndim = 0;       // effective axes: the first ndim spline axes
  int32_t ndimGiven = 0;  // coordinates every evaluation passes
  std::vector<int32_t> sizes;              // [ndimGiven], spline axis order
  std::vector<std::vector<double>> axes;   // [ndimGiven], strictly increasing
  std::vector<double> values;              // the table, first axis fastest
  std::vector<int32_t> codes;              // [2 ndimGiven]: lower, upper per axis
  std::vector<int32_t> axisOrder;          // spline axis i <- caller's coordinate
  std::vector<int32_t> axisPosition;       // inverse of axisOrder
  int32_t ncorners = 0;                    // 2^ndim
  std::vector<int32_t> strides;            // [ndimGiven]
  std::vector<int32_t> powers4;            // [ndimGiven]: 4^i
  int32_t discLocking = 0;
  std::vector<int32_t> keptState;  // [2 ndimGiven]: intervals (-2 unset), then period indices (kPeriodUnset)
  std::vector<int32_t> timeAxis;   // [ndimGiven]
  std::vector<int32_t> rangeState; // [ndimGiven]: -1, 0, 1 for splextrapol
  std::vector<double> work;        // [2^ndimGiven]; entry 0 holds the last scalar result
  std::vector<int32_t> interval;   // [ndimGiven]
  std::vector<double> coord;       // [ndimGiven]
  std::vector<double> integrals;   // empty until the first integral
  // Creation work of cubic splines: one field of N values per axis, pair,
  // triple and quadruple of axes, and the field of all five. A 1-D cubic
  // spline keeps its second derivatives in pairFields[0].
  std::vector<std::vector<double>> slopeFields;
  std::vector<std::vector<double>> pairFields;
  std::vector<std::vector<double>> tripleFields;
  std::vector<std::vector<double>> quadFields;
  std::vector<double> allFields;
  std::vector<int32_t> pairs, triples, quads;  // flattened subsets, lexicographic
  // Cubic coefficients, 4^ndim per grid point: the block of the cell whose
  // lower corner has flat index f starts at f * 4^ndim.
  std::vector<double> cellBlocks;
  std::vector<int32_t> extModes;  // [2 ndimGiven]: 1 linear, 2 cubic continued
};
