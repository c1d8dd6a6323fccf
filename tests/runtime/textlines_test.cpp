#include "runtime/textlines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/fatal.h"
#include "support/capture.h"

namespace {

// The fixture's lines, as written (see util_lines.txt): a short line, a
// 2000-character line, a CRLF line, an empty line, a line of blanks, an
// empty CRLF line, an indented line and a last line without a line feed.
std::string LongLine() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

struct File {
  FILE* f;
  explicit File(const std::string& path, const char* mode = "r") : f(std::fopen(path.c_str(), mode)) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

TEST(ReadWholeLineTest, EveryLineWholeWithItsLineEnd) {
  File file(FixturePath("util_lines.txt"));
  ASSERT_NE(file.f, nullptr);
  const std::vector<std::string> expected = {"first\n",   LongLine() + "\n", "crlf line\r\n", "\n",
                                             "   \n",     "\r\n",            "  indented\n", "last"};
  char* buffer = nullptr;
  int capacity = 0;
  for (const std::string& line : expected) {
    char* got = ReadWholeLine(file.f, &buffer, &capacity);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, buffer);
    EXPECT_EQ(std::string(got), line);
    EXPECT_GE(capacity, static_cast<int>(line.size()) + 1);
  }
  // The buffer grew to exactly the long line and was not shrunk.
  EXPECT_EQ(capacity, 2002);
  EXPECT_EQ(ReadWholeLine(file.f, &buffer, &capacity), nullptr);
  EXPECT_EQ(ReadWholeLine(file.f, &buffer, &capacity), nullptr);
  std::free(buffer);
}

// A NUL byte stays in its line, in the first piece of a line or in a later
// one, and never hides the line end after it.
TEST(ReadWholeLineTest, NulByteNeverJoinsTwoLines) {
  const std::string lines[] = {std::string("ab\0cd\n", 6), std::string(600, 'x') + std::string("\0y\n", 3),
                               std::string("\0\n", 2), "next\n", std::string("\0", 1)};
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), f);
  std::rewind(f);
  char* buffer = nullptr;
  int capacity = 0;
  for (const std::string& line : lines) {
    ASSERT_NE(ReadWholeLine(f, &buffer, &capacity), nullptr) << line;
    ASSERT_GE(capacity, static_cast<int>(line.size()) + 1);
    EXPECT_EQ(std::string(buffer, line.size()), line);
    EXPECT_EQ(buffer[line.size()], '\0');
  }
  EXPECT_EQ(ReadWholeLine(f, &buffer, &capacity), nullptr);
  std::rewind(f);
  char piece[8];
  EXPECT_EQ(ReadLinePiece(piece, sizeof piece, f), 6u);
  EXPECT_EQ(std::string(piece, 6), std::string("ab\0cd\n", 6));
  EXPECT_EQ(ReadLinePiece(piece, sizeof piece, f), 7u) << "a piece of a longer line";
  std::free(buffer);
  std::fclose(f);
}

TEST(ReadNextLineTest, KeepingAndSkippingEmptyLines) {
  const struct {
    int skipEmpty;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"first", LongLine(), "crlf line", "", "", "indented", "last"}},
      {1, {"first", LongLine(), "crlf line", "indented", "last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skipEmpty);
    File file(FixturePath("util_lines.txt"));
    ASSERT_NE(file.f, nullptr);
    char* buffer = nullptr;
    int capacity = 0;
    std::vector<std::string> got;
    while (char* line = ReadNextLine(file.f, &buffer, &capacity, c.skipEmpty)) got.emplace_back(line);
    EXPECT_EQ(got, c.lines);
    std::free(buffer);
  }
}

TEST(ReadNonBlankLineTest, LongLineComesInPieces) {
  File file(FixturePath("util_lines.txt"));
  ASSERT_NE(file.f, nullptr);
  char buffer[64];
  std::vector<std::string> got;
  std::vector<int> reads;
  int count = -1;
  while (ReadNonBlankLineCounted(buffer, sizeof buffer, &count, file.f)) {
    got.emplace_back(buffer);
    reads.push_back(count);
  }
  // 2000 characters in pieces of 63: 31 full pieces and one of 47.
  const std::string longLine = LongLine();
  std::vector<std::string> expected = {"first"};
  for (size_t p = 0; p < 2000; p += 63) expected.push_back(longLine.substr(p, 63));
  expected.insert(expected.end(), {"crlf line", "indented", "last"});
  EXPECT_EQ(got, expected);
  ASSERT_EQ(reads.size(), expected.size());
  EXPECT_EQ(reads.front(), 1);
  // "indented" comes after the empty, blank and empty CRLF lines.
  EXPECT_EQ(reads[reads.size() - 2], 4);
  EXPECT_EQ(count, 0);  // the read at end of file
}

TEST(ReadNonBlankLineTest, ExKeepsEmptyLinesOnRequest) {
  File file(FixturePath("util_lines.txt"));
  ASSERT_NE(file.f, nullptr);
  char buffer[4096];
  std::vector<std::string> got;
  while (ReadNonBlankLineEx(buffer, sizeof buffer, file.f, 0)) got.emplace_back(buffer);
  EXPECT_EQ(got, (std::vector<std::string>{"first", LongLine(), "crlf line", "", "", "indented", "last"}));
}

TEST(ReadNonBlankLineTest, TooSmallBuffersReadNothing) {
  File file(FixturePath("util_lines.txt"));
  ASSERT_NE(file.f, nullptr);
  char buffer[4] = "xyz";
  EXPECT_EQ(ReadNonBlankLine(buffer, 0, file.f), nullptr);
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_EQ(ReadNonBlankLine(buffer, 1, file.f), nullptr);  // no room for a character
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ReadLineOrBlank(buffer, 1, file.f), nullptr);
  EXPECT_EQ(ReadNonBlankLine(buffer, sizeof buffer, file.f), buffer);
  EXPECT_STREQ(buffer, "fir");
}

TEST(ReadLineOrBlankTest, EmptyLinesBecomeOneBlank) {
  File file(FixturePath("util_lines.txt"));
  ASSERT_NE(file.f, nullptr);
  char buffer[4096];
  std::vector<std::string> got;
  while (ReadLineOrBlank(buffer, sizeof buffer, file.f)) got.emplace_back(buffer);
  EXPECT_EQ(got, (std::vector<std::string>{"first", LongLine(), "crlf line", " ", "   ", " ", "  indented", "last"}));
}

class TextLinesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "util_textlines_" + std::to_string(::getpid()) + ".txt";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void Write(const std::string& text) {
    File f(path_, "w");
    std::fputs(text.c_str(), f.f);
  }
  std::string Read() {
    File f(path_);
    std::string text;
    for (int c; (c = std::fgetc(f.f)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::string path_;
};

TEST_F(TextLinesFile, ReadRealsAndInts) {
  Write(" 1.5e2 -0.25\n3 -4\n");
  File f(path_);
  double reals[2] = {};
  int ints[2] = {};
  EXPECT_EQ(ReadRealsAndInts(f.f, reals, 2, ints, 2, nullptr), 1);
  EXPECT_EQ(reals[0], 150.0);
  EXPECT_EQ(reals[1], -0.25);
  EXPECT_EQ(ints[0], 3);
  EXPECT_EQ(ints[1], -4);
}

TEST_F(TextLinesFile, ReadRealsAndIntsFailure) {
  Write("1.0 x\n");
  {
    File f(path_);
    double reals[2] = {};
    EXPECT_EQ(ReadRealsAndInts(f.f, reals, 2, nullptr, 0, nullptr), 0);
  }
  CapturedOutput capture;
  File f(path_);
  double reals[2] = {};
  EXPECT_EQ(RunGuarded("test", [&] { ReadRealsAndInts(f.f, reals, 2, nullptr, 0, "Bad numbers in file"); }), 1);
  EXPECT_EQ(capture.err(), "Bad numbers in file\n");
}

TEST_F(TextLinesFile, WrappedLines) {
  {
    File f(path_, "w");
    char line[16] = "";
    AppendWrapped(line, sizeof line, "abc", f.f, "  ", 5);
    EXPECT_STREQ(line, "abc");
    AppendWrapped(line, sizeof line, "def", f.f, "  ", 5);  // 6 > 5: written, restarted
    EXPECT_STREQ(line, "  ");
    AppendWrapped(line, sizeof line, "0123456789abcdefghij", f.f, nullptr, 5);  // cut to the buffer
    WriteWrappedLine(line, sizeof line, f.f, "0123456789abcdefghij");
    EXPECT_STREQ(line, "0123456789abcde");
  }
  EXPECT_EQ(Read(), "abcdef\n  0123456789abc\n  0123456789abc\n");
}

}  // namespace
