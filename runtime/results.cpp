#include "runtime/results.h"

#include "runtime/slave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/clock.h"
#include "runtime/cputime.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runfilenames.h"
#include "runtime/runflags.h"
#include "runtime/runparams.h"
#include "runtime/textlines.h"

// The file is little-endian; the records go out as the host holds them.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "results files are written on little-endian hosts");

namespace {
const char* ResultsName(const GlobalSystem* system) {
  const char* name = system->runFileNames ? system->runFileNames->resultsFile : nullptr;
  return name ? name : "";
}

const char* SsfName(const GlobalSystem* system) {
  return system->runFileNames ? system->runFileNames->ssfFile : nullptr;
}

bool WriteAll(int fd, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t bytes) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::read(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, std::int64_t offset, const void* data, size_t bytes) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) && WriteAll(fd, data, bytes);
}

bool ReadAt(int fd, std::int64_t offset, void* data, size_t bytes) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) && ReadAll(fd, data, bytes);
}

// StopWithMessage may return when an error-text slot handles the text.
void StopQuoted(const char* prefix, const char* name, const char* close) {
  const std::string text = std::string(prefix) + name + close;
  StopWithMessage(text.c_str());
}

void CloseDescriptor(ResultsWriter* writer) {
  if (writer->fd >= 0) ::close(writer->fd);
  writer->fd = -1;
}

int SavedCount(const ResultsWriter* w) {
  return static_cast<int>(std::count(w->saveFlags.begin(), w->saveFlags.end(), 1));
}

// The integer at the start of a line as "%d" reads it; 0 without one.
int LeadingInt(const char* line) {
  char* end = nullptr;
  const long v = std::strtol(line, &end, 10);
  if (end == line) return 0;
  return v != 0 ? 1 : 0;
}

void ReportOldFileProblem(bool continuation, const char* first, const char* secondPrefix) {
  PrintMessageErr("%s", first);
  PrintMessageErr("%s%s", secondPrefix,
                  continuation ? "cannot perform continuation run.\n" : "cannot use old final values.\n");
}

// A short file: the run starts as a normal one, and says why.
void ReportIncomplete(const char* name, bool continuation) {
  PrintMessageErr("\nResults file '%s' is incomplete,", name);
  PrintMessageErr("%s", continuation ? "\ncannot perform continuation run.\n" : "\ncannot use old final values.\n");
}
}  // namespace

int ResultsSizeReachesLimit(std::int64_t doubles, std::int64_t more, int n, int headerSize) {
  // (doubles + more + n) * 8 + header >= limit, without forming the product.
  if (headerSize >= kResultsFileLimit) return 1;
  const std::int64_t room = (kResultsFileLimit - headerSize + 7) / 8;
  return doubles + more + n >= room ? 1 : 0;
}

void InstallResultsSlots(GlobalSystem* system) {
  if (!system) return;
  system->createWriter = &CreateResultsWriter;
  system->outputAtTime = &OutputAtTime;
  system->writeRecord = &WriteResultsRecord;
  system->slaveAppend = &KIVResOutputResultsSlave;
  system->slaveFlush = &FlushSlaveResults;
  system->openResults = &OpenResultsFile;
  system->closeResults = &CloseResultsFile;
}

ResultsWriter* CreateResultsWriter(int numberOfVariables) {
  const int n = std::max(numberOfVariables, 0);
  ResultsWriter* w = new (std::nothrow) ResultsWriter();
  if (!w) MemoryError("CreateResultsWriter");
  try {
    const size_t slave = 10 * (static_cast<size_t>(n) + 1);
    w->record.assign(2 * static_cast<size_t>(n) + 2, 0.0);
    w->slaveBuffer.assign(slave, 0.0);
    w->slaveCapacity = static_cast<std::int64_t>(slave);
    w->saveFlags.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    delete w;
    MemoryError("CreateResultsWriter");
  }
  w->numVariables = n;
  return w;
}

void FreeResultsWriter(ResultsWriter* writer) {
  if (!writer) return;
  CloseDescriptor(writer);
  delete writer;
}

int ReadSavedSelection(GlobalSystem* system) {
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (!w) return 0;
  const int n = w->numVariables;
  // A shorter file than last time must not leave old flags behind.
  std::fill(w->saveFlags.begin(), w->saveFlags.end(), 0);
  const char* name = SsfName(system);
  FILE* file = name ? std::fopen(name, "r") : nullptr;
  if (file) {
    char* line = nullptr;
    int capacity = 0;
    // Lines of any length: a long description must not shift the count.
    for (int j = 0; j < n && ReadWholeLine(file, &line, &capacity); ++j)
      w->saveFlags[static_cast<size_t>(j)] = LeadingInt(line);
    std::free(line);
    std::fclose(file);
  } else {
    std::fill(w->saveFlags.begin(), w->saveFlags.end(), 1);
  }
  const int s = SavedCount(w);
  w->headerSize = s < n ? 8 + 4 * s : 8;
  w->savedCount = s;
  return s;
}

void ReadOldFinalValues(GlobalSystem* system, double* startTime, double* states, int* done) {
  int localDone = 0;
  if (!done) done = &localDone;
  *done = 0;
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (!w) return;
  const bool continuation = isconrun() != 0;
  const char* name = ResultsName(system);
  const int fd = ::open(name, O_RDWR);
  if (fd < 0) return;

  const int n = w->numVariables;
  const int s = w->savedCount;
  std::int32_t head[2] = {0, 0};
  const bool headRead = ReadAll(fd, head, sizeof head);
  const std::int32_t r = head[0];
  const std::int32_t m = head[1];
  // A second field of 0 with variables present is a selection of none.
  const bool selected = m < 0 || (m == 0 && n > 0);
  const std::int64_t count = selected ? -static_cast<std::int64_t>(m) : m;
  // A full file must hold every variable: one saved with a selection of
  // all has no trailing record to take the final state from.
  const bool mismatch = selected ? count != s : (count != s || s != n);
  if (!headRead || r < 1 || mismatch) {
    ReportOldFileProblem(continuation, "\nNumber of variables to be saved has changed,", "\n");
    ::close(fd);
    StopSimulation(1);
  }

  if (selected && s > 0) {
    std::vector<std::int32_t> indices;
    try {
      indices.assign(static_cast<size_t>(s), 0);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      MemoryError("ReadOldFinalValues");
    }
    if (!ReadAll(fd, indices.data(), indices.size() * sizeof(std::int32_t))) {
      ReportIncomplete(name, continuation);
      ::close(fd);
      return;
    }
    // Strictly ascending saved indices are exactly today's selection.
    for (size_t k = 0; k < indices.size(); ++k) {
      const std::int32_t i = indices[k];
      const bool ok = i >= 0 && i < n && w->saveFlags[static_cast<size_t>(i)] == 1 && (k == 0 || i > indices[k - 1]);
      if (!ok) {
        ReportOldFileProblem(continuation, "\nVariables to be saved are not the same as in the", "\nprevious run: ");
        ::close(fd);
        StopSimulation(1);
      }
    }
  }

  // The file must hold all R records (and the trailing full record) that
  // its count claims before anything is taken from it.
  const std::int64_t header = selected ? 8 + 4 * static_cast<std::int64_t>(s) : 8;
  const std::int64_t recordBytes = 8 * (1 + (selected ? static_cast<std::int64_t>(s) : n));
  const std::int64_t trailing = selected ? 8 * (1 + static_cast<std::int64_t>(n)) : 0;
  struct stat status {};
  const bool sized = ::fstat(fd, &status) == 0 && status.st_size >= header + trailing &&
                     r <= (status.st_size - header - trailing) / recordBytes;
  std::vector<double> finalState;
  bool complete = false;
  if (sized) {
    const std::int64_t position = selected ? header + recordBytes * r : header + recordBytes * (r - 1);
    try {
      finalState.assign(static_cast<size_t>(n) + 1, 0.0);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      MemoryError("ReadOldFinalValues");
    }
    complete = ReadAt(fd, position, finalState.data(), finalState.size() * sizeof(double));
  }
  if (!complete) {
    ReportIncomplete(name, continuation);
    ::close(fd);
    return;
  }

  if (continuation) {
    if (startTime) *startTime = finalState[0];
    const double finalTime = GetFinalTime();
    if (!(finalTime > finalState[0]))
      PrintMessageErr("\nWarning: continuation run with empty time interval\nstart time = %g s\nfinal time = %g s\n",
                      finalState[0], finalTime);
  }
  if (system->variables) std::copy(finalState.begin() + 1, finalState.end(), system->variables);

  if (continuation) {
    w->recordCount = r;
    w->doublesWritten = (count + 1) * static_cast<std::int64_t>(r);
    CloseDescriptor(w);
    if (w->noStorage)
      ::close(fd);
    else
      w->fd = fd;
  } else {
    ::close(fd);
  }
  *done = 1;
}

void OpenResultsFile(GlobalSystem* system, double* startTime, double* states) {
  if (!system) return;
  ResultsWriter* w = system->resultsWriter.get();
  if (!w) {
    CreateWriterSlot create = system->createWriter ? system->createWriter : &CreateResultsWriter;
    w = create(system->numVariables);
    if (!w) MemoryError("OpenResultsFile");
    system->resultsWriter = Own(w, &FreeResultsWriter);
    w->noStorage = system->runParameters && system->runParameters->noResults ? 1 : 0;
  } else {
    CloseDescriptor(w);
    w->lastOutputTime = -1e30;
    w->doublesWritten = 0;
    w->recordCount = 0;
    // Every run takes its own no-results option: a run without results on a
    // system whose earlier run had them must not make a file.
    w->noStorage = system->runParameters && system->runParameters->noResults ? 1 : 0;
    w->headerSize = 0;
    w->savedCount = 0;
    // Records buffered for an earlier file do not belong to the new one.
    w->slaveUsed = 0;
    w->slaveEnd = 0;
    w->recordsAtLastFlush = 0;
  }
  ReadSavedSelection(system);

  if (isconrun()) {
    int done = 0;
    ReadOldFinalValues(system, startTime, states, &done);
    if (done) return;
    ClearConRun();
  } else if (isusefinval()) {
    int done = 0;
    ReadOldFinalValues(system, startTime, states, &done);
    if (!done) ClearUseFinVal();
  }
  if (w->noStorage) return;

  const char* name = ResultsName(system);
  const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    StopQuoted("Cannot open results file '", name, "'");
    return;
  }
  w->fd = fd;
  const int n = w->numVariables;
  const int s = w->savedCount;
  std::vector<std::int32_t> header;
  try {
    header.reserve(2 + static_cast<size_t>(s < n ? s : 0));
  } catch (const std::bad_alloc&) {
    MemoryError("OpenResultsFile");
  }
  header.push_back(0);
  header.push_back(s < n ? -s : n);
  if (s < n)
    for (int i = 0; i < n; ++i)
      if (w->saveFlags[static_cast<size_t>(i)]) header.push_back(i);
  if (!WriteAll(fd, header.data(), header.size() * sizeof(std::int32_t)))
    StopQuoted("Cannot write to file '", name, "'");
}

void WriteResultsRecord(GlobalSystem* system, double t) {
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (!w || w->noStorage) return;
  w->lastOutputTime = t;

  const int printMode = system->runParameters ? system->runParameters->printMode : 0;
  const bool explicitSystem = system->numUnknowns == system->numStates;
  if (printMode != 2 && !(explicitSystem ? isstabrun() : staborcs())) {
    PrintMessageOut("Time = %g\n", t);
    const std::int64_t now = GetCalendarTime();
    if (static_cast<double>(now - w->lastConsoleFlush) > 0.5) {
      std::fflush(stderr);
      std::fflush(stdout);
      w->lastConsoleFlush = now;
    }
  }
  if (w->fd == -1) return;

  const int n = w->numVariables;
  const int s = w->savedCount;
  const std::int64_t offset = w->headerSize + 8 * w->doublesWritten;
  const double* v = system->variables;
  size_t k = 0;
  w->record[k++] = t;
  for (int i = 0; i < n; ++i)
    if (w->saveFlags[static_cast<size_t>(i)]) w->record[k++] = v[i];
  w->doublesWritten += 1 + s;
  if (s < n) {
    w->record[k++] = t;
    for (int i = 0; i < n; ++i) w->record[k++] = v[i];
  }

  if (ResultsSizeReachesLimit(w->doublesWritten, static_cast<std::int64_t>(k), n, w->headerSize)) {
    PrintMessageErr("The result file has reached the 2 Gigabytes limit\n");
    PrintMessageErr("and simulation results are no longer being stored.\n");
    PrintMessageErr("To avoid this problem, reduce the number of saved variables\n");
    PrintMessageErr("or increase the print interval.\n\n");
    CloseResultsFile(system);
    return;
  }
  if (!WriteAt(w->fd, offset, w->record.data(), k * sizeof(double))) {
    StopQuoted("Cannot write to file `", ResultsName(system), "'");
    return;
  }
  ++w->recordCount;
  const std::int32_t count = w->recordCount;
  if (!WriteAt(w->fd, 0, &count, sizeof count)) StopQuoted("Cannot write to file `", ResultsName(system), "'");
}

void OutputAtTime(GlobalSystem* system, double t, double* states, double* derivatives, int* flag) {
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (!w || w->noStorage) return;
  int localFlag = 0;
  int* f = flag ? flag : &localFlag;
  const int before = *f;
  CpuTimer(1);
  BeginOutputEvaluation(system);
  if (system->numUnknowns == system->numStates) {
    if (system->evaluate) system->evaluate(system, derivatives, states, t, f);
  } else if (system->residual) {
    try {
      w->residualScratch.resize(static_cast<size_t>(std::max(system->numUnknowns, 0)));
    } catch (const std::bad_alloc&) {
      MemoryError("OutputAtTime");
    }
    system->residual(system, t, states, derivatives, w->residualScratch.data(), f);
  }
  EndOutputEvaluation(system);
  // A discontinuity at the output time: the record comes after it.
  if (*f != before) return;
  system->lastOutputTime = t;
  if (IsSlaveProcess()) {
    if (system->slaveAppend)
      system->slaveAppend(system, t);
    else
      KIVResOutputResultsSlave(system, t);
  } else {
    if (system->writeRecord)
      system->writeRecord(system, t);
    else
      WriteResultsRecord(system, t);
  }
}

void CloseResultsFile(GlobalSystem* system) {
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (w && w->fd != -1) CloseDescriptor(w);
}

void KIVResOutputResultsSlave(GlobalSystem* system, double t) {
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (!w || w->noStorage) return;
  const int n = w->numVariables;
  const int s = w->savedCount;
  const std::int64_t step = 10 * (static_cast<std::int64_t>(n) + 1);
  const std::int64_t need = w->slaveUsed + 1 + s + (s < n ? 1 + n : 0);
  if (w->slaveEnd + n + 1 > w->slaveCapacity || need > w->slaveCapacity) {
    std::int64_t capacity = w->slaveCapacity + step;
    while (capacity < need) capacity += step;
    try {
      w->slaveBuffer.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
      MemoryError("KIVResOutputResultsSlave");
    }
    w->slaveCapacity = capacity;
  }
  w->lastOutputTime = t;
  const double* v = system->variables;
  double* b = w->slaveBuffer.data();
  std::int64_t p = w->slaveUsed;
  b[p++] = t;
  for (int i = 0; i < n; ++i)
    if (w->saveFlags[static_cast<size_t>(i)]) b[p++] = v[i];
  w->slaveUsed = w->slaveEnd = p;
  if (s < n) {
    b[p++] = t;
    for (int i = 0; i < n; ++i) b[p++] = v[i];
    w->slaveEnd = p;
  }
  ++w->recordCount;
}

void FlushSlaveResults(GlobalSystem* system) {
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (!w || w->noStorage) return;
  if (w->fd == -1) {
    // Nothing to write to: the records stay buffered.
    PrintMessageErr("FlushSlaveResults: the results file is closed, %d buffered records are not written.\n",
                    w->recordCount - w->recordsAtLastFlush);
    return;
  }
  const std::int64_t offset = w->headerSize + 8 * w->doublesWritten;
  w->doublesWritten += w->slaveUsed;
  if (ResultsSizeReachesLimit(w->doublesWritten, w->slaveUsed, w->numVariables, w->headerSize)) {
    PrintMessageErr("The simulation has been stopped before\n");
    PrintMessageErr("the results file exceeds the 2 GigaBytes limit.\n");
    PrintMessageErr("To avoid this problem, reduce the number of saved variables\n");
    PrintMessageErr("or increase the communication interval.\n\n");
    StopSimulation(1);
  }
  const std::int32_t count = w->recordCount;
  if (!WriteAt(w->fd, offset, w->slaveBuffer.data(), static_cast<size_t>(w->slaveEnd) * sizeof(double)) ||
      !WriteAt(w->fd, 0, &count, sizeof count)) {
    StopQuoted("Cannot write to file `", ResultsName(system), "'");
    return;
  }
  w->slaveUsed = 0;
  w->slaveEnd = 0;
  w->recordsAtLastFlush = w->recordCount;
}

void DiscardSlaveResults(GlobalSystem* system) {
  ResultsWriter* w = system ? system->resultsWriter.get() : nullptr;
  if (!w) return;
  w->slaveUsed = 0;
  w->slaveEnd = 0;
  w->recordCount = w->recordsAtLastFlush;
}

double GetLastOutputTime() {
  GlobalSystem* system = GetGlobalSystem();
  return system ? system->lastOutputTime : 1e-30;
}
