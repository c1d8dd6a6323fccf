/*
 * Checks the text conversions between UTF-8, code points and Latin-1, the doubling of hash signs
 * in log texts and the splitting of value references. The decoder runs through a table of byte
 * sequences that covers the edges of each sequence length and the malformed forms next to them.
 * The conversions return allocated C strings, which a small helper turns into std::string and
 * frees, so that results compare by value.
 */
#include "fmi/fmitext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Status 0 stands for decoded text, 1 for a malformed sequence and 2 for a text that ends inside a
// sequence. errorPosition is compared only for status 1 and codePoints only for status 0.
struct DecodeCase {
  const char* name;
  std::string bytes;
  int status;
  std::vector<uint32_t> codePoints;
  int errorPosition;
};

class Utf8Decoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decoder, StrictWellFormedSequences) {
  const DecodeCase& c = GetParam();
  CodePointVector v;
  Utf8ToCodePoints(c.bytes.c_str(), &v);
  EXPECT_EQ(v.status, c.status);
  if (c.status == 1) {
    EXPECT_EQ(v.errorPosition, c.errorPosition);
  }
  if (c.status == 0) {
    ASSERT_EQ(v.count, static_cast<int>(c.codePoints.size()));
    for (int i = 0; i < v.count; ++i) EXPECT_EQ(v.codePoints[i], c.codePoints[static_cast<size_t>(i)]) << i;
  }
  // Freeing must also reset the count and the pointer, whatever the decoding ended with.
  FreeCodePoints(&v);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.codePoints, nullptr);
}

// The error position is the index of the byte that breaks the rules: C0 is refused as a lead byte
// at 0, but in E0 80 AF the lead is possible and the 80 at 1 is wrong. Literals such as "\xFF" "B"
// are split because a hex escape would otherwise take the B as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoder,
    ::testing::Values(
        DecodeCase{"empty", "", 0, {}, 0}, DecodeCase{"ascii", "Ab", 0, {0x41, 0x62}, 0},
        DecodeCase{"bom_dropped", "\xEF\xBB\xBF" "A", 0, {0x41}, 0},
        DecodeCase{"bom_only_first", "A\xEF\xBB\xBF", 0, {0x41, 0xFEFF}, 0},
        DecodeCase{"two_bytes", "\xC3\xA9", 0, {0xE9}, 0},
        DecodeCase{"euro", "\xE2\x82\xAC", 0, {0x20AC}, 0},
        DecodeCase{"four_bytes_max", "\xF4\x8F\xBF\xBF", 0, {0x10FFFF}, 0},
        DecodeCase{"range_edges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80", 0,
                   {0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0x10000}, 0},
        DecodeCase{"truncated_two", "\xC3", 2, {}, 0},
        DecodeCase{"truncated_three", "\xE2\x82", 2, {}, 0},
        DecodeCase{"truncated_four", "a\xF0\x9F\x98", 2, {}, 0},
        DecodeCase{"invalid_lead", "A\xFF" "B", 1, {}, 1},
        DecodeCase{"overlong_two", "\xC0\x80", 1, {}, 0},
        DecodeCase{"overlong_C1", "\xC1\xBF", 1, {}, 0},
        DecodeCase{"overlong_three", "\xE0\x80\xAF", 1, {}, 1},
        DecodeCase{"overlong_four", "\xF0\x8F\xBF\xBF", 1, {}, 1},
        DecodeCase{"surrogate", "x\xED\xA0\x80", 1, {}, 2},
        DecodeCase{"above_max", "\xF4\x90\x80\x80", 1, {}, 1},
        DecodeCase{"lead_F5", "\xF5\x80\x80\x80", 1, {}, 0},
        DecodeCase{"lone_continuation", "ab\x80", 1, {}, 2},
        DecodeCase{"bad_third_byte", "\xE2\x82" "A", 1, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A null text counts as an empty one and is not an error.
TEST(Utf8Decoder, NullText) {
  CodePointVector v;
  Utf8ToCodePoints(nullptr, &v);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.count, 0);
}

// Takes ownership of a converted text; the marker keeps a null result apart from an empty string.
std::string Take(char* text) {
  if (!text) return "<null>";
  std::string s = text;
  std::free(text);
  return s;
}

// The euro sign has no Latin-1 code and becomes a question mark, while malformed UTF-8 gives null.
// A null input differs by direction: empty text towards Latin-1, null towards UTF-8.
TEST(TextConversion, Latin1AndUtf8) {
  EXPECT_EQ(Take(Utf8ToLatin1("\xC3\xA9t\xC3\xA9")), "\xE9t\xE9");
  EXPECT_EQ(Take(Utf8ToLatin1("\xE2\x82\xAC" "5")), "?5");
  EXPECT_EQ(Take(Utf8ToLatin1("\xC0\x80")), "<null>");
  EXPECT_EQ(Take(Utf8ToLatin1(nullptr)), "");
  EXPECT_EQ(Take(Utf8ToLatin1("")), "");
  EXPECT_EQ(Take(Latin1ToUtf8("\xE9t\xFF")), "\xC3\xA9t\xC3\xBF");
  EXPECT_EQ(Take(Latin1ToUtf8("plain")), "plain");
  EXPECT_EQ(Take(Latin1ToUtf8(nullptr)), "<null>");
  // Every Latin-1 byte survives the round trip.
  std::string all;
  // Starts at 1 because a zero byte would end the C string.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  char* utf8 = Latin1ToUtf8(all.c_str());
  EXPECT_EQ(Take(Utf8ToLatin1(utf8)), all);
  std::free(utf8);
}

TEST(DoubleHashesTest, DoublesWithinTheBuffer) {
  char a[32] = "a#b##";
  DoubleHashes(a, sizeof a);
  EXPECT_STREQ(a, "a##b####");
  // Doubling needs six characters and the terminator, seven bytes in all, so the last character is
  // dropped to keep the text terminated.
  char full[6] = "ab#cd";  // five characters in a buffer of six
  DoubleHashes(full, sizeof full);
  EXPECT_STREQ(full, "ab##c");
  char none[8] = "abc";
  DoubleHashes(none, sizeof none);
  EXPECT_STREQ(none, "abc");
}

struct ReferenceCase {
  int32_t reference;
  bool ok;
  int category, index;
};

// The category is (reference >> 27) & 7 and the index is the reference with those three bits
// cleared. Bit 30 therefore stays in the index, and -1 gives category 7 with index 0xC7FFFFFF.
// Negative references are refused.
TEST(ValueReferences, CategoryInBits27To29) {
  const ReferenceCase cases[] = {
      {0, true, 0, 0},
      {1, true, 0, 1},
      {2 << 27, true, 2, 0},
      {1 << 27, true, 1, 0},
      {(4 << 27) + 1, true, 4, 1},
      {(3 << 27) + 2, true, 3, 2},
      {(5 << 27) + 7, true, 5, 7},
      {(7 << 27) + 3, true, 7, 3},
      {(1 << 30) | (2 << 27) | 5, true, 2, (1 << 30) | 5},
      // Refused, but still decoded, so that the refusal names the category.
      {-1, false, 7, static_cast<int32_t>(0xC7FFFFFFu)},
      {INT32_MIN, false, 0, INT32_MIN},
      {static_cast<int32_t>(0x90000000u), false, 2, INT32_MIN},
      {static_cast<int32_t>(0x98000002u), false, 3, INT32_MIN + 2},
  };
  for (const ReferenceCase& c : cases) {
    // Starts from values no case expects together, so a field left unwritten shows up.
    ValueReference v{-1, -1};
    EXPECT_EQ(DecodeValueReference(c.reference, &v), c.ok) << c.reference;
    EXPECT_EQ(v.category, c.category) << c.reference;
    EXPECT_EQ(v.index, c.index) << c.reference;
  }
}

}  // namespace
