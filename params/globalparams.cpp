#include "params/globalparams.h"

#include "runtime/slave.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "params/binarytree.h"
#include "params/gpfiles.h"
#include "params/gprecord.h"
#include "params/hiddentext.h"
#include "runtime/atend.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/print.h"
#include "runtime/runfilenames.h"
#include "runtime/strings.h"

namespace {

// Limits of the text expansion: the text under expansion and every reference
// are at most 2047 characters; references that keep resolving into each
// other are cut off after a bounded number of replacements.
constexpr size_t kMaxExpansionLength = 2047;
constexpr int kMaxExpansionReplacements = 10000;
constexpr int kGrowth = 10;
constexpr size_t kRecordMessageSize = 4096;

struct StoreState {
  // The store whose file sets are being read: a lookup made meanwhile (the
  // expression parser looks global parameters up) must not read again.
  const gps* reading = nullptr;
};
StoreState g_store;

gps* CurrentStore() {
  GlobalSystem* system = GetGlobalSystem();
  return system ? system->globalParams.get() : nullptr;
}

// A message "<before><text><after>" in a bounded buffer; a text too long to
// fit is cut and marked with "...", so the message keeps its end.
void QuoteMessage(char* message, size_t size, const char* before, const char* text, const char* after) {
  if (!message || size == 0) return;
  const size_t fixed = std::strlen(before) + std::strlen(after);
  const size_t length = std::strlen(text);
  if (fixed + length < size) {
    std::snprintf(message, size, "%s%s%s", before, text, after);
  } else if (fixed + 3 < size) {
    std::snprintf(message, size, "%s%.*s...%s", before, static_cast<int>(size - fixed - 4), text, after);
  } else {
    std::snprintf(message, size, "%s", before);
  }
}

bool GrowReal(gps* s) {
  if (s->numReal < s->realCapacity) return true;
  try {
    const int capacity = s->realCapacity + kGrowth;
    s->realNames.resize(static_cast<size_t>(capacity), nullptr);
    s->realValues.resize(static_cast<size_t>(capacity), 0.0);
    s->realCapacity = capacity;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GrowText(gps* s) {
  if (s->numText < s->textCapacity) return true;
  try {
    const int capacity = s->textCapacity + kGrowth;
    s->textNames.resize(static_cast<size_t>(capacity), nullptr);
    s->textValues.resize(static_cast<size_t>(capacity), nullptr);
    s->textCapacity = capacity;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int FindName(char* const* names, int count, const char* name) {
  for (int i = 0; i < count; ++i)
    if (names[i] && std::strcmp(names[i], name) == 0) return i;
  return -1;
}

void EmptyStore(gps* s) {
  if (s->realCapacity > 0) {
    for (int i = 0; i < s->numReal; ++i) std::free(s->realNames[i]);
    s->realNames.clear();
    s->realValues.clear();
    s->numReal = s->realCapacity = 0;
  }
  if (s->textCapacity > 0) {
    for (int i = 0; i < s->numText; ++i) {
      std::free(s->textNames[i]);
      std::free(s->textValues[i]);
    }
    s->textNames.clear();
    s->textValues.clear();
    s->numText = s->textCapacity = 0;
  }
  s->readFlag = 0;
  s->masterFlag = 0;
  std::free(s->master_path);
  std::free(s->master_extension);
  s->master_path = nullptr;
  s->master_extension = nullptr;
}

// 1 and the value of the text over the n names and values; 0 when it does not
// evaluate, with *parsed telling whether the text was understood at all.
int EvaluateOver(const char* text, int n, char** names, double* values, bool validateNames, double* value,
                 bool* parsed) {
  const int handle = validateNames ? CreateValidatedExpression(text, n, names) : CreateExpression(text, n, names, 0);
  *parsed = handle >= 0;
  if (handle < 0) return 0;
  const int ok = expeval(&handle, values, value);
  expfree(&handle);
  return ok;
}

// ------------------------------------------------------------ text expansion

enum class Expansion { kDone, kCycle, kTooLong };

const char* ValueOf(const gps& s, int i) { return s.textValues[i] ? s.textValues[i] : ""; }

// Replaces references "${name}" (any letter case) by the values of the text
// parameters, first parameter first, starting over after every replacement.
// A parameter whose value refers to itself is never substituted.
Expansion Substitute(const gps& s, char** text) {
  int replacements = 0;
  while (std::strstr(*text, "${")) {
    bool replaced = false;
    for (int i = 0; i < s.numText && !replaced; ++i) {
      if (!s.textNames[i]) continue;
      const std::string reference = std::string("${") + s.textNames[i] + "}";
      if (reference.size() > kMaxExpansionLength) continue;
      if (FindStringNoCase(ValueOf(s, i), reference.c_str()) >= 0) continue;
      replaced = ReplaceFirstNoCase(text, reference.c_str(), ValueOf(s, i)) == 1;
    }
    if (!replaced) break;
    if (std::strlen(*text) > kMaxExpansionLength) return Expansion::kTooLong;
    if (++replacements > kMaxExpansionReplacements) return Expansion::kCycle;
  }
  return Expansion::kDone;
}

int FindTextNameNoCase(const gps& s, const char* text) {
  for (int i = 0; i < s.numText; ++i)
    if (s.textNames[i] && strcasecmp(s.textNames[i], text) == 0) return i;
  return -1;
}

char* Expand(const gps& s, const char* text) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) MemoryError("ExpandTextGlobalParams");
  if (s.numText == 0) return copy;
  if (std::strlen(text) > kMaxExpansionLength && std::strstr(text, "${")) {
    PrintMessage(stderr, "\nText '%s' exceeds %d characters: its global-parameter references are not expanded.\n",
                 text, static_cast<int>(kMaxExpansionLength));
    return copy;
  }
  Expansion result = Substitute(s, &copy);
  // A text that names a text parameter stands for its expanded value; that
  // value is taken as it is, even when it names a parameter in turn.
  const int i = result == Expansion::kDone ? FindTextNameNoCase(s, copy) : -1;
  if (i >= 0) {
    char* value = strdup(ValueOf(s, i));
    if (!value) MemoryError("ExpandTextGlobalParams");
    std::free(copy);
    copy = value;
    result = Substitute(s, &copy);
  }
  if (result == Expansion::kDone) return copy;
  std::free(copy);
  if (result == Expansion::kCycle)
    PrintMessage(stderr,
                 "\nText global parameters in '%s' refer to each other without end: the text is not expanded.\n",
                 text);
  else
    PrintMessage(stderr, "\nExpanding the text global parameters in '%s' exceeds %d characters: the text is not "
                 "expanded.\n", text, static_cast<int>(kMaxExpansionLength));
  copy = strdup(text);
  if (!copy) MemoryError("ExpandTextGlobalParams");
  return copy;
}

// ------------------------------------------------------------ reading

// Clears the reading mark however the reading ends; it touches only
// process-wide state, so it is safe while a fatal stop unwinds.
struct ReadingScope {
  explicit ReadingScope(const gps* store) : previous(g_store.reading) { g_store.reading = store; }
  ~ReadingScope() { g_store.reading = previous; }
  const gps* previous;
};

void ReadOnce(GlobalSystem* system) {
  gps* store = system ? system->globalParams.get() : nullptr;
  if (!store || store->readFlag != 0 || g_store.reading == store) return;
  InstallAtEnd(&FreeGlobalParams, 0);
  ReadingScope scope(store);
  std::string message(kRecordMessageSize, '\0');
  if (store->masterFlag) ReadGlobalParamFile(system, store, 1, &message[0], message.size());
  ReadGlobalParamFile(system, store, 0, &message[0], message.size());
}

gps* ReadStore() {
  GlobalSystem* system = GetGlobalSystem();
  ReadOnce(system);
  return system ? system->globalParams.get() : nullptr;
}

}  // namespace

gps* CreateKIVGlobalParams() {
  gps* store = new (std::nothrow) gps();
  if (!store) MemoryError("CreateKIVGlobalParams");
  return store;
}

void FreeKIVGlobalParams(gps* store) {
  if (!store) return;
  EmptyStore(store);
  delete store;
}

void DeclareMasterGPsToBeRead(const char* path, const char* extension) {
  gps* s = CurrentStore();
  if (!s) return;
  char* copy = path ? strdup(path) : nullptr;
  if (path && !copy) MemoryError("DeclareMasterGPsToBeRead : gps->master_path");
  std::free(s->master_path);
  s->master_path = copy;
  if (extension && *extension) {
    char* dotted = static_cast<char*>(std::malloc(std::strlen(extension) + 2));
    if (!dotted) MemoryError("DeclareMasterGPsToBeRead : gps->master_extension");
    dotted[0] = '.';
    std::strcpy(dotted + 1, extension);
    std::free(s->master_extension);
    s->master_extension = dotted;
  } else {
    std::free(s->master_extension);
    s->master_extension = nullptr;
  }
  s->masterFlag = 1;
}

double* GetGlobalParamValues(int* count) {
  gps* s = ReadStore();
  if (count) *count = s ? s->numReal : 0;
  return s && s->realCapacity > 0 ? s->realValues.data() : nullptr;
}

char** GetTextGlobalParamValues(int* count) {
  gps* s = ReadStore();
  if (count) *count = s ? s->numText : 0;
  return s && s->textCapacity > 0 ? s->textValues.data() : nullptr;
}

namespace {
// The name getters read only while the store holds no names at all.
gps* ReadStoreWithoutNames() {
  gps* s = CurrentStore();
  if (s && s->realCapacity == 0 && s->textCapacity == 0) ReadStore();
  return CurrentStore();
}
}  // namespace

char** GetRealGlobalParamNames(int* count) {
  gps* s = ReadStoreWithoutNames();
  if (count) *count = s ? s->numReal : 0;
  return s && s->realCapacity > 0 ? s->realNames.data() : nullptr;
}

char** GetTextGlobalParamNames(int* count) {
  gps* s = ReadStoreWithoutNames();
  if (count) *count = s ? s->numText : 0;
  return s && s->textCapacity > 0 ? s->textNames.data() : nullptr;
}

int GetNumRealGlobalParams() {
  gps* s = ReadStoreWithoutNames();
  return s ? s->numReal : 0;
}

int SetRealGlobalParamValues(const double* values, int n) {
  if (n == 0) return 1;
  const int count = GetNumRealGlobalParams();
  gps* s = CurrentStore();
  if (!s || !values || n != count || s->realCapacity == 0) return 0;
  for (int i = 0; i < n; ++i) s->realValues[i] = values[i];
  return 1;
}

void SetGlobalParamsRead(int flag) {
  if (gps* s = CurrentStore()) s->readFlag = flag;
}

int EvalGlobalParamExpression(const char* text, double* value) {
  gps* s = ReadStore();
  if (!text || !value) return 0;
  int n = s ? s->numReal : 0;
  char** names = n > 0 ? s->realNames.data() : nullptr;
  double* values = n > 0 ? s->realValues.data() : nullptr;
  bool parsed = false;
  const int ok = EvaluateOver(text, n, names, values, false, value, &parsed);
  if (!parsed) {
    PrintMessage(stderr, "\nUnable to interpret the value for expression '%s'.\n", text);
    return 0;
  }
  return ok;
}

char* ExpandTextGlobalParams(const char* text) {
  gps* s = ReadStore();
  if (!s) return text ? strdup(text) : nullptr;
  return Expand(*s, text);
}

int ChangeOrAddRealGlobalParamValue(const char* name, double value, int add) {
  gps* s = CurrentStore();
  if (!s || !name) return 0;
  const int i = FindName(s->realNames.data(), s->numReal, name);
  if (i >= 0) {
    s->realValues[i] = value;
    return 1;
  }
  if (!add) return 0;
  if (!GrowReal(s)) {
    StopWithMessage("Memory error (1) in adding global parameter (ChangeOrAddRealGlobalParamValue)\n");
    StopSimulation(1);
  }
  char* copy = strdup(name);
  if (!copy) {
    StopWithMessage("Memory error (2) in adding global parameter (ChangeOrAddRealGlobalParamValue)\n");
    StopSimulation(1);
  }
  s->realNames[s->numReal] = copy;
  s->realValues[s->numReal] = value;
  ++s->numReal;
  return 1;
}

int ChangeOrAddIntGlobalParamValue(const char* name, int value, int add) {
  return ChangeOrAddRealGlobalParamValue(name, static_cast<double>(value), add);
}

int ChangeOrAddTextGlobalParamValue(const char* name, const char* text, int add) {
  gps* s = CurrentStore();
  if (!s || !name) return 0;
  const int i = FindName(s->textNames.data(), s->numText, name);
  if (i >= 0) {
    ResetNewString(&s->textValues[i], text);
    return 1;
  }
  if (!add) return 0;
  if (!GrowText(s)) {
    StopWithMessage("Memory error (1) in adding global parameter (ChangeOrAddTextGlobalParamValue)\n");
    StopSimulation(1);
  }
  char* nameCopy = strdup(name);
  char* textCopy = text ? strdup(text) : nullptr;
  if (!nameCopy || (text && !textCopy)) {
    std::free(nameCopy);
    std::free(textCopy);
    StopWithMessage("Memory error (2) in adding global parameter (ChangeOrAddTextGlobalParamValue)\n");
    StopSimulation(1);
  }
  s->textNames[s->numText] = nameCopy;
  s->textValues[s->numText] = textCopy;
  ++s->numText;
  return 1;
}

int ReadGlobalParamFile(GlobalSystem* system, gps* store, int master, char* message, size_t messageSize) {
  if (!system || !store) return 0;
  std::string directory, name, extension;
  if (master) {
    std::string path = store->master_path ? store->master_path : "";
    for (char& c : path)
      if (c == '\\') c = '/';
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    directory = slash == std::string::npos ? "." : path.substr(0, slash);
    extension = store->master_extension ? store->master_extension : "";
  } else {
    const RunFileNames* files = system->runFileNames.get();
    name = files && files->baseName ? files->baseName : "";
    directory = files && files->directory ? files->directory : ".";
    if (!IsSlaveProcess()) {  // a slave's companion files carry no run extension
      char* runExtension = GetRunFileExtension();
      extension = runExtension ? runExtension : "";
      std::free(runExtension);
    }
  }
  // The file names put the "_" back: "<dir>/<name>_<kind><extension>".
  if (!name.empty()) name.pop_back();

  ReadingScope scope(store);
  GlobalParamList* list = NewGlobalParamList();
  int result = 1;
  if (ReadGlobalParamSet(name.c_str(), directory.c_str(), extension.c_str(), list) < 0) {
    PrintMessage(stderr, "####### ReadGlobalParamFile: Failed to read global parameters for '%s' / '%s' ('%s')\n",
                 directory.c_str(), name.c_str(), extension.c_str());
    result = 0;
  } else {
    for (GlobalParamRecord* record : list->records) {
      if (message && messageSize > 0) message[0] = '\0';
      const char* varname = record->varname ? record->varname : "";
      char* text = nullptr;
      if (IsHiddenGlobalParamName(varname)) {
        text = strdup(record->title ? record->title : "");
      } else if (record->value) {
        GlobalParamUtf8ToLatin1(&text, record->value);
      } else {
        text = strdup("");
      }
      if (!text) {
        if (message && messageSize > 0)
          std::snprintf(message, messageSize, "Memory error in reading global parameter file\n");
      } else {
        AddGlobalParamFromFile(system, varname, text, record->type, message, messageSize);
      }
      std::free(text);
      if (message && message[0]) PrintMessage(stderr, "\n%s\n", message);
    }
  }
  FreeGlobalParamListAndRecords(&list);
  store->readFlag = 1;
  return result;
}

int AddGlobalParamFromFile(GlobalSystem* system, const char* name, const char* value, int type, char* message,
                           size_t messageSize) {
  gps* s = system ? system->globalParams.get() : nullptr;
  if (!s || !name || !value) return 0;
  char* decodedName = nullptr;
  char* decodedValue = nullptr;
  if (IsHiddenGlobalParamName(name)) {
    if (DecodeHiddenGlobalParam(value, &decodedName, &decodedValue, message, messageSize) != 1) return 0;
    name = decodedName;
    value = decodedValue;
  }
  struct Release {
    char* a;
    char* b;
    ~Release() {
      std::free(a);
      std::free(b);
    }
  } release{decodedName, decodedValue};

  if (type != 1 && type != 2 && type != 3) return 1;
  // A numeric name is kept without its blanks: the form in which later
  // values refer to it, and in which it is looked up.
  std::string numericName;
  if (type != 3) {
    numericName = name;
    numericName.erase(std::remove(numericName.begin(), numericName.end(), ' '), numericName.end());
    name = numericName.c_str();
  }
  if (FindName(s->realNames.data(), s->numReal, name) >= 0 || FindName(s->textNames.data(), s->numText, name) >= 0)
    return 1;
  if (type == 1 || type == 2) {
    if (!GrowReal(s)) {
      if (message && messageSize > 0)
        std::snprintf(message, messageSize, "Memory error in reading global parameter file\n");
      return 0;
    }
    double result = 0;
    bool parsed = false;
    const int n = s->numReal;
    if (EvaluateOver(value, n, n > 0 ? s->realNames.data() : nullptr, n > 0 ? s->realValues.data() : nullptr, true,
                     &result, &parsed) != 1) {
      QuoteMessage(message, messageSize, "Unable to evaluate expression '", value, "'\n");
      return 0;
    }
    char* copy = strdup(name);
    if (!copy) {
      if (message && messageSize > 0)
        std::snprintf(message, messageSize, "Memory error in reading global parameter file\n");
      return 0;
    }
    s->realNames[n] = copy;
    s->realValues[n] = result;
    ++s->numReal;
    return 1;
  }
  if (!GrowText(s)) {
    if (message && messageSize > 0)
      std::snprintf(message, messageSize, "Memory error in reading global parameter file\n");
    return 0;
  }
  char* expanded = Expand(*s, value);
  char* copy = strdup(name);
  if (!copy || !expanded) {
    std::free(copy);
    std::free(expanded);
    if (message && messageSize > 0)
      std::snprintf(message, messageSize, "Memory error in reading global parameter file\n");
    return 0;
  }
  s->textNames[s->numText] = copy;
  s->textValues[s->numText] = expanded;
  ++s->numText;
  return 1;
}

void FreeGlobalParams(int, int) {
  if (gps* s = CurrentStore()) EmptyStore(s);
}

void ResetGlobalParams() { FreeGlobalParams(0, 0); }
