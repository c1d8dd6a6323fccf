// Hostile model files: mutated copies of the response-surface and
// linear-model fixtures and random bytes. The readers return 0 or 1 and
// never stop the run; what they hand out matches the counts they report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/fatal.h"
#include "support/robust.h"
#include "tables/modelfiles.h"
#include "tables/rsm.h"
#include "tests/tables/table_support.h"

namespace {

using robust::Rng;
using RobustModelFiles = TableTest;

// Reads the fixture whole and in binary mode, so that line ends and stray bytes reach Mutate
// unchanged. A fixture that cannot be opened gives an empty string and no failure here.
std::string Fixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes one file through rsmread and, when that returns 1, on through rsminit, two evaluations and
// rsmfree. The arrays are released on both outcomes, since a refused file may still have filled
// some of them.
void ReadSurface(const char* path) {
  int nf = 0, nr = 0, type = 0;
  char **factors = nullptr, **responses = nullptr, **unusedNames = nullptr, **unusedValues = nullptr;
  double*** matrices = nullptr;
  // Neither 0 nor 1, so a read that never assigns the result fails the assertion below.
  int result = -1;
  ASSERT_EQ(RunGuarded("robust", [&] {
              result = rsmread(path, &nf, &nr, &factors, &responses, &matrices, &unusedNames, &unusedValues, &type);
            }),
            0);
  ASSERT_TRUE(result == 0 || result == 1);
  int rows = 0, columns = 0;
  // Worked out for refused files too: the release at the end needs the row count of each matrix.
  const bool shaped = RsmShape(type, nf, &rows, &columns);
  if (result == 1) {
    ASSERT_TRUE(shaped);
    const int index = rsminit(&type, &nf, &nr, matrices, factors, responses);
    ASSERT_GE(index, 0);
    // The buffer serves both evaluations. Second derivatives need the most, nr * nf * (nf + 1) /
    // 2: two responses of three factors fill 12 of the 24 places.
    std::vector<double> x(static_cast<size_t>(nf), 0.5), out(static_cast<size_t>(nr) * nf * (nf + 1));
    const int all = -1;
    rsmeval(&index, &all, x.data(), out.data());
    rsmevalalld2(&index, &all, x.data(), out.data());
    rsmfree(&index);
  }
  for (int i = 0; factors && i < nf; ++i) std::free(factors[i]);
  for (int i = 0; responses && i < nr; ++i) std::free(responses[i]);
  // The lists of unused inputs come without a count and end at a null pointer, unlike the factor
  // and response names.
  for (int i = 0; unusedNames && unusedNames[i]; ++i) std::free(unusedNames[i]);
  for (int i = 0; unusedValues && unusedValues[i]; ++i) std::free(unusedValues[i]);
  for (int r = 0; matrices && r < nr; ++r) {
    // Without a valid shape rows means nothing, so then the row pointers are not visited.
    for (int i = 0; matrices[r] && shaped && i < rows; ++i) std::free(matrices[r][i]);
    std::free(matrices[r]);
  }
  for (void* p : {static_cast<void*>(factors), static_cast<void*>(responses), static_cast<void*>(unusedNames),
                  static_cast<void*>(unusedValues), static_cast<void*>(matrices)})
    std::free(p);
}

// Gives the same file to both readers in turn, with fresh pointers for each. Summing a over n * n,
// d over p * m and x0 over n touches every element that the counts promise.
void ReadModels(const char* path) {
  for (int reader = 0; reader < 2; ++reader) {
    int n = 0, m = 0, p = 0;
    double *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *x0 = nullptr;
    int result = -1;
    ASSERT_EQ(RunGuarded("robust", [&] {
                result = reader == 0 ? kivreadjac(path, &n, &m, &p, &a, &b, &c, &d, &x0)
                                     : kivreadssp(path, &n, &m, &p, &a, &b, &c, &d, &x0);
              }),
              0);
    ASSERT_TRUE(result == 0 || result == 1);
    double sum = 0;
    if (result == 1) {
      // The 1LL widens the product before it is formed: 65536 * 65536 does not fit an int.
      for (long long i = 0; i < 1LL * n * n; ++i) sum += a[i];
      for (long long i = 0; i < 1LL * p * m; ++i) sum += d[i];
      for (int i = 0; x0 && i < n; ++i) sum += x0[i];
    }
    for (double* q : {a, b, c, d, x0}) std::free(q);
  }
}

TEST_F(RobustModelFiles, MutatedFiles) {
  const char* const surfaces[] = {"rsm_first2.rsm", "rsm_second.rsm", "rsm_order3.rsm"};
  const std::string alphabet = "0123456789.;:- \nSTARTfactor(s)response variable(s)unused input(s)=Type of RSM: order";
  Rng rng{8080};
  for (int round = 0; round < 300; ++round) {
    // Every sixth round, 50 of the 300, uses random bytes in place of a mutated fixture.
    const std::string text = round % 6 == 5 ? robust::RandomBytes(rng, 300, alphabet)
                                            : robust::Mutate(rng, Fixture(surfaces[rng.Below(3)]), alphabet);
    ReadSurface(File("s.rsm", text).c_str());
  }
  // Two states, one input and one output take 4 + 2 + 2 + 1 matrix values and 2 initial states:
  // the 11 numbers listed.
  const std::string ssp = "STATSP\n1 number of inputs\n2 number of states\n1 number of outputs\n1\n2\n3\n4\n5\n6\n7\n"
                          "8\n9\n10\n11\n";
  const std::string numbers = "0123456789.eE+- \nnilpotencySTATSPTRANSFnumberstateinputoutput";
  for (int round = 0; round < 300; ++round) {
    const std::string source = round % 2 ? ssp : Fixture("linear_model.jac");
    const std::string text =
        round % 7 == 6 ? robust::RandomBytes(rng, 200, numbers) : robust::Mutate(rng, source, numbers);
    ReadModels(File("m.jac", text).c_str());
  }
}

}  // namespace
