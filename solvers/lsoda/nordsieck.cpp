/*
 * Supplies the Adams and BDF coefficients, the weighted max norms and the in-place operations on
 * the history array yh. Row j of yh holds h^j / j! times the j-th derivative of the state, which
 * is what lets prediction, step changes and interpolation work by plain row arithmetic. Order,
 * step size and current time come from the shared LsodaCommon, so those fields must describe the
 * array being passed.
 */
#include "solvers/lsoda/nordsieck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "runtime/print.h"
#include "solvers/lsoda/lsoda_common.h"

const double kAdamsStabilityBound[13] = {0.0,  0.5,  0.575, 0.55,  0.45, 0.35, 0.25,
                                         0.2,  0.15, 0.1,   0.075, 0.05, 0.025};

namespace {
// Both factors are widened before multiplying, so a large system cannot overflow int.
double* Row(double* yh, int n, int j) { return yh + static_cast<size_t>(j) * static_cast<size_t>(n); }
const double* Row(const double* yh, int n, int j) {
  return yh + static_cast<size_t>(j) * static_cast<size_t>(n);
}
void ComputeMethodCoefficients(int meth, double elco[13][14], double tesco[13][4]);

// The coefficients of a method never change: computed once per process,
// together with which entries the computation writes (the others keep what
// the caller's tables held). The written entries lie in a few runs of
// adjacent offsets, copied whole.
struct WrittenRuns {
  int count = 0;
  // Sized for one run per entry of the larger table, so Add needs no bounds check.
  int start[13 * 14];
  int length[13 * 14];
  // Offsets must arrive in ascending order, since only the last run can grow.
  void Add(int at) {
    if (count > 0 && start[count - 1] + length[count - 1] == at) {
      ++length[count - 1];
    } else {
      start[count] = at;
      length[count++] = 1;
    }
  }
};
struct MethodCoefficients {
  bool ready = false;
  double elco[13][14], tesco[13][4];
  WrittenRuns elcoRuns, tescoRuns;
};
MethodCoefficients g_methods[3];

const MethodCoefficients& CoefficientsOf(int meth) {
  MethodCoefficients& m = g_methods[meth];
  if (m.ready) return m;
  // The same computation runs over tables prefilled with 0 and with 1; an entry equal in both was
  // written. Adams tesco[1][1] is a written 0 and is kept, while elco[1][3] stays 0 and 1 and is
  // left out.
  double elco0[13][14], tesco0[13][4], elco1[13][14], tesco1[13][4];
  for (int i = 0; i < 13; ++i) {
    for (int j = 0; j < 14; ++j) elco0[i][j] = 0, elco1[i][j] = 1;
    for (int j = 0; j < 4; ++j) tesco0[i][j] = 0, tesco1[i][j] = 1;
  }
  ComputeMethodCoefficients(meth, elco0, tesco0);
  ComputeMethodCoefficients(meth, elco1, tesco1);
  for (int i = 0; i < 13; ++i) {
    for (int j = 0; j < 14; ++j)
      if (elco0[i][j] == elco1[i][j]) m.elco[i][j] = elco0[i][j], m.elcoRuns.Add(i * 14 + j);
    for (int j = 0; j < 4; ++j)
      if (tesco0[i][j] == tesco1[i][j]) m.tesco[i][j] = tesco0[i][j], m.tescoRuns.Add(i * 4 + j);
  }
  m.ready = true;
  return m;
}

void CopyRuns(const WrittenRuns& runs, const double* from, double* to) {
  for (int k = 0; k < runs.count; ++k)
    std::memcpy(to + runs.start[k], from + runs.start[k], sizeof(double) * static_cast<size_t>(runs.length[k]));
}
}  // namespace

void cfode(int meth, double elco[13][14], double tesco[13][4]) {
  // Other values would index outside the cached methods; the computation treats them as BDF.
  if (meth != 1 && meth != 2) {
    ComputeMethodCoefficients(meth, elco, tesco);
    return;
  }
  const MethodCoefficients& m = CoefficientsOf(meth);
  CopyRuns(m.elcoRuns, &m.elco[0][0], &elco[0][0]);
  CopyRuns(m.tescoRuns, &m.tesco[0][0], &tesco[0][0]);
}

namespace {
void ComputeMethodCoefficients(int meth, double elco[13][14], double tesco[13][4]) {
  // pc[1..q]: coefficients (constant term first) of the method's generating
  // polynomial, built up one linear factor per order.
  double pc[14] = {};
  if (meth == 1) {
    elco[1][1] = 1;
    elco[1][2] = 1;
    tesco[1][1] = 0;
    tesco[1][2] = 2;
    // The loop fills column 1 from row 3 on and column 3 only up to row 11, so these two ends are
    // set here.
    tesco[2][1] = 1;
    tesco[12][3] = 0;
    pc[1] = 1;
    double rqfac = 1;  // 1 / nq!
    for (int nq = 2; nq <= 12; ++nq) {
      const double rq1fac = rqfac;  // 1 / (nq - 1)!
      rqfac /= nq;
      const double shift = nq - 1;
      // p(x) := p(x) (x + nq - 1)
      pc[nq] = 0;
      // Runs downward because each coefficient needs the old value of the one below it.
      for (int i = nq; i >= 2; --i) pc[i] = pc[i - 1] + shift * pc[i];
      pc[1] = shift * pc[1];
      // Integrals over [-1, 0] of p(x) and of -x p(x).
      double pint = pc[1];
      double xpin = pc[1] / 2;
      double sign = 1;
      for (int i = 2; i <= nq; ++i) {
        sign = -sign;
        pint += sign * pc[i] / i;
        xpin += sign * pc[i] / (i + 1);
      }
      // For nq = 2, p = 1 + x gives pint = 1/2 and xpin = 1/6, hence elco[2] = 1/2, 1, 1/2 and
      // ragq = 12.
      elco[nq][1] = pint * rq1fac;
      elco[nq][2] = 1;
      for (int i = 2; i <= nq; ++i) elco[nq][i + 1] = rq1fac * pc[i] / i;
      const double agamq = rqfac * xpin;
      const double ragq = 1 / agamq;
      tesco[nq][2] = ragq;
      if (nq < 12) tesco[nq + 1][1] = ragq * rqfac / (nq + 1);
      tesco[nq - 1][3] = ragq;
    }
    return;
  }
  pc[1] = 1;
  double rq1fac = 1;
  for (int nq = 1; nq <= 5; ++nq) {
    const double shift = nq;
    // p(x) := p(x) (x + nq)
    pc[nq + 1] = 0;
    for (int i = nq + 1; i >= 2; --i) pc[i] = pc[i - 1] + shift * pc[i];
    pc[1] = shift * pc[1];
    // Dividing by the linear coefficient normalises entry 2 to 1: order 2 has p = 2 + 3x + x^2,
    // giving 2/3, 1, 1/3 and tesco[2][2] = 3 / (2/3) = 4.5.
    for (int i = 1; i <= nq + 1; ++i) elco[nq][i] = pc[i] / pc[2];
    elco[nq][2] = 1;
    tesco[nq][1] = rq1fac;
    tesco[nq][2] = (nq + 1) / elco[nq][1];
    tesco[nq][3] = (nq + 2) / elco[nq][1];
    rq1fac /= shift;
  }
}
}  // namespace

double vmnorm(int n, const double* v, const double* w) {
  double vm = 0;
  for (int i = 0; i < n; ++i) vm = std::max(vm, std::fabs(v[i]) * w[i]);
  return vm;
}

// Matrix norm induced by vmnorm, for a stored by columns; the weights must be nonzero.
double fnorm(int n, const double* a, const double* w) {
  double an = 0;
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += std::fabs(a[static_cast<size_t>(i) + static_cast<size_t>(n) * j]) / w[j];
    an = std::max(an, w[i] * sum);
  }
  return an;
}

// The index is 1-based; ties keep the first component, and an all-zero vector reports 1.
double vmnormi(int n, const double* v, const double* w, int* index) {
  double vm = 0;
  *index = 1;
  for (int i = 0; i < n; ++i) {
    const double e = std::fabs(v[i] * w[i]);
    if (e > vm) {
      vm = e;
      *index = i + 1;
    }
  }
  return vm;
}

void intdy(int n, double t, int k, const double* yh, double* dky, int* iflag) {
  const LsodaCommon& s = GetLsodaCommon();
  *iflag = 0;
  if (k < 0 || k > s.nq) {
    PrintMessage(stderr, "\n\nIllegal value of k (%d) in function intdy\n\n", k);
    *iflag = -1;
    return;
  }
  const double x = (t - s.tn) / s.h;
  // Horner's scheme from the highest row, each row j weighted by j! / (j - k)!.
  int ic = 1;
  // For k = 2 and row 3 the product is 2 * 3 = 6; for k = 0 it is empty and stays 1.
  for (int jj = s.nq + 1 - k; jj <= s.nq; ++jj) ic *= jj;
  double c = ic;
  const double* top = Row(yh, n, s.nq);
  for (int i = 0; i < n; ++i) dky[i] = c * top[i];
  for (int j = s.nq - 1; j >= k; --j) {
    ic = 1;
    for (int jj = j + 1 - k; jj <= j; ++jj) ic *= jj;
    c = ic;
    const double* row = Row(yh, n, j);
    for (int i = 0; i < n; ++i) dky[i] = c * row[i] + x * dky[i];
  }
  if (k == 0) return;
  // The rows carry powers of h and x is a fraction of the step, so the k-th derivative still has
  // to be divided by h^k.
  const double r = std::pow(s.h, -k);
  for (int i = 0; i < n; ++i) dky[i] *= r;
}

// Moves yh to a step r times as long: r = 0.5 halves row 1 and quarters row 2. The shared h is
// left alone, so the caller has to change it to match.
void rescaleyh(int n, double r, double* yh) {
  const int nq = GetLsodaCommon().nq;
  double f = 1;
  for (int j = 1; j <= nq; ++j) {
    f *= r;
    double* row = Row(yh, n, j);
    for (int i = 0; i < n; ++i) row[i] *= f;
  }
}

// Advances yh by one step in place, by additions only. With nq = 2 and rows a, b, c, the first
// pass makes row 1 b + c, the second makes row 0 a + b + c and row 1 b + 2c. Within a pass j must
// ascend, so that row j + 1 is still unchanged when it is added.
void predictyh(int n, double* yh) {
  const int nq = GetLsodaCommon().nq;
  for (int jb = 1; jb <= nq; ++jb)
    for (int j = nq - jb; j < nq; ++j) {
      double* row = Row(yh, n, j);
      const double* next = Row(yh, n, j + 1);
      for (int i = 0; i < n; ++i) row[i] += next[i];
    }
}

// Undoes predictyh up to rounding, provided nq has not changed in between.
void retractyh(int n, double* yh) {
  const int nq = GetLsodaCommon().nq;
  for (int jb = 1; jb <= nq; ++jb)
    for (int j = nq - jb; j < nq; ++j) {
      double* row = Row(yh, n, j);
      const double* next = Row(yh, n, j + 1);
      for (int i = 0; i < n; ++i) row[i] -= next[i];
    }
}
