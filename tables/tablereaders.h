#pragma once
// The table-file readers, one per format. Each reads a path once: with the
// keep flag at 1 the table is stored in the registry under the path and the
// next read is served from there. Wanted units convert the parts from the
// units named in the file's header; every returned array is the caller's
// (release with free()).

void rtable_keep_in_memory(const int* flag);

int rtable0du(const char* path, int* n, double** values, const char* const* units);
int rtable0d(const char* path, int* n, double** values);
int rtable1du(const char* path, int* n, double** x, double** y, const char* const* units);
int rtable1d(const char* path, int* n, double** x, double** y);
// x is the joined axes (nx + ny values), y a copy of the y axis.
int rtable2du(const char* path, int* nx, int* ny, double** x, double** y, double** values, const char* const* units);
int rtable2d(const char* path, int* nx, int* ny, double** x, double** y, double** values);
int rtable3du(const char* path, int* nx, int* ny, int* nz, double** x, double** y, double** z, double** values,
              const char* const* units);
int rtable3d(const char* path, int* nx, int* ny, int* nz, double** x, double** y, double** z, double** values);
// *ndim: the dimension asked for (0 or below: the header's), then the table's.
int rtablendu(const char* path, int* ndim, int** sizes, double** axes, double** values, const char* const* units);
int rtablet1du(const char* path, int** sizes, double** x, double** y, double** values, const char* const* units);
int rtablet3du(const char* path, int* numParts, int** x_f_sizes, int** y_sizes, double** xvalues, double** y,
               double** z, double** table, const char* const* units);
// The units array holds one entry per column of the file.
int rtablexyu(const char* path, int* rows, int* columns, double** values, const char* separators,
              const char* const* units);
// The same with numUnits wanted units: columns beyond them are not converted.
int rtablexyu_sized(const char* path, int* rows, int* columns, double** values, const char* separators,
                    const char* const* units, int numUnits);
char** rtableml(const char* path, int* count, const int* skipComments);
