/*
 * Writes a parameter list to a file in the scratch directory, reads it into a fresh list and
 * compares the two record by record. A list the writer refuses ends the check without a failure;
 * once it is written, the read must succeed. Both checks first build the expected order of the
 * records, since neither file keeps the order of the list, and then compare by position.
 */
#include "fuzz/gp_roundtrip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "params/gptext.h"
#include "params/gpxml.h"

namespace fuzz {
namespace {

// An empty text is written as an absent one.
bool SameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// Owns the list read back and frees it with its records when the check ends.
struct List {
  GlobalParamList* list = NewGlobalParamList();
  ~List() { FreeGlobalParamListAndRecords(&list); }
};

// The name as the text file gives it back: through Latin-1 and back.
std::string ThroughLatin1(const char* name) {
  char* latin1 = nullptr;
  char* utf8 = nullptr;
  // Stays empty when the name is null or either conversion fails; the name read back must then be
  // empty or absent too.
  std::string result;
  if (name && GlobalParamUtf8ToLatin1(&latin1, name) == 0 && GlobalParamLatin1ToUtf8(&utf8, latin1) == 0)
    result = utf8;
  std::free(latin1);
  std::free(utf8);
  return result;
}

}  // namespace

void CheckXmlRoundTrip(const GlobalParamList* list) {
  const std::string path = GlobalParamFileName("xml", Directory().c_str(), ".kivgp", "");
  // A file left by an earlier input must not be there to be read in place of this one.
  std::remove(path.c_str());
  if (WriteGlobalParamXmlSet("xml", Directory().c_str(), "", list) != 0) return;
  std::vector<const GlobalParamRecord*> expected;
  // Visible records come first, each group in list order: A hidden, B and C visible gives B, C, A.
  for (int hidden = 0; hidden <= 1; ++hidden)
    for (const GlobalParamRecord* r : list->records)
      if (IsGlobalParamHidden(r) == hidden) expected.push_back(r);
  List back;
  FUZZ_CHECK(ReadGlobalParamXml(path.c_str(), back.list) == 0);
  FUZZ_CHECK(back.list->records.size() == expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const GlobalParamRecord* a = expected[k];
    const GlobalParamRecord* b = back.list->records[k];
    // Only types 1 to 3 have to survive; a record of another type may come back with a different
    // one.
    FUZZ_CHECK(a->type == b->type || (a->type < 1 || a->type > 3));
    FUZZ_CHECK(a->evalOrder == b->evalOrder);
    FUZZ_CHECK(SameText(a->varname, b->varname));
    FUZZ_CHECK(SameText(a->title, b->title));
    FUZZ_CHECK(SameText(a->value, b->value));
    FUZZ_CHECK(SameText(a->defaultValue, b->defaultValue));
    FUZZ_CHECK(SameText(a->minValue, b->minValue));
    FUZZ_CHECK(SameText(a->maxValue, b->maxValue));
    FUZZ_CHECK(SameText(a->unit, b->unit));
    FUZZ_CHECK(SameText(a->scopeId, b->scopeId));
    FUZZ_CHECK(SameText(a->dataPath, b->dataPath));
    // Null entries are not expected back, so the later ones move up: "a", null, "b" must read as
    // two entries, "a" and "b".
    std::vector<const char*> enums;
    for (int32_t i = 0; a->enums && i < a->numEnums; ++i)
      if (a->enums[i]) enums.push_back(a->enums[i]);
    FUZZ_CHECK(static_cast<size_t>(b->numEnums) == enums.size());
    for (size_t i = 0; i < enums.size(); ++i) FUZZ_CHECK(SameText(enums[i], b->enums[i]));
  }
}

void CheckTextRoundTrip(const GlobalParamList* list) {
  const std::string path = Directory() + "/text_.gp";
  std::remove(path.c_str());
  if (WriteGlobalParamText(path.c_str(), list) != 0) return;
  std::vector<const GlobalParamRecord*> expected;
  // The records are expected by type, 2 then 1 then 3, in list order within a type; other types
  // are left out. A(1), B(3), C(2), D(1) gives C, A, D, B.
  for (int type : {2, 1, 3})
    for (const GlobalParamRecord* r : list->records)
      if (r->type == type) expected.push_back(r);
  List back;
  FUZZ_CHECK(ReadGlobalParamText(path.c_str(), back.list) == 0);
  FUZZ_CHECK(back.list->records.size() == expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const GlobalParamRecord* b = back.list->records[k];
    FUZZ_CHECK(b->type == expected[k]->type);
    // The evaluation order is numbered anew from 1 by position in the file, whatever the record
    // held before.
    FUZZ_CHECK(b->evalOrder == static_cast<int32_t>(k + 1));
    FUZZ_CHECK(ThroughLatin1(expected[k]->varname) == (b->varname ? b->varname : ""));
  }
}

}  // namespace fuzz
