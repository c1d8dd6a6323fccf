/*
 * Reads numeric tables of several layouts (single values, x-y pairs, grids, sliced tables, column
 * files) and plain text lines into heap arrays handed to the caller. A read first asks the
 * in-memory store for a table kept from a file, then opens the file, and falls back on a
 * registered table when opening fails. The numeric readers run their body inside RunRead: helpers
 * print a message and throw ReadFailure, Owned frees the arrays and ReadFrame closes the file.
 * File data grows in vectors, is copied to the heap, goes to the store if keeping is on, and is
 * converted to the wanted units last, so the store is handed values in the file's units. The keep
 * flag and the multi-line reader's line buffer live in g_readers, which calls share.
 */
#include "tables/tablereaders.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/cnumbers.h"
#include "runtime/fatal.h"
#include "runtime/print.h"
#include "runtime/strings.h"
#include "runtime/textlines.h"
#include "tables/rtable.h"
#include "tables/tablefile.h"

namespace {

struct ReaderState {
  // 1 hands tables read from files to the store, 0 does not. The flag governs storing only; the
  // lookups at the start of a read happen either way.
  int keep = 1;
  char* lineBuffer = nullptr;  // the multi-line reader's, kept between calls
  int lineCapacity = 0;
};
ReaderState g_readers;

const char kLimitMessage[] = "The total number of points (more than %d) in '%s' will reach machine limits.\n";

// The header and the file of one read, released on every path.
struct ReadFrame {
  TableFileHeader* header = NewTableFileHeader();
  FILE* file = nullptr;
  ReadFrame() = default;
  // A copy would close the same file and free the same header a second time.
  ReadFrame(const ReadFrame&) = delete;
  ReadFrame& operator=(const ReadFrame&) = delete;
  ~ReadFrame() {
    Close();
    FreeTableFileHeader(header);
  }
  void Close() {
    if (file) std::fclose(file);
    // Cleared so that a reader can close early, once the data is in, and the destructor's own
    // Close then does nothing.
    file = nullptr;
  }
};

// Why a read from the file failed; its message is printed already.
struct ReadFailure {};

// Call it only inside a body run by RunRead, which turns the exception into a false result, and
// only after printing the message, since RunRead adds none for this case.
[[noreturn]] void Fail() { throw ReadFailure{}; }

// Opens the file; false when it does not open.
bool Open(ReadFrame& f, const char* path) {
  // Prints nothing itself, because a file that does not open may still be answered by a registered
  // table; the caller prints once that lookup has failed too.
  f.file = OpenTableFile(path, "r");
  return f.file != nullptr;
}

void CheckNotEmpty(ReadFrame& f, const char* path) {
  const int c = std::fgetc(f.file);
  if (c == EOF) {
    PrintMessageErr("\nFile '%s' is empty?\n", path);
    Fail();
  }
  // The probed character goes back so that the header reader starts at the first byte.
  std::ungetc(c, f.file);
}

void ReadHeader(ReadFrame& f, const char* path, int format) {
  if (!ReadTableFileHeader(f.file, f.header)) {
    PrintMessageErr("\nCheck header of file '%s'.\n", path);
    Fail();
  }
  // kTableFormatNone accepts whatever format the header declares. The 0-D and N-D readers pass it;
  // the N-D reader then compares the number of axes itself.
  if (format != kTableFormatNone && !CheckTableFormat(path, format, f.header->format)) Fail();
}

// Called with counts taken from the file before the storage they ask for is filled, so a short
// file that claims a huge table fails with a message instead of a large allocation.
void CheckRoom(FILE* file, const char* path, long long numbers) {
  if (!TableFileRoom(file, path, numbers, "numbers")) Fail();
}

// A point or slice count written as a number: truncated, at least 1, and a
// running total that stays within the int range.
int CountOf(double written, long long total, const char* path, const std::string& negative) {
  // Written as a negated comparison so that NaN is refused along with zero, negatives and
  // fractions below 1. A written 2.9 passes and counts as 2.
  if (!(written >= 1)) {
    PrintMessageErr("%s", negative.c_str());
    Fail();
  }
  // The first test must come before the cast, since converting a double outside the range of the
  // integer type is undefined. The sum is taken in long long, so it cannot wrap while it is
  // compared: a total of 2147483000 plus 1000 is refused.
  if (written > INT_MAX || total + static_cast<long long>(written) > INT_MAX) {
    PrintMessageErr(kLimitMessage, INT_MAX, path);
    Fail();
  }
  return static_cast<int>(written);
}

// Only a result of 1 counts as success. The slice and pair readers use a false result at the start
// of a block or pair as the end of the data.
bool ReadReals(ReadFrame& f, double* reals, int n) { return ReadTableNumbers(f.file, reals, n, nullptr, 0, nullptr, f.header) == 1; }

// Heap copies for the caller; a failure is the read's memory failure.
template <class T>
T* ToHeap(const std::vector<T>& v, const char* path) {
  // An empty vector gives null rather than a zero-size block, so a null array together with a
  // count of 0 is a valid result. The copy comes from malloc because Owned releases with
  // std::free.
  if (v.empty()) return nullptr;
  T* copy = static_cast<T*>(std::malloc(sizeof(T) * v.size()));
  if (!copy) {
    PrintMessageErr("Memory allocation failed when reading '%s'.\n", path);
    Fail();
  }
  std::memcpy(copy, v.data(), sizeof(T) * v.size());
  return copy;
}

// The header's unit names as count labels (missing ones null); none when
// the header has no unit names.
std::vector<const char*> LabelsOf(const TableFileHeader* header, int count) {
  std::vector<const char*> labels;
  if (!header->unitNames) return labels;
  // With a count of 3 and two header names the third label is null. The labels point into the
  // header and are not copies, so they are valid only while the header keeps its names.
  for (int i = 0; i < count; ++i) labels.push_back(i < header->numUnitNames ? header->unitNames[i] : nullptr);
  return labels;
}
// The pointer lives no longer than the vector. Data(LabelsOf(...)) written directly as an argument
// is fine, because the temporary lasts until the call ends; keeping the pointer in a variable
// would leave it dangling.
const char* const* Data(const std::vector<const char*>& labels) { return labels.empty() ? nullptr : labels.data(); }

// Converts one part from the header's unit of that index to the wanted one;
// an empty label is none.
void ConvertPart(const TableFileHeader* header, const char* const* units, int index, double* values, long long n,
                 const std::string& label) {
  // Leaves the values as they are when the caller wants no units or the header names none at this
  // index. Index 0 is the table's values and 1 onwards its axes, except in XY files, where the
  // index is the column.
  if (!units || !header->unitNames || index >= header->numUnitNames) return;
  const char* text = label.empty() ? nullptr : label.c_str();
  // The narrowing to int relies on the file readers having refused totals above INT_MAX. Only -1
  // is treated as a failure; other results let the read go on.
  if (ConvertTableValues(header->unitNames[index], units[index], values, static_cast<int>(n), text, 1) == -1) Fail();
}

// Runs a read: the body throws ReadFailure after its message; an allocation
// failure is the read's memory message. Arrays the body made are freed by
// the cleanup it registers.
template <class Body>
bool RunRead(const char* path, Body&& body) {
  // Both exceptions end here, so neither reaches the caller of a reader. The body is a lambda that
  // captures the reader's locals by reference, which is how its results survive the call.
  try {
    body();
    return true;
  } catch (const ReadFailure&) {
    return false;
  } catch (const std::bad_alloc&) {
    PrintMessageErr("Memory allocation failed when reading '%s'.\n", path);
    return false;
  }
}

// Owned heap arrays of a read that fails unless released to the caller.
struct Owned {
  std::vector<void*> arrays;
  ~Owned() {
    // Null entries are harmless, since std::free ignores them; readers register their pointers
    // without testing them.
    for (void* p : arrays) std::free(p);
  }
  template <class T>
  T* Keep(T* p) {
    arrays.push_back(p);
    return p;
  }
  // Forgets the arrays without freeing them. Call it only once nothing more can fail, right before
  // the pointers are given to the caller.
  void Release() { arrays.clear(); }
};

// Row r, column c at c * rows + r; missing cells of short rows are NaN.
std::vector<double> ColumnMajor(const std::vector<std::vector<double>>& rows, int columns) {
  // Starting from NaN means only existing cells need writing. Rows {1, 2} and {3} with 2 columns
  // become {1, 3, 2, NaN}.
  std::vector<double> values(rows.size() * static_cast<size_t>(columns), std::nan(""));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) values[c * rows.size() + r] = rows[r][c];
  return values;
}

// The numbers at the front of an XY line.
std::vector<double> RowOf(std::string line, const char* separators) {
  // Tabs and the given separators become blanks, and runs of blanks count as one. With ";" as
  // separator "1;;3" therefore gives the two values 1 and 3, not an empty cell between them. The
  // test for c is needed because strchr also finds the terminating null.
  for (char& c : line)
    if (c == '\t' || (separators && c && std::strchr(separators, c))) c = ' ';
  std::vector<double> row;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const size_t end = line.find(' ', i);
    const std::string word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    const char* p = word.c_str();
    double value = 0;
    // The first word that is not a number ends the row, and the numbers before it are kept. A line
    // that starts with text gives an empty row, which XYRead skips.
    if (!ScanDoubleC(&p, &value)) break;
    row.push_back(value);
    if (end == std::string::npos) break;
    i = end;
  }
  return row;
}

// Serves both XY entry points. With sized set, units holds numUnits entries and further columns
// stay unconverted; otherwise a non-null units must cover the columns that have a header unit.
int XYRead(const char* path, int* rows, int* columns, double** values, const char* separators,
           const char* const* units, int numUnits, bool sized) {
  *rows = -1;
  *columns = -1;
  *values = nullptr;
  ReadFrame f;
  Owned owned;
  int r = 0, c = 0;
  double* v = nullptr;
  const bool ok = RunRead(path, [&] {
    int n = rtablexy_from_memory(path, &r, &c, &v, f.header, kOriginFile);
    // The file is opened only when no kept copy was found, and the registered table is consulted
    // only when opening fails. From here on an open f.file means that the data still has to be
    // read, and n >= 0 that it came from memory.
    if (n < 0 && !Open(f, path)) n = rtablexy_from_memory(path, &r, &c, &v, f.header, kOriginRegistered);
    owned.Keep(v);
    if (n < 0 && !f.file) {
      PrintMessageErr("Impossible to open file '%s'.", path);
      Fail();
    }
    if (f.file) {
      ReadHeader(f, path, kTableFormatXY);
      std::vector<std::vector<double>> lines;
      size_t widest = 0;
      while (ReadTableLine(f.file, f.header)) {
        std::vector<double> row = RowOf(f.header->lineBuffer, separators);
        if (row.empty()) continue;
        // Rows may differ in length; the longest sets the column count and ColumnMajor fills the
        // others.
        widest = std::max(widest, row.size());
        lines.push_back(std::move(row));
      }
      f.Close();
      // Each dimension is checked before the product, so the multiplication works on two values
      // within the int range and cannot overflow long long.
      if (lines.size() > INT_MAX || widest > INT_MAX ||
          static_cast<long long>(lines.size()) * static_cast<long long>(widest) > INT_MAX) {
        PrintMessageErr(kLimitMessage, INT_MAX, path);
        Fail();
      }
      r = static_cast<int>(lines.size());
      c = static_cast<int>(widest);
      v = owned.Keep(ToHeap(ColumnMajor(lines, c), path));
      PrintMessageOut("Read %d rows and %d columns from file %s.\n", r, c, path);
      // The loop below reads one unit name for each column, so the header needs at least c entries
      // first.
      if (f.header->numUnitNames < c) ResizeTableHeaderUnits(f.header, c);
      std::vector<const char*> labels;
      for (int k = 0; k < c; ++k) labels.push_back(f.header->unitNames[k]);
      if (g_readers.keep) rtablexy_store(path, r, c, v, Data(labels), kOriginFile);
    }
    const int wanted = sized ? std::min(numUnits, c) : c;
    // Columns are contiguous, so column k starts at k * r: with 3 rows the second column starts at
    // v + 3. The product is widened to long long before it is used as an offset.
    for (int k = 0; k < wanted; ++k)
      ConvertPart(f.header, units, k, v + static_cast<long long>(k) * r, r, "column " + std::to_string(k + 1));
  });
  if (!ok) return 0;
  owned.Release();
  *rows = r;
  *columns = c;
  *values = v;
  return 1;
}

}  // namespace

void rtable_keep_in_memory(const int* flag) {
  // A null flag or a value other than 0 and 1 leaves the setting as it was.
  if (flag && (*flag == 0 || *flag == 1)) g_readers.keep = *flag;
}

// ------------------------------------------------------------ 0-D

int rtable0du(const char* path, int* n, double** values, const char* const* units) {
  *n = -1;
  *values = nullptr;
  ReadFrame f;
  Owned owned;
  int count = -1;
  double* v = nullptr;
  const bool ok = RunRead(path, [&] {
    count = rtable0d_from_memory(path, &count, &v, f.header, kOriginFile);
    if (count < 0 && !Open(f, path)) count = rtable0d_from_memory(path, &count, &v, f.header, kOriginRegistered);
    owned.Keep(v);
    if (count < 0 && !f.file) {
      PrintMessageErr("\nImpossible to open file '%s'.\n", path);
      Fail();
    }
    if (f.file) {
      ReadHeader(f, path, kTableFormatNone);
      std::vector<double> read;
      // Takes the first number of each line and stops at the first line that does not begin with
      // one. Lines "1.5", "2 7", "abc", "3" give 1.5 and 2. No values at all is a success with
      // count 0 and a null array.
      while (ReadTableLine(f.file, f.header)) {
        const char* p = f.header->lineBuffer;
        double value = 0;
        if (!ScanDoubleC(&p, &value)) break;
        read.push_back(value);
      }
      f.Close();
      if (read.size() > INT_MAX) {
        PrintMessageErr(kLimitMessage, INT_MAX, path);
        Fail();
      }
      count = static_cast<int>(read.size());
      v = owned.Keep(ToHeap(read, path));
      if (g_readers.keep) rtable0d_store(path, count, v, Data(LabelsOf(f.header, 1)), kOriginFile);
    }
    ConvertPart(f.header, units, 0, v, count, "");
  });
  // On failure the outputs keep the -1 and null set at the top, and Owned frees whatever was read.
  if (!ok) return -1;
  owned.Release();
  *n = count;
  *values = v;
  return count;
}

int rtable0d(const char* path, int* n, double** values) { return rtable0du(path, n, values, nullptr); }

// ------------------------------------------------------------ 1-D

int rtable1du(const char* path, int* n, double** x, double** y, const char* const* units) {
  *n = -1;
  *x = *y = nullptr;
  ReadFrame f;
  Owned owned;
  int count = -1;
  double *xs = nullptr, *ys = nullptr;
  const bool ok = RunRead(path, [&] {
    // The result is taken from count, not from the return value, so count must start negative for
    // the tests that follow to recognise a miss.
    rtable1d_from_memory(path, &count, &xs, &ys, f.header, kOriginFile);
    if (count < 0 && !Open(f, path)) rtable1d_from_memory(path, &count, &xs, &ys, f.header, kOriginRegistered);
    owned.Keep(xs);
    owned.Keep(ys);
    if (count < 0 && !f.file) {
      PrintMessageErr("\nImpossible to open file '%s'.\n", path);
      Fail();
    }
    if (f.file) {
      CheckNotEmpty(f, path);
      ReadHeader(f, path, kTableFormat1D);
      if (f.header->columns > 2) {
        PrintMessageErr("\nFile '%s' contains more than 2 columns.\n", path);
        Fail();
      }
      std::vector<double> xv, yv;
      double pair[2];
      // The length is not declared in the file, so pairs are collected until ReadReals refuses
      // one. Unlike the 0-D reader, this one treats an empty result as an error.
      while (ReadReals(f, pair, 2)) {
        xv.push_back(pair[0]);
        yv.push_back(pair[1]);
      }
      f.Close();
      if (xv.empty()) {
        PrintMessageErr("\nFile '%s' has no data.\n", path);
        Fail();
      }
      if (xv.size() > INT_MAX) {
        PrintMessageErr(kLimitMessage, INT_MAX, path);
        Fail();
      }
      count = static_cast<int>(xv.size());
      PrintMessageOut("\nNumber of x-y pairs read from file %s : %d\n\n", path, count);
      xs = owned.Keep(ToHeap(xv, path));
      ys = owned.Keep(ToHeap(yv, path));
      if (g_readers.keep) rtable1d_store(path, count, xs, ys, Data(LabelsOf(f.header, 2)), kOriginFile);
    }
    // The unit order is table first, axis second, while the file has x before y; hence index 1 for
    // xs and 0 for ys.
    ConvertPart(f.header, units, 1, xs, count, "axis");
    ConvertPart(f.header, units, 0, ys, count, "table");
  });
  if (!ok) return -1;
  owned.Release();
  *n = count;
  *x = xs;
  *y = ys;
  return count;
}

int rtable1d(const char* path, int* n, double** x, double** y) { return rtable1du(path, n, x, y, nullptr); }

// ------------------------------------------------------------ N-D

int rtablendu(const char* path, int* ndim, int** sizes, double** axes, double** values, const char* const* units) {
  // A positive *ndim is the dimension the caller insists on; zero or less asks for the one in the
  // header. The value is kept because dim is passed to the lookups by address.
  const int requested = *ndim;
  *sizes = nullptr;
  *axes = *values = nullptr;
  ReadFrame f;
  Owned owned;
  int dim = requested;
  int* sz = nullptr;
  double *ax = nullptr, *v = nullptr;
  bool viaOneAxis = false;
  const bool ok = RunRead(path, [&] {
    int n = rtablend_from_memory(path, &dim, &sz, &ax, &v, f.header, kOriginFile);
    if (n < 0 && !Open(f, path)) {
      // The first lookup was given the address of dim, so the request is restored before the
      // second one.
      dim = requested;
      n = rtablend_from_memory(path, &dim, &sz, &ax, &v, f.header, kOriginRegistered);
    }
    owned.Keep(sz);
    owned.Keep(ax);
    owned.Keep(v);
    if (n < 0 && !f.file) {
      PrintMessageErr("\nImpossible to open file '%s'.\n", path);
      Fail();
    }
    if (f.file) {
      ReadHeader(f, path, kTableFormatNone);
      const bool hasFormat = f.header->format != kTableFormatNone;
      const int headerAxes = TableFormatAxes(f.header);
      // A header without a format is accepted when the caller states the dimension; when the
      // caller does not, the header must supply it.
      if (requested > 0 && hasFormat && headerAxes != requested) {
        PrintMessageErr("Table dimension does not correspond to input value (%d and %d).\n", headerAxes, requested);
        Fail();
      }
      if (requested <= 0 && (!hasFormat || headerAxes == 0)) {
        PrintMessageErr("Unable to detect the dimension of the table in file '%s'.\n", path);
        Fail();
      }
      dim = requested > 0 ? requested : headerAxes;
      if (dim > 8) {
        PrintMessageErr("Table dimension %d of file '%s' is not one of 1 to 8.\n", dim, path);
        Fail();
      }
      // One-axis files hold bare pairs with no leading count, so rtable1du does the read from the
      // start, with its own lookup and its own file handle. The file is closed first for that
      // reason.
      if (dim == 1) {
        f.Close();
        int count = -1;
        if (rtable1du(path, &count, &ax, &v, units) < 0) Fail();
        owned.Keep(ax);
        owned.Keep(v);
        sz = owned.Keep(static_cast<int*>(std::malloc(sizeof(int))));
        // Joins the path of vector allocation failures, so RunRead prints the memory message.
        if (!sz) throw std::bad_alloc();
        *sz = count;
        viaOneAxis = true;
        // Leaves the body before the conversion at its end: rtable1du has already been given the
        // units, and a second pass would convert the values twice.
        return;
      }
      std::vector<int> read(static_cast<size_t>(dim));
      if (!ReadTableNumbers(f.file, nullptr, 0, read.data(), dim, nullptr, f.header)) {
        PrintMessageErr("Cannot read file '%s'.\n", path);
        Fail();
      }
      // The file holds the sizes, then the axes one after another, then the values. Sizes 3 and 4
      // mean 7 axis numbers and 12 values, so 19 numbers must still follow.
      long long sum = 0, product = 1;
      for (int i = 0; i < dim; ++i) {
        if (read[static_cast<size_t>(i)] <= 0) {
          PrintMessageErr("The number of points for axis %d is negative.\n", i + 1);
          Fail();
        }
        sum += read[static_cast<size_t>(i)];
        product *= read[static_cast<size_t>(i)];
        // Tested after each axis rather than once at the end. The product entering a
        // multiplication is then at most INT_MAX, and so is the next size, which keeps the result
        // within long long.
        if (product > INT_MAX || sum > INT_MAX) {
          PrintMessageErr(kLimitMessage, INT_MAX, path);
          Fail();
        }
      }
      CheckRoom(f.file, path, sum + product);
      std::vector<double> axisValues(static_cast<size_t>(sum));
      if (!ReadReals(f, axisValues.data(), static_cast<int>(sum))) {
        PrintMessageErr("Cannot read x values from file '%s'.\n", path);
        Fail();
      }
      std::vector<double> tableValues(static_cast<size_t>(product));
      if (!ReadReals(f, tableValues.data(), static_cast<int>(product))) {
        PrintMessageErr("Cannot read u values from file '%s'.\n", path);
        Fail();
      }
      f.Close();
      PrintMessageOut("\nNumber of points read from file %s : ", path);
      for (int i = 0; i + 1 < dim; ++i) PrintMessageOut("%d x ", read[static_cast<size_t>(i)]);
      PrintMessageOut("%d\n", read[static_cast<size_t>(dim - 1)]);
      sz = owned.Keep(ToHeap(read, path));
      ax = owned.Keep(ToHeap(axisValues, path));
      v = owned.Keep(ToHeap(tableValues, path));
      // One label more than there are axes, because the table's own unit comes first.
      if (g_readers.keep) rtablend_store(path, dim, sz, ax, v, Data(LabelsOf(f.header, dim + 1)), kOriginFile);
    }
    // The offset walks through the joined axes: with sizes 3 and 4 axis 1 starts at 0 and axis 2
    // at 3. The product is computed again here because a table from memory did not pass through
    // the file branch.
    long long offset = 0, product = 1;
    for (int i = 1; i <= dim; ++i) {
      ConvertPart(f.header, units, i, ax + offset, sz[i - 1], "axis " + std::to_string(i));
      offset += sz[i - 1];
      product *= sz[i - 1];
    }
    ConvertPart(f.header, units, 0, v, product, "table");
  });
  if (!ok) return 0;
  owned.Release();
  *ndim = dim;
  *sizes = sz;
  *axes = ax;
  *values = v;
  return viaOneAxis ? (ax ? 1 : 0) : 1;
}

namespace {
// A 2-D or 3-D read through the N-D reader: the counts, the joined axes as
// the first axis output and copies of the further axes.
int GridRead(const char* path, int ndim, int* counts[], double** joined, double** further[], double** values,
             const char* const* units, const char* label) {
  // Outputs are set to their failure values first, so an early return leaves them defined. There
  // are ndim counts but only ndim - 1 further axes, hence the i - 1 index.
  for (int i = 0; i < ndim; ++i) *counts[i] = -1;
  *joined = *values = nullptr;
  for (int i = 1; i < ndim; ++i) *further[i - 1] = nullptr;
  int dim = ndim;
  int* sizes = nullptr;
  double *axes = nullptr, *v = nullptr;
  if (!rtablendu(path, &dim, &sizes, &axes, &v, units)) return 0;
  long long offset = 0;
  for (int i = 0; i < ndim; ++i) {
    *counts[i] = sizes[i];
    if (i > 0) *further[i - 1] = CopyDoubleArray(axes + offset, sizes[i], label);
    // The first axis output is the whole joined block. For sizes 3 and 4 it holds 7 numbers, of
    // which the first 3 are x and the last 4 are the same values as the separate y copy.
    offset += sizes[i];
  }
  // The counts have been handed over one by one, so the size array has no other owner.
  std::free(sizes);
  *joined = axes;
  *values = v;
  return 1;
}
}  // namespace

int rtable2du(const char* path, int* nx, int* ny, double** x, double** y, double** values, const char* const* units) {
  int* counts[] = {nx, ny};
  double** further[] = {y};
  return GridRead(path, 2, counts, x, further, values, units, "rtable2du");
}
int rtable2d(const char* path, int* nx, int* ny, double** x, double** y, double** values) {
  return rtable2du(path, nx, ny, x, y, values, nullptr);
}
int rtable3du(const char* path, int* nx, int* ny, int* nz, double** x, double** y, double** z, double** values,
              const char* const* units) {
  int* counts[] = {nx, ny, nz};
  double** further[] = {y, z};
  return GridRead(path, 3, counts, x, further, values, units, "rtable3du");
}
int rtable3d(const char* path, int* nx, int* ny, int* nz, double** x, double** y, double** z, double** values) {
  return rtable3du(path, nx, ny, nz, x, y, z, values, nullptr);
}

// ------------------------------------------------------------ T1D and T3D

namespace {
// Slices read from the file: the points of each, the x points and values of
// all, the value naming each slice.
struct Slices {
  std::vector<int> sizes;
  std::vector<double> x, y, values;
  // Sum of sizes, kept in long long and passed to CountOf before each slice so that the points of
  // all slices together stay within the int range.
  long long total = 0;
};

// One T1D block after its first two numbers: n pairs x value.
void ReadSlice(ReadFrame& f, const char* path, double yValue, int n, Slices* s, const std::string& where) {
  // Each point takes two numbers. The factor is long long because n may be as large as INT_MAX.
  CheckRoom(f.file, path, 2LL * n);
  for (int k = 0; k < n; ++k) {
    double pair[2];
    if (!ReadReals(f, pair, 2)) {
      PrintMessageErr("\nFile '%s' ends inside the block of %s.\n", path, where.c_str());
      Fail();
    }
    s->x.push_back(pair[0]);
    s->values.push_back(pair[1]);
  }
  // Sizes and y grow together, one entry for each finished slice; callers number the next slice as
  // sizes.size() + 1.
  s->sizes.push_back(n);
  s->y.push_back(yValue);
  s->total += n;
}
}  // namespace

// A block is a y value, a point count and that many pairs: "5 2 0 1 1 3" is the slice y = 5 with
// points (0, 1) and (1, 3). Returns the number of slices, or -1 after a message.
int rtablet1du(const char* path, int** sizes, double** x, double** y, double** values, const char* const* units) {
  *sizes = nullptr;
  *x = *y = *values = nullptr;
  ReadFrame f;
  Owned owned;
  int s = -1;
  int* sz = nullptr;
  double *xs = nullptr, *ys = nullptr, *v = nullptr;
  long long total = 0;
  const bool ok = RunRead(path, [&] {
    s = rtablemd_from_memory(path, &sz, &xs, &ys, &v, f.header, kOriginFile);
    if (s < 0 && !Open(f, path)) s = rtablemd_from_memory(path, &sz, &xs, &ys, &v, f.header, kOriginRegistered);
    owned.Keep(sz);
    owned.Keep(xs);
    owned.Keep(ys);
    owned.Keep(v);
    if (s < 0 && !f.file) {
      PrintMessageErr("\nImpossible to open file '%s'.\n", path);
      Fail();
    }
    if (f.file) {
      CheckNotEmpty(f, path);
      ReadHeader(f, path, kTableFormatT1D);
      Slices read;
      double head[2];
      // Failing to read the two leading numbers ends the table normally, whereas failing inside a
      // block is an error in ReadSlice. No block after the header gives 0 slices and null arrays.
      while (ReadReals(f, head, 2)) {
        const int slice = static_cast<int>(read.sizes.size()) + 1;
        const int n = CountOf(head[1], read.total, path,
                              FormatC("The number of points for slice %d is negative.\n", slice));
        ReadSlice(f, path, head[0], n, &read, "slice " + std::to_string(slice));
      }
      f.Close();
      s = static_cast<int>(read.sizes.size());
      sz = owned.Keep(ToHeap(read.sizes, path));
      xs = owned.Keep(ToHeap(read.x, path));
      ys = owned.Keep(ToHeap(read.y, path));
      v = owned.Keep(ToHeap(read.values, path));
      if (g_readers.keep) rtablemd_store(path, s, sz, xs, ys, v, Data(LabelsOf(f.header, 3)), kOriginFile);
    }
    // Counted again from the sizes so that tables from memory and from the file take the same
    // route; x and the values have this many entries, y has s.
    for (int i = 0; i < s; ++i) total += sz[i];
    ConvertPart(f.header, units, 1, xs, total, "X axis");
    ConvertPart(f.header, units, 2, ys, s, "Y axis");
    ConvertPart(f.header, units, 0, v, total, "table");
  });
  if (!ok) return -1;
  owned.Release();
  *sizes = sz;
  *x = xs;
  *y = ys;
  *values = v;
  return s;
}

// Adds a level to the T1D layout: each part is a z value and a slice count, followed by that many
// T1D blocks. Parts of 2 and 1 slices give y_sizes {2, 1}, three entries in x_f_sizes, *numParts 2
// and a return value of 3.
int rtablet3du(const char* path, int* numParts, int** x_f_sizes, int** y_sizes, double** xvalues, double** y,
               double** z, double** table, const char* const* units) {
  *x_f_sizes = *y_sizes = nullptr;
  *xvalues = *y = *z = *table = nullptr;
  ReadFrame f;
  Owned owned;
  int s = -1, p = 0;
  int *xf = nullptr, *ysz = nullptr;
  double *xv = nullptr, *yv = nullptr, *zv = nullptr, *tv = nullptr;
  const bool ok = RunRead(path, [&] {
    s = rtablem3d_from_memory(path, &p, &xf, &ysz, &xv, &yv, &zv, &tv, f.header, kOriginFile);
    if (s < 0 && !Open(f, path))
      s = rtablem3d_from_memory(path, &p, &xf, &ysz, &xv, &yv, &zv, &tv, f.header, kOriginRegistered);
    for (void* a : {static_cast<void*>(xf), static_cast<void*>(ysz), static_cast<void*>(xv), static_cast<void*>(yv),
                    static_cast<void*>(zv), static_cast<void*>(tv)})
      owned.Keep(a);
    if (s < 0 && !f.file) {
      PrintMessageErr("\nImpossible to open file '%s'.\n", path);
      Fail();
    }
    if (f.file) {
      CheckNotEmpty(f, path);
      ReadHeader(f, path, kTableFormatT3D);
      Slices read;
      std::vector<int> partSizes;
      std::vector<double> parts;
      double head[2];
      while (ReadReals(f, head, 2)) {
        const int part = static_cast<int>(parts.size()) + 1;
        // Here the running total is the number of slices so far; the points have their own total,
        // checked further down for each slice.
        const int m = CountOf(head[1], static_cast<long long>(read.sizes.size()), path,
                              FormatC("The number of slices for T1D part %d is negative.\n", part));
        CheckRoom(f.file, path, 4LL * m);  // each slice holds at least y, n and one pair
        for (int j = 1; j <= m; ++j) {
          const std::string where = "slice " + std::to_string(j) + " of T1D part " + std::to_string(part);
          double block[2];
          if (!ReadReals(f, block, 2)) {
            PrintMessageErr("\nFile '%s' ends inside the block of %s.\n", path, where.c_str());
            Fail();
          }
          // Slices are numbered through all parts, while j restarts in each part; the message
          // gives both.
          const int slice = static_cast<int>(read.sizes.size()) + 1;
          const int n = CountOf(block[1], read.total, path,
                                FormatC("The number of points for slice %d (slice %d in T1D part %d) is negative.\n",
                                        slice, j, part));
          ReadSlice(f, path, block[0], n, &read, where);
        }
        // Recorded only after the part's slices are complete, so partSizes and parts stay in step
        // and their length gives the number of the next part.
        partSizes.push_back(m);
        parts.push_back(head[0]);
      }
      f.Close();
      s = static_cast<int>(read.sizes.size());
      p = static_cast<int>(parts.size());
      PrintMessageOut("\nNumber of points read from file %s :\n", path);
      PrintMessageOut("%5d x points\n%5d y points\n%5d z points\n\n", static_cast<int>(read.total), s, p);
      xf = owned.Keep(ToHeap(read.sizes, path));
      ysz = owned.Keep(ToHeap(partSizes, path));
      xv = owned.Keep(ToHeap(read.x, path));
      yv = owned.Keep(ToHeap(read.y, path));
      zv = owned.Keep(ToHeap(parts, path));
      tv = owned.Keep(ToHeap(read.values, path));
      if (g_readers.keep)
        rtablem3d_store(path, p, s, xf, ysz, xv, yv, zv, tv, Data(LabelsOf(f.header, 4)), kOriginFile);
    }
    long long total = 0;
    for (int i = 0; i < s; ++i) total += xf[i];
    ConvertPart(f.header, units, 1, xv, total, "X axis");
    ConvertPart(f.header, units, 2, yv, s, "Y axis");
    ConvertPart(f.header, units, 3, zv, p, "Z axis");
    ConvertPart(f.header, units, 0, tv, total, "table");
  });
  if (!ok) return -1;
  owned.Release();
  *numParts = p;
  *x_f_sizes = xf;
  *y_sizes = ysz;
  *xvalues = xv;
  *y = yv;
  *z = zv;
  *table = tv;
  return s;
}

// ------------------------------------------------------------ XY and multi-line

int rtablexyu(const char* path, int* rows, int* columns, double** values, const char* separators,
              const char* const* units) {
  return XYRead(path, rows, columns, values, separators, units, 0, false);
}

int rtablexyu_sized(const char* path, int* rows, int* columns, double** values, const char* separators,
                    const char* const* units, int numUnits) {
  return XYRead(path, rows, columns, values, separators, units, numUnits, true);
}

// Returns a malloc'd array of separately allocated lines. A null skipComments means that lines
// starting with "#" are kept. This reader does not use RunRead or Owned, so its exits close the
// file and release memory themselves.
char** rtableml(const char* path, int* count, const int* skipComments) {
  const int skip = skipComments ? *skipComments : 0;
  int found = -1;
  char** lines = rtable_multi_line_from_memory(path, &found, &skip, kOriginFile);
  if (found >= 0) {
    *count = found;
    return lines;
  }
  FILE* file = OpenTableFile(path, "r");
  if (!file) {
    lines = rtable_multi_line_from_memory(path, &found, &skip, kOriginRegistered);
    if (found < 0) PrintMessageErr("Impossible to open file '%s'.", path);
    *count = found;
    return lines;
  }
  int n = 0, capacity = 0;
  lines = nullptr;
  // Frees exactly the n finished lines, then the array and the file, before MemoryError is called.
  auto outOfMemory = [&] {
    for (int i = 0; i < n; ++i) std::free(lines[i]);
    std::free(lines);
    std::fclose(file);
    *count = -1;
    MemoryError("rtableml");
  };
  while (char* line = ReadNextLine(file, &g_readers.lineBuffer, &g_readers.lineCapacity, 1)) {
    if (skip && line[0] == '#') continue;
    if (n == capacity) {
      // The result goes to a separate variable because a failed realloc leaves the old block
      // allocated, and outOfMemory still needs lines to free it.
      char** grown = static_cast<char**>(std::realloc(lines, sizeof(char*) * static_cast<size_t>(capacity + 10)));
      if (!grown) outOfMemory();
      lines = grown;
      capacity += 10;
    }
    // realloc leaves the new slots uninitialised, so the slot is cleared before its address goes
    // to CopyString. The copy is needed because the shared line buffer is used again for the next
    // line.
    lines[n] = nullptr;
    if (!CopyString(&lines[n], line)) outOfMemory();
    // Raised only after the copy succeeded, so the cleanup never meets an unfinished slot.
    ++n;
  }
  std::fclose(file);
  // Also reached when skipping has dropped every line of a file that holds only comments. The
  // array was never allocated then, so there is nothing to free, and nothing is stored.
  if (n == 0) {
    PrintMessageErr("The file '%s' is empty.", path);
    *count = 0;
    return nullptr;
  }
  if (g_readers.keep) rtable_multi_line_store(path, lines, n, kOriginFile);
  *count = n;
  return lines;
}
