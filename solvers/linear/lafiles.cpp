#include "solvers/linear/lafiles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "params/getvalues.h"
#include "runtime/globalsystem.h"
#include "platform/directory.h"
#include "runtime/atend.h"
#include "runtime/cnumbers.h"
#include "runtime/print.h"
#include "runtime/runfilenames.h"
#include "runtime/textlines.h"
#include "solvers/linalg/sparse.h"
#include "solvers/linear/autola.h"

namespace {

constexpr double kNoTime = 1e30;

const char kCantRead[] = "Can't read linear analysis file";
const char kFixedError[] = "Error in specification of fixed states in linear analysis file";

// The specification of the ".la" file: one per process.
struct LASpecification {
  int timeCount = 0;
  std::vector<double> times;
  int cursor = 0;
  double nextTime = 0;
  int firstUse = 1;
  int pending = 0;
  int states = 0;
  int fixedCount = 0;
  int implicitCount = 0;
  // The fixed unknowns, ascending and distinct, in place of a flag per
  // unknown: storage follows what the file holds, never the size of an
  // index it names. Empty: every unknown free.
  std::vector<int> fixedUnknowns;
  int controlCount = 0;
  std::vector<int> controls;
  int observerCount = 0;
  std::vector<int> observers;
  double reals[3] = {0, 0, 0};
  std::string circuitName;
};

struct LAFilesState {
  LASpecification spec;
  int fileCounters[2] = {0, 0};  // explicit and implicit writer
  char* line = nullptr;          // the reader's line buffer, grown as needed
  int lineCapacity = 0;
};
LAFilesState g_la;

// The next non-empty line, line end and leading blanks removed, whatever its
// length; null at the end of the file.
const char* ReadLine(FILE* file) { return ReadNextLine(file, &g_la.line, &g_la.lineCapacity, 1); }

bool ReadIntLine(FILE* file, int* value) {
  const char* line = ReadLine(file);
  return line && ScanIntC(&line, value);
}

// Skips blanks, then the word; false when it is not there.
bool MatchWord(const char** text, const char* word) {
  const char* p = *text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v') ++p;
  const size_t n = std::strlen(word);
  if (std::strncmp(p, word, n) != 0) return false;
  *text = p + n;
  return true;
}

// A count the file announces claims no more storage up front than this:
// the list grows with what is actually read.
constexpr size_t kInitialListSize = 1024;

// Reads count indices in 0 .. limit - 1 into list. 0 success, 1 too few, 2 one
// out of range, 3 no storage.
int ReadIndexList(FILE* file, int count, int limit, std::vector<int>& list) {
  list.clear();
  try {
    list.reserve(std::min(static_cast<size_t>(count), kInitialListSize));
    for (int k = 0; k < count; ++k) {
      int v = 0;
      if (ReadIntValues(file, 1, &v) < 1) return 1;
      list.push_back(v);
    }
  } catch (const std::bad_alloc&) {
    return 3;
  }
  for (int v : list)
    if (v < 0 || v >= limit) return 2;
  return 0;
}

void FreeSpecificationLists(LASpecification& s) {
  s.timeCount = 0;
  s.fixedCount = 0;
  s.controlCount = 0;
  s.observerCount = 0;
  std::vector<double>().swap(s.times);
  std::vector<int>().swap(s.fixedUnknowns);
  std::vector<int>().swap(s.controls);
  std::vector<int>().swap(s.observers);
  // Nothing of the emptied times may still be handed out.
  s.cursor = 0;
  s.nextTime = kNoTime;
}

// Reads a count line and, when positive, that many variable numbers. False
// after the refusal.
bool ReadVariableList(FILE* file, int numVariables, int* count, std::vector<int>& list, const char* allocMessage,
                      const char* rangeMessage) {
  int n = 0;
  if (!ReadIntLine(file, &n)) {
    LAReadFailed(file, kCantRead);
    return false;
  }
  *count = std::max(n, 0);
  if (n <= 0) return true;
  std::vector<int> read;
  const int status = ReadIndexList(file, n, numVariables, read);
  if (status != 0) {
    LAReadFailed(file, status == 1 ? kCantRead : status == 2 ? rangeMessage : allocMessage);
    return false;
  }
  list.swap(read);
  return true;
}

// How many unknowns a fixed index may name: the explicit states and the
// implicit unknowns the file gives, but with a current model no more than
// its unknowns (or the states, when those are more): an implicit count the
// file makes huge lets no index name what the model does not have.
int NamedUnknowns(int states, int64_t unknowns) {
  const GlobalSystem* system = GetGlobalSystem();
  if (system) unknowns = std::min<int64_t>(unknowns, std::max(states, system->numUnknowns));
  return static_cast<int>(unknowns);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// base, one or more digits, then "." and the suffix when one is set.
bool IsLAModelFileName(const std::string& name, const std::string& base, const char* suffix) {
  if (name.compare(0, base.size(), base) != 0) return false;
  size_t p = base.size();
  const size_t digits = p;
  while (p < name.size() && IsDigit(name[p])) ++p;
  if (p == digits) return false;
  if (!suffix) return p == name.size();
  return name.compare(p, std::string::npos, std::string(".") + suffix) == 0;
}

// The cursor on the first time at or after t; pending ends when there is none.
void PlaceCursor(LASpecification& s, double t) {
  const int n = s.timeCount;
  s.cursor = static_cast<int>(std::lower_bound(s.times.begin(), s.times.begin() + n, t) - s.times.begin());
  s.nextTime = s.cursor < n ? s.times[static_cast<size_t>(s.cursor)] : kNoTime;
  if (s.cursor >= n) s.pending = 0;
}

}  // namespace

void LAReadFailed(FILE* file, const char* message) {
  LASpecification& s = g_la.spec;
  const int active = ALA_IsActive();
  if (s.timeCount > 1 || active) PrintMessage(stderr, "%s\n", message);
  if (active) {
    PrintMessage(stderr, "Automated linearization has been disabled.\n");
    LASetParam(0, 0, 0.1);
  }
  FreeSpecificationLists(s);
  if (file) std::fclose(file);
}

void ForgetLASpecification() { g_la.spec = LASpecification(); }

void ReadLAFile(const char* fileName, int states, int numVariables, double t0, double r1, double r2, double r3) {
  LASpecification& s = g_la.spec;
  s.states = states;
  s.reals[0] = r1;
  s.reals[1] = r2;
  s.reals[2] = r3;
  const char* circuit = GetCircuitName();
  s.circuitName = circuit ? circuit : "";
  FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
  int n = 0;
  if (!file || !ReadIntLine(file, &n)) {
    LAReadFailed(file, kCantRead);
    return;
  }
  if (n <= 0) {
    // No times in this file: an earlier specification stays as it was,
    // its pending times included.
    std::fclose(file);
    return;
  }
  s.timeCount = n;
  std::vector<double>().swap(s.times);
  const char* timesMessage = "Can't allocate storage for linear analysis times";
  try {
    s.times.reserve(std::min(static_cast<size_t>(n), kInitialListSize));
  } catch (const std::bad_alloc&) {
    LAReadFailed(file, timesMessage);
    return;
  }
  for (int k = 0; k < n; ++k) {
    const char* line = ReadLine(file);
    double time = 0;
    // "nan" is no time: it cannot be ordered among the others.
    if (!line || !ScanDoubleC(&line, &time) || std::isnan(time)) {
      LAReadFailed(file, kCantRead);
      return;
    }
    try {
      s.times.push_back(time);
    } catch (const std::bad_alloc&) {
      LAReadFailed(file, timesMessage);
      return;
    }
  }
  std::sort(s.times.begin(), s.times.end());

  // "%d fixed states %d": the second number may be missing.
  int fixed = 0;
  {
    const char* line = ReadLine(file);
    if (!line || !ScanIntC(&line, &fixed)) {
      LAReadFailed(file, kCantRead);
      return;
    }
    int implicit = 0;
    if (MatchWord(&line, "fixed") && MatchWord(&line, "states") && ScanIntC(&line, &implicit))
      s.implicitCount = implicit;
  }
  const int64_t unknowns = static_cast<int64_t>(states) + s.implicitCount;
  if (fixed < 0 || states < 0 || s.implicitCount < 0 || fixed > unknowns || unknowns > INT_MAX) {
    LAReadFailed(file, kFixedError);
    return;
  }
  s.fixedCount = fixed;
  std::vector<int>().swap(s.fixedUnknowns);
  if (fixed > 0) {
    std::vector<int> indices;
    const int status = ReadIndexList(file, fixed, NamedUnknowns(states, unknowns), indices);
    if (status != 0) {
      LAReadFailed(file,
                   status == 1 ? kCantRead : status == 2 ? kFixedError : "Can't allocate storage for fixed states");
      return;
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    s.fixedUnknowns.swap(indices);
  }

  if (!ReadVariableList(file, numVariables, &s.controlCount, s.controls,
                        "Can't allocate storage for control variables",
                        "Error in specification of control variable in linear analysis file"))
    return;
  if (!ReadVariableList(file, numVariables, &s.observerCount, s.observers,
                        "Can't allocate storage for observer variables",
                        "Error in specification of observer variable in linear analysis file"))
    return;

  // Sizes from the distinct fixed unknowns, so that repeated fixed indices
  // cannot make the matrices disagree with the free states.
  const int64_t nf = unknowns - static_cast<int64_t>(s.fixedUnknowns.size());
  const int64_t nc = s.controlCount;
  const int64_t no = s.observerCount;
  if ((nf + s.implicitCount) * (nf + nc + no) + nc * no == 0) {
    LAReadFailed(file, "Arrays A, B, C and D are all null, can't do linear analysis\n");
    return;
  }

  s.pending = 1;
  RemoveOldLAModelFiles();
  // Within a run the cursor of an earlier reading points into times that are
  // gone: it is placed on the new ones as the run's first call places it.
  if (!s.firstUse) PlaceCursor(s, t0);
  NextLATime(t0);
  std::fclose(file);
}

int IsLATimePending() { return g_la.spec.pending; }

double NextLATime(double t) {
  LASpecification& s = g_la.spec;
  const int n = s.timeCount;
  if (s.firstUse) {
    RestoreIntAtEnd(&s.firstUse, 1);
    s.firstUse = 0;
    PlaceCursor(s, t);
    return kNoTime;
  }
  if (s.cursor < n && s.nextTime <= t) {
    const double reached = s.nextTime;
    ++s.cursor;
    s.nextTime = s.cursor < n ? s.times[static_cast<size_t>(s.cursor)] : kNoTime;
    return reached;
  }
  if (s.cursor >= n) s.pending = 0;
  return kNoTime;
}

void GetLASizes(int* fixed, int* numControls, int* numObservers, int* states, double* reals) {
  const LASpecification& s = g_la.spec;
  if (fixed) *fixed = s.fixedCount;
  if (numControls) *numControls = s.controlCount;
  if (numObservers) *numObservers = s.observerCount;
  if (states) *states = s.states;
  if (reals) std::copy(s.reals, s.reals + 3, reals);
}

int IsFreeState(int i) {
  const std::vector<int>& fixed = g_la.spec.fixedUnknowns;
  return std::binary_search(fixed.begin(), fixed.end(), i) ? 0 : 1;
}

int CountFreeStates(int n) {
  if (n <= 0) return 0;
  const std::vector<int>& fixed = g_la.spec.fixedUnknowns;
  return n - static_cast<int>(std::lower_bound(fixed.begin(), fixed.end(), n) - fixed.begin());
}

int GetControlIndex(int k) { return g_la.spec.controls[static_cast<size_t>(k)]; }
int GetObserverIndex(int k) { return g_la.spec.observers[static_cast<size_t>(k)]; }

std::string NextLAModelFileName(int writer) {
  int& counter = g_la.fileCounters[writer == kLAImplicitWriter ? 1 : 0];
  if (counter == 0) RestoreIntAtEnd(&counter, 0);
  const int number = counter;
  if (counter < INT_MAX) ++counter;
  const char* base = GetJacFileName();
  if (!base) return std::string();
  const char* suffix = GetRunSuffix();
  return suffix ? FormatC("%s%d.%s", base, number, suffix) : FormatC("%s%d", base, number);
}

FILE* CreateLAModelFile(int writer, std::string* name) {
  std::string fileName = NextLAModelFileName(writer);
  FILE* file = fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "w");
  if (!file) PrintMessage(stderr, "\n\nUnable to open file for linear analysis results.\n\n");
  if (name) name->swap(fileName);
  return file;
}

void DiscardLAModelFile(FILE* file, const std::string& name, double t) {
  if (file) std::fclose(file);
  if (!name.empty()) std::remove(name.c_str());
  PrintMessage(stderr, "%s", FormatC("Linearization at time %e unsuccessful\n", t).c_str());
}

LAModelFile::~LAModelFile() {
  if (!file) return;
  std::fclose(file);
  if (!name.empty()) std::remove(name.c_str());
}

void LAModelFile::Discard(double t) {
  DiscardLAModelFile(file, name, t);
  file = nullptr;
}

void LAModelFile::Close() {
  if (file) std::fclose(file);
  file = nullptr;
}

void WriteLAHeader(FILE* file, int nf, int nc, int no, double t) {
  CLocaleScope scope;
  std::fprintf(file, "%d %d %d %25.14e\n", nf, nc, no, t);
}

void WriteLAMatrix(FILE* file, const SparseMatrix* m) {
  if (!file || !m) return;
  CLocaleScope scope;
  const size_t rows = static_cast<size_t>(m->nrows);
  for (int i = 0; i < m->nrows; ++i) {
    for (int j = 0; j < m->ncols; ++j) {
      const double v = m->kind == 1 ? GetSparseElement(m, i, j) : m->dense[static_cast<size_t>(i) + rows * j];
      std::fprintf(file, j + 1 < m->ncols ? "%25.14e " : "%25.14e\n", v);
    }
  }
}

void WriteLAStates(FILE* file, int count, int nf, const double* values) {
  if (!file || nf <= 0) return;
  CLocaleScope scope;
  for (int i = 0; i < count; ++i)
    if (IsFreeState(i)) std::fprintf(file, "%25.14e\n", values[i]);
}

int IsZeroVector(int n, const double* v) {
  for (int i = 0; i < n; ++i)
    if (v[i] != 0) return 0;
  return 1;
}

void ExtrapolateDerivatives(double** estimates, int count, int n, double ratio, double* result) {
  if (n <= 0) {
    std::fill(result, result + std::max(count, 0), 0.0);
    return;
  }
  const size_t total = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
  std::vector<double> work;
  try {
    work.resize(total);
  } catch (const std::bad_alloc&) {
    for (int i = 0; i < count; ++i) result[i] = estimates[0][i];
    return;
  }
  double* w = work.data();
  for (int i = 0; i < count; ++i) {
    bool allZero = true;
    for (int k = 0; k < n; ++k) {
      w[k] = estimates[k][i];
      if (w[k] != 0) allZero = false;
    }
    if (allZero) {
      result[i] = 0;
      continue;
    }
    // The triangle: each level removes the next power of the error.
    size_t level = 0;  // start of the current level
    size_t end = static_cast<size_t>(n);
    double c = ratio;
    for (int k = n; k > 1; --k) {
      for (size_t j = level; j + 1 < end; ++j) w[end + (j - level)] = (c * w[j] - w[j + 1]) / (c - 1);
      level = end;
      end += static_cast<size_t>(k - 1);
      c *= ratio;
    }
    // Bubble sort, ascending.
    for (size_t limit = total; limit > 1; --limit) {
      bool exchanged = false;
      for (size_t j = 0; j + 1 < limit; ++j) {
        if (w[j + 1] < w[j]) {
          std::swap(w[j], w[j + 1]);
          exchanged = true;
        }
      }
      if (!exchanged) break;
    }
    // The middle of the tightest run of three.
    if (total < 3) {
      result[i] = w[total - 1];
      continue;
    }
    size_t best = 0;
    for (size_t j = 1; j + 2 < total; ++j)
      if (w[j + 2] - w[j] < w[best + 2] - w[best]) best = j;
    result[i] = w[best + 1];
  }
}

int AllocLAWork(double** plus, double** minus, double*** table, double** result, int allocateVectors, int r,
                int m) {
  const size_t rows = static_cast<size_t>(std::max(r, 1));
  const size_t length = static_cast<size_t>(std::max(m, 1));
  double* p = nullptr;
  double* q = nullptr;
  double** t = nullptr;
  bool failed = false;
  if (allocateVectors) {
    p = static_cast<double*>(std::calloc(length, sizeof(double)));
    failed = !p;
    if (!failed && minus) {
      q = static_cast<double*>(std::calloc(length, sizeof(double)));
      failed = !q;
    }
  }
  if (!failed) {
    t = static_cast<double**>(std::calloc(kLAEstimates, sizeof(double*)));
    failed = !t;
    for (int k = 0; !failed && k < kLAEstimates; ++k) {
      t[k] = static_cast<double*>(std::calloc(rows, sizeof(double)));
      failed = !t[k];
    }
  }
  if (failed) {
    PrintMessage(stderr, "\n\nCan't malloc storage for linear analysis array\n\n");
    FreeLAWork(p, q, t, nullptr);
    return 0;
  }
  double* res = nullptr;
  if (result) {
    res = static_cast<double*>(std::calloc(std::max(rows, length), sizeof(double)));
    if (!res) {
      FreeLAWork(p, q, t, nullptr);
      return 0;
    }
  }
  if (allocateVectors) {
    *plus = p;
    if (minus) *minus = q;
  }
  *table = t;
  if (result) *result = res;
  return 1;
}

void FreeLAWork(double* plus, double* minus, double** table, double* result) {
  std::free(plus);
  std::free(minus);
  if (table)
    for (int k = 0; k < kLAEstimates; ++k) std::free(table[k]);
  std::free(table);
  std::free(result);
}

void RemoveOldLAModelFiles() {
  const std::string& circuit = g_la.spec.circuitName;
  if (circuit.empty()) return;
  const size_t slash = circuit.find_last_of("/\\");
  std::string directory = slash == std::string::npos ? std::string(".") : circuit.substr(0, slash);
  if (directory.empty()) directory = "/";
  std::replace(directory.begin(), directory.end(), '\\', '/');
  const std::string base = (slash == std::string::npos ? circuit : circuit.substr(slash + 1)) + ".jac";
  const char* suffix = GetRunSuffix();
  for (const std::string& name : ListDirectory(directory.c_str()))
    if (IsLAModelFileName(name, base, suffix)) RemoveRegularFile((directory + "/" + name).c_str());
}

void LAResponses::Read(const GlobalSystem* system, const double* values, double* out) const {
  for (size_t k = 0; k < indices.size(); ++k) {
    const int i = indices[k];
    const bool variable = system && i >= 0 && i < system->numVariables;
    out[k] = !observers ? values[i] : (variable ? system->variables[i] : 0.0);
  }
}

LAResponses LAObserverResponses(int no) {
  LAResponses r;
  r.observers = true;
  int observers = 0;
  GetLASizes(nullptr, nullptr, &observers, nullptr, nullptr);
  if (no > observers) return r;
  for (int k = 0; k < no; ++k) r.indices.push_back(GetObserverIndex(k));
  return r;
}
