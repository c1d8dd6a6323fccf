/*
 * Checks, for dense and sparse matrices alike, the reduction of an implicit linear system E y' = A
 * y + B u to the explicit form y' = A y + B u + B1 u' + B2 u'' + B3 u''', and single pivoting,
 * elimination, row-interchange and product steps. The table tests send small systems through
 * Reduction(), which builds the matrices, runs the reduction and hands back plain vectors to
 * compare with hand-derived answers. A larger generated system is reduced in both kinds, compared,
 * and put back into its own equations. The remaining tests call the single steps directly on
 * matrices small enough to follow by hand.
 */
#include "solvers/linear/implicitreduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solvers/linalg/sparse.h"
#include "solvers/linear/matrices.h"
#include "support/capture.h"

namespace {

using testmat::Get;
using testmat::Make;
using testmat::Ptr;
using testmat::RowMajor;

// Both messages are compared character for character, so the blank lines count. This one is
// expected when the passes run out, the next when E and A are both zero.
const char* const kUnreduced = "\n\nUnable to complete linearization.\nWas not able to reduce implicit system.\n";
const char* const kNoDependence =
    "\n\nUnable to complete linearization.\n\n\nWas not able to reduce implicit system.\n";

// The gap between 1 and the next larger double, so 1 + kTiny is exact and (1 + kTiny) - 1 gives
// back exactly kTiny.
const double kTiny = std::ldexp(1.0, -52);

// The outcome of one reduction, every matrix row-major; an absent matrix is
// an empty vector.
struct Reduced {
  // Starts at -1, which is neither the 0 of a refusal nor the 1 of a success.
  int ok = -1;
  int index = -1;
  std::vector<double> A, B, B1, B2, B3;
  // Records only whether D1 to D3 were made; Reduction() checks their shape and contents itself.
  bool d[3] = {false, false, false};
  std::vector<double> E;
  std::string err;
};

// The reduction overwrites A and B with the explicit form, so each call builds fresh matrices and
// leaves the caller's vectors reusable. With p = 0 there are no observers, with m = 0 no controls.
Reduced Reduction(bool sparse, int n, int m, int p, const std::vector<double>& e, const std::vector<double>& a,
            const std::vector<double>& b) {
  const int kind = sparse ? 1 : 0;
  Ptr E = Make(n, n, e, kind);
  Ptr A = Make(n, n, a, kind);
  Ptr B = Make(n, m, b, kind);
  // C gets no entries, which is why any D matrix made from it is expected to hold nothing but
  // zeros.
  Ptr C = Make(p, n, {}, kind);
  // A slot that is still null after the call means that the matrix was not made. The order is B1,
  // B2, B3, D1, D2, D3, so out[i] and out[i + 3] belong to the same derivative.
  SparseMatrix* out[6] = {};
  Reduced r;
  r.index = 0;
  CapturedOutput captured;
  r.ok = (sparse ? ReduceImplicitSparseSystem : ReduceImplicitSystem)(&r.index, E.get(), A.get(), B.get(), C.get(),
                                                                      nullptr, nullptr, &out[0], &out[1], &out[2],
                                                                      &out[3], &out[4], &out[5]);
  r.err = captured.err();
  r.A = RowMajor(A.get());
  if (B) r.B = RowMajor(B.get());
  std::vector<double>* bs[3] = {&r.B1, &r.B2, &r.B3};
  for (int i = 0; i < 3; ++i) {
    if (out[i]) {
      EXPECT_EQ(out[i]->kind, kind);
      EXPECT_EQ(out[i]->nrows, n);
      EXPECT_EQ(out[i]->ncols, m);
      *bs[i] = RowMajor(out[i]);
    }
    if (out[i + 3]) {
      r.d[i] = true;
      EXPECT_EQ(out[i + 3]->kind, kind);
      EXPECT_EQ(out[i + 3]->nrows, p);
      EXPECT_EQ(out[i + 3]->ncols, m);
      for (double v : RowMajor(out[i + 3])) EXPECT_EQ(v, 0.0);
    }
  }
  r.E = RowMajor(E.get());
  // The matrices made by the reduction belong to the caller. They are freed only after their
  // contents have been copied into r.
  for (SparseMatrix* x : out) FreeSparseMatrix(x);
  return r;
}

// The tolerance is 1e-14 absolute for wanted values up to magnitude 1 and relative above that, so
// -3.75 may be off by 3.75e-14. An empty want also demands an empty got, which is how an absent
// matrix is checked. A size mismatch leaves only this helper; the caller goes on with its next
// comparison.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-14 * std::max(1.0, std::fabs(want[i]))) << what << " entry " << i;
}

struct ReductionCase {
  const char* name;
  int n, m, p;
  std::vector<double> E, A, B;
  // For a failing case, index is the pass in which the reduction gave up, and the wanted matrices
  // are not looked at.
  int ok, index;
  std::vector<double> wantA, wantB, wantB1, wantB2, wantB3;  // empty: must not exist
  const char* err;
};

// y1' = y2, y2' = y3, ..., closed by the algebraic row 0 = y1 - u (or 0 = y1
// without a control): n - 1 integrators and index n.
ReductionCase Chain(const char* name, int n, bool control, int ok) {
  // A chain that succeeds needs one pass per state, so its index is n. Failure is expected in pass
  // 4 with a control, as the output slots end at the third derivative, and in pass 7 without one.
  ReductionCase c{name, n, control ? 1 : 0, 0, {}, {}, {}, ok, ok ? n : (control ? 4 : 7), {}, {}, {}, {}, {},
                  ok ? "" : kUnreduced};
  c.E.assign(static_cast<size_t>(n * n), 0.0);
  c.A.assign(static_cast<size_t>(n * n), 0.0);
  for (int i = 0; i + 1 < n; ++i) {
    c.E[static_cast<size_t>(i * n + i)] = 1;
    c.A[static_cast<size_t>(i * n + i + 1)] = 1;
  }
  // The last row of E stays zero, which makes this row algebraic: A picks y1, and the -1 in B
  // subtracts u.
  c.A[static_cast<size_t>((n - 1) * n)] = 1;
  if (control) {
    c.B.assign(static_cast<size_t>(n), 0.0);
    c.B[static_cast<size_t>(n - 1)] = -1;
  }
  if (ok) {
    // y_k' = y_(k+1) for k < n, y_n' = d^n u / dt^n.
    c.wantA.assign(static_cast<size_t>(n * n), 0.0);
    for (int i = 0; i + 1 < n; ++i) c.wantA[static_cast<size_t>(i * n + i + 1)] = 1;
    // For n = 3 the algebraic row gives y1 = u, hence y2 = u' and y3 = u'', so y3' = u'''. Only
    // the last row of B3 is 1; B, B1 and B2 must exist but be all zero.
    if (control) {
      std::vector<double> zero(static_cast<size_t>(n), 0.0);
      std::vector<double> last = zero;
      last[static_cast<size_t>(n - 1)] = 1;
      c.wantB = zero;
      c.wantB1 = n == 1 ? last : zero;
      c.wantB2 = n == 2 ? last : zero;
      c.wantB3 = n == 3 ? last : zero;
    }
  }
  return c;
}

std::vector<ReductionCase> Cases() {
  // In the index1 cases the second row is 0 = c y1 + d y2 + b2 u. Differentiating it and inserting
  // y1' gives y2' = -(c/d)(a y1 + b y2 + b1 u) - (b2/d) u'. With these numbers the second row of A
  // becomes -0.75, -1.5, that of B -3.75 and that of B1 -1.5. d must not be zero, or one
  // differentiation would not be enough.
  const double a = 1, b = 2, c = 3, d = 4, b1 = 5, b2 = 6;
  // In index2 the rows are y1' = y2 + b1 u and 0 = y1 + b2 u. One differentiation gives 0 = y2 +
  // b1 u + b2 u', still without y2', and a second gives y2' = -b1 u' - b2 u''. That is why B1
  // holds -5 and B2 holds -6 in the second row.
  std::vector<ReductionCase> cases = {
      {"identity", 2, 1, 0, {1, 0, 0, 1}, {a, b, c, d}, {b1, b2}, 1, 0, {a, b, c, d}, {b1, b2}, {}, {}, {}, ""},
      {"index1",
       2,
       1,
       0,
       {1, 0, 0, 0},
       {a, b, c, d},
       {b1, b2},
       1,
       1,
       {a, b, -c * a / d, -c * b / d},
       {b1, -c * b1 / d},
       {0, -b2 / d},
       {},
       {},
       ""},
      {"index2",
       2,
       1,
       0,
       {1, 0, 0, 0},
       {0, 1, 1, 0},
       {b1, b2},
       1,
       2,
       {0, 1, 0, 0},
       {b1, 0},
       {0, -b1},
       {0, -b2},
       {},
       ""},
      {"index1 without controls", 2, 0, 0, {1, 0, 0, 0}, {a, b, c, d}, {}, 1, 1,
       {a, b, -c * a / d, -c * b / d}, {}, {}, {}, {}, ""},
      {"zero E and A", 2, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {}, 0, 1, {}, {}, {}, {}, {}, kNoDependence},
      // A difference below 100 units of the last place cancels to exactly 0
      // in A; the control rows take the plain difference.
      {"cancellation", 2, 1, 0, {1, 0, 1, 1}, {1, 0, 1 + kTiny, 1}, {1, 1 + kTiny}, 1, 0, {1, 0, 0, 1},
       {1, kTiny}, {}, {}, {}, ""},
  };
  // The chains sit on both sides of the pass limits: three succeeds and four fails with a control,
  // six succeeds and seven fails without.
  cases.push_back(Chain("chain of three", 3, true, 1));
  cases.push_back(Chain("chain of four with a control", 4, true, 0));
  cases.push_back(Chain("chain of four without controls", 4, false, 1));
  cases.push_back(Chain("chain of six without controls", 6, false, 1));
  cases.push_back(Chain("chain of seven without controls", 7, false, 0));
  return cases;
}

// The parameter selects the sparse routines when true and the dense ones when false, so both must
// meet the same expectations.
class ReductionTable : public ::testing::TestWithParam<bool> {};

TEST_P(ReductionTable, HandDerivedExplicitForms) {
  const bool sparse = GetParam();
  for (const ReductionCase& c : Cases()) {
    // All cases share one test body, so the trace is what names the failing case in a message.
    SCOPED_TRACE(c.name);
    const Reduced r = Reduction(sparse, c.n, c.m, c.p, c.E, c.A, c.B);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.err, c.err);
    if (!c.ok) continue;
    ExpectNear(r.A, c.wantA, "A");
    ExpectNear(r.B, c.wantB, "B");
    ExpectNear(r.B1, c.wantB1, "B1");
    ExpectNear(r.B2, c.wantB2, "B2");
    ExpectNear(r.B3, c.wantB3, "B3");
    if (!sparse) {
      // The dense E ends as the identity.
      for (int i = 0; i < c.n; ++i)
        for (int j = 0; j < c.n; ++j) EXPECT_EQ(r.E[static_cast<size_t>(i * c.n + j)], i == j ? 1.0 : 0.0);
    }
  }
}

// Repeats the cancellation case with exact comparisons. The table's tolerance of 1e-14 is far
// wider than kTiny, about 2.2e-16, and could not tell a kept difference from one set to zero.
TEST_P(ReductionTable, CancelledDifferenceIsExactlyZero) {
  const Reduced r = Reduction(GetParam(), 2, 1, 0, {1, 0, 1, 1}, {1, 0, 1 + kTiny, 1}, {1, 1 + kTiny});
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.A[2], 0.0);
  // Negative zero compares equal to 0.0, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(r.A[2]));
  EXPECT_EQ(r.B[1], kTiny);
}

TEST_P(ReductionTable, ObserversGetTheDerivativeMatricesOfTheOutputs) {
  // Chain of three with one observer: D1 to D3 are made with B1 to B3.
  const ReductionCase c = Chain("chain of three", 3, true, 1);
  const Reduced r = Reduction(GetParam(), 3, 1, 2, c.E, c.A, c.B);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.index, 3);
  // Presence is all that is left to check here, since Reduction() has already compared each D with
  // p rows, m columns and zero contents.
  EXPECT_TRUE(r.d[0] && r.d[1] && r.d[2]);
  ExpectNear(r.B3, c.wantB3, "B3");

  // Index 1 without observers makes B1 only.
  const Reduced one = Reduction(GetParam(), 2, 1, 0, {1, 0, 0, 0}, {1, 2, 3, 4}, {5, 6});
  EXPECT_FALSE(one.d[0]);
  EXPECT_FALSE(one.B1.empty());
  EXPECT_TRUE(one.B2.empty());

  // The fourth pass fails with observers as it does without.
  const ReductionCase four = Chain("chain of four", 4, true, 0);
  const Reduced failed = Reduction(GetParam(), 4, 1, 1, four.E, four.A, four.B);
  EXPECT_EQ(failed.ok, 0);
  EXPECT_EQ(failed.index, 4);
  EXPECT_EQ(failed.err, kUnreduced);
}

// Each call before the last breaks one precondition: the kind of E, the rows of B, a square A, a
// present E, and a slot for B1. All must return 0.
TEST_P(ReductionTable, RefusesOperandsOfTheWrongKindOrSize) {
  const bool sparse = GetParam();
  const int kind = sparse ? 1 : 0;
  const int other = sparse ? 0 : 1;
  SparseMatrix* out[6] = {};
  auto reduce = sparse ? ReduceImplicitSparseSystem : ReduceImplicitSystem;
  int index = 0;
  Ptr E = Make(2, 2, {1, 0, 0, 1}, kind);
  Ptr A = Make(2, 2, {1, 0, 0, 1}, kind);
  Ptr wrongKind = Make(2, 2, {1, 0, 0, 1}, other);
  Ptr wrongRows = Make(3, 1, {1, 1, 1}, kind);
  Ptr notSquare = Make(2, 3, {}, kind);
  EXPECT_EQ(reduce(&index, wrongKind.get(), A.get(), nullptr, nullptr, nullptr, nullptr, &out[0], &out[1], &out[2],
                   &out[3], &out[4], &out[5]),
            0);
  EXPECT_EQ(reduce(&index, E.get(), A.get(), wrongRows.get(), nullptr, nullptr, nullptr, &out[0], &out[1], &out[2],
                   &out[3], &out[4], &out[5]),
            0);
  EXPECT_EQ(reduce(&index, E.get(), notSquare.get(), nullptr, nullptr, nullptr, nullptr, &out[0], &out[1],
                   &out[2], &out[3], &out[4], &out[5]),
            0);
  EXPECT_EQ(reduce(&index, nullptr, A.get(), nullptr, nullptr, nullptr, nullptr, &out[0], &out[1], &out[2],
                   &out[3], &out[4], &out[5]),
            0);
  EXPECT_EQ(reduce(&index, E.get(), A.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &out[1], &out[2],
                   &out[3], &out[4], &out[5]),
            0);
  // One look after all the refusals is enough, because the slots are shared and none is reset
  // between the calls.
  for (SparseMatrix* x : out) EXPECT_EQ(x, nullptr);
  // The same E and A are accepted once every argument fits, so the refusals above come from the
  // one bad argument. E is the identity, so no derivative matrices are needed.
  EXPECT_EQ(reduce(&index, E.get(), A.get(), nullptr, nullptr, nullptr, nullptr, &out[0], &out[1], &out[2],
                   &out[3], &out[4], &out[5]),
            1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReductionTable, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sparse" : "Dense"; });

// A fixed generator so that the large system is the same everywhere.
struct Lcg {
  uint64_t state = 12345;
  double Next() {  // in [-1, 1)
    // The unsigned product wraps modulo 2^64, which is well defined. The shift keeps the upper 53
    // bits, which a double holds exactly; dividing by 2^52 gives [0, 2), and subtracting 1 gives
    // the range. Adding, dropping or moving a call changes every later entry of the generated
    // system.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  }
};

TEST(ReductionLarge, DenseAndSparseAgreeAndSatisfyTheDifferentiatedSystem) {
  const int n = 51;
  const int m = 2;
  const int algebraic = 43;  // rows 43..50 are algebraic
  Lcg rng;
  std::vector<double> e(static_cast<size_t>(n * n), 0.0), a(static_cast<size_t>(n * n), 0.0),
      b(static_cast<size_t>(n * m), 0.0);
  auto at = [n](std::vector<double>& v, int i, int j) -> double& { return v[static_cast<size_t>(i * n + j)]; };
  for (int i = 0; i < algebraic; ++i) {
    // The diagonal lies in [2, 4) and the three additions come to at most 0.9 in magnitude, so the
    // leading 43 by 43 block of E is diagonally dominant and cannot be singular. The random column
    // is scaled by 43, so columns 43 to 50 of E stay zero.
    at(e, i, i) = 3 + rng.Next();
    for (int t = 0; t < 3; ++t) at(e, i, static_cast<int>((rng.Next() + 1) * 0.5 * algebraic)) += 0.3 * rng.Next();
  }
  for (int i = 0; i < n; ++i) {
    for (int t = 0; t < 4; ++t) at(a, i, static_cast<int>((rng.Next() + 1) * 0.5 * n)) += rng.Next();
    // Adds between 7 and 9 to the diagonal, against at most 4 from the random entries of the row.
    // The algebraic rows can therefore be solved for the last eight unknowns, so one
    // differentiation suffices and the index is 1.
    if (i >= algebraic) at(a, i, i) += 8 + rng.Next();
    for (int j = 0; j < m; ++j) b[static_cast<size_t>(i * m + j)] = rng.Next();
  }

  const Reduced dense = Reduction(false, n, m, 0, e, a, b);
  const Reduced sparse = Reduction(true, n, m, 0, e, a, b);
  ASSERT_EQ(dense.ok, 1);
  ASSERT_EQ(sparse.ok, 1);
  EXPECT_EQ(dense.index, 1);
  EXPECT_EQ(sparse.index, 1);
  EXPECT_EQ(dense.err, "");
  EXPECT_EQ(sparse.err, "");
  // The relative term compares ordinary entries; the term scaled by the largest entry of x leaves
  // room where an entry is little more than rounding.
  auto agree = [](const std::vector<double>& x, const std::vector<double>& y, const char* what) {
    ASSERT_EQ(x.size(), y.size()) << what;
    double scale = 0;
    for (double v : x) scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_LE(std::fabs(x[i] - y[i]), 1e-10 * std::max(std::fabs(x[i]), std::fabs(y[i])) + 1e-14 * scale)
          << what << " entry " << i;
  };
  agree(dense.A, sparse.A, "A");
  agree(dense.B, sparse.B, "B");
  agree(dense.B1, sparse.B1, "B1");
  EXPECT_TRUE(dense.B2.empty());
  EXPECT_TRUE(sparse.B2.empty());

  // y' = Ar y + Br u + B1r u' must satisfy the differential rows
  // (E Ar = A, E Br = B, E B1r = 0) and the differentiated algebraic rows
  // (A Ar = 0, A Br = 0, A B1r + B = 0).
  for (const Reduced* r : {&dense, &sparse}) {
    for (int i = 0; i < n; ++i) {
      // The check uses the e, a and b that went in, not the reduced E, so it does not depend on
      // how the reduction got its result or on the dense and sparse results agreeing.
      const std::vector<double>& lhs = i < algebraic ? e : a;
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int q = 0; q < n; ++q) s += lhs[static_cast<size_t>(i * n + q)] * r->A[static_cast<size_t>(q * n + j)];
        const double want = i < algebraic ? a[static_cast<size_t>(i * n + j)] : 0.0;
        EXPECT_NEAR(s, want, 1e-9) << "row " << i << " column " << j;
      }
      for (int j = 0; j < m; ++j) {
        double sb = 0, sb1 = 0;
        for (int q = 0; q < n; ++q) {
          sb += lhs[static_cast<size_t>(i * n + q)] * r->B[static_cast<size_t>(q * m + j)];
          sb1 += lhs[static_cast<size_t>(i * n + q)] * r->B1[static_cast<size_t>(q * m + j)];
        }
        const double bij = b[static_cast<size_t>(i * m + j)];
        EXPECT_NEAR(sb, i < algebraic ? bij : 0.0, 1e-9) << "B row " << i;
        EXPECT_NEAR(sb1, i < algebraic ? 0.0 : -bij, 1e-9) << "B1 row " << i;
      }
    }
  }
}

class PivotingTwins : public ::testing::TestWithParam<bool> {};

// The step swaps rows in E, A and B but columns in E only, recording the column swap in E->perm.
// It returns the magnitude of the pivot, hence 3 for an entry of -3.
TEST_P(PivotingTwins, LargestEntryComesToTheDiagonal) {
  const int kind = GetParam() ? 1 : 0;
  auto pivot = GetParam() ? DoSparseFullPivoting : DoFullPivoting;
  // Column 1 holds -3 at row 2 before column 2 holds 3 at row 1: the later
  // equal magnitude does not win.
  Ptr E = Make(3, 3, {1, 0, 0, 0, 0, 3, 0, -3, 0}, kind);
  Ptr A = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, kind);
  Ptr B = Make(3, 1, {10, 11, 12}, kind);
  // perm must start as the identity, since each step builds on the swaps recorded before it.
  for (int i = 0; i < 3; ++i) E->perm[i] = i;
  EXPECT_EQ(pivot(0, E.get(), A.get(), B.get(), nullptr, nullptr, nullptr), 3.0);
  EXPECT_EQ(RowMajor(E.get()), (std::vector<double>{-3, 0, 0, 0, 0, 3, 0, 1, 0}));
  EXPECT_EQ(RowMajor(A.get()), (std::vector<double>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(RowMajor(B.get()), (std::vector<double>{12, 11, 10}));
  EXPECT_EQ(E->perm, (std::vector<int>{1, 0, 2}));

  // Step 1 looks at the trailing block only: 3 at (1, 2).
  EXPECT_EQ(pivot(1, E.get(), A.get(), B.get(), nullptr, nullptr, nullptr), 3.0);
  EXPECT_EQ(RowMajor(E.get()), (std::vector<double>{-3, 0, 0, 0, 3, 0, 0, 0, 1}));
  // perm[c] is the present position of original column c: column 0 has moved to 2, column 1 to 0
  // and column 2 to 1. The earlier {1, 0, 2} is its own inverse and would not show the direction.
  EXPECT_EQ(E->perm, (std::vector<int>{2, 0, 1}));

  // A zero trailing block changes nothing.
  Ptr Z = Make(2, 2, {5, 7, 0, 0}, kind);
  Z->perm = {0, 1};
  EXPECT_EQ(pivot(1, Z.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0.0);
  EXPECT_EQ(RowMajor(Z.get()), (std::vector<double>{5, 7, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PivotingTwins, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sparse" : "Dense"; });

TEST(SparseRowOps, EliminatesBelowThePivotAndCutsTheColumn) {
  Ptr E = Make(3, 3, {2, 1, 0, 4, 3, 1, 6, 0, 5}, 1);
  Ptr A = Make(3, 2, {1, 0, 0, 1, 2, 2}, 1);
  Ptr B = Make(3, 1, {1, 1, 1}, 1);
  ASSERT_EQ(DoSparseRowOps(0, E.get(), A.get(), B.get(), nullptr, nullptr, nullptr), 1);
  // Multipliers 2 and 3.
  EXPECT_EQ(RowMajor(E.get()), (std::vector<double>{2, 1, 0, 0, 1, 1, 0, -3, 5}));
  EXPECT_EQ(RowMajor(A.get()), (std::vector<double>{1, 0, -2, 1, -1, 2}));
  EXPECT_EQ(RowMajor(B.get()), (std::vector<double>{1, -1, -2}));
  // Only the pivot is still stored in column 0. RowMajor() cannot show this, because a stored zero
  // and a missing entry look the same there.
  EXPECT_EQ(E->count[0], 1);
}

// Row operations do not look for a pivot themselves: the 1 below the zero diagonal is not swapped
// up, and E stays as it was. Pivoting has to come first.
TEST(SparseRowOps, MissingPivotIsReported) {
  Ptr E = Make(2, 2, {0, 1, 1, 0}, 1);
  CapturedOutput captured;
  EXPECT_EQ(DoSparseRowOps(0, E.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(captured.err(), "A pivot has not been found in DoSparseRowOps\n");
  EXPECT_EQ(RowMajor(E.get()), (std::vector<double>{0, 1, 1, 0}));
}

// Row i of the result is old row perm[i]: with {2, 0, 1}, row 0 becomes {3, 4} and row 1 becomes
// {1, 0}. As perm gives the position each unknown was moved to, this puts the rows back in the
// original order of the unknowns.
TEST(SparseInterchange, RowTakesTheOldRowOfItsColumn) {
  Ptr E = Make(3, 3, {}, 1);
  E->perm = {2, 0, 1};
  Ptr X = Make(3, 2, {1, 0, 0, 2, 3, 4}, 1);
  SparseInterchangeRows(E.get(), X.get());
  EXPECT_EQ(RowMajor(X.get()), (std::vector<double>{3, 4, 1, 0, 0, 2}));
  EXPECT_EQ(IsSparseMatrixOrdered(X.get()), 1);
  EXPECT_EQ(X->count[0], 2);  // no stored zeros
}

class ProductTwins : public ::testing::TestWithParam<bool> {};

// F multiplies y' in the outputs, so inserting the explicit form adds F A to C, F B to D and F B1
// to D1, in place. F A is {1 - 3, 2 - 4} = {-2, -2}, F B is 5 - 6 = -1 and F B1 is 0 - 7 = -7.
TEST_P(ProductTwins, OutputsFoldTheDerivatives) {
  const int kind = GetParam() ? 1 : 0;
  auto accumulate = GetParam() ? AccumulateSparseProducts : AccumulateDenseProducts;
  Ptr A = Make(2, 2, {1, 2, 3, 4}, kind);
  Ptr B = Make(2, 1, {5, 6}, kind);
  Ptr B1 = Make(2, 1, {0, 7}, kind);
  Ptr C = Make(1, 2, {1, 1}, kind);
  Ptr D = Make(1, 1, {2}, kind);
  Ptr D1 = Make(1, 1, {0}, kind);
  Ptr F = Make(1, 2, {1, -1}, kind);
  accumulate(A.get(), B.get(), B1.get(), nullptr, nullptr, C.get(), D.get(), D1.get(), nullptr, nullptr, F.get());
  EXPECT_EQ(RowMajor(C.get()), (std::vector<double>{1 - 2, 1 - 2}));
  EXPECT_EQ(RowMajor(D.get()), (std::vector<double>{2 + 5 - 6}));
  EXPECT_EQ(RowMajor(D1.get()), (std::vector<double>{-7}));

  // Without F nothing changes.
  accumulate(A.get(), B.get(), B1.get(), nullptr, nullptr, C.get(), D.get(), D1.get(), nullptr, nullptr, nullptr);
  // C still holds the result of the first call; adding F A a second time would have given -3.
  EXPECT_EQ(RowMajor(C.get()), (std::vector<double>{-1, -1}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProductTwins, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sparse" : "Dense"; });

}  // namespace
