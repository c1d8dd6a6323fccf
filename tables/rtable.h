#pragma once
// The table registry: tables kept in memory under a name, six kinds in
// lists of their own. Origin 1 marks a table registered by a submodel, 2 a
// table that a file reader stored after reading the file. Every array is an
// owned heap copy (malloc); the copy-outs hand the caller new heap arrays
// that it releases with free().

struct TableFileHeader;

struct RTableEntry {
  char* name;
  char** labels;  // each may be null; null when none were given
  int numLabels;
  int origin;
};

struct RTable0D {
  RTableEntry head;
  int n;
  double* values;
};

struct RTableND {
  RTableEntry head;
  int ndim;
  int* sizes;
  double* axes;    // axis 1's points first, then axis 2's, ...
  double* values;  // first axis fastest
};

struct RTableMD {
  RTableEntry head;
  int numSlices;
  int* sizes;
  double* x;
  double* y;  // the value of each slice
  double* values;
  int total;
};

struct RTableM3D {
  RTableEntry head;
  int numSlices;
  int numParts;
  int* x_f_sizes;
  int* y_sizes;
  double* xvalues;
  double* y;
  double* z;
  double* table;
  int totalPoints;
  int totalSlices;
};

struct RTableMultiLine {
  RTableEntry head;
  int count;
  char** lines;
};

struct RTableXY {
  RTableEntry head;
  int rows;
  int columns;
  double* values;  // column after column
};

constexpr int kRTableGrowth = 5;
constexpr int kOriginRegistered = 1;
constexpr int kOriginFile = 2;

// A heap copy of n doubles, none for n = 0; a failed allocation is fatal
// with the label.
double* CopyDoubleArray(const double* source, long long n, const char* label);

// Heap copies of the n texts (null texts stay null); with skipComments a
// text beginning with '#' is left out. Null for no list or n = 0.
char** CopyStringList(const char* const* list, int n, int* count, int skipComments);

// 0-D.
void rtable0d_add(const char* name, int n, const double* values, const char* const* labels, int origin);
void rtable0d_register(const char* name, int n, const double* values);
void rtable0d_store(const char* name, int n, const double* values, const char* const* labels, int origin);
RTable0D* rtable0d_find(const char* name, int origin);
int rtable0d_from_memory(const char* name, int* n, double** values, TableFileHeader* header, int origin);
int rtable0d_exists(const char* name);
void rtable0d_free_all(int code, int argument);

// N-D.
void rtablend_add(const char* name, int ndim, const int* sizes, const double* axes, const double* values,
                  const char* const* labels, int origin);
void rtablend_register(const char* name, int ndim, const int* sizes, const double* axes, const double* values,
                       const char* const* labels);
void rtablend_store(const char* name, int ndim, const int* sizes, const double* axes, const double* values,
                    const char* const* labels, int origin);
RTableND* rtablend_find(const char* name, int origin);
int rtablend_from_memory(const char* name, int* ndim, int** sizes, double** axes, double** values,
                         TableFileHeader* header, int origin);
int rtablend_get_dimension(const char* name, int* ndim);
void rtablend_free_all(int code, int argument);

// T1D.
void rtablemd_add(const char* name, int s, const int* sizes, const double* x, const double* y, const double* values,
                  const char* const* labels, int origin);
void rtablemd_register(const char* name, int s, const int* sizes, const double* x, const double* y,
                       const double* values, const char* const* labels);
void rtablemd_store(const char* name, int s, const int* sizes, const double* x, const double* y,
                    const double* values, const char* const* labels, int origin);
RTableMD* rtablemd_find(const char* name, int origin);
int rtablemd_from_memory(const char* name, int** sizes, double** x, double** y, double** values,
                         TableFileHeader* header, int origin);
int rtablemd_exists(const char* name);
void rtablemd_free_all(int code, int argument);

// T3D.
void rtablem3d_add(const char* name, int p, int s, const int* x_f_sizes, const int* y_sizes, const double* xvalues,
                   const double* y, const double* z, const double* table, const char* const* labels, int origin);
void rtablem3d_register(const char* name, int p, int s, const int* x_f_sizes, const int* y_sizes,
                        const double* xvalues, const double* y, const double* z, const double* table,
                        const char* const* labels);
void rtablem3d_store(const char* name, int p, int s, const int* x_f_sizes, const int* y_sizes, const double* xvalues,
                     const double* y, const double* z, const double* table, const char* const* labels, int origin);
RTableM3D* rtablem3d_find(const char* name, int origin);
int rtablem3d_from_memory(const char* name, int* p, int** x_f_sizes, int** y_sizes, double** xvalues, double** y,
                          double** z, double** table, TableFileHeader* header, int origin);
int rtablem3d_exists(const char* name);
void rtablem3d_free_all(int code, int argument);

// Multi-line.
void rtable_multi_line_add(const char* name, const char* const* lines, int count, int origin);
void rtable_multi_line_register(const char* name, const char* const* lines, int count);
void rtable_multi_line_store(const char* name, const char* const* lines, int count, int origin);
RTableMultiLine* rtable_multi_line_find(const char* name, int origin);
char** rtable_multi_line_from_memory(const char* name, int* count, const int* skipComments, int origin);
int rtable_multi_line_exists(const char* name);
void rtable_multi_line_free_all(int code, int argument);

// XY.
void rtablexy_add(const char* name, int rows, int columns, const double* values, const char* const* labels,
                  int origin);
void rtablexy_register(const char* name, int rows, int columns, const double* values, const char* const* labels);
void rtablexy_store(const char* name, int rows, int columns, const double* values, const char* const* labels,
                    int origin);
RTableXY* rtablexy_find(const char* name, int origin);
int rtablexy_from_memory(const char* name, int* rows, int* columns, double** values, TableFileHeader* header,
                         int origin);
int rtablexy_exists(const char* name);
void rtablexy_free_all(int code, int argument);

// N-D adapters for one to three axes.
void rtable1d_register(const char* name, int n, const double* x, const double* y);
void rtable1d_store(const char* name, int n, const double* x, const double* y, const char* const* labels, int origin);
int rtable1d_from_memory(const char* name, int* n, double** x, double** y, TableFileHeader* header, int origin);
void rtable2d_register(const char* name, int nx, int ny, const double* x, const double* y, const double* values);
int rtable2d_from_memory(const char* name, int* nx, int* ny, double** x, double** y, double** values, int origin);
void rtable3d_register(const char* name, int nx, int ny, int nz, const double* x, const double* y, const double* z,
                       const double* values);
int rtable3d_from_memory(const char* name, int* nx, int* ny, int* nz, double** x, double** y, double** z,
                         double** values, int origin);
