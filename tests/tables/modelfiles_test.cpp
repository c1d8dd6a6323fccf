// Readers of response-surface, linear-model and state-space files.
#include "tables/modelfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tables/rsm.h"
#include "tests/tables/table_support.h"

namespace {

using D = std::vector<double>;

// Everything rsmread hands out, released at the end.
struct RsmRead {
  // The counts and pointers start at zero and null, so the destructor has nothing to release when
  // Read was not called.
  int nfactors = 0, nresponses = 0, type = 0;
  char** factors = nullptr;
  char** responses = nullptr;
  double*** matrices = nullptr;
  char** unusedNames = nullptr;
  char** unusedValues = nullptr;
  int rows = 0;
  // Keeps the row count beside the arrays, because the matrices carry no length of their own and
  // the destructor has to walk their rows. The count is derived from the type and factor count
  // just read, and the reader's own result is passed on unchanged.
  int Read(const std::string& path) {
    const int r = rsmread(path.c_str(), &nfactors, &nresponses, &factors, &responses, &matrices, &unusedNames,
                          &unusedValues, &type);
    int columns = 0;
    // A refused shape leaves no usable row count; zero makes the destructor skip the row loop.
    if (!RsmShape(type, nfactors, &rows, &columns)) rows = 0;
    return r;
  }
  // Accepts a null list: the loop is skipped and free ignores null.
  static void FreeTexts(char** texts, int n) {
    for (int i = 0; texts && i < n; ++i) std::free(texts[i]);
    std::free(texts);
  }
  // Works from the counts the reader left, so a test must not change nfactors, nresponses or rows
  // before the object goes out of scope.
  ~RsmRead() {
    FreeTexts(factors, nfactors);
    FreeTexts(responses, nresponses);
    // The two unused-input lists end at a null entry instead of having a stored count. The names
    // are counted first, since FreeTexts needs a number, while the values are walked to their own
    // null.
    int unused = 0;
    while (unusedNames && unusedNames[unused]) ++unused;
    for (int i = 0; unusedValues && unusedValues[i]; ++i) std::free(unusedValues[i]);
    std::free(unusedValues);
    FreeTexts(unusedNames, unused);
    // Three levels are released from the inside out: rows, then each response's row table, then
    // the table of responses. Either outer level may be null.
    for (int r = 0; matrices && r < nresponses; ++r) {
      for (int i = 0; matrices[r] && i < rows; ++i) std::free(matrices[r][i]);
      std::free(matrices[r]);
    }
    std::free(matrices);
  }
};

using ModelFiles = TableTest;

// A first-order surface is type 0. Its first matrix row holds the constant followed by one
// coefficient per factor, so {1, 2, 3} at (0.5, 2) gives 1 + 1 + 6 = 8.
TEST_F(ModelFiles, FirstOrderSurfaceOfTwoFactors) {
  RsmRead r;
  ASSERT_EQ(r.Read(Copy("rsm_first2.rsm")), 1);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.nfactors, 2);
  EXPECT_STREQ(r.factors[1], "load");
  EXPECT_STREQ(r.responses[0], "power");
  EXPECT_EQ(D(r.matrices[0][0], r.matrices[0][0] + 3), (D{1, 2, 3}));
  EXPECT_EQ(output_.out(), "\nData read from file 'rsm_first2.rsm' : 2 factor(s) and 1 response(s).\n");
  const int index = rsminit(&r.type, &r.nfactors, &r.nresponses, r.matrices, r.factors, r.responses);
  // Responses are chosen by a number that counts from 1, passed by pointer like the other
  // arguments.
  const int one = 1;
  const double x[] = {0.5, 2};
  double out = 0;
  rsmeval(&index, &one, x, &out);
  EXPECT_DOUBLE_EQ(out, 1 + 2 * 0.5 + 3 * 2);
}

TEST_F(ModelFiles, SecondOrderSurfaceOfTwoResponses) {
  RsmRead r;
  ASSERT_EQ(r.Read(Copy("rsm_second.rsm")), 1);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.nresponses, 2);
  const int index = rsminit(&r.type, &r.nfactors, &r.nresponses, r.matrices, r.factors, r.responses);
  // A response number of -1 asks for all responses at once, so the output needs one slot for each;
  // here x = 2 gives 27 and 4.
  const int all = -1;
  const double x = 2;
  double out[2];
  rsmeval(&index, &all, &x, out);
  EXPECT_DOUBLE_EQ(out[0], 1 + 5 * x + 4 * x * x);
  EXPECT_DOUBLE_EQ(out[1], 2 * x);
}

// Unused inputs come back as parallel name and value lists. Values stay text, which is why "fast"
// is as acceptable as "20".
TEST_F(ModelFiles, CubicSurfaceWithUnusedInputsCutByTheFactorLine) {
  RsmRead r;
  ASSERT_EQ(r.Read(Copy("rsm_order3.rsm")), 1);
  EXPECT_EQ(r.type, 3);
  ASSERT_NE(r.unusedNames, nullptr);
  EXPECT_STREQ(r.unusedNames[0], "temp");
  EXPECT_STREQ(r.unusedValues[0], "20");
  EXPECT_STREQ(r.unusedNames[1], "mode");
  EXPECT_STREQ(r.unusedValues[1], "fast");
  EXPECT_STREQ(r.unusedNames[2], "speed");
  EXPECT_EQ(r.unusedNames[3], nullptr) << "the factor line ended the list";
  EXPECT_STREQ(r.factors[1], "b");
  const int index = rsminit(&r.type, &r.nfactors, &r.nresponses, r.matrices, r.factors, r.responses);
  const int one = 1;
  // Only the constant and the cube of the first factor contribute: 2 + 2 * 8 = 18. The second
  // factor's 7 would show up in the result if its terms were mixed in.
  const double x[] = {2, 7};
  double out = 0;
  rsmeval(&index, &one, x, &out);
  EXPECT_DOUBLE_EQ(out, 2 + 2 * 8);
}

// The order form is a scan format: a blank in it stands for any run of
// blanks, none included, as the first-order and second-order forms are
// plain beginnings.
TEST_F(ModelFiles, OrderLinesWithOtherSpacing) {
  // A cubic in two factors has ten terms, hence ten rows of one coefficient. At (2, 7) the ten
  // terms have different values (1, 2, 7, 4, 14, 49, 8, 28, 98, 343), so a result of 8 proves that
  // the single 1 landed on x1^3.
  const std::string rest = "2 factor(s):\na\nb\n1 response variable(s):\nr\nSTART\n" + [] {
    std::string rows;
    for (int j = 0; j < 10; ++j) rows += j == 6 ? "1\n" : "0\n";  // x1^3 alone
    return rows;
  }();
  const char* const lines[] = {"Type of RSM: order : 3", "Type of RSM: order: 3", "Type of RSM:order :3",
                               "Type of RSM:   order  :  3"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    File("spaced.rsm", std::string(line) + "\n" + rest);
    // Drops the messages of the previous spelling, so the text shown on failure belongs to this
    // one.
    output_.clear();
    RsmRead r;
    ASSERT_EQ(r.Read("spaced.rsm"), 1) << output_.err();
    EXPECT_EQ(r.type, 3);
    const int index = rsminit(&r.type, &r.nfactors, &r.nresponses, r.matrices, r.factors, r.responses);
    const int one = 1;
    const double x[] = {2, 7};
    double out = 0;
    ASSERT_EQ(rsmeval(&index, &one, x, &out), 1);
    EXPECT_EQ(out, 8);
    // Releases the surface while r, whose arrays it was made from, is still alive; r goes at the
    // end of the pass.
    rsmfree(&index);
  }
}

// An unused-input list ends early at the factor line whatever its count
// declared, also a count far beyond what the rest of the file could hold.
TEST_F(ModelFiles, AnUnusedListOfAnyCountEndsAtTheFactorLine) {
  // The count says 1000 but one entry follows. The factor names and the last matrix row are
  // checked as well, because a reader that consumed lines by the declared count would lose them.
  File("unused.rsm",
       "Type of RSM: First Order Response Surface\n1000 unused input(s):\nx = 1\n2 factor(s):\na\nb\n"
       "1 response variable(s):\ny\nSTART\n1;2;3\n4;5;6\n7;8;9\n");
  RsmRead r;
  ASSERT_EQ(r.Read("unused.rsm"), 1) << output_.err();
  EXPECT_EQ(output_.err(), "");
  ASSERT_NE(r.unusedNames, nullptr);
  EXPECT_STREQ(r.unusedNames[0], "x");
  EXPECT_STREQ(r.unusedValues[0], "1");
  EXPECT_EQ(r.unusedNames[1], nullptr);
  EXPECT_EQ(r.unusedValues[1], nullptr);
  EXPECT_EQ(r.nfactors, 2);
  EXPECT_STREQ(r.factors[1], "b");
  EXPECT_EQ(D(r.matrices[0][2], r.matrices[0][2] + 3), (D{7, 8, 9}));
}

// A file's name and content with the exact error text expected; an empty err means that the read
// fails without a message.
struct RsmFailCase {
  const char* name;
  std::string text;
  std::string err;
};

TEST_F(ModelFiles, SurfaceFilesThatFail) {
  // The head declares two factors, which calls for the 3 by 3 matrix below. The cases combine
  // these pieces so that each text departs from a readable file at a chosen place.
  const std::string head = "Type of RSM: First Order Response Surface\n2 factor(s):\na\nb\n";
  const std::string matrix = "START\n1;2;3\n4;5;6\n7;8;9\n";
  const std::string blanks = "  \n  \n  \n  \n";  // room for the lines a list declares
  // Padding decides which check answers. In names.rsm the blank lines supply the three lines
  // declared, so the missing name is reported and not the file's length; huge.rsm has no such
  // padding and is stopped by its length. The 200 newlines of bigorder.rsm likewise leave room for
  // 60 factors, so the surface size is what gets refused.
  const RsmFailCase cases[] = {
      {"three.rsm", head + "2 response variable(s):\ny\nz\n" + matrix + matrix + matrix,
       "\nResponses undefined or more matrices than responses.\n"},
      {"short_row.rsm", head + "1 response variable(s):\ny\nSTART\n1;2;3\n4;5\n7;8;9\n",
       "Bad number format for quadratic matrix.\n"},
      {"cut.rsm", head + "1 response variable(s):\ny\nSTART\n1;2;3\n", "\nAn error occurs while reading quadratic matrix in 'cut.rsm'.\n"},
      {"nostart.rsm", head + "1 response variable(s):\ny\n", ""},
      {"twice.rsm", head + "1 response variable(s):\ny\n1 response variable(s):\nz\n", "Multi definition of Responses."},
      {"label.rsm", head + "1 things:\n", "\nread_error.\n"},
      {"names.rsm", "3 factor(s):\na\n" + blanks, "\nError occured while reading factor names.\n"},
      {"rnames.rsm", head + "2 response variable(s):\ny\n" + blanks, "\nError occured while reading response names.\n"},
      {"unames.rsm", "2 unused input(s):\nx = 1\n" + blanks, "\nError occured while reading unused input names.\n"},
      {"fewer.rsm", head + "2 response variable(s):\ny\nz\n" + matrix, "\nFile 'fewer.rsm' holds 1 matrices for 2 responses.\n"},
      {"startfirst.rsm", matrix + head, "\nResponses undefined or more matrices than responses.\n"},
      {"nofactors.rsm", "1 response variable(s):\ny\n" + matrix, "\nFile 'nofactors.rsm' has a matrix before its factor line.\n"},
      {"minus.rsm", "-1 factor(s):\n", "\nThe list 'factor(s):' of 'minus.rsm' counts fewer than one entry.\n"},
      {"huge.rsm", "2147483647 factor(s):\na\n", "\nFile 'huge.rsm' is too short for the 2147483647 lines it declares.\n"},
      {"bigorder.rsm", "Type of RSM: order : 40\n60 factor(s):\n" + std::string(200, '\n'),
       "\nFile 'bigorder.rsm' declares 60 factor(s) that a surface of type 40 cannot hold.\n"},
      {"secondfactors.rsm", head + "1 factor(s):\nc\n", "\nFile 'secondfactors.rsm' has a second factor line.\n"},
      {"secondunused.rsm", "1 unused input(s):\nt = 20\n1 unused input(s):\nu = 3\n" + head,
       "\nFile 'secondunused.rsm' has a second unused-input line.\n"},
      {"latetype.rsm", head + "Type of RSM: Second Order Response Surface\n",
       "\nThe type line of 'latetype.rsm' comes after its factor line.\n"},
      {"missing.rsm", "", "\nUnable to open 'missing.rsm'.\n"},
  };
  for (const RsmFailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing file is deliberately not written, so that opening it fails.
    if (std::string(c.name) != "missing.rsm") File(c.name, c.text);
    output_.clear();
    // The destructor also runs after a failed read, so a failing reader must leave its outputs
    // null or in a state that matches the counts and can be freed.
    RsmRead r;
    EXPECT_EQ(r.Read(c.name), 0);
    EXPECT_EQ(output_.err(), c.err);
  }
}

// Everything a linear-model reader hands out, released at the end.
struct Model {
  // The sizes start at -1, a value no test expects, so a reader that leaves them untouched is
  // noticed: the failure cases want 0.
  int n = -1, m = -1, p = -1;
  double *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *x0 = nullptr;
  ~Model() {
    // Matrices the reader did not supply stay null, which free ignores.
    for (double* q : {a, b, c, d, x0}) std::free(q);
  }
  // Both readers fill the same outputs in the same order and return 1 on success and 0 on failure,
  // so one holder serves them both.
  int Jac(const std::string& path) { return kivreadjac(path.c_str(), &n, &m, &p, &a, &b, &c, &d, &x0); }
  int Ssp(const std::string& path) { return kivreadssp(path.c_str(), &n, &m, &p, &a, &b, &c, &d, &x0); }
};

// With n = 2, m = 1 and p = 0, A has n * n = 4 values and B has n * m = 2. Having no outputs
// leaves C and D without entries, and they come back null instead of as empty arrays.
TEST_F(ModelFiles, LinearModelAsTheAnalysisWritesIt) {
  Model model;
  ASSERT_EQ(model.Jac(Copy("linear_model.jac")), 1);
  EXPECT_EQ(model.n, 2);
  EXPECT_EQ(model.m, 1);
  EXPECT_EQ(model.p, 0);
  EXPECT_EQ(D(model.a, model.a + 4), (D{-1, 0, 0, -2}));
  EXPECT_EQ(D(model.b, model.b + 2), (D{1, 0.5}));
  EXPECT_EQ(model.c, nullptr);
  EXPECT_EQ(model.d, nullptr);
  ASSERT_NE(model.x0, nullptr);
  EXPECT_EQ(D(model.x0, model.x0 + 2), (D{3, 4}));
  EXPECT_EQ(output_.err(), "");
}

// The states flag tells whether initial states are expected, separately from result, because a
// model can be read successfully without them.
struct JacCase {
  const char* name;
  std::string text;
  int result;
  bool states;
  std::string err;
};

TEST_F(ModelFiles, LinearModelVariants) {
  // A readable model of n = 2, m = 1, p = 1: after the header line come 4 numbers for A, 2 for B,
  // 2 for C and 1 for D. Cases append to it to vary what follows the matrices.
  const std::string matrices = "2 1 1 0\n-1 0\n0 -2\n1\n0.5\n1 1\n0\n";
  // Too few states, or a word among them, drop the states but not the model; surplus ones are
  // ignored. A nilpotency line instead rejects a model whose matrices are complete. In cutb.jac, B
  // stops at three of its four numbers. For big.jac the declared total is n * n + n * m + p * n +
  // p * m = 4 * 1000 * 1000.
  const JacCase cases[] = {
      {"extra.jac", matrices + "3\n4\n5\n", 1, true, ""},
      {"fewer.jac", matrices + "3\n", 1, false, ""},
      {"nostates.jac", matrices, 1, false, ""},
      {"word.jac", matrices + "3\nend\n", 1, false, ""},
      {"dae.jac", matrices + "Index of nilpotency is 1\n", 0, false,
       "\nFile 'dae.jac' seems to come from a DAE system. This is not authorized.\n"},
      {"cutb.jac", "2 2 0 0\n-1 0\n0 -2\n1 2\n3\n# nothing more to read here\n", 0, false, "Unable to read B matrix.\n"},
      {"negative.jac", "2 -1 0 0\n", 0, false,
       "\nFile 'negative.jac' contains some negative or nul dimensions. This is not authorized.\n"},
      {"nostate.jac", "0 1 1 0\n", 0, false,
       "\nFile 'nostate.jac' contains some negative or nul dimensions. This is not authorized.\n"},
      {"twoints.jac", "2 1\n", 0, false, ""},
      {"empty.jac", "\n\n", 0, false, "\nUnable to read 'empty.jac'\n"},
      {"big.jac", "1000 1000 1000 0\n1\n", 0, false,
       "\nFile 'big.jac' is too short for the 4000000 numbers it declares.\n"},
      {"missing.jac", "", 0, false, "\nUnable to open 'missing.jac'\n"},
  };
  for (const JacCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "missing.jac") File(c.name, c.text);
    output_.clear();
    Model model;
    EXPECT_EQ(model.Jac(c.name), c.result);
    EXPECT_EQ(output_.err(), c.err);
    EXPECT_EQ(model.x0 != nullptr, c.states);
    // A failure must hand out no A matrix and a zero n, even where the header and matrices were
    // readable, as in dae.jac.
    if (c.result == 0) {
      EXPECT_EQ(model.a, nullptr);
      EXPECT_EQ(model.n, 0);
    }
  }
}

// The expected sizes are listed per case because failures must report them as 0, including those
// found after valid counts were read.
struct SspCase {
  const char* name;
  std::string text;
  int result;
  int n, m, p;
  bool states;
  std::string err;
};

TEST_F(ModelFiles, StateSpaceFiles) {
  // n = 2, m = 1, p = 1: A 4, B 2, C 2, D 1 values, then 2 states.
  const std::string values = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  // In words.ssp the inputs line comes first, yet n is 2: the words after a count decide its
  // meaning. Bare counts are taken in the order n, m, p. One state where two are needed gives a
  // model without states. The trailing newlines in cut.ssp and word.ssp lengthen the file, so that
  // reading the values is what fails.
  const SspCase cases[] = {
      {"words.ssp", "STATSP\n1 number of inputs\n2 number of states\n1 number of outputs\n" + values + "10\n11\n", 1, 2, 1,
       1, true, ""},
      {"position.ssp", "STATSP\n2\n1\n1\n" + values + "10\n11\n", 1, 2, 1, 1, true, ""},
      {"nostates.ssp", "STATSP\n2\n1\n1\n" + values + "10\n", 1, 2, 1, 1, false, ""},
      {"cut.ssp", "STATSP\n2\n1\n1\n1\n2\n" + std::string(20, '\n'), 0, 0, 0, 0, false, ""},
      {"transfer.ssp", "TRANSF\n", 0, 0, 0, 0, false,
       "\nFile 'transfer.ssp' contains a transfer function. State space model required.\n"},
      {"zero.ssp", "STATSP\n2\n0\n1\n", 0, 0, 0, 0, false,
       "\nFile 'zero.ssp' contains some nul dimensions. This is not authorized.\n"},
      {"neither.ssp", "MODEL\n", 0, 0, 0, 0, false,
       "\nFile 'neither.ssp' contains some nul dimensions. This is not authorized.\n"},
      {"negative.ssp", "STATSP\n2\n-1\n1\n", 0, 0, 0, 0, false,
       "\nFile 'negative.ssp' contains some negative or nul dimensions. This is not authorized.\n"},
      {"word.ssp", "STATSP\n2\n1\n1\n1\n2\nthree\n" + std::string(20, '\n'), 0, 0, 0, 0, false,
       "\nFile 'word.ssp' holds 'three' where a number is expected.\n"},
      {"nocount.ssp", "STATSP\n2\n", 0, 0, 0, 0, false, ""},
      {"countword.ssp", "STATSP\nstates\n", 0, 0, 0, 0, false,
       "\nFile 'countword.ssp' has a count line without a count: 'states'.\n"},
  };
  for (const SspCase& c : cases) {
    SCOPED_TRACE(c.name);
    File(c.name, c.text);
    output_.clear();
    Model model;
    EXPECT_EQ(model.Ssp(c.name), c.result);
    EXPECT_EQ(output_.err(), c.err);
    EXPECT_EQ(model.n, c.n);
    EXPECT_EQ(model.m, c.m);
    EXPECT_EQ(model.p, c.p);
    EXPECT_EQ(model.x0 != nullptr, c.states);
    // A takes values 1 to 4, B 5 and 6, C 7 and 8. Finding 9 in D therefore also shows that B and
    // C consumed two values each.
    if (c.result) {
      EXPECT_EQ(D(model.a, model.a + 4), (D{1, 2, 3, 4}));
      EXPECT_EQ(D(model.d, model.d + 1), (D{9}));
    }
  }
}

}  // namespace
