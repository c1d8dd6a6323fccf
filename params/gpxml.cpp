#include "params/gpxml.h"

#include <expat.h>

#include "runtime/print.h"
#include "runtime/utf8.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kEntityRefused = "entity declarations are not allowed";
const char* const kOutOfMemory = "out of memory";

// ---------------------------------------------------------------- writing

// A parser turns a carriage return into a line feed, and in an attribute
// value every tab, line feed and carriage return into a blank: those go as
// character references, so that every text reads back as written.
std::string Escape(const char* text, bool attribute = false) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      default: out += *p;
    }
  }
  return out;
}

// The characters of XML 1.0, in valid UTF-8: no other can be in the file,
// not even as a character reference.
bool XmlCanCarry(const char* text) {
  if (!text || !*text) return true;
  CodePointVector v;
  Utf8ToCodePoints(text, &v);
  bool ok = v.status == 0;
  for (int k = 0; ok && k < v.count; ++k) {
    const uint32_t c = v.codePoints[k];
    ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
  }
  FreeCodePoints(&v);
  return ok;
}

bool RecordFitsXml(const GlobalParamRecord* r) {
  for (const char* text : {r->varname, r->title, r->value, r->defaultValue, r->minValue, r->maxValue, r->unit,
                           r->scopeId, r->dataPath})
    if (!XmlCanCarry(text)) return false;
  for (int32_t i = 0; r->enums && i < r->numEnums; ++i)
    if (!XmlCanCarry(r->enums[i])) return false;
  return true;
}

void WriteField(FILE* file, const char* indent, const char* element, const char* text) {
  if (!text || !*text) return;
  std::fprintf(file, "%s<%s>%s</%s>\n", indent, element, Escape(text).c_str(), element);
}

void WriteRecord(FILE* file, const GlobalParamRecord* r) {
  std::fprintf(file, "%s<%s %s=\"%s\">\n", "\t", "PARAMETER", "EVAL_ORDER",
               Escape(std::to_string(r->evalOrder).c_str(), true).c_str());
  std::fprintf(file, "%s<%s>%d</%s>\n", "\t\t", "TYPE", r->type, "TYPE");
  WriteField(file, "\t\t", "VARNAME", r->varname);
  WriteField(file, "\t\t", "TITLE", r->title);
  WriteField(file, "\t\t", "VALUE", r->value);
  WriteField(file, "\t\t", "DEFAULT", r->defaultValue);
  WriteField(file, "\t\t", "MIN_VALUE", r->minValue);
  WriteField(file, "\t\t", "MAX_VALUE", r->maxValue);
  WriteField(file, "\t\t", "UNIT", r->unit);
  WriteField(file, "\t\t", "CIRCUIT_SCOPE_ID", r->scopeId);
  WriteField(file, "\t\t", "DATA_PATH", r->dataPath);
  if (r->numEnums > 0 && r->enums) {
    std::fprintf(file, "%s<%s>\n", "\t\t", "ENUM_LIST");
    for (int32_t i = 0; i < r->numEnums; ++i) {
      const char* text = r->enums[i];
      if (!text) continue;
      std::fprintf(file, "%s<%s>\n", "\t\t\t", "ENUM");
      WriteField(file, "\t\t\t\t", "ENUM_STRING", text);
      std::fprintf(file, "%s</%s>\n", "\t\t\t", "ENUM");
    }
    std::fprintf(file, "%s</%s>\n", "\t\t", "ENUM_LIST");
  }
  std::fprintf(file, "%s</%s>\n", "\t", "PARAMETER");
}

// Every record is checked before anything is written; a record that XML
// cannot carry is named.
bool ListIsWritable(const GlobalParamList* list) {
  if (!list) return false;
  for (const GlobalParamRecord* record : list->records) {
    if (!record) return false;
    if (!RecordFitsXml(record)) {
      char* name = nullptr;
      if (record->varname) GlobalParamUtf8ToLatin1(&name, record->varname);
      PrintMessage(stderr,
                   "The global parameter '%s' holds a character that an XML file cannot carry: nothing is "
                   "written.\n",
                   name ? name : "");
      std::free(name);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- reading

enum class Keep { All, Visible, Hidden };

bool IsFieldElement(const char* name) {
  static const char* const kFields[] = {"TYPE",      "VARNAME",   "TITLE", "VALUE",
                                        "DEFAULT",   "MIN_VALUE", "MAX_VALUE", "UNIT",
                                        "CIRCUIT_SCOPE_ID", "DATA_PATH", "ENUM_STRING"};
  for (const char* field : kFields)
    if (std::strcmp(name, field) == 0) return true;
  return false;
}

// What both readers share: the parser, the nesting of the list and parameter
// elements, and a failure that a handler met (handlers must not throw).
struct ParseState {
  XML_Parser parser = nullptr;
  int listDepth = 0;
  int parameterDepth = 0;
  const char* failure = nullptr;

  void Fail(const char* why) {
    if (!failure) failure = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

struct RecordReader : ParseState {
  GlobalParamRecord* current = nullptr;
  bool collecting = false;
  bool collected = false;
  std::string text;
  bool inEnum = false;
  bool enumHasString = false;
  std::vector<GlobalParamRecord*> visible;
  std::vector<GlobalParamRecord*> hidden;

  ~RecordReader() {
    FreeGlobalParamRecord(&current);
    for (GlobalParamRecord*& r : visible) FreeGlobalParamRecord(&r);
    for (GlobalParamRecord*& r : hidden) FreeGlobalParamRecord(&r);
  }
};

char* TakeCollected(RecordReader* s) { return s->collected ? strdup(s->text.c_str()) : nullptr; }

void AppendEnum(GlobalParamRecord* record, const char* text) {
  char* copy = strdup(text);
  if (!copy) throw std::bad_alloc();
  void* grown = std::realloc(record->enums, (static_cast<size_t>(record->numEnums) + 1) * sizeof(char*));
  if (!grown) {
    std::free(copy);
    throw std::bad_alloc();
  }
  record->enums = static_cast<char**>(grown);
  record->enums[record->numEnums++] = copy;
}

void SetField(GlobalParamRecord* r, const char* name, char* value) {
  char** field = nullptr;
  if (!std::strcmp(name, "VARNAME")) field = &r->varname;
  else if (!std::strcmp(name, "TITLE")) field = &r->title;
  else if (!std::strcmp(name, "VALUE")) field = &r->value;
  else if (!std::strcmp(name, "DEFAULT")) field = &r->defaultValue;
  else if (!std::strcmp(name, "MIN_VALUE")) field = &r->minValue;
  else if (!std::strcmp(name, "MAX_VALUE")) field = &r->maxValue;
  else if (!std::strcmp(name, "UNIT")) field = &r->unit;
  else if (!std::strcmp(name, "CIRCUIT_SCOPE_ID")) field = &r->scopeId;
  else if (!std::strcmp(name, "DATA_PATH")) field = &r->dataPath;
  if (!field) {
    std::free(value);
    return;
  }
  std::free(*field);
  *field = value;
}

void XMLCALL RecordStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* s = static_cast<RecordReader*>(data);
  try {
    if (!std::strcmp(name, "GLOBAL_PARAMS_LIST")) {
      ++s->listDepth;
    } else if (!std::strcmp(name, "PARAMETER")) {
      // A parameter counts only inside the list; a nested one is ignored.
      if (s->listDepth > 0 && s->parameterDepth++ == 0) {
        s->current = new GlobalParamRecord();
        for (int i = 0; attributes[i]; i += 2) {
          if (std::strcmp(attributes[i], "EVAL_ORDER") != 0) continue;
          int order = -1;
          if (GlobalParamReadInt(attributes[i + 1], &order) != 1) order = -1;
          s->current->evalOrder = order;
        }
      }
    } else if (s->current && s->parameterDepth == 1 && !std::strcmp(name, "ENUM")) {
      s->inEnum = true;
      s->enumHasString = false;
    } else if (s->current && s->parameterDepth == 1 && IsFieldElement(name)) {
      s->collecting = true;
      s->collected = false;
      s->text.clear();
    }
  } catch (...) {
    s->Fail(kOutOfMemory);
  }
}

void XMLCALL RecordEnd(void* data, const XML_Char* name) {
  auto* s = static_cast<RecordReader*>(data);
  try {
    if (!std::strcmp(name, "GLOBAL_PARAMS_LIST")) {
      if (s->listDepth > 0) --s->listDepth;
    } else if (!std::strcmp(name, "PARAMETER")) {
      if (s->parameterDepth > 0 && --s->parameterDepth == 0 && s->current) {
        GlobalParamRecord* record = s->current;
        auto& group = IsGlobalParamHidden(record) == 1 ? s->hidden : s->visible;
        group.push_back(record);
        s->current = nullptr;
      }
    } else if (s->current && s->collecting) {
      if (!std::strcmp(name, "TYPE")) {
        const std::string& t = s->text;
        s->current->type = t == "1" ? 1 : t == "2" ? 2 : t == "3" ? 3 : 0;
      } else if (!std::strcmp(name, "ENUM_STRING")) {
        // An empty string keeps its place, so the indices of the others hold.
        AppendEnum(s->current, s->text.c_str());
        s->enumHasString = true;
      } else if (IsFieldElement(name)) {
        char* value = TakeCollected(s);
        if (s->collected && !value) throw std::bad_alloc();
        SetField(s->current, name, value);
      }
    } else if (s->current && !std::strcmp(name, "ENUM")) {
      // An ENUM without ENUM_STRING is how an empty string is written.
      if (s->inEnum && !s->enumHasString) AppendEnum(s->current, "");
      s->inEnum = false;
    }
  } catch (...) {
    s->Fail(kOutOfMemory);
  }
  s->collecting = false;
  s->collected = false;
  s->text.clear();
}

void XMLCALL RecordText(void* data, const XML_Char* text, int length) {
  auto* s = static_cast<RecordReader*>(data);
  if (!s->collecting) return;
  try {
    s->text.append(text, static_cast<size_t>(length));
    s->collected = true;
  } catch (...) {
    s->Fail(kOutOfMemory);
  }
}

// An entity declaration could expand without bound: the parse stops there.
void XMLCALL RefuseEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<ParseState*>(data)->Fail(kEntityRefused);
}

struct NameReader : ParseState {
  bool collecting = false;
  bool collected = false;
  bool hasDataPath = false;
  std::string name;
  std::vector<std::pair<bool, std::string>> without;  // (present, name)
  std::vector<std::pair<bool, std::string>> with;
};

void XMLCALL NameStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<NameReader*>(data);
  if (!std::strcmp(name, "GLOBAL_PARAMS_LIST")) {
    ++s->listDepth;
  } else if (!std::strcmp(name, "PARAMETER")) {
    if (s->listDepth > 0 && s->parameterDepth++ == 0) {
      s->name.clear();
      s->collected = false;
      s->hasDataPath = false;
    }
  } else if (s->parameterDepth == 1 && !std::strcmp(name, "VARNAME")) {
    s->collecting = true;
    s->collected = false;
    s->name.clear();
  } else if (s->parameterDepth == 1 && !std::strcmp(name, "DATA_PATH")) {
    s->hasDataPath = true;
  }
}

void XMLCALL NameEnd(void* data, const XML_Char* name) {
  auto* s = static_cast<NameReader*>(data);
  try {
    if (!std::strcmp(name, "GLOBAL_PARAMS_LIST")) {
      if (s->listDepth > 0) --s->listDepth;
    } else if (!std::strcmp(name, "VARNAME")) {
      s->collecting = false;
    } else if (!std::strcmp(name, "PARAMETER")) {
      if (s->parameterDepth > 0 && --s->parameterDepth == 0) {
        (s->hasDataPath ? s->with : s->without).emplace_back(s->collected, s->name);
        s->name.clear();
        s->collected = false;
        s->hasDataPath = false;
      }
    }
  } catch (...) {
    s->Fail(kOutOfMemory);
  }
}

void XMLCALL NameText(void* data, const XML_Char* text, int length) {
  auto* s = static_cast<NameReader*>(data);
  if (!s->collecting) return;
  try {
    s->name.append(text, static_cast<size_t>(length));
    s->collected = true;
  } catch (...) {
    s->Fail(kOutOfMemory);
  }
}

// Feeds the file to the parser in chunks; the first short read is the final
// chunk. Prints the parse error straight to the process's standard error.
int ParseFile(const char* path, ParseState* state, size_t chunk, XML_StartElementHandler start,
              XML_EndElementHandler end, XML_CharacterDataHandler text) {
  if (!path) return -1;
  FILE* file = std::fopen(path, "rb");
  if (!file) return -1;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    std::fclose(file);
    return -1;
  }
  state->parser = parser;
  XML_SetUserData(parser, state);
  XML_SetElementHandler(parser, start, end);
  XML_SetCharacterDataHandler(parser, text);
  XML_SetEntityDeclHandler(parser, RefuseEntity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  int result = 0;
  std::vector<char> buffer(chunk);
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, chunk, file);
    const bool final = n < chunk;
    if (XML_Parse(parser, buffer.data(), static_cast<int>(n), final) == XML_STATUS_ERROR) {
      const char* why = state->failure ? state->failure : XML_ErrorString(XML_GetErrorCode(parser));
      std::fprintf(stderr, "%s at line %lu\n", why, static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
      result = -1;
      break;
    }
    if (final) break;
  }
  XML_ParserFree(parser);
  state->parser = nullptr;
  if (std::fclose(file) != 0) result = -1;
  return result;
}

int ReadRecords(const char* path, GlobalParamList* list, Keep keep) {
  if (!path || !list) return -1;
  RecordReader reader;
  if (ParseFile(path, &reader, 2048, RecordStart, RecordEnd, RecordText) != 0) return -1;
  try {
    list->records.reserve(list->records.size() + reader.visible.size() + reader.hidden.size());
  } catch (...) {
    return -1;
  }
  if (keep != Keep::Hidden) {
    list->records.insert(list->records.end(), reader.visible.begin(), reader.visible.end());
    reader.visible.clear();
  }
  if (keep != Keep::Visible) {
    list->records.insert(list->records.end(), reader.hidden.begin(), reader.hidden.end());
    reader.hidden.clear();
  }
  return 0;
}

enum class Group { Both, WithoutDataPath, WithDataPath };

int ReadNames(const char* path, int* count, char*** names, Group group) {
  if (!path || !count || !names) return -1;
  NameReader reader;
  if (ParseFile(path, &reader, 32, NameStart, NameEnd, NameText) != 0) return -1;
  std::vector<const std::pair<bool, std::string>*> chosen;
  if (group != Group::WithDataPath)
    for (const auto& n : reader.without) chosen.push_back(&n);
  if (group != Group::WithoutDataPath)
    for (const auto& n : reader.with) chosen.push_back(&n);
  for (const auto* n : chosen)
    if (AppendGlobalParamName(names, count, n->first ? n->second.c_str() : nullptr) != 0) return -1;
  return 0;
}

}  // namespace

int AppendGlobalParamName(char*** names, int* count, const char* name) {
  if (!names || !count || *count < 0) return -1;
  char* copy = nullptr;
  if (name && !(copy = strdup(name))) return -1;
  void* grown = std::realloc(*names, (static_cast<size_t>(*count) + 1) * sizeof(char*));
  if (!grown) {
    std::free(copy);
    return -1;
  }
  *names = static_cast<char**>(grown);
  (*names)[(*count)++] = copy;
  return 0;
}

int WriteGlobalParamXml(FILE* file, const GlobalParamList* list) {
  if (!file || !ListIsWritable(list)) return -1;
  if (std::fprintf(file, "<?xml version=\"%s\" encoding=\"%s\"?>\n", "1.0", "UTF-8") < 0) return -1;
  if (std::fprintf(file, "<!DOCTYPE %s>\n", "GP") < 0) return -1;
  std::fprintf(file, "<%s>\n", "GLOBAL_PARAMS_LIST");
  for (const GlobalParamRecord* record : list->records) WriteRecord(file, record);
  std::fprintf(file, "</%s>\n", "GLOBAL_PARAMS_LIST");
  return 0;
}

int WriteGlobalParamXmlSet(const char* name, const char* directory, const char* suffix, const GlobalParamList* list) {
  if (!name || !directory || !suffix || !ListIsWritable(list)) return -1;
  const std::string path = GlobalParamFileName(name, directory, ".kivgp", suffix);
  GlobalParamFileWrite write;
  if (BeginGlobalParamFileWrite(path.c_str(), &write) != 0) return -1;
  const bool ok = WriteGlobalParamXml(write.file, list) == 0;
  return FinishGlobalParamFileWrite(&write, ok);
}

int ReadGlobalParamXml(const char* path, GlobalParamList* list) { return ReadRecords(path, list, Keep::All); }
int ReadVisibleGlobalParamXml(const char* path, GlobalParamList* list) {
  return ReadRecords(path, list, Keep::Visible);
}
int ReadHiddenGlobalParamXml(const char* path, GlobalParamList* list) {
  return ReadRecords(path, list, Keep::Hidden);
}

int ReadGlobalParamXmlNames(const char* path, int* count, char*** names) {
  return ReadNames(path, count, names, Group::Both);
}
int ReadGlobalParamXmlNamesWithoutDataPath(const char* path, int* count, char*** names) {
  return ReadNames(path, count, names, Group::WithoutDataPath);
}
int ReadGlobalParamXmlNamesWithDataPath(const char* path, int* count, char*** names) {
  return ReadNames(path, count, names, Group::WithDataPath);
}
