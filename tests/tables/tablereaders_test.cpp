// The table-file readers: one fixture per format read value by value, the
// registry serving a second read, conversions, and the refused files.
#include "tables/tablereaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/runfilenames.h"
#include "tables/rtable.h"
#include "tests/tables/table_support.h"

namespace {

using D = std::vector<double>;
using I = std::vector<int>;

// Keeping tables in memory is a setting that outlives a single test, and one test here turns it
// off. TearDown turns it on again for every test, so that those relying on the registry do not
// depend on the order of execution.
class Readers : public TableTest {
 public:
  void TearDown() override {
    const int keep = 1;
    rtable_keep_in_memory(&keep);
    TableTest::TearDown();
  }
};

// Outputs of one read, released at the end of the test.
struct Grid {
  // Input as well as output: rtablendu takes it as the wanted dimension, and 0 leaves the choice
  // to the file's header.
  int ndim = 0;
  int* sizes = nullptr;
  double* axes = nullptr;
  double* values = nullptr;
  // The readers hand over blocks for the caller to release with free. A refused read leaves null
  // pointers, which free accepts. One Grid serves one read, since a second would overwrite the
  // pointers of the first.
  ~Grid() {
    std::free(sizes);
    std::free(axes);
    std::free(values);
  }
};

TEST_F(Readers, ZeroD) {
  const std::string path = Copy("table_0d.tab");
  int n = 0;
  double* v = nullptr;
  EXPECT_EQ(rtable0d(path.c_str(), &n, &v), 3);
  EXPECT_EQ(Values(v, n), (D{1.5, 2.5, -300}));
  // Released before the next read stores a new pointer in v.
  std::free(v);
  const char* units[] = {"m"};
  EXPECT_EQ(rtable0du(path.c_str(), &n, &v, units), 3);
  // The vectors are compared exactly, so the expected numbers are written as the multiplication by
  // 0.001 that the conversion makes. A literal such as 0.0015 might differ in the last bit.
  EXPECT_EQ(Values(v, n), (D{1.5 * 0.001, 2.5 * 0.001, -300 * 0.001}));
  EXPECT_EQ(output_.out(), "\nConverted values from 'mm' to 'm'\n");
  std::free(v);
}

TEST_F(Readers, OneDWithUnitsAndTheSecondReadFromTheRegistry) {
  const std::string path = Copy("table_1d.tab");
  int n = 0;
  double *x = nullptr, *y = nullptr;
  // The wanted units start with that of the table values and go on with the axis: K applies to y
  // and m to x. The conversions run in the other order, axis first, as the messages show.
  const char* units[] = {"K", "m"};
  EXPECT_EQ(rtable1du(path.c_str(), &n, &x, &y, units), 3);
  EXPECT_EQ(Values(x, n), (D{0, 500 * 0.001, 1000 * 0.001}));
  EXPECT_EQ(Values(y, n), (D{20 + 273.15, 25.5 + 273.15, 30 + 273.15}));
  EXPECT_EQ(output_.out(), "\nNumber of x-y pairs read from file table_1d.tab : 3\n\n"
                           "\nConverted axis values from 'mm' to 'm'\n\nConverted table values from 'degC' to 'K'\n");
  std::free(x);
  std::free(y);
  // With the file gone, the second read can succeed from the registry alone. Its output has no
  // line about the number of pairs, as that is printed when a file is read.
  Remove(path);
  output_.clear();
  // The stored table is still in degC and mm. As a difference 20 degC stays 20, where the first
  // read gave 293.15, and "null" leaves the axis in mm. Had the first conversion changed the
  // stored copy, both columns would differ.
  const char* difference[] = {"K is_difference", "null"};
  EXPECT_EQ(rtable1du(path.c_str(), &n, &x, &y, difference), 3);
  EXPECT_EQ(Values(x, n), (D{0, 500, 1000})) << "the registry holds the file's units";
  EXPECT_EQ(Values(y, n), (D{20, 25.5, 30}));
  EXPECT_EQ(output_.out(), "\nConverted table values from 'degC' to 'K'\n");
  std::free(x);
  std::free(y);
}

TEST_F(Readers, WithoutKeepingEveryReadOpensTheFile) {
  const int keep = 0;
  rtable_keep_in_memory(&keep);
  // If 5 were taken as a request to keep tables, the read after the removal would be served from
  // memory and return 3 instead of -1.
  const int odd = 5;
  rtable_keep_in_memory(&odd);  // ignored
  const std::string path = Copy("table_1d.tab");
  int n = 0;
  double *x = nullptr, *y = nullptr;
  EXPECT_EQ(rtable1d(path.c_str(), &n, &x, &y), 3);
  std::free(x);
  std::free(y);
  Remove(path);
  output_.clear();
  EXPECT_EQ(rtable1d(path.c_str(), &n, &x, &y), -1);
  EXPECT_EQ(output_.err(), "\nImpossible to open file 'table_1d.tab'.\n");
  // Before the call x still held the address of a released block. The reader must reset it on
  // failure, or a caller that frees its outputs would free that block twice.
  EXPECT_EQ(x, nullptr);
}

TEST_F(Readers, GridsOfTwoToFourAxes) {
  const std::string p2 = Copy("table_2d.tab");
  int nx = 0, ny = 0, nz = 0;
  double *x = nullptr, *y = nullptr, *z = nullptr, *v = nullptr;
  ASSERT_EQ(rtable2d(p2.c_str(), &nx, &ny, &x, &y, &v), 1);
  EXPECT_EQ(nx, 2);
  EXPECT_EQ(ny, 3);
  // The block behind x holds the points of all axes one after another, so reading nx + ny = 5
  // values runs on into those of y. The y pointer is a block of its own with the same numbers and
  // is freed separately.
  EXPECT_EQ(Values(x, nx + ny), (D{0, 1, 10, 20, 30}));
  EXPECT_EQ(Values(y, ny), (D{10, 20, 30}));
  EXPECT_EQ(Values(v, 6), (D{1, 2, 3, 4, 5, 6}));
  for (double* p : {x, y, v}) std::free(p);
  EXPECT_EQ(output_.out(), "\nNumber of points read from file table_2d.tab : 2 x 3\n");

  const std::string p3 = Copy("table_3d.tab");
  ASSERT_EQ(rtable3d(p3.c_str(), &nx, &ny, &nz, &x, &y, &z, &v), 1);
  EXPECT_EQ(Values(x, 6), (D{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(Values(z, nz), (D{0, 1}));
  EXPECT_EQ(Values(v, 8), (D{1, 2, 3, 4, 5, 6, 7, 8}));
  for (double* p : {x, y, z, v}) std::free(p);

  const std::string p4 = Copy("table_4d.tab");
  output_.clear();
  Grid g;
  // The Grid starts with ndim 0, so the dimension is taken from the file.
  ASSERT_EQ(rtablendu(p4.c_str(), &g.ndim, &g.sizes, &g.axes, &g.values, nullptr), 1);
  EXPECT_EQ(g.ndim, 4);
  EXPECT_EQ(Values(g.sizes, 4), (I{1, 2, 1, 2}));
  // The axes follow each other in one array of 1 + 2 + 1 + 2 = 6 points: 5, then 0 and 1, then 7,
  // then 0 and 1. The values number 1 x 2 x 1 x 2 = 4.
  EXPECT_EQ(Values(g.axes, 6), (D{5, 0, 1, 7, 0, 1}));
  EXPECT_EQ(Values(g.values, 4), (D{1, 2, 3, 4}));
  EXPECT_EQ(output_.out(), "\nNumber of points read from file table_4d.tab : 1 x 2 x 1 x 2\n");
}

TEST_F(Readers, FamiliesOfCurves) {
  const std::string p1 = Copy("table_t1d.tab");
  int* sizes = nullptr;
  double *x = nullptr, *y = nullptr, *v = nullptr;
  // Index 1 is the X axis, the one unit asked for. The null and the empty entry both leave their
  // values alone, so one message is expected.
  const char* units[] = {nullptr, "m", ""};
  ASSERT_EQ(rtablet1du(p1.c_str(), &sizes, &x, &y, &v, units), 2);
  EXPECT_EQ(Values(sizes, 2), (I{2, 2})) << "2.9 declares 2 points";
  // The points of all slices lie end to end, and sizes tells where each slice stops: 0 and 0.001
  // belong to y = 10, 0 and 0.005 to y = 20.
  EXPECT_EQ(Values(x, 4), (D{0, 0.001, 0, 5 * 0.001}));
  EXPECT_EQ(Values(y, 2), (D{10, 20}));
  EXPECT_EQ(Values(v, 4), (D{1, 2, 3, 4}));
  EXPECT_EQ(output_.out(), "\nConverted X axis values from 'mm' to 'm'\n");
  for (void* p : {static_cast<void*>(sizes), static_cast<void*>(x), static_cast<void*>(y), static_cast<void*>(v)})
    std::free(p);

  const std::string p3 = Copy("table_t3d.tab");
  output_.clear();
  int parts = 0;
  int *xf = nullptr, *ys = nullptr;
  double *xv = nullptr, *sy = nullptr, *pz = nullptr, *tv = nullptr;
  // The result is the number of slices over all parts, 2 + 1 = 3, and the number of parts comes
  // back separately.
  ASSERT_EQ(rtablet3du(p3.c_str(), &parts, &xf, &ys, &xv, &sy, &pz, &tv, nullptr), 3);
  EXPECT_EQ(parts, 2);
  // Two levels of counts divide the flat arrays. ys gives part 1 two slices and part 2 one; xf
  // gives those slices 1, 2 and 1 points. So x splits into 0, then 0 and 1, then 5, and the values
  // into 1, then 2 and 3, then 9.
  EXPECT_EQ(Values(xf, 3), (I{1, 2, 1}));
  EXPECT_EQ(Values(ys, 2), (I{2, 1}));
  EXPECT_EQ(Values(xv, 4), (D{0, 0, 1, 5}));
  EXPECT_EQ(Values(sy, 3), (D{10, 20, 30}));
  EXPECT_EQ(Values(pz, 2), (D{100, 200}));
  EXPECT_EQ(Values(tv, 4), (D{1, 2, 3, 9}));
  EXPECT_EQ(output_.out(),
            "\nNumber of points read from file table_t3d.tab :\n    4 x points\n    3 y points\n    2 z points\n\n");
  for (void* p : {static_cast<void*>(xf), static_cast<void*>(ys), static_cast<void*>(xv), static_cast<void*>(sy),
                  static_cast<void*>(pz), static_cast<void*>(tv)})
    std::free(p);
}

TEST_F(Readers, RowsAndColumns) {
  const std::string path = Copy("table_xy.tab");
  int rows = 0, columns = 0;
  double* v = nullptr;
  // For XY the units go by column, with no entry for the table: index 0 is column 1. The null
  // leaves column 2 as it is.
  const char* units[] = {"m", nullptr, "K"};
  ASSERT_EQ(rtablexyu(path.c_str(), &rows, &columns, &v, ";", units), 1);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(columns, 3);
  // The cells are stored column by column: the first three numbers are the three rows of column 1.
  // Row r of column c, both from 0, is at r + 3 * c.
  EXPECT_EQ(Values(v, 9), (D{0.001, 0.004, 0.007, 2, 5, 8, 3 + 273.15, 6 + 273.15, 9 + 273.15}));
  EXPECT_EQ(output_.out(), "Read 3 rows and 3 columns from file table_xy.tab.\n"
                           "\nConverted column 1 values from 'mm' to 'm'\n"
                           "\nConverted column 3 values from 'degC' to 'K'\n");
  std::free(v);
  const RTableXY* stored = rtablexy_find(path.c_str(), kOriginFile);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->head.numLabels, 3);
  // Column 2 has no unit of its own, and its label is kept as null so that the label of column 3
  // stays at index 2.
  EXPECT_EQ(stored->head.labels[1], nullptr);

  // A ragged file: the cells a short row does not have are NaN.
  const std::string ragged = File("ragged.tab", "1 2 3\n4\n\t5\t6\nword 7\n");
  ASSERT_EQ(rtablexyu(ragged.c_str(), &rows, &columns, &v, nullptr, nullptr), 1);
  // The line starting with a word is not counted as a row, and the leading tab of the third line
  // does not make an empty first cell.
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(columns, 3);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 4);
  EXPECT_EQ(v[2], 5);
  EXPECT_EQ(v[3], 2);
  // Index 4 is 1 + 3 * 1, the second column of the row that holds just 4. NaN does not equal
  // itself, so these cells need isnan and the array cannot be compared as a whole.
  EXPECT_TRUE(std::isnan(v[4]));
  EXPECT_EQ(v[5], 6);
  EXPECT_EQ(v[6], 3);
  EXPECT_TRUE(std::isnan(v[7]));
  EXPECT_TRUE(std::isnan(v[8]));
  std::free(v);

  // Two wanted units for four columns: the sized form converts two.
  const std::string wide = File("wide.tab",
                                "# Table format: XY\n# axis1_unit = mm\n# axis2_unit = mm\n# axis3_unit = mm\n"
                                "# axis4_unit = mm\n1 2 3 4\n");
  const char* two[] = {"m", "m"};
  // The last argument is the length of two, so no third or fourth unit is read from the array.
  // Columns 3 and 4 stay in mm.
  ASSERT_EQ(rtablexyu_sized(wide.c_str(), &rows, &columns, &v, nullptr, two, 2), 1);
  EXPECT_EQ(Values(v, 4), (D{0.001, 0.002, 3, 4}));
  std::free(v);
}

TEST_F(Readers, MultiLineTexts) {
  const std::string path = Copy("table_multi.txt");
  int count = 0;
  const int skip = 1, all = 0;
  char** lines = rtableml(path.c_str(), &count, &skip);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(lines[0], "first line");
  EXPECT_STREQ(lines[1], "second line");
  EXPECT_STREQ(lines[2], "third");
  // Each text is a block of its own, as is the array of pointers. The texts go first because the
  // array is needed to reach them.
  for (int i = 0; i < count; ++i) std::free(lines[i]);
  std::free(lines);
  // The registry keeps the lines as the first read kept them.
  lines = rtableml(path.c_str(), &count, &all);
  EXPECT_EQ(count, 3);
  for (int i = 0; i < count; ++i) std::free(lines[i]);
  std::free(lines);
  const std::string empty = File("empty.txt", "\n  \n");
  // An empty file and a missing one both return null. The count tells them apart: 0 here, -1 when
  // the file cannot be opened. Lines of blanks alone make an empty file even when skip is 0.
  EXPECT_EQ(rtableml(empty.c_str(), &count, &all), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(output_.err(), "The file 'empty.txt' is empty.");
  output_.clear();
  EXPECT_EQ(rtableml("missing.txt", &count, &all), nullptr);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(output_.err(), "Impossible to open file 'missing.txt'.");
}

// The file exists for the first read alone, so the two later ones must find the table in the
// registry through the same ${circuit_name} path. Removing a file that is already gone does no
// harm.
TEST_F(Readers, ACircuitNamePathIsReadOnce) {
  SetCircuitFileNames(system_, "pump_", nullptr);
  File("pump.tab", "# Table format: 1D\n0 1\n1 2\n");
  for (int read = 0; read < 3; ++read) {
    output_.clear();
    int n = 0;
    double *x = nullptr, *y = nullptr;
    EXPECT_EQ(rtable1d("${circuit_name}.tab", &n, &x, &y), 2);
    EXPECT_EQ(Values(y, n), (D{1, 2}));
    EXPECT_EQ(output_.out(), read == 0 ? "\nNumber of x-y pairs read from file ${circuit_name}.tab : 2\n\n" : "");
    std::free(x);
    std::free(y);
    Remove("pump.tab");
  }
  // The table is stored under the substituted name, while the message printed on reading shows the
  // path as the caller wrote it.
  EXPECT_NE(rtablend_find("pump.tab", kOriginFile), nullptr);
}

// The file declares no format, so it can be read both ways. The 2D table gets stored first; each
// later one-axis request finds a dimension that does not match, says so and reads the file again
// without replacing the stored table.
TEST_F(Readers, APathReadAsTwoAndOneAxesKeepsTheFirstTable) {
  const std::string path = File("plain.tab", "2 3\n0 1\n10 20 30\n1 2 3 4 5 6\n");
  for (int round = 0; round < 2; ++round) {
    output_.clear();
    Grid g;
    g.ndim = 2;
    ASSERT_EQ(rtablendu(path.c_str(), &g.ndim, &g.sizes, &g.axes, &g.values, nullptr), 1);
    EXPECT_EQ(Values(g.values, 6), (D{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(output_.out(), round == 0 ? "\nNumber of points read from file plain.tab : 2 x 3\n" : "");
    output_.clear();
    int n = 0;
    double *x = nullptr, *y = nullptr;
    EXPECT_EQ(rtable1d(path.c_str(), &n, &x, &y), 6);
    // Read as pairs, the whole file is one stream of 13 numbers, sizes included: 2 3, 0 1, 10 20,
    // 30 1, 2 3, 4 5. That makes six pairs, and the last 6 has no partner.
    EXPECT_EQ(Values(x, n), (D{2, 0, 10, 30, 2, 4}));
    EXPECT_EQ(output_.err(), "Table dimension does not correspond to requested value (1 and 2).\n");
    std::free(x);
    std::free(y);
  }
  int ndim = 0;
  int* s = nullptr;
  double *a = nullptr, *v = nullptr;
  // The result is the number of table values, 2 x 3 = 6. An ndim of 0 accepts whatever dimension
  // is stored.
  EXPECT_EQ(rtablend_from_memory(path.c_str(), &ndim, &s, &a, &v, nullptr, kOriginFile), 6);
  EXPECT_EQ(ndim, 2) << "the one-axis reads stored nothing";
  for (void* p : {static_cast<void*>(s), static_cast<void*>(a), static_cast<void*>(v)}) std::free(p);
}

TEST_F(Readers, RegisteredTablesServeMissingFiles) {
  const double x[] = {0, 1}, y[] = {5, 6};
  // The name stands in for a path: the reader finds the registered table and does not complain
  // about a file that does not exist.
  rtable1d_register("mem1d", 2, x, y);
  int n = 0;
  double *ox = nullptr, *oy = nullptr;
  EXPECT_EQ(rtable1d("mem1d", &n, &ox, &oy), 2);
  EXPECT_EQ(Values(oy, n), (D{5, 6}));
  std::free(ox);
  std::free(oy);
  EXPECT_EQ(output_.err(), "");
}

struct FailCase {
  const char* name;
  std::string text;
  int reader;  // 0: 0-D, 1: 1-D, 2: N-D asking for 2, 3: N-D asking for none, 4: T1D, 5: T3D, 6: XY
  std::string err;
};

// Runs one reader and reduces its result to 1 for success and 0 for refusal. The readers that
// return a count need the test for >= 0, because a count of 0 is a valid result, as for a T1D file
// without slices.
int Read(int reader, const char* path) {
  // For the N-D reader a is set to the wanted dimension before the call; elsewhere it just
  // receives a count.
  int n = 0, a = 0, b = 0;
  double *x = nullptr, *y = nullptr, *v = nullptr, *z = nullptr, *t = nullptr;
  int *s = nullptr, *s2 = nullptr;
  int result = 0;
  switch (reader) {
    case 0: result = rtable0d(path, &n, &v) >= 0; break;
    case 1: result = rtable1d(path, &n, &x, &y) >= 0; break;
    case 2: a = 2; result = rtablendu(path, &a, &s, &x, &v, nullptr); break;
    case 3: a = 0; result = rtablendu(path, &a, &s, &x, &v, nullptr); break;
    case 4: result = rtablet1du(path, &s, &x, &y, &v, nullptr) >= 0; break;
    case 5: result = rtablet3du(path, &a, &s, &s2, &x, &y, &z, &t, nullptr) >= 0; break;
    default: result = rtablexyu(path, &a, &b, &v, nullptr, nullptr); break;
  }
  // Pointers the chosen reader does not use are still null, so all of them can be freed without
  // looking at the case. The casts give the int and double blocks one type for the list.
  for (void* p : {static_cast<void*>(x), static_cast<void*>(y), static_cast<void*>(v), static_cast<void*>(z),
                  static_cast<void*>(t), static_cast<void*>(s), static_cast<void*>(s2)})
    std::free(p);
  return result;
}

TEST_F(Readers, RefusedFiles) {
  // Readers compare the length of a file with the numbers it declares before they read them.
  // Without this filler the short samples would stop at the "too short" message and not reach the
  // error they are meant for.
  const std::string pad = "# this comment leaves room for the numbers the block would need\n";
  // The sizes sit at the limits: 46341 x 46341 = 2147488281 is just over 2147483647, while
  // short.tab declares 1 + 1073741823 axis points and 1073741823 values, exactly 2147483647
  // numbers, and fails on its length instead. In huge.tab each of the 2000000000 points needs two
  // numbers. The message "is negative" also covers a count of zero or nan, whereas inf counts as
  // too large.
  const FailCase cases[] = {
      {"three.tab", "# Table format: 1D\n# 3 columns\n0 1 2\n", 1, "\nFile 'three.tab' contains more than 2 columns.\n"},
      {"comments.tab", "# just a comment\n# and another\n", 1, "\nFile 'comments.tab' has no data.\n"},
      {"declared.tab", "# Table format: 2D\n1 1\n0\n0\n5\n", 1,
       "\nThe file 'declared.tab' seems to be a '2D' table whereas '1D' is expected.\n"},
      {"empty.tab", "", 1, "\nFile 'empty.tab' is empty?\n"},
      {"badheader.tab", "# table_unit = m\n1 2\n", 1,
       "\nTrying to extract unit data with undefined table format.\n\nCheck header of file 'badheader.tab'.\n"},
      {"missing.tab", "", 0, "\nImpossible to open file 'missing.tab'.\n"},
      {"zero.tab", "2 0\n0 1\n", 2, "The number of points for axis 2 is negative.\n"},
      {"big.tab", "46341 46341\n1 2 3\n", 2,
       "The total number of points (more than 2147483647) in 'big.tab' will reach machine limits.\n"},
      // 19 bytes that declare 2147483647 numbers.
      {"short.tab", "1 1073741823\n0\n1 2\n", 2, "\nFile 'short.tab' is too short for the 2147483647 numbers it declares.\n"},
      {"nosizes.tab", "x\n", 2, "Cannot read file 'nosizes.tab'.\n"},
      {"noaxes.tab", "2 2\n0 1\n" + pad, 2, "Cannot read x values from file 'noaxes.tab'.\n"},
      {"novalues.tab", "2 2\n0 1 0 1\n1 2\n" + pad, 2, "Cannot read u values from file 'novalues.tab'.\n"},
      {"dim.tab", "# Table format: 3D\n1 1 1\n0 0 0\n1\n", 2,
       "Table dimension does not correspond to input value (3 and 2).\n"},
      {"undetected.tab", "1 1\n0 0\n1\n", 3, "Unable to detect the dimension of the table in file 'undetected.tab'.\n"},
      {"zerod.tab", "# Table format: 0D\n1\n", 3, "Unable to detect the dimension of the table in file 'zerod.tab'.\n"},
      {"cut.tab", "# Table format: T1D\n10 3\n0 1\n1 2\n" + pad, 4, "\nFile 'cut.tab' ends inside the block of slice 1.\n"},
      {"nan.tab", "# Table format: T1D\n10 nan\n0 1\n", 4, "The number of points for slice 1 is negative.\n"},
      {"inf.tab", "# Table format: T1D\n10 inf\n0 1\n", 4,
       "The total number of points (more than 2147483647) in 'inf.tab' will reach machine limits.\n"},
      {"slice0.tab", "# Table format: T1D\n10 1\n0 1\n20 0\n", 4, "The number of points for slice 2 is negative.\n"},
      {"huge.tab", "# Table format: T1D\n10 2000000000\n0 1\n", 4,
       "\nFile 'huge.tab' is too short for the 4000000000 numbers it declares.\n"},
      {"part0.tab", "# Table format: T3D\n1 0\n", 5, "The number of slices for T1D part 1 is negative.\n"},
      {"slice3d.tab", "# Table format: T3D\n1 2\n10 1\n0 1\n20 -1\n" + pad, 5,
       "The number of points for slice 2 (slice 2 in T1D part 1) is negative.\n"},
      {"cut3d.tab", "# Table format: T3D\n1 2\n10 1\n0 1\n" + pad, 5,
       "\nFile 'cut3d.tab' ends inside the block of slice 2 of T1D part 1.\n"},
      {"xymissing.tab", "", 6, "Impossible to open file 'xymissing.tab'."},
      {"xyformat.tab", "# Table format: 1D\n1 2\n", 6,
       "\nThe file 'xyformat.tab' seems to be a '1D' table whereas 'XY' is expected.\n"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases with "missing" in their name get no file, so the reader fails on opening. An empty
    // text is different: empty.tab is created and opened, and gives its own message.
    if (std::string(c.name).find("missing") == std::string::npos) File(c.name, c.text);
    output_.clear();
    EXPECT_EQ(Read(c.reader, c.name), 0);
    EXPECT_EQ(output_.err(), c.err);
  }
}

TEST_F(Readers, AcceptedVariants) {
  // Any declared format for 0-D; T1D and XY declare two axes for N-D.
  File("anyformat.tab", "# Table format: T3D\n7\n");
  EXPECT_EQ(Read(0, "anyformat.tab"), 1);
  File("t1d2d.tab", "# Table format: T1D\n1 2\n0\n0 1\n5 6\n");
  File("xy2d.tab", "# Table format: XY\n1 1\n0\n0\n5\n");
  Grid g;
  g.ndim = 2;
  // Read as a grid, the text has sizes 1 and 2, the point 0 on the first axis, 0 and 1 on the
  // second, and the values 5 and 6.
  ASSERT_EQ(rtablendu("t1d2d.tab", &g.ndim, &g.sizes, &g.axes, &g.values, nullptr), 1);
  EXPECT_EQ(Values(g.values, 2), (D{5, 6}));
  EXPECT_EQ(Read(2, "xy2d.tab"), 1);
  // Asking for no dimension takes the header's; one axis goes to the 1-D reader.
  File("header1d.tab", "# Table format: 1D\n0 1\n1 3\n");
  Grid one;
  ASSERT_EQ(rtablendu("header1d.tab", &one.ndim, &one.sizes, &one.axes, &one.values, nullptr), 1);
  EXPECT_EQ(one.ndim, 1);
  EXPECT_EQ(Values(one.sizes, 1), (I{2}));
  EXPECT_EQ(Values(one.values, 2), (D{1, 3}));
  File("none.tab", "# Table format: T1D\n");
  int* s = nullptr;
  double *x = nullptr, *y = nullptr, *v = nullptr;
  // A header without slices is a valid empty table: the result is 0, not -1, and nothing is
  // allocated.
  EXPECT_EQ(rtablet1du("none.tab", &s, &x, &y, &v, nullptr), 0);
  EXPECT_EQ(s, nullptr);
  // A failed conversion after the store: the caller gets nothing, the table stays.
  output_.clear();
  // A mass unit fits neither the degC of the values nor the mm of the axis.
  const char* bad[] = {"kg", "kg"};
  int n = 0;
  EXPECT_EQ(rtable1du(Copy("table_1d.tab").c_str(), &n, &x, &y, bad), -1);
  EXPECT_EQ(x, nullptr);
  EXPECT_NE(rtablend_find("table_1d.tab", kOriginFile), nullptr);
}

}  // namespace
