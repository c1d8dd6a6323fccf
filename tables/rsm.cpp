/*
 * Keeps a table of response surfaces and evaluates them with first and second derivatives. A type
 * below 3 is a quadratic form over the vector (1, x1..xn); a type of 3 or more is a full
 * polynomial of that total degree. rsminit checks the shape, copies the coefficients into a slot
 * and returns its index, which the evaluation calls and rsmfree take. An evaluation first fills
 * the surface's work array for the derivative order wanted, then sums coefficients against it.
 * That array is shared by all calls on one surface, so two evaluations of the same surface must
 * not overlap.
 */
#include "tables/rsm.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/print.h"
#include "runtime/strings.h"

namespace {

// A slot is in use exactly when its coefficients pointer is non-null. count includes freed slots,
// so the indices of other surfaces stay valid after a free.
struct RsmState {
  RsmSpace* spaces = nullptr;
  int count = 0;
};
RsmState g_rsm;

// A count of zero or less gives null without an error. The zero fill matters: exponents are
// counted up from 0.
template <class T>
T* Zeroed(long long n) {
  if (n <= 0) return nullptr;
  T* p = static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
  if (!p) MemoryError("CreateRsmSpace");
  return p;
}

char** CopyNames(char** names, int n) {
  if (!names) return nullptr;
  char** copy = Zeroed<char*>(n);
  for (int i = 0; i < n; ++i)
    if (!CopyString(&copy[i], names[i])) MemoryError("CreateRsmSpace");
  return copy;
}

// Walks the nondecreasing tuples of length p over 0..n in lexicographic
// order, calling visit(tuple) for each.
template <class Visit>
void ForEachTuple(int n, int p, Visit&& visit) {
  // Entry 0 stands for the constant factor 1 and entry v for factor v, so tuples of length p also
  // cover every lower degree. With n = 2, p = 2 the order is 00, 01, 02, 11, 12, 22. The vector is
  // reused between visits.
  std::vector<int> b(static_cast<size_t>(p > 0 ? p : 0), 0);
  for (;;) {
    visit(b);
    int i = p - 1;
    while (i >= 0 && b[static_cast<size_t>(i)] == n) --i;
    if (i < 0) return;
    const int next = b[static_cast<size_t>(i)] + 1;
    // Raising the rightmost entry below n and levelling the rest to it keeps the tuple
    // nondecreasing: for n = 2, 0 2 2 becomes 1 1 1.
    for (int k = i; k < p; ++k) b[static_cast<size_t>(k)] = next;
  }
}

void FreeNames(char** names, int n) {
  for (int i = 0; names && i < n; ++i) std::free(names[i]);
  std::free(names);
}

bool IsPolynomial(const RsmSpace* s) { return s->type >= 3; }

// The surface at the index, or null after the function's message.
RsmSpace* Checked(const char* function, int index, int response) {
  RsmSpace* s = GetRsmSpace(index);
  if (!s) {
    PrintMessageErr("\n\nCall to %s with invalid index %d\n", function, index);
    return nullptr;
  }
  // Responses count from 1, and -1 asks for all of them.
  if (response < -1 || response == 0 || response > s->nresponses) {
    PrintMessageErr("\n\nCall to %s with invalid response index %d\n", function, response);
    return nullptr;
  }
  return s;
}

// Calls one(r, offset) for the response asked for (0-based), or for every
// response with its block offset.
template <class One>
void ForResponses(const RsmSpace* s, int response, int block, One&& one) {
  if (response == -1) {
    for (int r = 0; r < s->nresponses; ++r) one(r, r * block);
  } else {
    // A single response is written at the start of the output, whatever its number.
    one(response - 1, 0);
  }
}

// lower is the derivative order and reduces the monomial degree; the quadratic form needs the same
// vector for any order. Lower degrees have fewer monomials, so nrows entries suffice.
void FillWork(RsmSpace* s, const double* x, int lower) {
  if (IsPolynomial(s)) {
    MonomialValues(x, s->nfactors, s->type - lower, s->work);
  } else {
    s->work[0] = 1;
    for (int i = 0; i < s->nfactors; ++i) s->work[i + 1] = x[i];
  }
}

// Needs work filled with lower = 0. For one factor, matrix rows (1, 2) and (3, 4) and x = 5, the
// vector is (1, 5) and the sum is 11 + 23 * 5 = 126.
double Value(const RsmSpace* s, int r) {
  double** a = s->coefficients[r];
  const double* w = s->work;
  double sum = 0;
  if (IsPolynomial(s)) {
    for (int j = 0; j < s->nrows; ++j) sum += a[j][0] * w[j];
    return sum;
  }
  for (int i = 0; i < s->nrows; ++i) {
    double inner = 0;
    for (int j = 0; j < s->nrows; ++j) inner += a[i][j] * w[j];
    sum += inner * w[i];
  }
  return sum;
}

double FirstDerivative(const RsmSpace* s, int r, int k) {
  double** a = s->coefficients[r];
  const double* w = s->work;
  double sum = 0;
  if (!IsPolynomial(s)) {
    // Adding row and column k + 1 gives the derivative without needing a symmetric matrix: rows
    // (1, 2), (3, 4) at x = 5 give 5 * 1 + 8 * 5 = 45.
    for (int i = 0; i < s->nrows; ++i) sum += (a[k + 1][i] + a[i][k + 1]) * w[i];
    return sum;
  }
  // Needs work filled with lower = 1. Taking one factor k out of each term that has it leaves the
  // monomials one degree lower, still in list order, so i advances only on those terms. For two
  // factors, degree 3 and the first factor, 001, 011, 012, 111, 112, 122 become 00, 01, 02, 11,
  // 12, 22.
  int i = 0;
  for (int j = 0; j < s->nrows; ++j) {
    const int e = s->exponents[k][j];
    if (e > 0) sum += a[j][0] * e * w[i++];
  }
  return sum;
}

// k and l count from 0. The quadratic form's result is constant and reads no work; the polynomial
// needs work filled with lower = 2 and pairs terms with it as FirstDerivative does, skipping terms
// that vanish.
double SecondDerivative(const RsmSpace* s, int r, int k, int l) {
  double** a = s->coefficients[r];
  if (!IsPolynomial(s)) return a[k + 1][l + 1] + a[l + 1][k + 1];
  const double* w = s->work;
  double sum = 0;
  int i = 0;
  for (int j = 0; j < s->nrows; ++j) {
    const int ek = s->exponents[k][j];
    if (k == l) {
      if (ek >= 2) sum += a[j][0] * ek * (ek - 1) * w[i++];
    } else {
      const int el = s->exponents[l][j];
      if (ek > 0 && el > 0) sum += a[j][0] * ek * el * w[i++];
    }
  }
  return sum;
}

}  // namespace

// Number of coefficients without the constant term, or -1 for negative arguments or a count over
// the limit. For n = 2, p = 3 the products run 3, 6, 10 and the result is 9.
long long RsmCoefCount(int n, int p) {
  if (n < 0 || p < 0) return -1;
  // C(n + p, p) built up exactly: each partial product is a binomial.
  long long c = 1;
  for (int i = 1; i <= p; ++i) {
    c = c * (static_cast<long long>(n) + i) / i;
    // The partial values never decrease, so exceeding the limit here settles the outcome and keeps
    // the next product small.
    if (c > kRsmMaxCoefficients) return -1;
  }
  return c - 1;
}

// On false, rows and columns are left unset.
bool RsmShape(int type, int n, int* rows, int* columns) {
  if (n < 1 || type < -1) return false;
  if (type < 3) {
    const long long side = static_cast<long long>(n) + 1;
    if (side * side > kRsmMaxCoefficients) return false;
    *rows = *columns = n + 1;
    return true;
  }
  const long long count = RsmCoefCount(n, type);
  // Bounds the tuple entries visited in one full walk, tuples times degree, as well as the
  // coefficient count.
  if (count < 0 || (count + 1) * type > kRsmMaxWalk) return false;
  *rows = static_cast<int>(count + 1);
  *columns = 1;
  return true;
}

RsmSpace* GetRsmSpace(int index) {
  if (index < 0 || index >= g_rsm.count) return nullptr;
  RsmSpace* s = &g_rsm.spaces[index];
  return s->coefficients ? s : nullptr;
}

// The type and counts must already have passed RsmShape, whose result is not looked at here.
// Coefficients and exponents come back zero, to be filled by the caller.
RsmSpace* CreateRsmSpace(int type, int nfactors, int nresponses, char** factorNames, char** responseNames) {
  int slot = 0;
  while (slot < g_rsm.count && g_rsm.spaces[slot].coefficients) ++slot;
  if (slot == g_rsm.count) {
    // The exit handler is installed when the table is first allocated, not for each surface.
    if (!g_rsm.spaces) InstallAtEnd(FreeAllRsm, 0);
    RsmSpace* grown =
        static_cast<RsmSpace*>(std::realloc(g_rsm.spaces, sizeof(RsmSpace) * static_cast<size_t>(g_rsm.count + 1)));
    if (!grown) {
      // With count at 0, a later FreeAllRsm visits no slot and releases just the table.
      g_rsm.count = 0;
      MemoryError("CreateRsmSpace");
    }
    // Growing may move the table, so an RsmSpace pointer obtained earlier must not be used after a
    // create; indices remain good.
    g_rsm.spaces = grown;
    ++g_rsm.count;
  }
  RsmSpace* s = &g_rsm.spaces[slot];
  std::memset(s, 0, sizeof *s);
  s->index = slot;
  s->type = type;
  s->nfactors = nfactors;
  s->nresponses = nresponses;
  RsmShape(type, nfactors, &s->nrows, &s->ncols);
  if (type >= 3) {
    s->exponents = Zeroed<int*>(nfactors);
    for (int k = 0; k < nfactors; ++k) s->exponents[k] = Zeroed<int>(s->nrows);
  }
  s->work = Zeroed<double>(s->nrows);
  s->coefficients = Zeroed<double**>(nresponses);
  for (int r = 0; r < nresponses; ++r) {
    s->coefficients[r] = Zeroed<double*>(s->nrows);
    for (int i = 0; i < s->nrows; ++i) s->coefficients[r][i] = Zeroed<double>(s->ncols);
  }
  s->factorNames = CopyNames(factorNames, nfactors);
  s->responseNames = CopyNames(responseNames, nresponses);
  return s;
}

// Row j is the j-th tuple, the order the caller's coefficients must follow. With two factors and
// degree 3, row 3 is 0 1 1, giving the first factor exponent 2. The counts must start at zero.
void BuildExponentTable(RsmSpace* s) {
  int j = 0;
  ForEachTuple(s->nfactors, s->type, [&](const std::vector<int>& b) {
    for (int v : b)
      if (v > 0) ++s->exponents[v - 1][j];
    ++j;
  });
}

// For x = (2, 3) and degree 2, w becomes 1, 2, 3, 4, 6, 9.
void MonomialValues(const double* x, int n, int degree, double* w) {
  int j = 0;
  ForEachTuple(n, degree, [&](const std::vector<int>& b) {
    double product = 1;
    for (int v : b)
      if (v > 0) product *= x[v - 1];
    w[j++] = product;
  });
}

// Returns the index, which can be 0, so failure is -1; the other calls report failure as 0. Every
// row pointer is checked before anything is allocated.
int rsminit(const int* type, const int* nfactors, const int* nresponses, double*** coefficients, char** factorNames,
            char** responseNames) {
  int rows = 0, columns = 0;
  bool ok = type && nfactors && nresponses && coefficients && *nresponses >= 1 &&
            RsmShape(*type, *nfactors, &rows, &columns);
  for (int r = 0; ok && r < *nresponses; ++r) {
    ok = coefficients[r] != nullptr;
    for (int i = 0; ok && i < rows; ++i) ok = coefficients[r][i] != nullptr;
  }
  if (!ok) {
    PrintMessageErr("\nUnable to initialize response surface.\n");
    return -1;
  }
  RsmSpace* s = CreateRsmSpace(*type, *nfactors, *nresponses, factorNames, responseNames);
  for (int r = 0; r < s->nresponses; ++r)
    for (int i = 0; i < s->nrows; ++i)
      std::memcpy(s->coefficients[r][i], coefficients[r][i], sizeof(double) * static_cast<size_t>(s->ncols));
  if (IsPolynomial(s)) BuildExponentTable(s);
  return s->index;
}

int rsmeval(const int* index, const int* response, const double* x, double* out) {
  RsmSpace* s = Checked("rsmeval", *index, *response);
  if (!s) return 0;
  FillWork(s, x, 0);
  ForResponses(s, *response, 1, [&](int r, int at) { out[at] = Value(s, r); });
  return 1;
}

int rsmevald(const int* index, const int* response, const int* axis, const double* x, double* out) {
  RsmSpace* s = Checked("rsmevald", *index, *response);
  if (!s) return 0;
  if (*axis < 1 || *axis > s->nfactors) {
    PrintMessageErr("\n\nCall to rsmevald with invalid axis direction %d\n", *axis);
    return 0;
  }
  FillWork(s, x, 1);
  ForResponses(s, *response, 1, [&](int r, int at) { out[at] = FirstDerivative(s, r, *axis - 1); });
  return 1;
}

int rsmevald2(const int* index, const int* response, const int* axes, const double* x, double* out) {
  RsmSpace* s = Checked("rsmevald2", *index, *response);
  if (!s) return 0;
  for (int a = 0; a < 2; ++a) {
    if (axes[a] < 1 || axes[a] > s->nfactors) {
      PrintMessageErr("\n\nCall to rsmevald2 with invalid %s axis direction %d\n", a == 0 ? "first" : "second",
                      axes[a]);
      return 0;
    }
  }
  // The quadratic form's second derivatives do not depend on x.
  if (IsPolynomial(s)) FillWork(s, x, 2);
  ForResponses(s, *response, 1, [&](int r, int at) { out[at] = SecondDerivative(s, r, axes[0] - 1, axes[1] - 1); });
  return 1;
}

int rsmevalalld(const int* index, const int* response, const double* x, double* out) {
  RsmSpace* s = Checked("rsmevalalld", *index, *response);
  if (!s) return 0;
  FillWork(s, x, 1);
  const int n = s->nfactors;
  ForResponses(s, *response, n, [&](int r, int at) {
    for (int k = 0; k < n; ++k) out[at + k] = FirstDerivative(s, r, k);
  });
  return 1;
}

int rsmevalalld2(const int* index, const int* response, const double* x, double* out) {
  RsmSpace* s = Checked("rsmevalalld2", *index, *response);
  if (!s) return 0;
  if (IsPolynomial(s)) FillWork(s, x, 2);
  const int n = s->nfactors;
  // Each response takes the upper triangle row by row: three factors give 11, 12, 13, 22, 23, 33,
  // so the second response starts at offset 6.
  ForResponses(s, *response, n * (n + 1) / 2, [&](int r, int at) {
    int i = at;
    for (int k = 0; k < n; ++k)
      for (int l = k; l < n; ++l) out[i++] = SecondDerivative(s, r, k, l);
  });
  return 1;
}

int rsmfree(const int* index) {
  if (*index < 0 || *index >= g_rsm.count) {
    PrintMessageErr("\n\nCall to rsmfree with invalid index %d\n", *index);
    return 0;
  }
  RsmSpace* s = &g_rsm.spaces[*index];
  // Freeing an empty slot counts as success.
  if (!s->coefficients) return 1;
  for (int r = 0; r < s->nresponses; ++r) {
    for (int i = 0; i < s->nrows; ++i) std::free(s->coefficients[r][i]);
    std::free(s->coefficients[r]);
  }
  std::free(s->coefficients);
  FreeNames(s->factorNames, s->nfactors);
  FreeNames(s->responseNames, s->nresponses);
  if (s->exponents) {
    for (int k = 0; k < s->nfactors; ++k) std::free(s->exponents[k]);
    std::free(s->exponents);
  }
  std::free(s->work);
  const int slot = s->index;
  // Clearing coefficients marks the slot free for the next create.
  std::memset(s, 0, sizeof *s);
  s->index = slot;
  return 1;
}

void FreeAllRsm(int, int) {
  for (int i = 0; i < g_rsm.count; ++i) rsmfree(&i);
  std::free(g_rsm.spaces);
  g_rsm.spaces = nullptr;
  g_rsm.count = 0;
}
