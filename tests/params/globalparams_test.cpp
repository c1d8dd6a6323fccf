#include "params/globalparams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gp_support.h"
#include "params/hiddentext.h"
#include "runtime/fatal.h"
#include "runtime/globalsystem.h"
#include "runtime/runfilenames.h"
#include "support/capture.h"

namespace {

// A system whose circuit "circ_" runs in a scratch working directory, so its
// own file set is "./circ_.kivgp" or "./circ_.gp" and "./circ_.gp2".
class GlobalParamStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    system_ = InitGlobalSystem(1, 1, 1, 0);
    SetGlobalSystem(system_);
    SetCircuitFileNames(system_, "circ_", nullptr);
    capture_.clear();
  }
  void TearDown() override {
    InstallHiddenTextDecoder(nullptr);
    FreeGlobalSystem(system_);
    SetGlobalSystem(nullptr);
    EXPECT_EQ(chdir(previous_), 0);
  }
  void Write(const std::string& name, const std::string& bytes) { WriteBytes(dir_.file(name), bytes); }

  std::vector<std::pair<std::string, double>> ReadReals() {
    int n = 0;
    double* values = GetGlobalParamValues(&n);
    char** names = GetRealGlobalParamNames(&n);
    std::vector<std::pair<std::string, double>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(names[i], values[i]);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> ReadTexts() {
    int n = 0;
    char** values = GetTextGlobalParamValues(&n);
    char** names = GetTextGlobalParamNames(&n);
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(names[i], values[i] ? values[i] : "<null>");
    return out;
  }
  std::string Expanded(const char* text) {
    char* expanded = ExpandTextGlobalParams(text);
    std::string out = expanded ? expanded : "<null>";
    std::free(expanded);
    return out;
  }

  ScratchDir dir_;
  char previous_[4096] = {};
  GlobalSystem* system_ = nullptr;
  CapturedOutput capture_;
};

struct Param {
  int type;
  const char* name;
  const char* value;
};

std::string Xml(const std::vector<Param>& params) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GLOBAL_PARAMS_LIST>\n";
  for (const Param& p : params) {
    xml += "<PARAMETER><TYPE>" + std::to_string(p.type) + "</TYPE><VARNAME>" + p.name + "</VARNAME>";
    if (p.value) xml += std::string("<VALUE>") + p.value + "</VALUE>";
    xml += "</PARAMETER>\n";
  }
  return xml + "</GLOBAL_PARAMS_LIST>\n";
}

// The store's own message ends the error text; the expression parser may
// have reported the failing text before it.
void ExpectErrorTail(const std::string& err, const std::string& tail) {
  if (tail.empty()) {
    EXPECT_EQ(err, "");
    return;
  }
  ASSERT_GE(err.size(), tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
}

using Reals = std::vector<std::pair<std::string, double>>;
using Texts = std::vector<std::pair<std::string, std::string>>;

TEST_F(GlobalParamStoreTest, ReadingEdgeCases) {
  struct Case {
    const char* what;
    std::vector<Param> master;  // read first when not empty
    std::vector<Param> own;
    Reals reals;
    Texts texts;
    std::string err;
  };
  const Case cases[] = {
      {"chained values in order", {}, {{1, "A", "2"}, {1, "B", "A*3"}}, {{"A", 2}, {"B", 6}}, {}, ""},
      {"a later value is unknown",
       {},
       {{1, "B", "A*3"}, {1, "A", "2"}},
       {{"A", 2}},
       {},
       "\nUnable to evaluate expression 'A*3'\n\n"},
      {"integers are not truncated", {}, {{2, "N", "7/2"}}, {{"N", 3.5}}, {}, ""},
      {"master set wins", {{1, "X", "1"}}, {{1, "X", "2"}, {1, "Y", "X+1"}}, {{"X", 1}, {"Y", 2}}, {}, ""},
      {"first definition wins", {}, {{1, "X", "1"}, {1, "X", "5"}}, {{"X", 1}}, {}, ""},
      {"one name space", {}, {{3, "X", "t"}, {1, "X", "1"}}, {}, {{"X", "t"}}, ""},
      {"other types add nothing", {}, {{0, "Z", "1"}}, {}, {}, ""},
      {"text references in any case",
       {},
       {{3, "DIR", "/data"}, {3, "FILE", "${dir}/x.txt"}, {3, "OTHER", "${nope}/${DIR}"}},
       {},
       {{"DIR", "/data"}, {"FILE", "/data/x.txt"}, {"OTHER", "${nope}//data"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetGlobalParams();
    Write("circ_.kivgp", Xml(c.own));
    if (!c.master.empty()) {
      Write("master_.kivgp.v", Xml(c.master));
      DeclareMasterGPsToBeRead((dir_.path() + "/master_").c_str(), "v");
    }
    capture_.clear();
    EXPECT_EQ(ReadReals(), c.reals);
    EXPECT_EQ(ReadTexts(), c.texts);
    ExpectErrorTail(capture_.err(), c.err);
  }
}

TEST_F(GlobalParamStoreTest, InvalidNameSpoilsLaterNumericValues) {
  Write("circ_.kivgp", Xml({{1, "1bad", "1"}, {1, "B", "2"}, {3, "T", "t"}}));
  EXPECT_EQ(ReadReals(), (Reals{{"1bad", 1}}));
  ExpectErrorTail(capture_.err(), "\nUnable to evaluate expression '2'\n\n");
  EXPECT_EQ(ReadTexts(), (Texts{{"T", "t"}}));
}

TEST_F(GlobalParamStoreTest, TextFilesWhenNoXmlFile) {
  Write("circ_.gp", "# integer parameters\nN n 4 0 9 1\n# real parameters\nK k 2*N 0 9 1 m\n"
                    "# text parameters\nD d caf\xE9 x\n");
  EXPECT_EQ(ReadReals(), (Reals{{"N", 4}, {"K", 8}}));
  EXPECT_EQ(ReadTexts(), (Texts{{"D", "caf\xE9"}}));  // Latin-1 inside the runtime
  EXPECT_EQ(capture_.err(), "");
}

TEST_F(GlobalParamStoreTest, RunSuffixSelectsTheSet) {
  SetCircuitFileNames(system_, "circ_", "4");
  Write("circ_.kivgp", Xml({{1, "A", "1"}}));
  Write("circ_.kivgp.4", Xml({{1, "A", "4"}}));
  EXPECT_EQ(ReadReals(), (Reals{{"A", 4}}));
}

TEST_F(GlobalParamStoreTest, MissingSetIsReportedAndNotReadAgain) {
  EXPECT_EQ(GetNumRealGlobalParams(), 0);
  EXPECT_EQ(capture_.err(), "####### ReadGlobalParamFile: Failed to read global parameters for '.' / 'circ' ('')\n");
  capture_.clear();
  Write("circ_.kivgp", Xml({{1, "A", "1"}}));
  EXPECT_EQ(GetNumRealGlobalParams(), 0);  // read once per run
  EXPECT_EQ(capture_.err(), "");
  // A set that could not be read is not reported as read.
  EXPECT_EQ(ReadGlobalParamFile(system_, system_->globalParams.get(), 1, nullptr, 0), 0);
  EXPECT_EQ(ReadGlobalParamFile(system_, system_->globalParams.get(), 0, nullptr, 0), 1);
  // The end of the run empties the store, and the next run reads again.
  FreeGlobalParams(0, 0);
  EXPECT_EQ(ReadReals(), (Reals{{"A", 1}}));
}

TEST_F(GlobalParamStoreTest, ReadFlagSetBeforeReadingStopsIt) {
  Write("circ_.kivgp", Xml({{1, "A", "1"}}));
  SetGlobalParamsRead(1);
  int n = -1;
  GetGlobalParamValues(&n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(capture_.err(), "");
}

TEST_F(GlobalParamStoreTest, ChangeOrAdd) {
  SetGlobalParamsRead(1);
  EXPECT_EQ(ChangeOrAddRealGlobalParamValue("P", 1.5, 0), 0);
  EXPECT_EQ(GetNumRealGlobalParams(), 0);
  EXPECT_EQ(ChangeOrAddRealGlobalParamValue("P", 1.5, 1), 1);
  EXPECT_EQ(ChangeOrAddIntGlobalParamValue("N", 3, 1), 1);
  EXPECT_EQ(ChangeOrAddRealGlobalParamValue("P", 2.5, 0), 1);
  EXPECT_EQ(ChangeOrAddRealGlobalParamValue("p", 9, 0), 0);  // names are case-sensitive
  // Each operation looks in its own list only.
  EXPECT_EQ(ChangeOrAddTextGlobalParamValue("P", "text", 1), 1);
  EXPECT_EQ(ChangeOrAddTextGlobalParamValue("P", "${X}", 1), 1);  // stored unexpanded
  EXPECT_EQ(ReadReals(), (Reals{{"P", 2.5}, {"N", 3}}));
  EXPECT_EQ(ReadTexts(), (Texts{{"P", "${X}"}}));
  // Growth beyond the first ten entries keeps everything.
  for (int i = 0; i < 25; ++i) ChangeOrAddRealGlobalParamValue(("G" + std::to_string(i)).c_str(), i, 1);
  EXPECT_EQ(GetNumRealGlobalParams(), 27);
  EXPECT_EQ(system_->globalParams->realCapacity, 30);
  EXPECT_EQ(ReadReals()[26], (std::pair<std::string, double>{"G24", 24}));

  const double three[] = {7, 8, 9};
  EXPECT_EQ(SetRealGlobalParamValues(three, 3), 0);  // wrong length: nothing changes
  EXPECT_EQ(ReadReals()[0].second, 2.5);
  EXPECT_EQ(SetRealGlobalParamValues(nullptr, 0), 1);
  std::vector<double> all(27, 1.0);
  EXPECT_EQ(SetRealGlobalParamValues(all.data(), 27), 1);
  EXPECT_EQ(ReadReals()[0].second, 1.0);
}

TEST_F(GlobalParamStoreTest, EvalGlobalParamExpression) {
  SetGlobalParamsRead(1);
  ChangeOrAddRealGlobalParamValue("P", 1.5, 1);
  double value = 0;
  EXPECT_EQ(EvalGlobalParamExpression("2*P+1", &value), 1);
  EXPECT_EQ(value, 4.0);
  EXPECT_EQ(EvalGlobalParamExpression(nullptr, &value), 0);
  EXPECT_EQ(EvalGlobalParamExpression("P", nullptr), 0);
  capture_.clear();
  EXPECT_EQ(EvalGlobalParamExpression("2*(P", &value), 0);
  ExpectErrorTail(capture_.err(), "\nUnable to interpret the value for expression '2*(P'.\n");
}

TEST_F(GlobalParamStoreTest, TextExpansion) {
  SetGlobalParamsRead(1);
  EXPECT_EQ(Expanded("${A}"), "${A}");  // no text parameters: a copy
  EXPECT_EQ(ExpandTextGlobalParams(nullptr), nullptr);
  ChangeOrAddTextGlobalParamValue("DIR", "/data", 1);
  ChangeOrAddTextGlobalParamValue("SELF", "x${self}", 1);
  ChangeOrAddTextGlobalParamValue("NAME", "dir", 1);
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"${DIR}/a", "/data/a"},   {"${dir}/${Dir}", "/data//data"}, {"${nope}/${DIR}", "${nope}//data"},
      {"dir", "/data"},          {"DiR", "/data"},                 {"${SELF}", "${SELF}"},
      {"name", "dir"},  // a name's value that names a parameter in turn is taken as it is
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expanded(c.text), c.expanded) << c.text;
  EXPECT_EQ(capture_.err(), "");
}

TEST_F(GlobalParamStoreTest, CyclicReferencesEnd) {
  SetGlobalParamsRead(1);
  ChangeOrAddTextGlobalParamValue("A", "${B}", 1);
  ChangeOrAddTextGlobalParamValue("B", "${A}", 1);
  EXPECT_EQ(Expanded("${A}"), "${A}");
  EXPECT_EQ(capture_.err(),
            "\nText global parameters in '${A}' refer to each other without end: the text is not expanded.\n");
  capture_.clear();
  ChangeOrAddTextGlobalParamValue("B", "x${A}", 1);  // a cycle that grows
  EXPECT_EQ(Expanded("${A}"), "${A}");
  EXPECT_EQ(capture_.err(),
            "\nExpanding the text global parameters in '${A}' exceeds 2047 characters: the text is not expanded.\n");
}

TEST_F(GlobalParamStoreTest, SelfReferenceInAnotherCaseFromAFile) {
  ASSERT_EQ(std::system(("cp '" + FixturePath("gp_cycle.kivgp") + "' circ_.kivgp").c_str()), 0);
  EXPECT_EQ(ReadTexts(), (Texts{{"DIR", "${dir}/x"}, {"A", "${B}"}, {"B", "${B}"}}));
  EXPECT_EQ(Expanded("${DIR}"), "${DIR}");
  EXPECT_EQ(Expanded("${A}"), "${B}");
  EXPECT_EQ(capture_.err(), "");
}

// "A B" is kept as "AB", the name later values and lookups use; a second
// "AB" is the same name and adds nothing. Text names keep their blanks.
TEST_F(GlobalParamStoreTest, NumericNamesAreStoredWithoutBlanks) {
  ASSERT_EQ(std::system(("cp '" + FixturePath("gp_blank_name.kivgp") + "' circ_.kivgp").c_str()), 0);
  EXPECT_EQ(ReadReals(), (Reals{{"AB", 2}, {"C", 6}}));
  EXPECT_EQ(ReadTexts(), (Texts{{"T U", "t"}}));
  double value = 0;
  EXPECT_EQ(EvalGlobalParamExpression("AB", &value), 1);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(EvalGlobalParamExpression("A B+C", &value), 1);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(capture_.err(), "");
}

TEST_F(GlobalParamStoreTest, HiddenRecordsNeedADecoder) {
  Write("circ_.kivgp",
        "<?xml version=\"1.0\"?>\n<GLOBAL_PARAMS_LIST>\n"
        "<PARAMETER><TYPE>1</TYPE><VARNAME>zz__HIDDEN_1</VARNAME><TITLE>Q=4</TITLE></PARAMETER>\n"
        "<PARAMETER><TYPE>1</TYPE><VARNAME>R</VARNAME><VALUE>5</VALUE></PARAMETER>\n"
        "</GLOBAL_PARAMS_LIST>\n");
  EXPECT_EQ(ReadReals(), (Reals{{"R", 5}}));
  EXPECT_EQ(capture_.err(), "\nHidden global parameter refused: no decoder of hidden texts is installed\n\n");
}

struct DecoderLog {
  int lookups = -1;
};
DecoderLog g_log;

// A stand-in decoder: "name=value"; it also looks the store up, as a decoder
// might, while the files are being read.
int SplitRecord(const char* text, char** name, char** value) {
  int n = -1;
  GetGlobalParamValues(&n);
  g_log.lookups = n;
  const char* eq = std::strchr(text, '=');
  if (!eq) return 0;
  *name = strndup(text, static_cast<size_t>(eq - text));
  *value = strdup(eq + 1);
  return 1;
}

TEST_F(GlobalParamStoreTest, InstalledDecoderAndLookupsDuringTheReading) {
  HiddenTextDecoder decoder{SplitRecord, nullptr};
  InstallHiddenTextDecoder(&decoder);
  Write("circ_.kivgp",
        "<?xml version=\"1.0\"?>\n<GLOBAL_PARAMS_LIST>\n"
        "<PARAMETER><TYPE>1</TYPE><VARNAME>R</VARNAME><VALUE>5</VALUE></PARAMETER>\n"
        "<PARAMETER><TYPE>1</TYPE><VARNAME>zz__HIDDEN_1</VARNAME><TITLE>Q=R*4</TITLE></PARAMETER>\n"
        "<PARAMETER><TYPE>1</TYPE><VARNAME>zz__HIDDEN_2</VARNAME><TITLE>broken</TITLE></PARAMETER>\n"
        "</GLOBAL_PARAMS_LIST>\n");
  EXPECT_EQ(ReadReals(), (Reals{{"R", 5}, {"Q", 20}}));
  // The lookup inside the reading saw the store as read so far.
  EXPECT_EQ(g_log.lookups, 2);
  EXPECT_EQ(capture_.err(), "\nHidden global parameter refused: its text could not be decoded\n\n");
}

TEST_F(GlobalParamStoreTest, LongValueIsShortenedInTheMessage) {
  char message[64];
  const std::string value(200, '+');
  EXPECT_EQ(AddGlobalParamFromFile(system_, "L", value.c_str(), 1, message, sizeof message), 0);
  const std::string text = message;
  EXPECT_EQ(text.size(), sizeof message - 1);
  EXPECT_EQ(text.substr(0, 31), "Unable to evaluate expression '");
  EXPECT_EQ(text.substr(text.size() - 5), "...'\n");
}

TEST_F(GlobalParamStoreTest, DeclareMasterStoresPathAndExtension) {
  DeclareMasterGPsToBeRead("a\\b\\m_", "x");
  gps* s = system_->globalParams.get();
  EXPECT_STREQ(s->master_path, "a\\b\\m_");
  EXPECT_STREQ(s->master_extension, ".x");
  EXPECT_EQ(s->masterFlag, 1);
  ASSERT_EQ(std::system("mkdir -p a/b"), 0);
  Write("a/b/m_.kivgp.x", Xml({{1, "M", "3"}}));
  Write("circ_.kivgp", Xml({}));
  EXPECT_EQ(ReadReals(), (Reals{{"M", 3}}));
  FreeGlobalParams(0, 0);
  EXPECT_EQ(s->master_path, nullptr);
  EXPECT_EQ(s->masterFlag, 0);
  DeclareMasterGPsToBeRead("m_", "");
  EXPECT_EQ(s->master_extension, nullptr);
}

}  // namespace
