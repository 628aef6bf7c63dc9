#include <gtest/gtest.h>

#include <string>

#include "platform.h"

// Every table here runs on every platform: both builds give these bytes.

namespace {

struct TextCase {
  std::wstring wide;
  std::string ansi;
  std::string utf8;
};

const TextCase text_cases[] = {
    {L"", "", ""},
    {L"Bracket_01", "Bracket_01", "Bracket_01"},
    {L"Grüße",
     "Gr\xFC\xDF"
     "e",
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {L"\u00C5ngstr\u00F6m \u00FF", "\xC5ngstr\xF6m \xFF", "\xC3\x85ngstr\xC3\xB6m \xC3\xBF"},
    {L"\u20AC100",
     "\x80"
     "100",
     "\xE2\x82\xAC"
     "100"},
    {L"\u0152uvre \u2013 \u0160koda \u017D \u0178", "\x8Cuvre \x96 \x8Akoda \x8E \x9F",
     "\xC5\x92uvre \xE2\x80\x93 \xC5\xA0koda \xC5\xBD \xC5\xB8"},
    // Bytes the code page leaves undefined stand for the C1 controls.
    {L"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D",
     "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
    // Characters without an ANSI form.
    {L"\u65E5\u672C", "??", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {L"a\U0001F600b", "a?b",
     "a\xF0\x9F\x98\x80"
     "b"},
    {L"\u0080", "?", "\xC2\x80"},
    // No look-alikes: a fullwidth solidus must not become a path separator.
    {L"a\uFF0Fb\u0100\u0107", "a?b??",
     "a\xEF\xBC\x8F"
     "b\xC4\x80\xC4\x87"},
};

TEST(TextConversion, WideToAnsiAndUtf8) {
  for (const TextCase& c : text_cases) {
    SCOPED_TRACE(platform::wide_to_utf8(c.wide));
    EXPECT_EQ(platform::wide_to_ansi(c.wide), c.ansi);
    EXPECT_EQ(platform::wide_to_utf8(c.wide), c.utf8);
    EXPECT_EQ(platform::utf8_to_wide(c.utf8), c.wide);
    if (c.ansi.find('?') == std::string::npos) {
      EXPECT_EQ(platform::ansi_to_wide(c.ansi), c.wide);
    }
  }
}

TEST(TextConversion, EveryAnsiByteRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::wstring wide = platform::ansi_to_wide(all);
  ASSERT_EQ(wide.size(), all.size());
  EXPECT_EQ(platform::wide_to_ansi(wide), all);
  EXPECT_EQ(platform::utf8_to_wide(platform::wide_to_utf8(wide)), wide);
}

TEST(TextConversion, CompositeCheckPrecomposes) {
  const struct {
    std::wstring wide;
    std::string ansi;
  } cases[] = {
      {L"Cafe\u0301", "Caf\xE9"},
      {L"A\u030Angstro\u0308m", "\xC5ngstr\xF6m"},
      {L"S\u030Ckoda", "\x8Akoda"},
      {L"Y\u0308", "\x9F"},
      {L"c\u0327a",
       "\xE7"
       "a"},
      // No precomposed form in the code page: the mark stands alone.
      {L"q\u0301", "q?"},
      {L"\u0301x", "?x"},
      {L"e\u0301\u0301", "\xE9?"},
      // An already precomposed letter is not touched by a later mark.
      {L"\u00E9\u0301", "\xE9?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::wide_to_utf8(c.wide));
    EXPECT_EQ(platform::wide_to_ansi(c.wide), c.ansi);
  }
  // UTF-8 keeps the decomposed form.
  EXPECT_EQ(platform::wide_to_utf8(L"e\u0301"), "e\xCC\x81");
}

TEST(TextConversion, LimitsCountTheTerminator) {
  std::string out = "old";
  EXPECT_TRUE(platform::wide_to_ansi(L"abc", out, 4));
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(platform::wide_to_ansi(L"abc", out, 3));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(platform::wide_to_ansi(L"", out, 0));

  // A 259-character name fits 260 bytes, one more does not.
  EXPECT_TRUE(platform::wide_to_ansi(std::wstring(259, L'x'), out, 260));
  EXPECT_FALSE(platform::wide_to_ansi(std::wstring(260, L'x'), out, 260));
  // The limit counts the converted bytes, not the characters.
  EXPECT_TRUE(platform::wide_to_ansi(L"e\u0301", out, 2));
  EXPECT_TRUE(platform::wide_to_utf8(L"\u00E9", out, 3));
  EXPECT_EQ(out, "\xC3\xA9");
  EXPECT_FALSE(platform::wide_to_utf8(L"\u00E9", out, 2));
  EXPECT_EQ(out, "");
  // 1020 letters and a three-byte euro sign fill 1024 bytes with the NUL.
  EXPECT_TRUE(platform::wide_to_utf8(std::wstring(1020, L'a') + L"\u20AC", out, 1024));
  EXPECT_FALSE(platform::wide_to_utf8(std::wstring(1020, L'a') + L"\u20AC", out, 1023));
}

TEST(TextConversion, InvalidUtf8IsReplaced) {
  const std::wstring r = L"\uFFFD";
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"\xFF", r},
      {"a\x80z", L"a" + r + L"z"},
      {"\xC3", r},                          // cut short at the end
      {"\xE2\x82z", r + L"z"},              // cut short before a plain letter
      {"\xC0\xAF", r + r},                  // overlong
      {"\xE0\x80\xAF", r + r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(platform::utf8_to_wide(c.utf8), c.wide);
  }
}

TEST(TextConversion, CharactersBeyondTheBasicPlane) {
  // Where wide text is UTF-16 such a character is a surrogate pair.
  const std::wstring smile = platform::utf8_to_wide("\xF0\x9F\x98\x80");
  if (sizeof(wchar_t) == 2) {
    ASSERT_EQ(smile.size(), 2u);
    EXPECT_EQ(static_cast<unsigned>(smile[0]), 0xD83Du);
    EXPECT_EQ(static_cast<unsigned>(smile[1]), 0xDE00u);
  } else {
    ASSERT_EQ(smile.size(), 1u);
    EXPECT_EQ(static_cast<unsigned>(smile[0]), 0x1F600u);
  }
  for (const std::string utf8 : {"\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF",
                                 "a\xF0\x9F\x98\x80\xF0\x9F\x98\x81z"}) {
    SCOPED_TRACE(testing::PrintToString(utf8));
    EXPECT_EQ(platform::wide_to_utf8(platform::utf8_to_wide(utf8)), utf8);
  }
  // A unit beyond Unicode exists only where wide text is UTF-32.
  if (sizeof(wchar_t) == 4) {
    EXPECT_EQ(platform::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))),
              "\xEF\xBF\xBD");
  }
}

#ifdef _WIN32
// Where the ANSI code page is UTF-8 every character has a form of its own:
// one beyond the Basic Multilingual Plane is converted as it is, a lone
// surrogate is U+FFFD; in a code page of single bytes each is one '?'.
TEST(TextConversion, CodePagesOfOneByteAndOfUtf8) {
  constexpr unsigned utf8 = 65001;
  const std::wstring smile = platform::utf8_to_wide(
      "a\xF0\x9F\x98\x80"
      "b");
  std::wstring lone = L"a";
  lone.push_back(static_cast<wchar_t>(0xD83D));
  const struct {
    std::wstring wide;
    unsigned code_page;
    std::string out;
  } cases[] = {
      {smile, utf8,
       "a\xF0\x9F\x98\x80"
       "b"},
      {smile, 1252, "a?b"},
      {lone, utf8, "a\xEF\xBF\xBD"},
      {lone, 1252, "a?"},
      {L"Gr\u00FC\u00DF", utf8, "Gr\xC3\xBC\xC3\x9F"},
      {L"e\u0301", 1252, "\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.out));
    std::string out;
    EXPECT_TRUE(platform::wide_to_code_page(c.wide, c.code_page, out));
    EXPECT_EQ(out, c.out);
    EXPECT_FALSE(platform::wide_to_code_page(c.wide, c.code_page, out, c.out.size()));
    EXPECT_EQ(out, "");
  }
}
#endif

TEST(TextConversion, WideSurrogatesBecomeScalarsOrReplacement) {
  auto units = [](std::initializer_list<unsigned> list) {
    std::wstring text;
    for (unsigned u : list) text.push_back(static_cast<wchar_t>(u));
    return text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::wstring wide;
    std::string utf8, ansi;
  } cases[] = {
      {units({'a', 0xD83D}), "a" + r, "a?"},   // a high half at the end
      {units({0xD83D, 'b'}), r + "b", "?b"},   // a high half before a letter
      {units({0xDE00, 0xD83D}), r + r, "??"},  // the halves swapped
      {units({0xD83D, 0xD83D, 0xDE00}), r + "\xF0\x9F\x98\x80", "??"},  // a pair after a half
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(platform::wide_to_utf8(c.wide), c.utf8);
    EXPECT_EQ(platform::wide_to_ansi(c.wide), c.ansi);
  }

  // A UTF-16 pair held in wide units is one character; a lone half is none.
  std::wstring pair;
  pair.push_back(static_cast<wchar_t>(0xD83D));
  pair.push_back(static_cast<wchar_t>(0xDE00));
  EXPECT_EQ(platform::wide_to_utf8(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(platform::wide_to_ansi(pair), "?");
  std::wstring lone(1, static_cast<wchar_t>(0xDC00));
  EXPECT_EQ(platform::wide_to_utf8(lone + L"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(platform::wide_to_ansi(lone + L"a"), "?a");
}

}  // namespace
