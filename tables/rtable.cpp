/*
 * Keeps tables of numbers and text in process-wide lists and hands them back by name. An add
 * function checks counts and arrays first, then NewEntry appends a zeroed entry under the
 * token-expanded name, and the add fills it with heap copies, so a refused table leaves nothing
 * behind. Lookups go through Find, which matches name and origin within one kind's list, and the
 * from_memory functions build fresh copies from what it returns. The 1-D to 3-D functions own no
 * storage: they pack their axes into one array and use the N-D list. Filling an empty list
 * installs that kind's free_all function, which releases the list and leaves it ready to be filled
 * again.
 */
#include "tables/rtable.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/paths.h"
#include "runtime/print.h"
#include "runtime/strings.h"
#include "tables/tablefile.h"

namespace {

// A growing array of pointers to separately allocated entries. Growth moves only the pointer
// array, so a pointer returned by a find function stays valid until the kind's free_all runs.
template <class T>
struct RTableList {
  // Entries in use; slots from count up to capacity hold no valid pointers, so loops must stop at
  // count.
  int count = 0;
  int capacity = 0;
  T** entries = nullptr;
};

// The fatal labels of one kind.
struct KindLabels {
  // Used when the pointer array cannot grow; entry covers the calloc of the struct, arrays the
  // copies made while adding, and copyOut the copies made for a reader.
  const char* grow;
  const char* entry;
  const char* arrays;
  const char* copyOut;
};

const KindLabels k0D = {"rtable0d_add failed to do a realloc", "rtable0d_add failed to calloc memory",
                        "rtable0d_add failed to malloc memory", "rtable0d_from_memory failed to malloc memory"};
const KindLabels kND = {"rtablend_add failed to do a realloc", "rtablend_add failed to calloc memory",
                        "rtablend_add failed to malloc memory", "rtablend_from_memory failed to malloc memory"};
const KindLabels kMD = {"rtablemd_add failed to do a realloc", "rtablemd_add failed to calloc memory",
                        "rtablemd_add failed to malloc memory", "rtablemd_from_memory failed to malloc memory"};
const KindLabels kM3D = {"rtablem3d_add failed to do a realloc", "rtablem3d_add tablesm3d_ptr",
                         "rtablem3d_add name, x_f_sizes, y_sizes, xvalues etc.",
                         "rtablem3d_from_memory failed to malloc memory"};
const KindLabels kML = {"rtable_multi_line_add failed to do a realloc",
                        "rtable_multi_line_add failed to calloc memory",
                        "rtable_multi_line_add failed to malloc memory", "CopyStringList failed to malloc memory"};
const KindLabels kXY = {"rtablexy_add failed to do a realloc", "rtablexy_add failed to calloc memory",
                        "rtablexy_add failed to malloc memory", "rtablexy_from_memory failed to malloc memory"};

// Each kind is searched on its own, so one name may stand in several lists at once, for example as
// a 0-D and as an XY table.
struct RTableState {
  RTableList<RTable0D> zeroD;
  RTableList<RTableND> nD;
  RTableList<RTableMD> mD;
  RTableList<RTableM3D> m3D;
  RTableList<RTableMultiLine> multiLine;
  RTableList<RTableXY> xy;
};
// Has no destructor work: the entries are released only through the free_all functions.
RTableState g_rtables;

// The name a table is kept under: circuit-name tokens substituted.
std::string KeyOf(const char* name) {
  // On success the expansion is a heap string, which is copied into the key and freed here;
  // otherwise the name serves as the key unchanged.
  char* expanded = nullptr;
  if (ExpandCircuitNameTokens(name, &expanded)) {
    std::string key = expanded;
    std::free(expanded);
    return key;
  }
  return name;
}

// A linear search in order of adding. The name is expanded again on each lookup, so a table added
// under a name with tokens is found only while those tokens expand to the same text as they did
// then. Origin is part of the match: a registered table and a file table of the same name are
// separate entries.
template <class T>
T* Find(const RTableList<T>& list, const char* name, int origin) {
  // Must come before KeyOf, since a std::string cannot be built from a null pointer.
  if (!name) return nullptr;
  const std::string key = KeyOf(name);
  for (int i = 0; i < list.count; ++i) {
    T* e = list.entries[i];
    if (e->head.origin == origin && e->head.name && key == e->head.name) return e;
  }
  return nullptr;
}

// A heap copy of n elements; none for n = 0.
template <class T>
T* CopyArray(const T* source, long long n, const char* label) {
  // An empty array is represented by null throughout the registry. The caller's count, not the
  // pointer, tells an empty table from a missing one.
  if (n <= 0 || !source) return nullptr;
  T* copy = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(n)));
  if (!copy) MemoryError(label);
  std::memcpy(copy, source, sizeof(T) * static_cast<size_t>(n));
  return copy;
}

// The result is false in every case, so a check can print its reason and fail in a single return
// statement.
bool Refuse(const char* name, const std::string& why) {
  PrintMessageErr("\nTable '%s' is not stored: %s.\n", name ? name : "", why.c_str());
  return false;
}

// Counts that every array can be sized from: none negative, totals that an
// int holds, arrays present where counts are not 0.
bool CountsOk(const char* name, std::initializer_list<long long> counts) {
  // The counts are tested in the order given and the first bad one decides the message, so a
  // product belongs after the factors it was made from.
  for (long long c : counts) {
    if (c < 0) return Refuse(name, "negative count");
    if (c > INT_MAX) return Refuse(name, "more than 2147483647 values");
  }
  return true;
}

// Pairs of an array and the number of elements it must supply. A null array passes when its count
// is 0, matching what CopyArray stores for an empty one.
bool ArraysOk(const char* name, std::initializer_list<std::pair<const void*, long long>> arrays) {
  for (const auto& a : arrays)
    if (a.second > 0 && !a.first) return Refuse(name, "no values given");
  return true;
}

// Sum of n sizes each at least 1, in 64 bits; -1 after the message otherwise.
long long SumOfSizes(const char* name, const int* sizes, int n) {
  // The comma drops the false from Refuse and returns -1, which no valid sum can equal. With n = 0
  // the sum is 0 and sizes may be null.
  if (n > 0 && !sizes) return Refuse(name, "no sizes given"), -1;
  long long sum = 0;
  for (int i = 0; i < n; ++i) {
    if (sizes[i] < 1) return Refuse(name, "a size below 1"), -1;
    // Cannot overflow: fewer than 2^31 sizes, each below 2^31, stay under 2^62. The caller still
    // has to check that the sum fits an int. A negative n would skip the loop and give 0, so
    // callers check n beforehand.
    sum += sizes[i];
  }
  return sum;
}

// Appends a new zeroed entry with its head; none when the kind already holds
// the name and origin, since no lookup could reach a second one.
template <class T>
T* NewEntry(RTableList<T>& list, AtEndFunction freeAll, const KindLabels& labels, const char* name,
            const char* const* texts, int numTexts, int origin) {
  // Checked here rather than in each add, so all kinds refuse a null name alike.
  if (!name) {
    Refuse(name, "no name");
    return nullptr;
  }
  // A duplicate is dropped without a message and the first table keeps its data. To replace a
  // table, its whole kind must be freed first.
  if (Find(list, name, origin)) return nullptr;
  // The entries pointer is null only before the first add and after FreeList, so the clean-up is
  // installed once per filling of the list and not once per table.
  if (!list.entries) InstallAtEnd(freeAll, 0);
  // Capacity goes 0, 5, 10 and so on; the sixth add is the first to move an existing array.
  if (list.count == list.capacity) {
    T** grown = static_cast<T**>(std::realloc(list.entries, sizeof(T*) * static_cast<size_t>(list.capacity + kRTableGrowth)));
    if (!grown) MemoryError(labels.grow);
    list.entries = grown;
    list.capacity += kRTableGrowth;
  }
  // Zeroing matters because the entry joins the list before its name, labels and data are set.
  // FreeHead and FreeData can handle it at any stage: null pointers are ignored by free and zero
  // counts skip the loops.
  T* e = static_cast<T*>(std::calloc(1, sizeof(T)));
  if (!e) MemoryError(labels.entry);
  list.entries[list.count++] = e;
  if (!CopyString(&e->head.name, KeyOf(name).c_str())) MemoryError(labels.arrays);
  // When texts is given it must hold at least numTexts pointers. Without it the count becomes 0
  // and the labels pointer null.
  e->head.labels = CopyStringList(texts, texts ? numTexts : 0, &e->head.numLabels, 0);
  e->head.origin = origin;
  return e;
}

// Frees what the head owns but not the head itself, which is embedded in the entry and goes with
// it.
void FreeHead(RTableEntry& head) {
  for (int i = 0; i < head.numLabels; ++i) std::free(head.labels[i]);
  std::free(head.labels);
  std::free(head.name);
}

// One overload per kind, picked by FreeList from the entry type. An array added to a table struct
// must also be freed in its overload, and a new kind needs an overload of its own.
void FreeData(RTable0D* e) { std::free(e->values); }
void FreeData(RTableND* e) {
  std::free(e->sizes);
  std::free(e->axes);
  std::free(e->values);
}
void FreeData(RTableMD* e) {
  std::free(e->sizes);
  std::free(e->x);
  std::free(e->y);
  std::free(e->values);
}
void FreeData(RTableM3D* e) {
  std::free(e->x_f_sizes);
  std::free(e->y_sizes);
  std::free(e->xvalues);
  std::free(e->y);
  std::free(e->z);
  std::free(e->table);
}
// The lines are separate heap strings, so they go before the array that points to them.
void FreeData(RTableMultiLine* e) {
  for (int i = 0; i < e->count; ++i) std::free(e->lines[i]);
  std::free(e->lines);
}
void FreeData(RTableXY* e) { std::free(e->values); }

// Pointers obtained from the find functions dangle after this, while arrays handed out by the
// from_memory functions are independent copies and remain valid.
template <class T>
void FreeList(RTableList<T>& list) {
  for (int i = 0; i < list.count; ++i) {
    FreeHead(list.entries[i]->head);
    FreeData(list.entries[i]);
    std::free(list.entries[i]);
  }
  std::free(list.entries);
  // Resetting count, capacity and entries together lets the next add start afresh and makes a
  // second call harmless, as it finds nothing to free.
  list = RTableList<T>{};
}

// The header is optional; the 2-D and 3-D readers pass none, so labels do not reach their callers.
void CopyLabelsOut(const RTableEntry& head, TableFileHeader* header) {
  if (header) SetTableHeaderUnits(header, head.labels, head.numLabels);
}

}  // namespace

double* CopyDoubleArray(const double* source, long long n, const char* label) { return CopyArray(source, n, label); }

// Kept texts are packed to the front, so positions shift when comments are skipped: {"#a", "b",
// "#c"} gives one text, "b", at index 0 and a count of 1. The count is set to 0 at the start, so
// it is defined on the early return as well.
char** CopyStringList(const char* const* list, int n, int* count, int skipComments) {
  if (count) *count = 0;
  if (!list || n <= 0) return nullptr;
  char** copy = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<size_t>(n)));
  if (!copy) MemoryError("CopyStringList failed to malloc memory");
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    // The null test comes first because a list may contain null texts, which are kept and counted
    // like any other.
    if (skipComments && list[i] && list[i][0] == '#') continue;
    copy[kept] = nullptr;
    if (!CopyString(&copy[kept], list[i])) {
      // Slot kept is the one that failed, so only the slots before it hold strings to release.
      for (int k = 0; k < kept; ++k) std::free(copy[k]);
      std::free(copy);
      MemoryError("CopyStringList failed to malloc memory");
    }
    ++kept;
  }
  // Nothing kept gives null, the same result as an empty list, so callers never receive an array
  // of no texts.
  if (kept == 0) {
    std::free(copy);
    copy = nullptr;
  } else if (kept < n) {
    char** shrunk = static_cast<char**>(std::realloc(copy, sizeof(char*) * static_cast<size_t>(kept)));
    // If shrinking fails the original block is still valid and merely larger than needed, so it is
    // kept.
    if (shrunk) copy = shrunk;
  }
  if (count) *count = kept;
  return copy;
}

// ------------------------------------------------------------ 0-D

void rtable0d_add(const char* name, int n, const double* values, const char* const* labels, int origin) {
  // The count is tested before the array, so a negative n is reported as such. With n = 0 an empty
  // table is stored, and reading it back gives 0 and null values.
  if (!CountsOk(name, {n}) || !ArraysOk(name, {{values, n}})) return;
  RTable0D* e = NewEntry(g_rtables.zeroD, rtable0d_free_all, k0D, name, labels, 1, origin);
  if (!e) return;
  e->n = n;
  e->values = CopyArray(values, n, k0D.arrays);
}
void rtable0d_register(const char* name, int n, const double* values) {
  rtable0d_add(name, n, values, nullptr, kOriginRegistered);
}
void rtable0d_store(const char* name, int n, const double* values, const char* const* labels, int origin) {
  rtable0d_add(name, n, values, labels, origin);
}
RTable0D* rtable0d_find(const char* name, int origin) { return Find(g_rtables.zeroD, name, origin); }

int rtable0d_from_memory(const char* name, int* n, double** values, TableFileHeader* header, int origin) {
  *n = -1;
  *values = nullptr;
  const RTable0D* e = rtable0d_find(name, origin);
  // A miss leaves n at -1 and the values null; an empty table also has null values but returns 0.
  if (!e) return -1;
  *values = CopyArray(e->values, e->n, k0D.copyOut);
  *n = e->n;
  CopyLabelsOut(e->head, header);
  return e->n;
}
// Looks only at registered tables, so a table stored from a file is not reported. The exists
// functions of the other kinds do the same.
int rtable0d_exists(const char* name) { return rtable0d_find(name, kOriginRegistered) ? 1 : 0; }
// The two ignored int parameters give the function the signature InstallAtEnd takes; it can also
// be called directly to empty the kind.
void rtable0d_free_all(int, int) { FreeList(g_rtables.zeroD); }

// ------------------------------------------------------------ N-D

namespace {
// Sum and product of the sizes of an N-D table; false after the message.
bool GridCounts(const char* name, int ndim, const int* sizes, long long* sum, long long* product) {
  if (ndim < 1 || ndim > 8) return Refuse(name, "a dimension " + std::to_string(ndim) + " outside 1 to 8");
  *sum = SumOfSizes(name, sizes, ndim);
  if (*sum < 0) return false;
  *product = 1;
  for (int i = 0; i < ndim; ++i) {
    *product *= sizes[i];
    // Tested after each factor: the product was at most 2147483647 before the step, so multiplying
    // by one int cannot overflow 64 bits. Sizes 50000 and 50000 give 2500000000 and stop here;
    // CountsOk is called for its message and returns false.
    if (*product > INT_MAX) return CountsOk(name, {*product});
  }
  return CountsOk(name, {*sum, *product});
}
}  // namespace

void rtablend_add(const char* name, int ndim, const int* sizes, const double* axes, const double* values,
                  const char* const* labels, int origin) {
  long long sum = 0, product = 0;
  if (!GridCounts(name, ndim, sizes, &sum, &product) || !ArraysOk(name, {{axes, sum}, {values, product}})) return;
  // One label per axis and one for the values, so a 2-D table takes three. A labels array shorter
  // than ndim + 1 would be read past its end.
  RTableND* e = NewEntry(g_rtables.nD, rtablend_free_all, kND, name, labels, ndim + 1, origin);
  if (!e) return;
  e->ndim = ndim;
  e->sizes = CopyArray(sizes, ndim, kND.arrays);
  e->axes = CopyArray(axes, sum, kND.arrays);
  e->values = CopyArray(values, product, kND.arrays);
}
void rtablend_register(const char* name, int ndim, const int* sizes, const double* axes, const double* values,
                       const char* const* labels) {
  rtablend_add(name, ndim, sizes, axes, values, labels, kOriginRegistered);
}
void rtablend_store(const char* name, int ndim, const int* sizes, const double* axes, const double* values,
                    const char* const* labels, int origin) {
  rtablend_add(name, ndim, sizes, axes, values, labels, origin);
}
RTableND* rtablend_find(const char* name, int origin) { return Find(g_rtables.nD, name, origin); }

int rtablend_from_memory(const char* name, int* ndim, int** sizes, double** axes, double** values,
                         TableFileHeader* header, int origin) {
  *sizes = nullptr;
  *axes = nullptr;
  *values = nullptr;
  const RTableND* e = rtablend_find(name, origin);
  if (!e) return -1;
  // ndim is read as well as written, so the caller must set it. A positive value demands that
  // dimension and a mismatch fails with null arrays; 0 or less accepts any dimension.
  if (*ndim > 0 && *ndim != e->ndim) {
    PrintMessageErr("Table dimension does not correspond to requested value (%d and %d).\n", *ndim, e->ndim);
    return -1;
  }
  // The totals are not stored in the entry, so they are worked out again from the sizes: {2, 3}
  // gives 5 axis points and 6 values.
  long long sum = 0, product = 1;
  for (int i = 0; i < e->ndim; ++i) {
    sum += e->sizes[i];
    product *= e->sizes[i];
  }
  *ndim = e->ndim;
  *sizes = CopyArray(e->sizes, e->ndim, kND.copyOut);
  *axes = CopyArray(e->axes, sum, kND.copyOut);
  *values = CopyArray(e->values, product, kND.copyOut);
  CopyLabelsOut(e->head, header);
  // The cast loses nothing, because GridCounts refused products beyond an int when the table was
  // added.
  return static_cast<int>(product);
}
int rtablend_get_dimension(const char* name, int* ndim) {
  const RTableND* e = rtablend_find(name, kOriginRegistered);
  if (!e) return 0;
  // A null ndim turns the call into a plain existence test for registered tables.
  if (ndim) *ndim = e->ndim;
  return 1;
}
void rtablend_free_all(int, int) { FreeList(g_rtables.nD); }

// ------------------------------------------------------------ T1D

void rtablemd_add(const char* name, int s, const int* sizes, const double* x, const double* y, const double* values,
                  const char* const* labels, int origin) {
  // Comes before SumOfSizes, which would take a negative s for an empty list of sizes.
  if (!CountsOk(name, {s})) return;
  const long long total = SumOfSizes(name, sizes, s);
  // x and values have one element per point and y one per slice: sizes {2, 3} need 5, 5 and 2
  // elements. With s = 0 all arrays may be null and an empty table is stored.
  if (total < 0 || !CountsOk(name, {total}) || !ArraysOk(name, {{x, total}, {y, s}, {values, total}})) return;
  RTableMD* e = NewEntry(g_rtables.mD, rtablemd_free_all, kMD, name, labels, 3, origin);
  if (!e) return;
  e->numSlices = s;
  e->sizes = CopyArray(sizes, s, kMD.arrays);
  e->x = CopyArray(x, total, kMD.arrays);
  e->y = CopyArray(y, s, kMD.arrays);
  e->values = CopyArray(values, total, kMD.arrays);
  e->total = static_cast<int>(total);
}
void rtablemd_register(const char* name, int s, const int* sizes, const double* x, const double* y,
                       const double* values, const char* const* labels) {
  rtablemd_add(name, s, sizes, x, y, values, labels, kOriginRegistered);
}
void rtablemd_store(const char* name, int s, const int* sizes, const double* x, const double* y,
                    const double* values, const char* const* labels, int origin) {
  rtablemd_add(name, s, sizes, x, y, values, labels, origin);
}
RTableMD* rtablemd_find(const char* name, int origin) { return Find(g_rtables.mD, name, origin); }

int rtablemd_from_memory(const char* name, int** sizes, double** x, double** y, double** values,
                         TableFileHeader* header, int origin) {
  *sizes = nullptr;
  *x = *y = *values = nullptr;
  const RTableMD* e = rtablemd_find(name, origin);
  if (!e) return -1;
  *sizes = CopyArray(e->sizes, e->numSlices, kMD.copyOut);
  *x = CopyArray(e->x, e->total, kMD.copyOut);
  *y = CopyArray(e->y, e->numSlices, kMD.copyOut);
  *values = CopyArray(e->values, e->total, kMD.copyOut);
  CopyLabelsOut(e->head, header);
  // Returns the number of slices, not of points; the caller gets the length of x and values by
  // adding up the sizes.
  return e->numSlices;
}
int rtablemd_exists(const char* name) { return rtablemd_find(name, kOriginRegistered) ? 1 : 0; }
void rtablemd_free_all(int, int) { FreeList(g_rtables.mD); }

// ------------------------------------------------------------ T3D

void rtablem3d_add(const char* name, int p, int s, const int* x_f_sizes, const int* y_sizes, const double* xvalues,
                   const double* y, const double* z, const double* table, const char* const* labels, int origin) {
  if (!CountsOk(name, {p, s})) return;
  // Sizes nest on two levels: y_sizes gives the slices in each of the p parts, x_f_sizes the
  // points in each of the s slices. For p = 2, y_sizes {2, 1} and x_f_sizes {4, 4, 5}, s must be 3
  // and the total is 13, so xvalues and table hold 13 values, y 3 and z 2.
  const long long slices = SumOfSizes(name, y_sizes, p);
  if (slices < 0) return;
  // Without this match the part sizes would point to slices that do not exist or leave some out,
  // since y and x_f_sizes are copied by s alone.
  if (slices != s) {
    Refuse(name, "the slices of the parts do not add up to " + std::to_string(s));
    return;
  }
  const long long total = SumOfSizes(name, x_f_sizes, s);
  if (total < 0 || !CountsOk(name, {total}) ||
      !ArraysOk(name, {{xvalues, total}, {y, s}, {z, p}, {table, total}}))
    return;
  RTableM3D* e = NewEntry(g_rtables.m3D, rtablem3d_free_all, kM3D, name, labels, 4, origin);
  if (!e) return;
  e->numSlices = s;
  e->numParts = p;
  e->x_f_sizes = CopyArray(x_f_sizes, s, kM3D.arrays);
  e->y_sizes = CopyArray(y_sizes, p, kM3D.arrays);
  e->xvalues = CopyArray(xvalues, total, kM3D.arrays);
  e->y = CopyArray(y, s, kM3D.arrays);
  e->z = CopyArray(z, p, kM3D.arrays);
  e->table = CopyArray(table, total, kM3D.arrays);
  e->totalPoints = static_cast<int>(total);
  // Equal to numSlices, as the check above let only matching counts through.
  e->totalSlices = static_cast<int>(slices);
}
void rtablem3d_register(const char* name, int p, int s, const int* x_f_sizes, const int* y_sizes,
                        const double* xvalues, const double* y, const double* z, const double* table,
                        const char* const* labels) {
  rtablem3d_add(name, p, s, x_f_sizes, y_sizes, xvalues, y, z, table, labels, kOriginRegistered);
}
void rtablem3d_store(const char* name, int p, int s, const int* x_f_sizes, const int* y_sizes, const double* xvalues,
                     const double* y, const double* z, const double* table, const char* const* labels, int origin) {
  rtablem3d_add(name, p, s, x_f_sizes, y_sizes, xvalues, y, z, table, labels, origin);
}
RTableM3D* rtablem3d_find(const char* name, int origin) { return Find(g_rtables.m3D, name, origin); }

int rtablem3d_from_memory(const char* name, int* p, int** x_f_sizes, int** y_sizes, double** xvalues, double** y,
                          double** z, double** table, TableFileHeader* header, int origin) {
  *x_f_sizes = *y_sizes = nullptr;
  *xvalues = *y = *z = *table = nullptr;
  const RTableM3D* e = rtablem3d_find(name, origin);
  // On a miss the array pointers are null but p keeps the value the caller gave it, so the return
  // value has to be tested first.
  if (!e) return -1;
  *p = e->numParts;
  *x_f_sizes = CopyArray(e->x_f_sizes, e->numSlices, kM3D.copyOut);
  *y_sizes = CopyArray(e->y_sizes, e->numParts, kM3D.copyOut);
  *xvalues = CopyArray(e->xvalues, e->totalPoints, kM3D.copyOut);
  *y = CopyArray(e->y, e->numSlices, kM3D.copyOut);
  *z = CopyArray(e->z, e->numParts, kM3D.copyOut);
  *table = CopyArray(e->table, e->totalPoints, kM3D.copyOut);
  CopyLabelsOut(e->head, header);
  return e->numSlices;
}
int rtablem3d_exists(const char* name) { return rtablem3d_find(name, kOriginRegistered) ? 1 : 0; }
void rtablem3d_free_all(int, int) { FreeList(g_rtables.m3D); }

// ------------------------------------------------------------ multi-line

void rtable_multi_line_add(const char* name, const char* const* lines, int count, int origin) {
  if (!CountsOk(name, {count}) || !ArraysOk(name, {{lines, count}})) return;
  // This kind carries no labels. The lines are copied with comment lines included, which leaves
  // skipping them to each reader.
  RTableMultiLine* e = NewEntry(g_rtables.multiLine, rtable_multi_line_free_all, kML, name, nullptr, 0, origin);
  if (!e) return;
  e->lines = CopyStringList(lines, count, &e->count, 0);
}
void rtable_multi_line_register(const char* name, const char* const* lines, int count) {
  rtable_multi_line_add(name, lines, count, kOriginRegistered);
}
void rtable_multi_line_store(const char* name, const char* const* lines, int count, int origin) {
  rtable_multi_line_add(name, lines, count, origin);
}
RTableMultiLine* rtable_multi_line_find(const char* name, int origin) {
  return Find(g_rtables.multiLine, name, origin);
}
char** rtable_multi_line_from_memory(const char* name, int* count, const int* skipComments, int origin) {
  *count = -1;
  const RTableMultiLine* e = rtable_multi_line_find(name, origin);
  // Null alone does not mean a missing table: count is -1 here, but 0 when the table is empty or
  // when every line was skipped as a comment.
  if (!e) return nullptr;
  return CopyStringList(e->lines, e->count, count, skipComments ? *skipComments : 0);
}
int rtable_multi_line_exists(const char* name) { return rtable_multi_line_find(name, kOriginRegistered) ? 1 : 0; }
void rtable_multi_line_free_all(int, int) { FreeList(g_rtables.multiLine); }

// ------------------------------------------------------------ XY

void rtablexy_add(const char* name, int rows, int columns, const double* values, const char* const* labels,
                  int origin) {
  // Widening before the multiplication keeps the product exact. Two negative factors give a
  // positive n, -2 by -3 for instance 6, which is why rows and columns are checked ahead of it.
  const long long n = static_cast<long long>(rows) * columns;
  if (!CountsOk(name, {rows, columns, n}) || !ArraysOk(name, {{values, n}})) return;
  // One label per column, so a labels array must have at least columns pointers.
  RTableXY* e = NewEntry(g_rtables.xy, rtablexy_free_all, kXY, name, labels, columns, origin);
  if (!e) return;
  e->rows = rows;
  e->columns = columns;
  e->values = CopyArray(values, n, kXY.arrays);
}
void rtablexy_register(const char* name, int rows, int columns, const double* values, const char* const* labels) {
  rtablexy_add(name, rows, columns, values, labels, kOriginRegistered);
}
void rtablexy_store(const char* name, int rows, int columns, const double* values, const char* const* labels,
                    int origin) {
  rtablexy_add(name, rows, columns, values, labels, origin);
}
RTableXY* rtablexy_find(const char* name, int origin) { return Find(g_rtables.xy, name, origin); }

int rtablexy_from_memory(const char* name, int* rows, int* columns, double** values, TableFileHeader* header,
                         int origin) {
  *rows = 0;
  *columns = 0;
  *values = nullptr;
  const RTableXY* e = rtablexy_find(name, origin);
  if (!e) return -1;
  const long long n = static_cast<long long>(e->rows) * e->columns;
  *values = CopyArray(e->values, n, kXY.copyOut);
  *rows = e->rows;
  *columns = e->columns;
  CopyLabelsOut(e->head, header);
  // An empty table returns 0 and a missing one -1, though rows and columns can be 0 in both cases.
  return static_cast<int>(n);
}
int rtablexy_exists(const char* name) { return rtablexy_find(name, kOriginRegistered) ? 1 : 0; }
void rtablexy_free_all(int, int) { FreeList(g_rtables.xy); }

// ------------------------------------------------------------ 1-D to 3-D

namespace {
// The axes one after the other; empty when a size is negative (the add then
// refuses the sizes).
std::vector<double> JoinAxes(std::initializer_list<std::pair<const double*, int>> axes) {
  // Axes {0, 1} and {5, 6, 7} become {0, 1, 5, 6, 7}, the layout the N-D kind stores.
  std::vector<double> joined;
  for (const auto& a : axes) {
    // A negative size would make an invalid range for the insert below.
    if (a.second < 0) return {};
    // The empty result reaches the add as a null axes array, which is then refused if the sizes
    // themselves pass.
    if (a.second > 0 && !a.first) return {};
    joined.insert(joined.end(), a.first, a.first + a.second);
  }
  return joined;
}

// Axes of a grid read back: the sizes, the split axes and the values.
int GridFromMemory(const char* name, int ndim, int** counts, double** split[], double** values, int origin) {
  // Passing the wanted dimension makes the read fail when the stored table has another one.
  int found = ndim;
  int* sizes = nullptr;
  double* axes = nullptr;
  const int n = rtablend_from_memory(name, &found, &sizes, &axes, values, nullptr, origin);
  // Done before the result is tested, so each count is -1 and each axis null on failure. The
  // values pointer was already cleared by the N-D read.
  for (int i = 0; i < ndim; ++i) {
    *counts[i] = -1;
    *split[i] = nullptr;
  }
  if (n < 0) return -1;
  long long offset = 0;
  for (int i = 0; i < ndim; ++i) {
    *counts[i] = sizes[i];
    *split[i] = CopyArray(axes + offset, sizes[i], kND.copyOut);
    offset += sizes[i];
  }
  // Only the temporary sizes and joined axes are released; the split axes and the values now
  // belong to the caller.
  std::free(sizes);
  std::free(axes);
  return n;
}
}  // namespace

void rtable1d_register(const char* name, int n, const double* x, const double* y) {
  // The address of n serves as a sizes array of one element, and x needs no joining because a
  // single axis already has the stored layout.
  rtablend_add(name, 1, &n, x, y, nullptr, kOriginRegistered);
}
void rtable1d_store(const char* name, int n, const double* x, const double* y, const char* const* labels, int origin) {
  rtablend_add(name, 1, &n, x, y, labels, origin);
}
int rtable1d_from_memory(const char* name, int* n, double** x, double** y, TableFileHeader* header, int origin) {
  int ndim = 1;
  int* sizes = nullptr;
  *n = -1;
  const int result = rtablend_from_memory(name, &ndim, &sizes, x, y, header, origin);
  // Sizes is allocated only on success, so it may be read only here; on failure it is null, which
  // the free below accepts.
  if (result >= 0) *n = sizes[0];
  std::free(sizes);
  return result;
}

void rtable2d_register(const char* name, int nx, int ny, const double* x, const double* y, const double* values) {
  const int sizes[] = {nx, ny};
  const std::vector<double> axes = JoinAxes({{x, nx}, {y, ny}});
  // An empty vector's data() need not be null, so null is passed explicitly for the missing-array
  // check to catch.
  rtablend_add(name, 2, sizes, axes.empty() ? nullptr : axes.data(), values, nullptr, kOriginRegistered);
}
int rtable2d_from_memory(const char* name, int* nx, int* ny, double** x, double** y, double** values, int origin) {
  int* counts[] = {nx, ny};
  double** split[] = {x, y};
  return GridFromMemory(name, 2, counts, split, values, origin);
}

void rtable3d_register(const char* name, int nx, int ny, int nz, const double* x, const double* y, const double* z,
                       const double* values) {
  // The order of sizes must match the order of the joined axes and of the values, in which x runs
  // fastest.
  const int sizes[] = {nx, ny, nz};
  const std::vector<double> axes = JoinAxes({{x, nx}, {y, ny}, {z, nz}});
  rtablend_add(name, 3, sizes, axes.empty() ? nullptr : axes.data(), values, nullptr, kOriginRegistered);
}
int rtable3d_from_memory(const char* name, int* nx, int* ny, int* nz, double** x, double** y, double** z,
                         double** values, int origin) {
  // Counts and split pointers follow the same x, y, z order as the register function, so each axis
  // comes back in its own argument.
  int* counts[] = {nx, ny, nz};
  double** split[] = {x, y, z};
  return GridFromMemory(name, 3, counts, split, values, origin);
}
