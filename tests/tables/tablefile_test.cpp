// Table files: the header parser, format names, file types, the opening of
// paths and the conversion of values between units.
#include "tables/tablefile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/runfilenames.h"
#include "tables/rtable.h"
#include "tests/tables/table_support.h"

namespace {

using TableFile = TableTest;

// One header text with the outcome expected from ReadTableFileHeader. A count of -1 means the
// header did not declare it, and format -1 means no known format name was found. When ok is 0 the
// loop compares just the message and the format, so the other fields of a refused row have no
// effect.
struct HeaderCase {
  std::string text;
  int ok;
  int format;
  int rows;
  int columns;
  std::vector<const char*> units;  // null entries as nullptr; empty when none
  std::string err;
  const char* next;  // the first line after the header
};

std::vector<std::string> UnitsOf(const TableFileHeader* h) {
  std::vector<std::string> u;
  // A null slot is a unit that was not given. Writing it as "<null>" keeps it apart from an empty
  // unit name and avoids building a std::string from a null pointer; the expected side is mapped
  // the same way.
  for (int i = 0; i < h->numUnitNames; ++i) u.push_back(h->unitNames[i] ? h->unitNames[i] : "<null>");
  return u;
}

// Each row is written to h.tab and parsed from the start of the file. The rows depend on line
// order: a unit line before the format line is refused, while an unknown format name such as QQ
// still lets later unit lines through.
TEST_F(TableFile, HeaderLines) {
  // Three hundred characters, to show that a unit name comes back whole. The string must outlive
  // cases, since its row keeps the pointer from c_str().
  const std::string longUnit(300, 'u');
  // Index 0 holds the unit of the table values and index k that of axis k, so 2D with table_unit m
  // and axis1_unit s gives m, s, null, null; axis0_unit is another way to fill index 0. XY has no
  // entry for the table: column k sits at index k-1, so axis3_unit = K lands at index 2 and
  // table_unit leaves no trace. A repeated unit line does not replace the first, hence mm in the
  // 0D row.
  const HeaderCase cases[] = {
      {"# Table format: 2D\n# table_unit = m\n# axis1_unit = s\n1 2\n", 1, 1, -1, -1, {"m", "s", nullptr, nullptr}, "",
       "1 2"},
      // The rules are tried in order: a unit of rows makes a rows line.
      {"# Table format: 1D\n# table_unit = rows\n5 6\n", 1, 0, -1, -1, {}, "", "5 6"},
      {"# Table format: 1D\n# 7 rows\n# 3 columns\n5 6\n", 1, 0, 7, 3, {}, "", "5 6"},
      {"# table_unit = m\n# Table format: 1D\n", 0, -1, -1, -1, {}, "\nTrying to extract unit data with undefined table format.\n",
       nullptr},
      {"# Table format: 4Dxyz\n", 1, 3, -1, -1, {}, "", nullptr},
      {"# Table format: QQ\n# table_unit = m\n", 1, -1, -1, -1, {"m", nullptr, nullptr}, "", nullptr},
      {"# Table format: XY\n# axis3_unit = K\n# table_unit = m\n", 1, 9, -1, -1, {nullptr, nullptr, "K"}, "", nullptr},
      {"   # Table format: 1D\n\n# comment\n\n5 6\n", 1, 0, -1, -1, {}, "", "5 6"},
      {"# Table format: 2D\n# axis3_unit = m\n", 0, 1, -1, -1, {}, "\nTrying to set axis 3 unit on table having only 2 axes.\n",
       nullptr},
      {"# Table format: 2D\n# axis0_unit = m\n", 1, 1, -1, -1, {"m", nullptr, nullptr, nullptr}, "", nullptr},
      {"# Table format: 2D\n# axis-1_unit = m\n", 0, 1, -1, -1, {}, "\nTrying to set axis -1 unit: axes are numbered from 0.\n",
       nullptr},
      {"# Table format: 2D\n# axis2000000000_unit = m\n", 0, 1, -1, -1, {},
       "\nTrying to set axis 2000000000 unit on table having only 2 axes.\n", nullptr},
      {"# Table format: XY\n# axis0_unit = m\n", 0, 9, -1, -1, {},
       "\nTrying to set axis 0 unit on table having columns 1 to 100000.\n", nullptr},
      {"# Table format: XY\n# 2 columns\n# axis3_unit = m\n", 0, 9, -1, 2, {},
       "\nTrying to set axis 3 unit on table having columns 1 to 2.\n", nullptr},
      {"# Table format: XY\n# axis2000000000_unit = m\n", 0, 9, -1, -1, {},
       "\nTrying to set axis 2000000000 unit on table having columns 1 to 100000.\n", nullptr},
      {"# Table format: 1D\n# table_unit = " + longUnit + "\n", 1, 0, -1, -1, {longUnit.c_str(), nullptr, nullptr}, "",
       nullptr},
      {"# Table format: 0D\n# table_unit = mm\n# time_unit = s\n# table_unit=m\n", 1, 10, -1, -1, {"mm", nullptr}, "",
       nullptr},
      {"# xx Table format: 2D\n", 1, -1, -1, -1, {}, "", nullptr},
      {"1 2\n# Table format: 2D\n", 1, -1, -1, -1, {}, "", "1 2"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.text);
    output_.clear();
    // File writes below work_.path() but returns the bare name, so the fopen that follows works
    // because the working directory is the current one.
    const std::string path = File("h.tab", c.text);
    FILE* file = std::fopen(path.c_str(), "r");
    TableFileHeader* h = NewTableFileHeader();
    EXPECT_EQ(ReadTableFileHeader(file, h), c.ok);
    EXPECT_EQ(output_.err(), c.err);
    // The format is compared for refused headers too: it keeps what was read before the offending
    // line, such as 1 for a 2D header with a wrong axis number.
    EXPECT_EQ(h->format, c.format);
    if (c.ok) {
      EXPECT_EQ(h->rows, c.rows);
      EXPECT_EQ(h->columns, c.columns);
      std::vector<std::string> expected;
      for (const char* u : c.units) expected.push_back(u ? u : "<null>");
      EXPECT_EQ(UnitsOf(h), expected);
      if (c.next) {
        // The header parser has to read the first data line to know that the header is over. This
        // call must still deliver that line, otherwise a reader would lose the first row of
        // numbers.
        ASSERT_EQ(ReadTableLine(file, h), 1);
        EXPECT_STREQ(h->lineBuffer, c.next);
      }
    }
    FreeTableFileHeader(h);
    std::fclose(file);
  }
}

// The names 1D to 8D map to the codes 0 to 7, one less than the dimension, and the special formats
// follow from 8 on. An unknown name gives -1, which counts as one axis.
TEST_F(TableFile, FormatNamesCodesAndAxes) {
  struct Case {
    const char* name;
    int code;
    int axes;
    const char* written;
  };
  // The written column differs from the name in two rows: 2Dextra is matched by its beginning and
  // written back as 2D, and 9D has no code, so its name is written as unknown.
  const Case cases[] = {{"1D", 0, 1, "1D"},   {"8D", 7, 8, "8D"},       {"T1D", 8, 2, "T1D"},
                        {"XY", 9, 2, "XY"},   {"0D", 10, 0, "0D"},      {"T3D", 11, 3, "T3D"},
                        {"MULTILINES", 13, 1, "MULTILINES"}, {"2Dextra", 1, 2, "2D"}, {"9D", -1, 1, "unknown"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TableFormatFromName(c.name), c.code) << c.name;
    TableFileHeader header{c.code, -1, -1, nullptr, 0, nullptr, 0};
    EXPECT_EQ(TableFormatAxes(&header), c.axes) << c.name;
    char buffer[16];
    // The buffer is filled even when the result is 0, so a caller can print it in a message
    // without testing the result first.
    EXPECT_EQ(TableFormatName(buffer, sizeof buffer, c.code), c.code >= 0 ? 1 : 0);
    EXPECT_STREQ(buffer, c.written);
  }
  TableFileHeader rsm{kTableFormatRsm, -1, -1, nullptr, 0, nullptr, 0};
  EXPECT_EQ(TableFormatAxes(&rsm), 1);
  char buffer[16];
  EXPECT_EQ(TableFormatName(buffer, sizeof buffer, kTableFormatRsm), 0);
  EXPECT_STREQ(buffer, "unknown");
  EXPECT_EQ(TableFormatFromDimension(1), 0);
  EXPECT_EQ(TableFormatFromDimension(8), 7);
  // Dimension 0 gives -1 although the name 0D has code 10: this function covers the dimensions 1
  // to 8.
  EXPECT_EQ(TableFormatFromDimension(0), -1);
  EXPECT_EQ(TableFormatFromDimension(9), -1);
  // The second argument is the expected code and the third the one found. A found code of -1, a
  // file that declares no format, passes against any expectation tried here; 0 against 1 is
  // refused with both names in the message.
  EXPECT_EQ(CheckTableFormat("f", 0, -1), 1);
  EXPECT_EQ(CheckTableFormat("f", 0, 0), 1);
  EXPECT_EQ(output_.err(), "");
  EXPECT_EQ(CheckTableFormat("f", 0, 1), 0);
  EXPECT_EQ(output_.err(), "\nThe file 'f' seems to be a '2D' table whereas '1D' is expected.\n");
}

// A non-negative result is a format code, -1 a file whose type is not recognised and -2 a file
// that cannot be opened. Of these, the last alone prints a message.
TEST_F(TableFile, FileTypes) {
  std::string sixth, tenth;
  for (int i = 0; i < 6; ++i) sixth += "line\n";
  for (int i = 0; i < 10; ++i) tenth += "line\n";
  File("t1d.tab", "# Table format: T1D\n");
  File("rsm7.txt", sixth + "Type of RSM: 2\n");
  File("rsm11.txt", tenth + "Type of RSM: 2\n");
  File("plain.txt", "1 2\n");
  EXPECT_EQ(GetTableFileType("t1d.tab"), 8);
  EXPECT_EQ(GetTableFileType("rsm7.txt"), 12);
  EXPECT_EQ(GetTableFileType("rsm11.txt"), -1);
  EXPECT_EQ(GetTableFileType("plain.txt"), -1);
  EXPECT_EQ(output_.err(), "");
  EXPECT_EQ(GetTableFileType("missing.tab"), -2);
  EXPECT_EQ(output_.err(), "\nImpossible to open file 'missing.tab'.\n");
  const double v[] = {1};
  // Sizes of one keep the arrays minimal: three axes of one point need three axis values and 1 x 1
  // x 1 = 1 table value. No file has any of the registered names, so the codes below can come from
  // the registry alone.
  const int one[] = {1, 1, 1};
  rtablemd_register("reg_t1d", 1, one, v, v, v, nullptr);
  const double axes[] = {0, 0, 0};
  rtablend_register("reg_3d", 3, one, axes, v, nullptr);
  rtable0d_register("reg_0d", 1, v);
  rtablexy_register("reg_xy", 1, 1, v, nullptr);
  rtablem3d_register("reg_t3d", 1, 1, one, one, v, v, v, v, nullptr);
  EXPECT_EQ(GetTableFileType("reg_t1d"), 8);
  EXPECT_EQ(GetTableFileType("reg_3d"), 2);
  EXPECT_EQ(GetTableFileType("reg_0d"), 10);
  EXPECT_EQ(GetTableFileType("reg_xy"), 9);
  EXPECT_EQ(GetTableFileType("reg_t3d"), 11);
}

TEST_F(TableFile, Opening) {
  File("a.tab", "x\n");
  std::fclose(OpenTableFile("a.tab", "r"));
  std::filesystem::create_directory(work_.path() / "sub");
  File("sub/b.tab", "x\n");
  // The backslash path has to reach the file written as sub/b.tab.
  FILE* back = OpenTableFile("sub\\b.tab", "r");
  ASSERT_NE(back, nullptr);
  std::fclose(back);
  // From sub/pump_ come both a directory, sub, where a plain name is looked for after the working
  // directory, and the circuit name pump, without its trailing underscore.
  SetCircuitFileNames(system_, "sub/pump_", nullptr);
  File("sub/c.tab", "x\n");
  FILE* inDir = OpenTableFile("c.tab", "r");
  ASSERT_NE(inDir, nullptr) << "retried in the circuit directory";
  std::fclose(inDir);
  File("pump.tab", "x\n");
  FILE* circuit = OpenTableFile("${circuit_name}.tab", "r");
  ASSERT_NE(circuit, nullptr);
  std::fclose(circuit);
  // This file lies in the circuit directory, where the retry would find it. The null result shows
  // that a name built from ${circuit_name} is not looked up there.
  File("sub/pump2.tab", "x\n");
  EXPECT_EQ(OpenTableFile("${circuit_name}2.tab", "r"), nullptr) << "a substituted name is final";
  // One character over the limit of 512. The output is not cleared in this test, so the exact
  // comparison below also shows that the failed open before it printed nothing.
  const std::string tooLong(513, 'a');
  EXPECT_EQ(OpenTableFile(tooLong.c_str(), "r"), nullptr);
  EXPECT_EQ(output_.err(), "\nFilename '" + tooLong + "' is too long\n(exceeds 512 characters).\n");
}

// One conversion of the values 1 and -2. The result is 1 when a conversion was made, 0 when there
// was nothing to convert and -1 when the units do not fit; with 0 and -1 the values must stay as
// they were.
struct ConvertCase {
  const char* from;
  const char* to;
  const char* label;
  int result;
  std::vector<double> values;
  std::string out;
  std::string err;
};

TEST_F(TableFile, ConversionOfValues) {
  // From degC to K, 1 becomes 1 + 273.15 = 274.15. With is_difference the offset is left out, so 1
  // stays 1, yet the result is still 1 and the message is printed without the suffix. An empty,
  // null or "null" unit asks for no conversion.
  const ConvertCase cases[] = {
      {"mm", "m", "axis", 1, {0.001, -0.002}, "\nConverted axis values from 'mm' to 'm'\n", ""},
      {"mm", "m", nullptr, 1, {0.001, -0.002}, "\nConverted values from 'mm' to 'm'\n", ""},
      {"degC", "K", "table", 1, {274.15, 271.15}, "\nConverted table values from 'degC' to 'K'\n", ""},
      {"degC", "K is_difference", "table", 1, {1, -2}, "\nConverted table values from 'degC' to 'K'\n", ""},
      {"mm", "null", "axis", 0, {1, -2}, "", ""},
      {"null", "m", "axis", 0, {1, -2}, "", ""},
      {"mm", "mm", "axis", 0, {1, -2}, "", ""},
      {"m", "m is_difference", "axis", 0, {1, -2}, "", ""},
      {"", "m", "axis", 0, {1, -2}, "", ""},
      {"mm", nullptr, "axis", 0, {1, -2}, "", ""},
      {"km", "kg", "axis", -1, {1, -2}, "",
       "\nUnits 'km' and 'kg' seem to be incompatible. Conversion impossible.\n\nUnable to convert axis values from 'km' to 'kg'\n"},
      {"km", "kg", nullptr, -1, {1, -2}, "",
       "\nUnits 'km' and 'kg' seem to be incompatible. Conversion impossible.\n\nUnable to convert values from 'km' to 'kg'\n"},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + (c.to ? c.to : "<none>"));
    output_.clear();
    // The conversion works in place, so each case needs a fresh array.
    double values[] = {1, -2};
    EXPECT_EQ(ConvertTableValues(c.from, c.to, values, 2, c.label, 1), c.result);
    EXPECT_DOUBLE_EQ(values[0], c.values[0]);
    EXPECT_DOUBLE_EQ(values[1], c.values[1]);
    EXPECT_EQ(output_.out(), c.out);
    EXPECT_EQ(output_.err(), c.err);
  }
  output_.clear();
  double v[] = {1};
  EXPECT_EQ(ConvertTableValues("mm", "m", v, 1, nullptr, 0), 1);
  EXPECT_EQ(output_.out(), "") << "print 0 says nothing";
  EXPECT_EQ(ConvertTableValues("mm", "m", v, 0, nullptr, 1), 0);
  EXPECT_EQ(ConvertTableValues("mm", "m", v, -1, nullptr, 1), -1);
  EXPECT_EQ(output_.err(), "\nNegative array size.\n");
}

}  // namespace
