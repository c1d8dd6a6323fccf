// Hostile texts at the FMI boundary: random byte strings, truncated and
// overlong UTF-8 sequences, buffers full of '#'. Conversions stay within
// their buffers, and a text that decodes converts back to the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fmi/fmitext.h"
#include "support/robust.h"

namespace {

using robust::Rng;

TEST(RobustFmiText, RandomBytesConvertOrAreRefused) {
  Rng rng{65001};
  const std::string alphabet = "a#\xc2\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\xef\xbb\xbf\xc0\xff\x80";
  for (int n = 0; n < 4000; ++n) {
    const std::string text = robust::RandomBytes(rng, 24, alphabet).c_str();
    CodePointVector v;
    Utf8ToCodePoints(text.c_str(), &v);
    ASSERT_TRUE(v.status >= 0 && v.status <= 2);
    ASSERT_LE(v.count, static_cast<int>(text.size()));
    if (v.status == 1) {
      ASSERT_LT(v.errorPosition, static_cast<int>(text.size()));
    }
    FreeCodePoints(&v);

    char* latin = Utf8ToLatin1(text.c_str());
    char* back = latin ? Latin1ToUtf8(latin) : nullptr;
    if (latin) {
      ASSERT_LE(std::strlen(latin), text.size());
    }
    std::free(back);
    std::free(latin);

    char* utf8 = Latin1ToUtf8(text.c_str());
    ASSERT_NE(utf8, nullptr);
    char* again = Utf8ToLatin1(utf8);
    ASSERT_NE(again, nullptr);
    // The Latin-1 text round-trips, except a leading byte-order mark.
    if (text.compare(0, 3, "\xef\xbb\xbf") != 0) {
      ASSERT_EQ(std::string(again), text);
    }
    std::free(again);
    std::free(utf8);

    for (size_t size : {size_t{1}, size_t{2}, size_t{7}, size_t{30}}) {
      char buffer[40];
      std::memset(buffer, 'q', sizeof buffer);
      std::strncpy(buffer, text.c_str(), size - 1);
      buffer[size - 1] = '\0';
      DoubleHashes(buffer, size);
      ASSERT_LT(std::strlen(buffer), size);
      ASSERT_EQ(buffer[size], 'q');
    }
  }
}

TEST(RobustFmiText, ValueReferencesOfAnyBits) {
  Rng rng{3};
  for (int n = 0; n < 2000; ++n) {
    const int32_t reference = static_cast<int32_t>(rng.Next() ^ (rng.Next() << 16));
    ValueReference out{};
    const bool ok = DecodeValueReference(reference, &out);
    ASSERT_EQ(ok, reference >= 0);
    ASSERT_TRUE(out.category >= 0 && out.category <= 7);
    if (ok) {
      ASSERT_GE(out.index, 0);
    }
  }
}

}  // namespace
