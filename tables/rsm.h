#pragma once
// Response surfaces: polynomial models of named responses over named
// factors, kept in a process-wide registry and evaluated through their
// index. Every function takes its arguments by address; refusals print on
// the standard error stream and return 0 (-1 for rsminit).

struct RsmSpace {
  int type;  // 0, 1, 2: quadratic forms; 3 and up: a polynomial of that order
  int nfactors;
  int nresponses;
  char** factorNames;
  char** responseNames;
  double*** coefficients;  // per response nrows rows of ncols; null in a free slot
  double* work;
  int nrows;
  int ncols;
  int** exponents;  // polynomials: exponents[k][j], the power of factor k in monomial j
  int index;
};

// Most coefficients a surface may hold.
constexpr long long kRsmMaxCoefficients = 1LL << 24;
// Most steps of one walk over a polynomial's monomials (coefficients times
// order), which every evaluation takes.
constexpr long long kRsmMaxWalk = 1LL << 26;

// Number of monomials of total degree 1 to p in n variables; -1 when that
// passes kRsmMaxCoefficients.
long long RsmCoefCount(int n, int p);
// Rows and columns of a surface's matrices; false when the type or counts
// give none, too many or too long a walk.
bool RsmShape(int type, int n, int* rows, int* columns);

RsmSpace* CreateRsmSpace(int type, int nfactors, int nresponses, char** factorNames, char** responseNames);
void BuildExponentTable(RsmSpace* space);
// The monomials of total degree up to degree in n variables, in order.
void MonomialValues(const double* x, int n, int degree, double* w);
RsmSpace* GetRsmSpace(int index);

int rsminit(const int* type, const int* nfactors, const int* nresponses, double*** coefficients, char** factorNames,
            char** responseNames);
int rsmeval(const int* index, const int* response, const double* x, double* out);
int rsmevald(const int* index, const int* response, const int* axis, const double* x, double* out);
int rsmevald2(const int* index, const int* response, const int* axes, const double* x, double* out);
int rsmevalalld(const int* index, const int* response, const double* x, double* out);
int rsmevalalld2(const int* index, const int* response, const double* x, double* out);
int rsmfree(const int* index);
void FreeAllRsm(int code, int argument);
