// The global-parameter writers never report success for a file that would
// not read back: the XML writer refuses what XML 1.0 cannot carry and writes
// the white space a parser would normalise as character references; the
// text writer refuses a record whose line would read as something else.
// Both refuse before the old file is touched, naming the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gp_support.h"
#include "params/gpfiles.h"
#include "params/gptext.h"
#include "params/gpxml.h"
#include "support/capture.h"

namespace {

struct ListGuard {
  GlobalParamList* list = NewGlobalParamList();
  ~ListGuard() { FreeGlobalParamListAndRecords(&list); }
  GlobalParamRecord* at(size_t i) const { return list->records.at(i); }
  size_t size() const { return list->records.size(); }
};

std::string Text(const char* text) { return text ? text : "<null>"; }

const char kOldXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE GP>\n<GLOBAL_PARAMS_LIST>\n</GLOBAL_PARAMS_LIST>\n";

// A ".gp" value holding byte 0x01 comes into the record as U+0001, which no
// XML 1.0 document may hold: the conversion fails and the old file stays.
TEST(GlobalParamXmlWriter, ControlCharacterFromATextFileRefused) {
  ScratchDir dir;
  WriteBytes(dir.file("c_.gp"), "# integer parameters\n# real parameters\nK gain 2\x01 0 9 1 m\nL ok 1 0 9 1 m\n");
  WriteBytes(dir.file("n_.kivgp"), kOldXml);
  CapturedOutput captured;
  EXPECT_EQ(ConvertGlobalParamSetToXml("c", dir.path().c_str(), "n", dir.path().c_str(), ""), -1);
  EXPECT_EQ(ReadBytes(dir.file("n_.kivgp")), kOldXml);
  EXPECT_EQ(captured.err(),
            "The global parameter 'K' holds a character that an XML file cannot carry: nothing is written.\n");
}

TEST(GlobalParamXmlWriter, TextsXmlCannotCarryRefusedBeforeWriting) {
  struct Case {
    const char* what;
    const char* text;
  };
  const Case cases[] = {
      {"U+0001", "a\x01" "b"},       {"U+001F", "\x1f"},           {"U+FFFE", "\xEF\xBF\xBE"},
      {"U+FFFF", "x\xEF\xBF\xBF"},   {"a surrogate", "\xED\xA0\x80"}, {"invalid UTF-8", "caf\xE9"},
      {"a truncated sequence", "\xC3"}, {"an overlong form", "\xC0\x80"},
  };
  for (const Case& c : cases) {
    for (int field = 0; field < 3; ++field) {
      ScratchDir dir;
      WriteBytes(dir.file("c_.kivgp"), kOldXml);
      ListGuard set;
      GlobalParamRecord* r = nullptr;
      if (field < 2) {
        r = NewTextGlobalParam("T", field == 0 ? c.text : "t", field == 1 ? c.text : "v", "d", nullptr, nullptr);
      } else {
        r = NewIntGlobalParam("T", "t", "1", "0", "2", "0", nullptr, nullptr);
        const char* enums[] = {"fine", c.text};
        ASSERT_EQ(SetGlobalParamEnums(r, enums, 2), 1);
      }
      AddToGlobalParamList(set.list, NewTextGlobalParam("Before", "t", "v", "d", nullptr, nullptr));
      AddToGlobalParamList(set.list, r);
      CapturedOutput captured;
      EXPECT_EQ(WriteGlobalParamXmlSet("c", dir.path().c_str(), "", set.list), -1) << c.what << " " << field;
      EXPECT_EQ(ReadBytes(dir.file("c_.kivgp")), kOldXml) << c.what;
      EXPECT_NE(captured.err().find("'T'"), std::string::npos) << captured.err();
      // No temporary file is left behind either.
      EXPECT_EQ(std::system(("test $(ls '" + dir.path() + "' | wc -l) -eq 1").c_str()), 0) << c.what;
      FILE* file = std::tmpfile();
      EXPECT_EQ(WriteGlobalParamXml(file, set.list), -1);
      EXPECT_EQ(std::ftell(file), 0L) << "nothing written for " << c.what;
      std::fclose(file);
    }
  }
}

// Carriage returns, tabs and line feeds anywhere in the texts, and the
// characters at the edges of what XML carries, come back byte for byte.
TEST(GlobalParamXmlWriter, WhiteSpaceAndEdgeCharactersReadBackIdentical) {
  ScratchDir dir;
  ListGuard set;
  const std::string crlf = "line 1\r\nline 2\rline 3\n\ttab";
  const std::string edges = "\t\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF \x7F";
  GlobalParamRecord* r = NewIntGlobalParam("R\r", crlf.c_str(), "\r", "\r0", "9\r", " \r ", "\r", edges.c_str());
  const char* enums[] = {"\r", "\r\n", "a\rb"};
  ASSERT_EQ(SetGlobalParamEnums(r, enums, 3), 1);
  SetGlobalParamEvalOrder(r, 4);
  AddToGlobalParamList(set.list, r);
  AddToGlobalParamList(set.list, NewRealGlobalParam("U", "t", "1", "m\r\n", "0", "9", "1", nullptr, nullptr));
  ASSERT_EQ(WriteGlobalParamXmlSet("c", dir.path().c_str(), "", set.list), 0);
  EXPECT_EQ(ReadBytes(dir.file("c_.kivgp")).find('\r'), std::string::npos) << "every CR as a reference";
  ListGuard back;
  ASSERT_EQ(ReadGlobalParamXml(dir.file("c_.kivgp").c_str(), back.list), 0);
  ASSERT_EQ(back.size(), 2u);
  // The data path makes the first record a hidden one: it reads back last.
  const GlobalParamRecord* b = back.at(1);
  EXPECT_EQ(Text(b->varname), "R\r");
  EXPECT_EQ(Text(b->title), crlf);
  EXPECT_EQ(Text(b->value), "\r");
  EXPECT_EQ(Text(back.at(0)->unit), "m\r\n");
  EXPECT_EQ(Text(b->minValue), "\r0");
  EXPECT_EQ(Text(b->maxValue), "9\r");
  EXPECT_EQ(Text(b->defaultValue), " \r ");
  EXPECT_EQ(Text(b->scopeId), "\r");
  EXPECT_EQ(Text(b->dataPath), edges);
  EXPECT_EQ(b->evalOrder, 4);
  ASSERT_EQ(b->numEnums, 3);
  EXPECT_EQ(Text(b->enums[0]), "\r");
  EXPECT_EQ(Text(b->enums[1]), "\r\n");
  EXPECT_EQ(Text(b->enums[2]), "a\rb");
}

// "n_real" and the title "parameters of the pump" make a line holding
// "real parameters", which the reader takes for the section line.
TEST(GlobalParamTextWriter, LineReadingAsASectionLineRefused) {
  struct Case {
    const char* name;
    const char* title;
    const char* value;
  };
  const Case cases[] = {
      {"n_real", "parameters of the pump", "1"},
      {"n", "text", "parameters"},
      {"real", "parameters", "1"},
      {"xtext", "parameters x", "1"},
      {"n_text", "parameters", "2"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.file("c_.gp");
    WriteBytes(path, "old");
    ListGuard set;
    AddToGlobalParamList(set.list, NewRealGlobalParam("before", "t", "1", "m", "0", "9", "1", nullptr, nullptr));
    AddToGlobalParamList(set.list, NewRealGlobalParam(c.name, c.title, c.value, "m", "0", "9", "1", nullptr, nullptr));
    CapturedOutput captured;
    EXPECT_EQ(WriteGlobalParamText(path.c_str(), set.list), -1) << c.name;
    EXPECT_EQ(ReadBytes(path), "old") << c.name;
    EXPECT_EQ(captured.err(), std::string("The global parameter '") + c.name +
                                  "' cannot be written to a text file: its line would not read back as that "
                                  "parameter.\n");
    // The set writer checks both files before it writes either.
    WriteBytes(dir.file("c_.gp2"), "old2");
    EXPECT_EQ(WriteGlobalParamTextSet("c", dir.path().c_str(), "", set.list), -1);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(ReadBytes(dir.file("c_.gp2")), "old2");
  }
}

// What the line format does carry still writes and reads back: names and
// titles holding "real" or "parameters" apart from each other.
TEST(GlobalParamTextWriter, NearMissesStillWrite) {
  ScratchDir dir;
  const std::string path = dir.file("c_.gp");
  ListGuard set;
  AddToGlobalParamList(set.list, NewRealGlobalParam("n_real", "pump parameters", "1", "m", "0", "9", "1", nullptr, nullptr));
  AddToGlobalParamList(set.list, NewRealGlobalParam("real_parameters", "t", "1", "m", "0", "9", "1", nullptr, nullptr));
  CapturedOutput captured;
  ASSERT_EQ(WriteGlobalParamText(path.c_str(), set.list), 0);
  EXPECT_EQ(captured.err(), "");
  ListGuard back;
  ASSERT_EQ(ReadGlobalParamText(path.c_str(), back.list), 0);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(Text(back.at(0)->varname), "n_real");
  EXPECT_EQ(Text(back.at(0)->title), "pump parameters");
  EXPECT_EQ(Text(back.at(1)->varname), "real_parameters");
}

// A NUL byte in a parameter line is data of that line: the lines after it
// keep their places and their positions.
TEST(GlobalParamTextReader, NulByteNeverJoinsTwoLines) {
  ScratchDir dir;
  const std::string path = dir.file("c_.gp");
  std::string text = "# integer parameters\nA t 1 0 9 1 x";
  text += '\0';
  text += "tail\nB t 2 0 9 1\nC t 3 0 9 1\n";
  WriteBytes(path, text);
  ListGuard back;
  ASSERT_EQ(ReadGlobalParamText(path.c_str(), back.list), 0);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(Text(back.at(0)->varname), "A");
  EXPECT_EQ(Text(back.at(1)->varname), "B");
  EXPECT_EQ(back.at(1)->evalOrder, 2);
  EXPECT_EQ(Text(back.at(2)->varname), "C");
  EXPECT_EQ(back.at(2)->evalOrder, 3);
  int count = 0;
  char** names = nullptr;
  ASSERT_EQ(ReadGlobalParamTextNames(path.c_str(), &count, &names), 0);
  EXPECT_EQ(count, 3);
  FreeGlobalParamTexts(&names, count);
}

}  // namespace
