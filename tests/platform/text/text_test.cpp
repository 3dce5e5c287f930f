/*
 * Pins down the conversions between UTF-8, UTF-16 and code pages, the ASCII-only case folding and
 * the printf-like FormatText, mostly through tables of input and expected output. Malformed input
 * does not stop a conversion: decoding puts U+FFFD in its place, and encoding to a code page
 * writes a fallback character. An unknown code page, in contrast, fails the call and empties the
 * output. Non-ASCII text is written in escapes, so the expectations do not depend on the encoding
 * of the source.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace plat;

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string text;
};

TEST(Utf8, DecodesAndReplacesIllFormedSequences) {
  // The number of U+FFFD depends on how far a sequence was still valid. E2 82 is a proper start of
  // a three-byte form and becomes one; in E0 80 AF the 80 may not follow E0, so each byte gets its
  // own. Literals such as "a\x80" "b" are split because a hex escape would swallow the b as
  // another digit.
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xB6", u"\u00F6"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
      {"overlong two byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "x\xE2\x82", u"x\uFFFD"},
      {"truncated before ascii", "\xE2\x82" "A", u"\uFFFDA"},
      {"lone 0xE9 then letter", "\xE9t", u"\uFFFDt"},
      {"invalid lead FF", "\xFF", u"\uFFFD"},
      {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.name;
}

TEST(Utf8, EncodesAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"a\u00F6\u20AC\U0001F600"), "a\xC3\xB6\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00), u'x'}), "\xEF\xBF\xBDx");
  // The first D83D is followed by another high surrogate and is replaced alone; the second must
  // still pair with DE00 to give U+1F600.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}),
            "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

struct CpCase {
  int cp;
  std::string bytes;
  std::u16string text;
};

TEST(CodePage, DecodesThroughTheCodePage) {
  // The same byte differs by page: 0x80 is U+20AC in 1252 but U+0080 in 28591. 0x81, which has no
  // character in 1252, passes through as U+0081 and is not replaced.
  const CpCase cases[] = {
      {1252, "caf\xE9", u"caf\u00E9"},
      {1252, "\x80\x81\x9F", u"\u20AC\u0081\u0178"},
      {28591, "\xE9\x80", u"\u00E9\u0080"},
      {1251, "\xC0\xFF", u"\u0410\u044F"},
      {936, "\xC4\xE3\xBA\xC3", u"\u4F60\u597D"},
      {932, "\x82\xA0", u"\u3042"},
      {20866, "\xC1", u"\u0430"},
      {65001, "\xC3\xB6", u"\u00F6"},
      {437, "\x81", u"\u00FC"},
  };
  for (const auto& c : cases) {
    std::u16string out;
    ASSERT_TRUE(CodePageToUtf16(c.cp, c.bytes, out)) << c.cp;
    EXPECT_EQ(out, c.text) << c.cp;
  }
}

TEST(CodePage, UndecodableBytesBecomeReplacementCharacters) {
  std::u16string out;
  // 0x81 0x20 is no GBK character; the rest still decodes.
  ASSERT_TRUE(CodePageToUtf16(936, "a\x81 b", out));
  // Only the two ends and the presence of a replacement are checked, which leaves open what
  // becomes of the 0x20 after the bad lead byte.
  EXPECT_EQ(out.front(), u'a');
  EXPECT_EQ(out.back(), u'b');
  EXPECT_NE(out.find(kReplacementChar), std::u16string::npos);
  // A truncated double-byte character at the end.
  ASSERT_TRUE(CodePageToUtf16(936, "a\xC4", out));
  EXPECT_EQ(out, u"a\uFFFD");
}

TEST(CodePage, UnknownCodePageFails) {
  // Both outputs start non-empty, so the checks prove that a failed call clears them.
  std::u16string out = u"x";
  EXPECT_FALSE(CodePageToUtf16(12345, "abc", out));
  EXPECT_TRUE(out.empty());
  std::string bytes = "x";
  EXPECT_FALSE(Utf16ToCodePage(12345, u"abc", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(CodePage, EncodesWithFallback) {
  // U+4F60 is not in the ANSI page and becomes the default '?'; the 1251 call below passes '#'
  // instead.
  EXPECT_EQ(Utf16ToAnsi(u"caf\u00E9 \u20AC \u4F60"), "caf\xE9 \x80 ?");
  std::string out;
  ASSERT_TRUE(Utf16ToCodePage(1251, u"\u0410\u00E9", out, '#'));
  EXPECT_EQ(out, "\xC0#");
  EXPECT_EQ(AnsiToUtf16(Utf16ToAnsi(u"Gr\u00FC\u00DFe")), u"Gr\u00FC\u00DFe");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsNoCaseAscii(u"Content-Type", u"content-TYPE"));
  EXPECT_FALSE(EqualsNoCaseAscii(u"\u00D6", u"\u00F6"));  // non-ASCII letters are not folded
  EXPECT_FALSE(EqualsNoCaseAscii(u"abc", u"abcd"));
  EXPECT_TRUE(EqualsNoCaseAscii("UTF-8", "utf-8"));
  // The two differ by 0x20, just as the cases of a letter do, so folding that bit without a range
  // check would make them equal.
  EXPECT_FALSE(EqualsNoCaseAscii(u"[", u"{"));  // '[' is not the upper case of '{'
  // Without folding, 'a' (0x61) would sort after 'A' (0x41) and the sign would be wrong.
  EXPECT_LT(CompareNoCaseAscii(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareNoCaseAscii(u"abcd", u"ABC"), 0);
  EXPECT_EQ(CompareNoCaseAscii("ABC", "abc"), 0);
  EXPECT_TRUE(StartsWithNoCaseAscii(u"UTF-32LE", u"utf-32"));
  EXPECT_EQ(ToLowerAscii(u"ISO-8859-1\u00C4"), u"iso-8859-1\u00C4");
}

struct FmtCase {
  std::u16string expect;
  std::u16string got;
};

TEST(Format, ConversionsTakeTheirTypedArguments) {
  const std::u16string name = u"Gr\u00FC\u00DFe";
  // Width and precision count UTF-16 units, not bytes: the five-unit name gets two spaces under
  // %7s. The sign is part of the width, so -7 under %04d is -007. With %*d the width is itself an
  // argument, here 3 before the value 5.
  const FmtCase cases[] = {
      {u"tc_led_mode25", FormatText(u"tc_led_mode%d", 25)},
      {u"[  -7|-7  |-007]", FormatText(u"[%4d|%-4d|%04d]", -7, -7, -7)},
      {u"ff FF 0x1f 17", FormatText(u"%x %X %#x %o", 255u, 255, 31, 15)},
      {u"4294967295", FormatText(u"%u", -1)},
      {u"PID 5001", FormatText(u"PID %04X", 0x5001)},
      {u"3.14|  2.5", FormatText(u"%.2f|%5.1f", 3.14159, 2.5)},
      {u"Gr\u00FC\u00DFe|Gr|  Gr\u00FC\u00DFe", FormatText(u"%s|%.2s|%7s", name, name, name)},
      {u"utf8: \u00F6", FormatText(u"utf8: %s", "\xC3\xB6")},
      {u"wide %ls S", FormatText(u"wide %%ls %S", u"S")},
      {u"x=A", FormatText(u"x=%c", int('A'))},
      {u"*  5*", FormatText(u"*%*d*", 3, 5)},
      {u"%", FormatText(u"%")},
      {u"100%", FormatText(u"100%%")},
      {u"%q", FormatText(u"%q")},  // unknown conversion, written as it stands
      {u"%y", FormatText(u"%y", 1)},
      {u"12345678901", FormatText(u"%I64d", 12345678901LL)},
      {u"size 7", FormatText(u"size %zu", size_t(7))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect);
}

TEST(Format, MissingAndMismatchedArgumentsNeverReadGarbage) {
  EXPECT_EQ(FormatText(u"a%db%sc"), u"abc");
  // The type of the argument wins over the conversion letter, so a number under %s and a text
  // under %d are both printed as what they are.
  EXPECT_EQ(FormatText(u"%s", 42), u"42");
  EXPECT_EQ(FormatText(u"%d", u"text"), u"text");
  EXPECT_EQ(FormatText(u"%s", static_cast<const char16_t*>(nullptr)), u"");
  // A conversion with no argument left writes nothing, but the literal space before it stays.
  EXPECT_EQ(FormatText(u"%d %d", 1), u"1 ");
  // A huge width is capped instead of allocating without bound.
  EXPECT_LE(FormatText(u"%99999999d", 1).size(), 2048u);
  EXPECT_LE(FormatText(u"%.99999999f", 1.0).size(), 4096u);
}

}  // namespace
