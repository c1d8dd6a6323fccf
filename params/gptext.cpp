#include "params/gptext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "params/gpxml.h"
#include "runtime/print.h"
#include "runtime/textlines.h"

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Matches the line like sscanf with a pattern of blanks (any run of white
// space, none included), '%' (one word after white space) and literal
// characters. True when every word of the pattern was read.
bool Scan(const std::string& line, const char* pattern, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  const size_t n = line.size();
  for (const char* p = pattern; *p; ++p) {
    if (*p == ' ') {
      while (i < n && IsWhite(line[i])) ++i;
    } else if (*p == '%') {
      while (i < n && IsWhite(line[i])) ++i;
      const size_t start = i;
      while (i < n && !IsWhite(line[i])) ++i;
      if (i == start) return false;
      words->push_back(line.substr(start, i - start));
    } else {
      if (i >= n || line[i] != *p) return false;
      ++i;
    }
  }
  return true;
}

enum Field { kName, kTitle, kValue, kMin, kMax, kDefault, kUnit, kScope, kPath };

struct LineForm {
  const char* pattern;
  std::vector<Field> fields;
};

const std::vector<LineForm>& FormsOf(int type) {
  static const std::vector<LineForm> integer = {
      {"% % % % % % Param_Id=% Data_Path=%", {kName, kTitle, kValue, kMin, kMax, kDefault, kScope, kPath}},
      {"% % % % % % Data_Path=%", {kName, kTitle, kValue, kMin, kMax, kDefault, kPath}},
      {"% % % % % %", {kName, kTitle, kValue, kMin, kMax, kDefault}}};
  static const std::vector<LineForm> real = {
      {"% % % % % % % Param_Id=% Data_Path=%",
       {kName, kTitle, kValue, kMin, kMax, kDefault, kUnit, kScope, kPath}},
      {"% % % % % % % Data_Path=%", {kName, kTitle, kValue, kMin, kMax, kDefault, kUnit, kPath}},
      {"% % % % % % %", {kName, kTitle, kValue, kMin, kMax, kDefault, kUnit}}};
  static const std::vector<LineForm> text = {
      {"% % % % Param_Id=% Data_Path=%", {kName, kTitle, kValue, kDefault, kScope, kPath}},
      {"% % % % Data_Path=%", {kName, kTitle, kValue, kDefault, kPath}},
      {"% % % %", {kName, kTitle, kValue, kDefault}}};
  return type == 1 ? real : type == 2 ? integer : text;
}

char** FieldOf(GlobalParamRecord* r, Field f) {
  switch (f) {
    case kName: return &r->varname;
    case kTitle: return &r->title;
    case kValue: return &r->value;
    case kMin: return &r->minValue;
    case kMax: return &r->maxValue;
    case kDefault: return &r->defaultValue;
    case kUnit: return &r->unit;
    case kScope: return &r->scopeId;
    case kPath: return &r->dataPath;
  }
  return nullptr;
}

// A record from a parameter line of the section's type, or null when the
// line fits none of the section's forms.
GlobalParamRecord* ParseLine(const std::string& line, int type, int evalOrder) {
  std::vector<std::string> words;
  for (const LineForm& form : FormsOf(type)) {
    if (!Scan(line, form.pattern, &words)) continue;
    auto* record = new GlobalParamRecord();
    record->type = type;
    record->evalOrder = evalOrder;
    bool ok = true;
    for (size_t k = 0; k < form.fields.size(); ++k) {
      char* latin1 = strdup(words[k].c_str());
      char* utf8 = nullptr;
      if (!latin1 || GlobalParamLatin1ToUtf8(&utf8, latin1) != 0) ok = false;
      std::free(latin1);
      *FieldOf(record, form.fields[k]) = utf8;
    }
    GlobalParamReplaceChar(record->title, '_', ' ');
    if (!ok) {
      FreeGlobalParamRecord(&record);
      throw std::bad_alloc();
    }
    return record;
  }
  return nullptr;
}

// The section a line switches to (1 real, 3 text), or 0 for a parameter line.
int SectionOfLine(const std::string& line) {
  if (line.find("real parameters") != std::string::npos) return 1;
  if (line.find("text parameters") != std::string::npos) return 3;
  return 0;
}

// Reads the file's lines: the first must name the integer section; every
// other line that is no section line goes to the visitor with its section
// and its position among the parameter lines.
template <class Visit>
int ReadParameterLines(const char* path, Visit&& visit) {
  FILE* file = std::fopen(path, "r");
  if (!file) return -1;
  int result = 0;
  try {
    char first[2048];
    if (!std::fgets(first, sizeof first, file) || !std::strstr(first, "integer parameters")) {
      result = -1;
    } else {
      int type = 2;
      int counter = 0;
      std::string line;
      // A NUL byte is kept as data of its line, never joining it to the next.
      while (ReadLineText(file, &line)) {
        const int section = SectionOfLine(line);
        if (section) type = section;
        else visit(line, type, ++counter);
      }
    }
  } catch (...) {
    result = -1;
  }
  std::fclose(file);
  return result;
}

// The written form of a word: TITLE with blanks as '_', the values without
// blanks, the rest unchanged.
std::string Word(const char* text, Field f) {
  std::string word = text ? text : "";
  if (f == kTitle) {
    for (char& c : word)
      if (c == ' ') c = '_';
  } else if (f == kValue || f == kMin || f == kMax || f == kDefault) {
    std::string kept;
    for (char c : word)
      if (c != ' ') kept += c;
    word = kept;
  }
  return word;
}

bool HasWhite(const std::string& word) {
  for (char c : word)
    if (IsWhite(c)) return true;
  return false;
}

std::string TaggedWord(const char* tag, const char* text) {
  if (!text || !*text) return "";
  return std::string(tag) + "=" + text;
}

// The words of a record's line (already in Latin-1), or false when the line
// format cannot hold the record.
bool LineWords(const GlobalParamRecord* r, std::vector<std::string>* words) {
  if (r->type < 1 || r->type > 3) return false;
  // The words before the two tagged ones: those of the plain form.
  const std::vector<Field>& fields = FormsOf(r->type).back().fields;
  words->clear();
  for (Field f : fields) {
    std::string word = Word(*FieldOf(const_cast<GlobalParamRecord*>(r), f), f);
    if (word.empty() || HasWhite(word)) return false;
    words->push_back(word);
  }
  for (auto [tag, text] : {std::pair<const char*, const char*>{"Param_Id", r->scopeId}, {"Data_Path", r->dataPath}}) {
    std::string word = TaggedWord(tag, text);
    if (HasWhite(word)) return false;
    words->push_back(word);
  }
  return true;
}

// Latin-1 copies of the records, each with its line words, grouped as the
// file holds them (integer, real, text); false when a record cannot be written.
struct WrittenLine {
  int type;
  std::vector<std::string> words;
};

std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k) text += ' ';
    text += words[k];
  }
  return text;
}

// True when the reader takes the line for a parameter line of the record's
// section whose words are those written (the tagged words aside, which the
// line format may lose by design).
bool ReadsBackAsWritten(const std::string& text, int type, const std::vector<std::string>& words) {
  if (SectionOfLine(text)) return false;
  std::vector<std::string> read;
  const LineForm& plain = FormsOf(type).back();
  return Scan(text + "\n", plain.pattern, &read) && std::equal(read.begin(), read.end(), words.begin());
}

bool PrepareLines(const std::vector<const GlobalParamRecord*>& records, std::vector<WrittenLine>* lines) {
  std::vector<WrittenLine> byType[3];
  for (const GlobalParamRecord* record : records) {
    if (!record) return false;
    GlobalParamRecord* copy = CopyGlobalParamRecord(record);
    copy->evalOrder = -1;
    WrittenLine line{copy->type, {}};
    const bool converted = GlobalParamRecordToLatin1(copy) == 1;
    const bool ok = converted && LineWords(copy, &line.words) &&
                    ReadsBackAsWritten(JoinWords(line.words), line.type, line.words);
    if (!ok)
      PrintMessage(stderr,
                   "The global parameter '%s' cannot be written to a text file: its line would not read back as "
                   "that parameter.\n",
                   converted && copy->varname ? copy->varname : record->varname ? record->varname : "");
    FreeGlobalParamRecord(&copy);
    if (!ok) return false;
    byType[line.type == 2 ? 0 : line.type == 1 ? 1 : 2].push_back(std::move(line));
  }
  lines->clear();
  for (auto& group : byType)
    for (auto& line : group) lines->push_back(std::move(line));
  return true;
}

int WriteLines(const char* path, const std::vector<WrittenLine>& lines) {
  GlobalParamFileWrite write;
  if (BeginGlobalParamFileWrite(path, &write) != 0) return -1;
  const char* const headers[] = {"# integer parameters\n", "# real parameters\n", "# text parameters\n"};
  const int types[] = {2, 1, 3};
  bool ok = true;
  for (int g = 0; g < 3; ++g) {
    if (std::fputs(headers[g], write.file) < 0) ok = false;
    for (const WrittenLine& line : lines) {
      if (line.type != types[g]) continue;
      const std::string text = JoinWords(line.words) + '\n';
      if (std::fputs(text.c_str(), write.file) < 0) ok = false;
    }
  }
  return FinishGlobalParamFileWrite(&write, ok);
}

std::vector<const GlobalParamRecord*> Records(const GlobalParamList* list) {
  return {list->records.begin(), list->records.end()};
}

}  // namespace

int ReadGlobalParamText(const char* path, GlobalParamList* list) {
  if (!path || !list) return -1;
  std::vector<GlobalParamRecord*> read;
  const int result = ReadParameterLines(path, [&](const std::string& line, int type, int counter) {
    GlobalParamRecord* record = ParseLine(line, type, counter);
    if (!record) return;
    try {
      read.push_back(record);
    } catch (...) {
      FreeGlobalParamRecord(&record);
      throw;
    }
  });
  if (result == 0) {
    try {
      list->records.insert(list->records.end(), read.begin(), read.end());
      return 0;
    } catch (...) {
    }
  }
  for (GlobalParamRecord*& record : read) FreeGlobalParamRecord(&record);
  return -1;
}

int ReadGlobalParamTextNames(const char* path, int* count, char*** names) {
  if (!path || !count || !names) return -1;
  std::vector<std::string> read;
  const int result = ReadParameterLines(path, [&](const std::string& line, int, int) {
    std::vector<std::string> words;
    if (Scan(line, "%", &words)) read.push_back(words[0]);
  });
  if (result != 0) return -1;
  for (const std::string& name : read)
    if (AppendGlobalParamName(names, count, name.c_str()) != 0) return -1;
  return 0;
}

int WriteGlobalParamText(const char* path, const GlobalParamList* list) {
  if (!path || !list) return -1;
  std::vector<WrittenLine> lines;
  try {
    if (!PrepareLines(Records(list), &lines)) return -1;
    return WriteLines(path, lines);
  } catch (...) {
    return -1;
  }
}

int ReadGlobalParamTextSet(const char* name, const char* directory, const char* suffix, GlobalParamList* list) {
  if (!name || !directory || !suffix || !list) return -1;
  int result = -1;
  for (const char* extension : {".gp", ".gp2"}) {
    const std::string path = GlobalParamFileName(name, directory, extension, suffix);
    if (GlobalParamFileExists(path.c_str()) == 0) result = ReadGlobalParamText(path.c_str(), list);
  }
  return result;
}

int WriteGlobalParamTextSet(const char* name, const char* directory, const char* suffix,
                            const GlobalParamList* list) {
  if (!name || !directory || !suffix || !list) return -1;
  try {
    std::vector<const GlobalParamRecord*> visible, hidden;
    for (const GlobalParamRecord* record : list->records) {
      if (!record) return -1;
      (IsGlobalParamHidden(record) == 1 ? hidden : visible).push_back(record);
    }
    // Both files are checked before either is touched.
    std::vector<WrittenLine> visibleLines, hiddenLines;
    if (!PrepareLines(visible, &visibleLines) || !PrepareLines(hidden, &hiddenLines)) return -1;
    const std::string gp = GlobalParamFileName(name, directory, ".gp", suffix);
    const std::string gp2 = GlobalParamFileName(name, directory, ".gp2", suffix);
    const int result = WriteLines(gp.c_str(), visibleLines);
    if (result != 0) return result;
    return WriteLines(gp2.c_str(), hiddenLines);
  } catch (...) {
    return -1;
  }
}
