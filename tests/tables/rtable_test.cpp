// The table registry: additions, lookups by name and origin, copies out,
// the refused additions and the release at the end of the run.
#include "tables/rtable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/atend.h"
#include "runtime/runfilenames.h"
#include "tables/tablefile.h"
#include "tests/tables/table_support.h"

namespace {

using RTable = TableTest;

// With the last argument 1, strings that start with # are dropped while null entries keep their
// place, so four entries become three. A null list, a length of 0 or a list of nothing but
// comments gives a null pointer. The caller frees each string and then the array.
TEST_F(RTable, CopyStringListKeepsNullsAndLeavesOutComments) {
  const char* texts[] = {"a", "#b", nullptr, "c"};
  // A value that no copy can produce, so the count must really be written.
  int count = -5;
  char** copy = CopyStringList(texts, 4, &count, 1);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(copy[0], "a");
  EXPECT_EQ(copy[1], nullptr);
  EXPECT_STREQ(copy[2], "c");
  for (int i = 0; i < count; ++i) std::free(copy[i]);
  std::free(copy);
  EXPECT_EQ(CopyStringList(nullptr, 3, &count, 0), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(CopyStringList(texts, 0, &count, 0), nullptr);
  const char* comments[] = {"#x", "#y"};
  EXPECT_EQ(CopyStringList(comments, 2, &count, 1), nullptr);
  EXPECT_EQ(count, 0);
}

// Registers one table of each kind, reads it back and frees the copies, which belong to the
// caller. The return value counts differently by kind: values for the plain grids and the xy
// table, slices for the two sliced kinds.
TEST_F(RTable, EveryKindCopiesOutWhatWasRegistered) {
  const double v0[] = {1, 2, 3};
  rtable0d_register("z", 3, v0);
  int n = 0;
  double* values = nullptr;
  EXPECT_EQ(rtable0d_from_memory("z", &n, &values, nullptr, kOriginRegistered), 3);
  EXPECT_EQ(Values(values, n), (std::vector<double>{1, 2, 3}));
  std::free(values);

  // Two x by three y points make six values.
  const double x[] = {0, 1}, y[] = {10, 20, 30}, grid[] = {1, 2, 3, 4, 5, 6};
  rtable2d_register("g", 2, 3, x, y, grid);
  int nx = 0, ny = 0;
  double *gx = nullptr, *gy = nullptr, *gv = nullptr;
  EXPECT_EQ(rtable2d_from_memory("g", &nx, &ny, &gx, &gy, &gv, kOriginRegistered), 6);
  EXPECT_EQ(Values(gx, nx), (std::vector<double>{0, 1}));
  EXPECT_EQ(Values(gy, ny), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(Values(gv, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  std::free(gx);
  std::free(gy);
  std::free(gv);
  int ndim = 0;
  // A table registered by the 2-D call is found by the lookup for any dimension, which reports 2.
  EXPECT_EQ(rtablend_get_dimension("g", &ndim), 1);
  EXPECT_EQ(ndim, 2);

  const double z[] = {7};
  const double cube[] = {1, 2, 3, 4, 5, 6};
  rtable3d_register("c", 2, 3, 1, x, y, z, cube);
  int nz = 0;
  double* gz = nullptr;
  EXPECT_EQ(rtable3d_from_memory("c", &nx, &ny, &nz, &gx, &gy, &gz, &gv, kOriginRegistered), 6);
  EXPECT_EQ(Values(gz, nz), (std::vector<double>{7}));
  for (double* p : {gx, gy, gz, gv}) std::free(p);

  // Two slices of one and two points: the first holds x = 0 with value 1, the second x = 0, 1 with
  // values 2, 3. The array of y has one entry per slice.
  const int sizes[] = {1, 2};
  const double mx[] = {0, 0, 1}, my[] = {5, 6}, mv[] = {1, 2, 3};
  const char* labels[] = {"K", "m", "s"};
  rtablemd_register("t", 2, sizes, mx, my, mv, labels);
  int* msz = nullptr;
  double *ox = nullptr, *oy = nullptr, *ov = nullptr;
  TableFileHeader* header = NewTableFileHeader();
  EXPECT_EQ(rtablemd_from_memory("t", &msz, &ox, &oy, &ov, header, kOriginRegistered), 2);
  EXPECT_EQ(Values(msz, 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(Values(ox, 3), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(Values(oy, 2), (std::vector<double>{5, 6}));
  ASSERT_EQ(header->numUnitNames, 3);
  EXPECT_STREQ(header->unitNames[1], "m");
  FreeTableFileHeader(header);
  for (void* p : {static_cast<void*>(msz), static_cast<void*>(ox), static_cast<void*>(oy), static_cast<void*>(ov)})
    std::free(p);

  // Two levels of slicing. Part one has two slices and part two has one; the three slices hold 1,
  // 2 and 1 points. So there are four x and four values, three y and two z. The lookup returns the
  // three slices and reports the two parts separately.
  const int xf[] = {1, 2, 1}, ys[] = {2, 1};
  const double xv[] = {0, 0, 1, 5}, sy[] = {10, 20, 30}, pz[] = {100, 200}, tv[] = {1, 2, 3, 9};
  rtablem3d_register("p", 2, 3, xf, ys, xv, sy, pz, tv, nullptr);
  int parts = 0;
  int *oxf = nullptr, *oys = nullptr;
  double *oxv = nullptr, *osy = nullptr, *opz = nullptr, *otv = nullptr;
  EXPECT_EQ(rtablem3d_from_memory("p", &parts, &oxf, &oys, &oxv, &osy, &opz, &otv, nullptr, kOriginRegistered), 3);
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(Values(oys, 2), (std::vector<int>{2, 1}));
  EXPECT_EQ(Values(otv, 4), (std::vector<double>{1, 2, 3, 9}));
  for (void* q : {static_cast<void*>(oxf), static_cast<void*>(oys), static_cast<void*>(oxv), static_cast<void*>(osy),
                  static_cast<void*>(opz), static_cast<void*>(otv)})
    std::free(q);

  const double xy[] = {1, 2, 3, 4, 5, 6};
  rtablexy_register("xy", 3, 2, xy, nullptr);
  int rows = 0, columns = 0;
  double* oxy = nullptr;
  EXPECT_EQ(rtablexy_from_memory("xy", &rows, &columns, &oxy, nullptr, kOriginRegistered), 6);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(Values(oxy, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  std::free(oxy);

  const char* lines[] = {"one", "#two", "three"};
  rtable_multi_line_register("ml", lines, 3);
  int count = 0;
  // Comment lines are left out on request at the lookup, so two of the three registered lines come
  // back.
  const int skip = 1;
  char** copy = rtable_multi_line_from_memory("ml", &count, &skip, kOriginRegistered);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(copy[1], "three");
  for (int i = 0; i < count; ++i) std::free(copy[i]);
  std::free(copy);
}

// One name may stand for a table of each kind at once. Tables registered by a call are not found
// under the file origin, and the exists functions do not see a table that came from a file: b is
// stored but reported as 0.
TEST_F(RTable, OriginsAreKeptApart) {
  const double v[] = {1};
  const int one[] = {1};
  rtablemd_register("a", 1, one, v, v, v, nullptr);
  rtablexy_register("a", 1, 1, v, nullptr);
  rtablem3d_register("a", 1, 1, one, one, v, v, v, v, nullptr);
  rtable0d_store("b", 1, v, nullptr, kOriginFile);
  EXPECT_EQ(rtablemd_find("a", kOriginFile), nullptr);
  EXPECT_EQ(rtablexy_find("a", kOriginFile), nullptr);
  EXPECT_EQ(rtablem3d_find("a", kOriginFile), nullptr);
  EXPECT_EQ(rtable0d_exists("b"), 0);
  EXPECT_EQ(rtablemd_exists("a"), 1);
  EXPECT_EQ(rtablexy_exists("a"), 1);
  EXPECT_EQ(rtablem3d_exists("a"), 1);
  EXPECT_EQ(rtable_multi_line_exists("a"), 0);
}

// The first table under a name and origin stays, without a message about the second. The file
// origin is a separate entry, so the same name yields 1 from one origin and 2 from the other.
TEST_F(RTable, ASecondAdditionUnderOneNameAndOriginAddsNothing) {
  const double first[] = {1}, second[] = {2};
  rtable0d_register("t", 1, first);
  rtable0d_register("t", 1, second);
  rtable0d_store("t", 1, second, nullptr, kOriginFile);
  int n = 0;
  double* v = nullptr;
  rtable0d_from_memory("t", &n, &v, nullptr, kOriginRegistered);
  EXPECT_EQ(v[0], 1);
  std::free(v);
  rtable0d_from_memory("t", &n, &v, nullptr, kOriginFile);
  EXPECT_EQ(v[0], 2);
  std::free(v);
  EXPECT_EQ(output_.err(), "");
}

// The name is given as pump_ and the text after the token starts with an underscore too, yet the
// result has one: pump_gain. Both spellings must lead to the same entry, not to two equal ones.
TEST_F(RTable, CircuitNameTokensAreSubstitutedInAdditionsAndLookups) {
  SetCircuitFileNames(system_, "pump_", nullptr);
  const double v[] = {4};
  rtable0d_register("${circuit_name}_gain", 1, v);
  const RTable0D* e = rtable0d_find("pump_gain", kOriginRegistered);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->head.name, "pump_gain");
  EXPECT_EQ(rtable0d_find("${circuit_name}_gain", kOriginRegistered), e);
}

TEST_F(RTable, ADimensionOtherThanTheOneAskedForIsAMiss) {
  const int sizes[] = {1, 1, 1};
  const double axes[] = {0, 0, 0}, values[] = {1};
  rtablend_register("cube", 3, sizes, axes, values, nullptr);
  // The dimension is read as well as written: 2 insists on a 2-D table and misses the 3-D one,
  // while 0 accepts what is found and receives 3.
  int ndim = 2;
  int* s = nullptr;
  double *a = nullptr, *v = nullptr;
  EXPECT_EQ(rtablend_from_memory("cube", &ndim, &s, &a, &v, nullptr, kOriginRegistered), -1);
  EXPECT_EQ(output_.err(), "Table dimension does not correspond to requested value (2 and 3).\n");
  ndim = 0;
  EXPECT_EQ(rtablend_from_memory("cube", &ndim, &s, &a, &v, nullptr, kOriginRegistered), 1);
  EXPECT_EQ(ndim, 3);
  for (void* p : {static_cast<void*>(s), static_cast<void*>(a), static_cast<void*>(v)}) std::free(p);
}

// The arrays are much shorter than the refused counts claim. A dimension of 9 with two sizes, or
// 65536 * 65536 = 4294967296 values with four at hand, must be refused before the arrays are read.
TEST_F(RTable, CountsThatNoArrayCanHoldAreRefused) {
  const double v[] = {1, 2, 3, 4};
  const int good[] = {2, 2}, zero[] = {2, 0}, huge[] = {65536, 65536};
  const int xf[] = {1, 1}, parts[] = {1};
  struct Case {
    const char* name;
    // Plain function pointers: the lambdas capture nothing and get the values and the good, zero
    // and huge sizes as arguments in that order.
    void (*add)(const double*, const int*, const int*, const int*);
    std::string err;
  };
  const Case cases[] = {
      {"n", [](const double* d, const int*, const int*, const int*) { rtable0d_register("n", -1, d); },
       "\nTable 'n' is not stored: negative count.\n"},
      {"d", [](const double* d, const int* g, const int*, const int*) { rtablend_register("d", 9, g, d, d, nullptr); },
       "\nTable 'd' is not stored: a dimension 9 outside 1 to 8.\n"},
      {"s", [](const double* d, const int*, const int* z, const int*) { rtablend_register("s", 2, z, d, d, nullptr); },
       "\nTable 's' is not stored: a size below 1.\n"},
      {"h", [](const double* d, const int*, const int*, const int* h) { rtablend_register("h", 2, h, d, d, nullptr); },
       "\nTable 'h' is not stored: more than 2147483647 values.\n"},
      {"x", [](const double* d, const int*, const int*, const int*) { rtablexy_register("x", 65536, 65536, d, nullptr); },
       "\nTable 'x' is not stored: more than 2147483647 values.\n"},
      {"m", [](const double* d, const int*, const int*, const int*) { rtablemd_register("m", -2, nullptr, d, d, d, nullptr); },
       "\nTable 'm' is not stored: negative count.\n"},
      {"v", [](const double*, const int*, const int*, const int*) { rtable0d_register("v", 2, nullptr); },
       "\nTable 'v' is not stored: no values given.\n"},
      {"l", [](const double*, const int*, const int*, const int*) { rtable_multi_line_register("l", nullptr, -1); },
       "\nTable 'l' is not stored: negative count.\n"},
  };
  for (const Case& c : cases) {
    output_.clear();
    c.add(v, good, zero, huge);
    EXPECT_EQ(output_.err(), c.err) << c.name;
  }
  output_.clear();
  // The single part claims one slice while the total says two.
  rtablem3d_register("p", 1, 2, xf, parts, v, v, v, v, nullptr);
  EXPECT_EQ(output_.err(), "\nTable 'p' is not stored: the slices of the parts do not add up to 2.\n");
  // A refused addition leaves no entry behind, so its name stays unknown.
  EXPECT_EQ(rtablem3d_exists("p"), 0);
  EXPECT_EQ(rtable0d_exists("n"), 0);
  EXPECT_EQ(rtablend_get_dimension("h", nullptr), 0);
}

TEST_F(RTable, ATableOfNoValuesHasNoArray) {
  rtable0d_register("empty", 0, nullptr);
  int n = -1;
  // A pointer that is not null and is never followed, which shows that the lookup itself sets it
  // to null.
  double* v = reinterpret_cast<double*>(1);
  EXPECT_EQ(rtable0d_from_memory("empty", &n, &v, nullptr, kOriginRegistered), 0);
  EXPECT_EQ(v, nullptr);
}

TEST_F(RTable, TheEndOfTheRunEmptiesEveryKindAndAdditionsStartAgain) {
  const double v[] = {1};
  const int one[] = {1};
  const char* line[] = {"x"};
  rtable0d_register("a", 1, v);
  rtable1d_register("a", 1, v, v);
  rtablemd_register("a", 1, one, v, v, v, nullptr);
  rtablem3d_register("a", 1, 1, one, one, v, v, v, v, nullptr);
  rtable_multi_line_register("a", line, 1);
  rtablexy_register("a", 1, 1, v, nullptr);
  KivcallAtEnd(0);
  // One sum covers all six kinds; the 1-D table is looked for through its dimension. Any table
  // that survived the release would make the sum positive.
  EXPECT_EQ(rtable0d_exists("a") + rtablend_get_dimension("a", nullptr) + rtablemd_exists("a") +
                rtablem3d_exists("a") + rtable_multi_line_exists("a") + rtablexy_exists("a"),
            0);
  rtable0d_register("b", 1, v);
  EXPECT_EQ(rtable0d_exists("b"), 1);
}

}  // namespace
