// Linear-model files written by the linearisation of an explicit model and
// read back by kivreadjac: the same counts, matrices and free states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/globalsystem.h"
#include "solvers/linear/lafiles.h"
#include "solvers/linear/linearize.h"
#include "tables/modelfiles.h"
#include "tests/solvers/linear/linear_testing.h"

namespace {

using linear_testing::Lines;
using linear_testing::Numbers;
using linear_testing::ReadText;
using linear_testing::TestSystem;

// x' = A x + B u over the free states 0 and 1; state 2 is fixed in the
// specification. u1, u2 are variables 0 and 1 (set from outside), the
// observers y = C x + D u variables 2 and 3.
constexpr double kA[2][3] = {{-1, 2, 0.5}, {4, -5, 0}};
constexpr double kB[2][2] = {{1, 3}, {2, -1}};
constexpr double kC[2][3] = {{1, 2, 7}, {0, -1, 0}};
constexpr double kD[2][2] = {{0.5, 0}, {0, 2}};

void Model(double, const double* y, double* yp, double* v, int*) {
  for (int i = 0; i < 2; ++i) {
    yp[i] = kB[i][0] * v[0] + kB[i][1] * v[1];
    for (int j = 0; j < 3; ++j) yp[i] += kA[i][j] * y[j];
  }
  yp[2] = y[0];
  for (int i = 0; i < 2; ++i) {
    v[2 + i] = kD[i][0] * v[0] + kD[i][1] * v[1];
    for (int j = 0; j < 3; ++j) v[2 + i] += kC[i][j] * y[j];
  }
}

struct ReadBack {
  int n = -1, m = -1, p = -1;
  double *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *x0 = nullptr;
  ~ReadBack() {
    for (double* q : {a, b, c, d, x0}) std::free(q);
  }
};

// The numbers of the file's matrix lines, in file order, read here without
// the reader under test.
std::vector<double> MatrixNumbers(const std::vector<std::string>& lines, size_t first, size_t count) {
  std::vector<double> all;
  for (size_t i = first; i < first + count; ++i) {
    const std::vector<double> row = Numbers(lines[i]);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

struct RoundTripCase {
  int controls;
  int observers;
};

// Linearises at one point, writes the run's first linear-model file and
// reads it back.
void RoundTrip(const RoundTripCase& k) {
  {
    TestSystem s{3, 4, Model};
    const int fixed[] = {0, 1};
    SetGlobalSystemFixed(s.system, 2, fixed);
    s.system->variables[0] = 0.4;
    s.system->variables[1] = -1.5;
    std::string la = "1\n0\n1 fixed states 0\n2\n" + std::to_string(k.controls) + "\n";
    for (int i = 0; i < k.controls; ++i) la += std::to_string(i) + (i + 1 < k.controls ? " " : "\n");
    la += std::to_string(k.observers) + "\n";
    for (int i = 0; i < k.observers; ++i) la += std::to_string(2 + i) + (i + 1 < k.observers ? " " : "\n");
    ReadLAFile(s.Write("m.la", la).c_str(), 3, 4, 0.0, 0, 0, 0);
    std::vector<double> y{0.3, -0.7, 2.0};
    LAWriteSnapshot(s.system, 3, 0.0, y.data());
    // The run's only linear-model file ("m.jac" and the writer's counter).
    std::string path;
    for (const auto& entry : std::filesystem::directory_iterator(s.dir))
      if (entry.path().filename().string().rfind("m.jac", 0) == 0) path = entry.path().string();
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> lines = Lines(ReadText(path));
    const size_t rows = 2 + (k.controls ? 2 : 0) + (k.observers ? 2 * 2 : 0);
    ASSERT_EQ(lines.size(), 1 + rows + 2) << ReadText(path);

    ReadBack r;
    ASSERT_EQ(kivreadjac(path.c_str(), &r.n, &r.m, &r.p, &r.a, &r.b, &r.c, &r.d, &r.x0), 1);
    EXPECT_EQ(r.n, 2);
    EXPECT_EQ(r.m, k.controls);
    EXPECT_EQ(r.p, k.observers);

    // Row after row, as in the file: A (2 x 2), B (2 x m), C (p x 2), D (p x m).
    const int m = k.controls, p = k.observers;
    std::vector<double> expectA, expectB, expectC, expectD;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) expectA.push_back(kA[i][j]);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < m; ++j) expectB.push_back(kB[i][j]);
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < 2; ++j) expectC.push_back(kC[i][j]);
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < m; ++j) expectD.push_back(kD[i][j]);
    const std::vector<double> written = MatrixNumbers(lines, 1, rows);
    ASSERT_EQ(written.size(), expectA.size() + expectB.size() + expectC.size() + expectD.size());

    size_t at = 0;
    auto expectMatrix = [&](const char* what, const double* got, const std::vector<double>& closed) {
      if (closed.empty()) {
        EXPECT_EQ(got, nullptr) << what;
        return;
      }
      ASSERT_NE(got, nullptr) << what;
      for (size_t i = 0; i < closed.size(); ++i, ++at) {
        EXPECT_EQ(got[i], written[at]) << what << " " << i << ": the number in the file";
        EXPECT_NEAR(got[i], closed[i], 1e-8 * std::fmax(1.0, std::fabs(closed[i]))) << what << " " << i;
      }
    };
    expectMatrix("A", r.a, expectA);
    expectMatrix("B", r.b, expectB);
    expectMatrix("C", r.c, expectC);
    expectMatrix("D", r.d, expectD);

    // The free states, written with 15 significant digits: the same doubles.
    ASSERT_NE(r.x0, nullptr);
    EXPECT_EQ(r.x0[0], 0.3);
    EXPECT_EQ(r.x0[1], -0.7);
  }
}

TEST(LinearModelRoundTrip, TwoControlsAndTwoObservers) { RoundTrip({2, 2}); }

// No observer: C and D are empty in the file and null when read back.
TEST(LinearModelRoundTrip, OneControlAndNoObserver) { RoundTrip({1, 0}); }

}  // namespace
