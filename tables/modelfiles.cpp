/*
 * Parses three kinds of text file into heap arrays handed to the caller. The response surface
 * reader runs a loop over lines in which the type line must precede the factor line, and the
 * factor and response lists must precede the matrices, because each later part is sized by the
 * earlier ones. The two linear model readers open the file, take the counts, check the sizes
 * against the file, then fill a LinearModel that frees itself on an early return and is released
 * to the caller only at the end.
 */
#include "tables/modelfiles.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cnumbers.h"
#include "runtime/fatal.h"
#include "runtime/print.h"
#include "runtime/strings.h"
#include "runtime/textlines.h"
#include "tables/rsm.h"
#include "tables/tablefile.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Whole lines, the line end (and anything after a carriage return) cut
// off; one line can be handed back to be read again.
class Lines {
 public:
  // The file stays the caller's; only the line buffer is freed here, with free because it is grown
  // outside C++ new.
  explicit Lines(FILE* file) : file_(file) {}
  ~Lines() { std::free(buffer_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  bool Next(std::string* line) {
    if (pending_) {
      pending_ = false;
      *line = again_;
      return true;
    }
    if (!ReadWholeLine(file_, &buffer_, &capacity_)) return false;
    *line = buffer_;
    // A carriage return ends the text as well, so a line ending in \r\n compares equal to the same
    // line ending in \n.
    const size_t end = line->find_first_of("\r\n");
    if (end != std::string::npos) line->resize(end);
    return true;
  }
  // There is room for one line: a second call before Next would replace the first.
  void Again(const std::string& line) {
    again_ = line;
    pending_ = true;
  }

 private:
  FILE* file_;
  char* buffer_ = nullptr;
  int capacity_ = 0;
  std::string again_;
  bool pending_ = false;
};

bool IsBlankText(const std::string& s) { return s.find_first_not_of(" \t\v\f") == std::string::npos; }

// A blank line gives an empty string; "  speed rpm" gives "speed".
std::string FirstWord(const std::string& s) {
  const size_t start = s.find_first_not_of(" \t\v\f");
  if (start == std::string::npos) return "";
  const size_t end = s.find_first_of(" \t\v\f", start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

template <class T>
T* Allocate(long long n, const char* label) {
  // A count of zero gives null rather than an empty block, which is how a model without controls
  // ends up with null B and D. Memory from calloc is zeroed, so pointer arrays filled only in part
  // hold null in the rest.
  if (n <= 0) return nullptr;
  T* p = static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
  if (!p) MemoryError(label);
  return p;
}

char* HeapCopy(const std::string& text, const char* label) {
  char* copy = nullptr;
  if (!CopyString(&copy, text.c_str())) MemoryError(label);
  return copy;
}

// ------------------------------------------------------------ response surfaces

// "%d %[^\n]": the count and the label; false when the line is no list line.
bool ListLine(const std::string& line, int* count, std::string* label) {
  // "3 factor(s):" gives count 3 and label "factor(s):". The label runs to the end of the line,
  // trailing blanks included, and the caller compares it whole.
  const char* p = line.c_str();
  if (!ScanIntC(&p, count)) return false;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  *label = p;
  return true;
}

// The type a type line sets, or false for one that begins with no form.
bool TypeOf(const std::string& line, int* type) {
  // The position in this list is the type number, so the order of the entries must not change.
  static const char* const kForms[] = {"Type of RSM: First Order Response Surface",
                                       "Type of RSM: First Order Mix response Surface",
                                       "Type of RSM: Second Order Response Surface"};
  for (int t = 0; t < 3; ++t) {
    // Only the beginning has to match; text after the form is ignored.
    if (line.compare(0, std::strlen(kForms[t]), kForms[t]) == 0) {
      *type = t;
      return true;
    }
  }
  // "Type of RSM: order : %d", its blanks matching any run of white space.
  std::vector<std::string> words;
  // The order is taken as a word first and scanned as an integer afterwards. When the pattern does
  // not match, *type keeps its value.
  if (!ScanTableWords(line.c_str(), "Type of RSM: order : %s", &words)) return false;
  const char* p = words[0].c_str();
  return ScanIntC(&p, type);
}

// Holds the state of one pass over a response surface file. The outputs are written through the
// caller's pointers as the lists arrive, so after a failure they may already hold arrays filled in
// part.
class RsmReader {
 public:
  RsmReader(const char* path, FILE* file, int* nfactors, int* nresponses, char*** factorNames,
            char*** responseNames, double**** matrices, char*** unusedNames, char*** unusedValues, int* type)
      : path_(path),
        file_(file),
        lines_(file),
        nfactors_(nfactors),
        nresponses_(nresponses),
        factorNames_(factorNames),
        responseNames_(responseNames),
        matrices_(matrices),
        unusedNames_(unusedNames),
        unusedValues_(unusedValues),
        type_(type) {}

  int Read() {
    std::string line;
    while (lines_.Next(&line)) {
      if (line.find("Type of RSM:") != std::string::npos) {
        // Factors computes the matrix shape from the type, so a type arriving later would disagree
        // with rows_ and columns_.
        if (factorsRead_) return Error("\nThe type line of '%s' comes after its factor line.\n", path_);
        TypeOf(line, type_);
      } else if (line.compare(0, 5, "START") == 0) {
        if (!Matrix()) return 0;
      } else {
        int count = 0;
        std::string label;
        // Lines that do not start with a count and a label, such as blank ones, are passed over.
        if (!ListLine(line, &count, &label)) continue;
        if (label != "factor(s):" && label != "response variable(s):" && label != "unused input(s):")
          return Error("\nread_error.\n");
        // A count of at least one also makes the arrays allocated for the lists non-null, which
        // Responses and Matrix rely on.
        if (count < 1) return Error("\nThe list '%s' of '%s' counts fewer than one entry.\n", label.c_str(), path_);
        // An unused list may end early at the factor line: its count only
        // bounds what it can hold.
        if (label != "unused input(s):" && !TableFileRoom(file_, path_, count, "lines")) return 0;
        const bool ok = label == "factor(s):"               ? Factors(count)
                        : label == "response variable(s):" ? Responses(count)
                                                            : Unused(count);
        if (!ok) return 0;
      }
    }
    if (matricesRead_ == 0) return 0;
    // Matrix refuses a surplus, so past this test there is exactly one matrix for each response.
    if (matricesRead_ < *nresponses_)
      return Error("\nFile '%s' holds %d matrices for %d responses.\n", path_, matricesRead_, *nresponses_);
    PrintMessageOut("\nData read from file '%s' : %d factor(s) and %d response(s).\n", path_, *nfactors_,
                    *nresponses_);
    return 1;
  }

 private:
  // Returns 0 so that Read can return it directly; the bool methods write Error(...) != 0 to turn
  // it into false.
  template <class... Args>
  int Error(const char* format, Args... args) {
    PrintMessageErr(format, args...);
    return 0;
  }

  // The first words of the next count lines that are not blank.
  bool Names(int count, char** names, const char* failure) {
    std::string line;
    for (int i = 0; i < count;) {
      if (!lines_.Next(&line)) return Error(failure) != 0;
      if (IsBlankText(line)) continue;
      // Without a names array the lines are still consumed, so that the reading position is the
      // same whether or not the caller wants the names.
      if (names) names[i] = HeapCopy(FirstWord(line), "rsmread");
      ++i;
    }
    return true;
  }

  bool Factors(int count) {
    if (factorsRead_) return Error("\nFile '%s' has a second factor line.\n", path_) != 0;
    // Sets the rows_ and columns_ that Matrix later reads by; a type and count that give no shape
    // end the reading here.
    if (!RsmShape(*type_, count, &rows_, &columns_))
      return Error("\nFile '%s' declares %d factor(s) that a surface of type %d cannot hold.\n", path_, count,
                   *type_) != 0;
    factorsRead_ = true;
    *nfactors_ = count;
    char** names = factorNames_ ? (*factorNames_ = Allocate<char*>(count, "rsmread")) : nullptr;
    return Names(count, names, "\nError occured while reading factor names.\n");
  }

  bool Responses(int count) {
    // rsmread sets *matrices_ to null before reading, so a non-null pointer means that a response
    // list has been seen.
    if (*matrices_) return Error("Multi definition of Responses.") != 0;
    *nresponses_ = count;
    *matrices_ = Allocate<double**>(count, "rsmread");
    char** names = responseNames_ ? (*responseNames_ = Allocate<char*>(count, "rsmread")) : nullptr;
    return Names(count, names, "\nError occured while reading response names.\n");
  }

  bool Unused(int count) {
    // A second list would drop the first one's texts.
    if (unusedRead_) return Error("\nFile '%s' has a second unused-input line.\n", path_) != 0;
    unusedRead_ = true;
    // Every entry takes a line: never more of them than the rest holds.
    const long long left = TableFileItemsLeft(file_);
    const long long room = left >= 0 && left < count ? left : count;
    // The one entry beyond room is never given a text and stays null from calloc, marking the end
    // of the list for the caller.
    char** names = unusedNames_ ? (*unusedNames_ = Allocate<char*>(room + 1, "rsmread")) : nullptr;
    char** values = unusedValues_ ? (*unusedValues_ = Allocate<char*>(room + 1, "rsmread")) : nullptr;
    std::string line;
    std::vector<std::string> words;
    for (int i = 0; i < count;) {
      if (!lines_.Next(&line)) return Error("\nError occured while reading unused input names.\n") != 0;
      if (line.find("factor(s):") != std::string::npos) {
        // The factor line ends the list early. It is handed back because Read has to see it to
        // start Factors; dropping it would lose the factor list.
        lines_.Again(line);
        return true;
      }
      // A line that is not of the form name = value is skipped without counting as an entry.
      if (!ScanTableWords(line.c_str(), "%s = %s", &words)) continue;
      if (names) names[i] = HeapCopy(words[0], "rsmread");
      if (values) values[i] = HeapCopy(words[1], "rsmread");
      ++i;
    }
    return true;
  }

  bool Matrix() {
    // Checked before the store below, which would otherwise go through a null array or past its
    // nresponses entries.
    if (!*matrices_ || matricesRead_ >= *nresponses_)
      return Error("\nResponses undefined or more matrices than responses.\n") != 0;
    if (!factorsRead_) return Error("\nFile '%s' has a matrix before its factor line.\n", path_) != 0;
    if (!TableFileRoom(file_, path_, rows_, "lines")) return false;
    // The row array is attached to the output before any row is filled, so a failure midway leaves
    // it reachable by the caller, with null for rows not yet allocated.
    double** matrix = Allocate<double*>(rows_, "rsmread");
    (*matrices_)[matricesRead_++] = matrix;
    std::string line;
    for (int i = 0; i < rows_; ++i) {
      matrix[i] = Allocate<double>(columns_, "rsmread");
      if (!lines_.Next(&line)) return Error("\nAn error occurs while reading quadratic matrix in '%s'.\n", path_) != 0;
      const char* p = line.c_str();
      for (int j = 0; j < columns_; ++j) {
        if (!ScanDoubleC(&p, &matrix[i][j])) return Error("Bad number format for quadratic matrix.\n") != 0;
        while (*p == ' ' || *p == '\t') ++p;
        // One semicolon after a value is optional: "1;2" and "1 2" give the same two values.
        // Anything left on the line after columns_ values is ignored.
        if (*p == ';') ++p;
      }
    }
    return true;
  }

  const char* path_;
  FILE* file_;
  Lines lines_;
  int* nfactors_;
  int* nresponses_;
  char*** factorNames_;
  char*** responseNames_;
  double**** matrices_;
  char*** unusedNames_;
  char*** unusedValues_;
  int* type_;
  bool factorsRead_ = false;
  bool unusedRead_ = false;
  int matricesRead_ = 0;
  int rows_ = 0;
  int columns_ = 0;
};

// ------------------------------------------------------------ linear models

// The four matrices and the states of a linear model, freed unless released.
struct LinearModel {
  // A member is null when its matrix has no elements, and free accepts null, so the destructor
  // needs no tests.
  double* a = nullptr;
  double* b = nullptr;
  double* c = nullptr;
  double* d = nullptr;
  double* x0 = nullptr;
  ~LinearModel() {
    for (double* p : {a, b, c, d, x0}) std::free(p);
  }
  void Release(double** A, double** B, double** C, double** D, double** X0) {
    *A = a;
    *B = b;
    *C = c;
    *D = d;
    *X0 = x0;
    // Ownership has passed to the caller; without this the destructor would free the arrays just
    // handed over.
    a = b = c = d = x0 = nullptr;
  }
};

// Sizes of A, B, C and D; false after a message when they pass the int
// range or the rest of the file.
bool MatrixSizes(FILE* file, const char* path, int n, int m, int p, long long sizes[4]) {
  // The leading 1LL makes each product 64 bits wide: n = 50000 gives 2500000000, which an int
  // could not hold.
  sizes[0] = 1LL * n * n;
  sizes[1] = 1LL * n * m;
  sizes[2] = 1LL * p * n;
  sizes[3] = 1LL * p * m;
  const long long total = sizes[0] + sizes[1] + sizes[2] + sizes[3] + n;
  // Each size must fit an int because kivreadjac later casts it to one for ReadRealsAndInts.
  for (int i = 0; i < 4; ++i) {
    if (sizes[i] > INT_MAX) {
      PrintMessageErr("\nFile '%s' declares matrices of more than %d values.\n", path, INT_MAX);
      return false;
    }
  }
  // The n states are left out of the demand, since both readers accept a file that ends before
  // them.
  return TableFileRoom(file, path, total - n, "numbers");
}

// Passing n = 0 leaves x0 null; kivreadjac does so and allocates it only once all states have been
// read.
void AllocateModel(LinearModel* model, const long long sizes[4], int n, const char* label) {
  model->a = Allocate<double>(sizes[0], label);
  model->b = Allocate<double>(sizes[1], label);
  model->c = Allocate<double>(sizes[2], label);
  model->d = Allocate<double>(sizes[3], label);
  model->x0 = Allocate<double>(n, label);
}

// The next non-empty line, leading blanks removed, in a buffer of its own.
struct LineBuffer {
  char* data = nullptr;
  int capacity = 0;
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { std::free(data); }
  bool Next(FILE* file, std::string* line) {
    if (!ReadNextLine(file, &data, &capacity, 1)) return false;
    *line = data;
    return true;
  }
};

// Opens a linear-model or state-space file and reads its first line; none
// after the message.
File OpenModel(const char* path, LineBuffer* lines, std::string* first) {
  // The first line is read here because both callers take their counts or file kind from it.
  // Reading goes on from the second line with the same buffer.
  File file(OpenTableFile(path, "r"));
  if (!file) {
    PrintMessageErr("\nUnable to open '%s'\n", path);
  } else if (!lines->Next(file.get(), first)) {
    PrintMessageErr("\nUnable to read '%s'\n", path);
    file.reset();
  }
  return file;
}

// Only the start of the line has to be a number; what follows it is not looked at.
bool LeadingNumber(const std::string& line, double* value) {
  const char* p = line.c_str();
  return ScanDoubleC(&p, value);
}

}  // namespace

int rsmread(const char* path, int* nfactors, int* nresponses, char*** factorNames, char*** responseNames,
            double**** matrices, char*** unusedNames, char*** unusedValues, int* type) {
  *type = -1;
  *matrices = nullptr;
  *nresponses = 0;
  // A null path is never passed to fopen and takes the same way out as a file that cannot be
  // opened.
  File file(path ? std::fopen(path, "r") : nullptr);
  if (!file) {
    PrintMessageErr("\nUnable to open '%s'.\n", path ? path : "");
    return 0;
  }
  RsmReader reader(path, file.get(), nfactors, nresponses, factorNames, responseNames, matrices, unusedNames,
                   unusedValues, type);
  return reader.Read();
}

int kivreadjac(const char* path, int* n, int* m, int* p, double** A, double** B, double** C, double** D,
               double** x0) {
  *n = *m = *p = 0;
  *A = *B = *C = *D = *x0 = nullptr;
  LineBuffer lines;
  std::string line;
  File file = OpenModel(path, &lines, &line);
  if (!file) return 0;
  const char* q = line.c_str();
  // In the order states, controls, observers, all three on the first line.
  int counts[3];
  for (int& c : counts)
    if (!ScanIntC(&q, &c)) return 0;
  // There must be at least one state, but no controls or no observers is accepted and gives empty
  // matrices.
  if (counts[0] <= 0 || counts[1] < 0 || counts[2] < 0) {
    PrintMessageErr("\nFile '%s' contains some negative or nul dimensions. This is not authorized.\n", path);
    return 0;
  }
  long long sizes[4];
  if (!MatrixSizes(file.get(), path, counts[0], counts[1], counts[2], sizes)) return 0;
  LinearModel model;
  AllocateModel(&model, sizes, 0, "kivreadjac");
  double* matrices[] = {model.a, model.b, model.c, model.d};
  const char* const names[] = {"A", "B", "C", "D"};
  for (int k = 0; k < 4; ++k) {
    if (!ReadRealsAndInts(file.get(), matrices[k], static_cast<int>(sizes[k]), nullptr, 0, nullptr)) {
      PrintMessageErr("Unable to read %s matrix.\n", names[k]);
      return 0;
    }
  }
  bool more = lines.Next(file.get(), &line);
  // The line after D is either this mark or the first state, so it is kept in line and tested
  // again as a number below.
  if (more && line.find("nilpotency") != std::string::npos) {
    PrintMessageErr("\nFile '%s' seems to come from a DAE system. This is not authorized.\n", path);
    return 0;
  }
  std::vector<double> states;
  double value = 0;
  // Takes one state per line and stops at the first line that is not a number. The next line is
  // fetched only while states are missing.
  while (more && static_cast<int>(states.size()) < counts[0] && LeadingNumber(line, &value)) {
    states.push_back(value);
    if (static_cast<int>(states.size()) < counts[0]) more = lines.Next(file.get(), &line);
  }
  // Success does not depend on the states: with 3 declared and 2 found, x0 stays null and the
  // result is still 1.
  if (static_cast<int>(states.size()) == counts[0]) {
    model.x0 = Allocate<double>(counts[0], "kivreadjac");
    std::memcpy(model.x0, states.data(), sizeof(double) * states.size());
  }
  *n = counts[0];
  *m = counts[1];
  *p = counts[2];
  model.Release(A, B, C, D, x0);
  return 1;
}

int kivreadssp(const char* path, int* n, int* m, int* p, double** A, double** B, double** C, double** D,
               double** x0) {
  *n = *m = *p = 0;
  *A = *B = *C = *D = *x0 = nullptr;
  LineBuffer lines;
  std::string line;
  File file = OpenModel(path, &lines, &line);
  if (!file) return 0;
  if (line.find("TRANSF") != std::string::npos) {
    PrintMessageErr("\nFile '%s' contains a transfer function. State space model required.\n", path);
    return 0;
  }
  // A first line without STATSP leaves the zeros in place, and the test for nul dimensions then
  // rejects the file.
  int counts[3] = {0, 0, 0};
  if (line.find("STATSP") != std::string::npos) {
    static const char* const kWords[] = {"state", "input", "output"};
    for (int position = 0; position < 3; ++position) {
      if (!lines.Next(file.get(), &line)) return 0;
      // A count line goes by its position unless it contains "number" and one of the words: "2
      // number of inputs" as the first line sets counts[1], not counts[0]. If two lines name the
      // same slot, another slot stays 0 and the file is rejected below.
      int slot = position;
      if (line.find("number") != std::string::npos) {
        for (int w = 0; w < 3; ++w) {
          if (line.find(kWords[w]) != std::string::npos) {
            slot = w;
            break;
          }
        }
      }
      const char* q = line.c_str();
      if (!ScanIntC(&q, &counts[slot])) {
        PrintMessageErr("\nFile '%s' has a count line without a count: '%s'.\n", path, line.c_str());
        return 0;
      }
    }
  }
  if (counts[0] < 0 || counts[1] < 0 || counts[2] < 0) {
    PrintMessageErr("\nFile '%s' contains some negative or nul dimensions. This is not authorized.\n", path);
    return 0;
  }
  if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) {
    PrintMessageErr("\nFile '%s' contains some nul dimensions. This is not authorized.\n", path);
    return 0;
  }
  long long sizes[4];
  if (!MatrixSizes(file.get(), path, counts[0], counts[1], counts[2], sizes)) return 0;
  LinearModel model;
  AllocateModel(&model, sizes, counts[0], "kivreadssp");
  double* matrices[] = {model.a, model.b, model.c, model.d};
  for (int k = 0; k < 4; ++k) {
    // Each value stands at the start of a line of its own, and A, B, C and D follow one another
    // without separators.
    for (long long i = 0; i < sizes[k]; ++i) {
      if (!lines.Next(file.get(), &line)) return 0;
      if (!LeadingNumber(line, &matrices[k][i])) {
        PrintMessageErr("\nFile '%s' holds '%s' where a number is expected.\n", path, line.c_str());
        return 0;
      }
    }
  }
  for (int i = 0; i < counts[0]; ++i) {
    if (!lines.Next(file.get(), &line)) {
      // The file ended before the last state: the partly filled array is dropped and the model is
      // still returned, with x0 null. A line that is present but holds no number fails instead.
      std::free(model.x0);
      model.x0 = nullptr;
      break;
    }
    if (!LeadingNumber(line, &model.x0[i])) {
      PrintMessageErr("\nFile '%s' holds '%s' where a number is expected.\n", path, line.c_str());
      return 0;
    }
  }
  *n = counts[0];
  *m = counts[1];
  *p = counts[2];
  model.Release(A, B, C, D, x0);
  return 1;
}
