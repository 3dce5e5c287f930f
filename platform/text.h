#pragma once
// Text encodings and small string helpers: UTF-8 <-> UTF-16, Windows code pages through iconv,
// ASCII case folding and a type-checked printf-style formatter for UTF-16 strings.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plat {

inline constexpr int kAnsiCodePage = 1252;  // the "ANSI code page" of this program
inline constexpr int kUtf8CodePage = 65001;
inline constexpr int kUtf7CodePage = 65000;
inline constexpr char16_t kReplacementChar = 0xFFFD;

// UTF-8 to UTF-16. Every ill-formed sequence (stray continuation byte, overlong form, surrogate, value
// above U+10FFFF, truncated sequence) becomes one U+FFFD per maximal ill-formed part.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The iconv name of a Windows code page, or null when this platform has no such code page.
const char* CodePageIconvName(int codePage);
bool IsCodePageSupported(int codePage);

// Bytes in a code page to UTF-16 (as MultiByteToWideChar without flags): bytes that do not decode
// become U+FFFD. False (and an empty result) when the code page is not supported.
bool CodePageToUtf16(int codePage, std::string_view bytes, std::u16string& out);
// UTF-16 to a code page; characters that the code page lacks become `fallback`. False (and an empty
// result) when the code page is not supported.
bool Utf16ToCodePage(int codePage, std::u16string_view text, std::string& out, char fallback = '?');

inline std::u16string AnsiToUtf16(std::string_view bytes) {
  std::u16string s;
  CodePageToUtf16(kAnsiCodePage, bytes, s);
  return s;
}
inline std::string Utf16ToAnsi(std::u16string_view text) {
  std::string s;
  Utf16ToCodePage(kAnsiCodePage, text, s);
  return s;
}

// ---- ASCII case folding (other characters compare as they stand) -------------------------------

constexpr char16_t AsciiToLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
constexpr char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
constexpr char16_t AsciiToUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
constexpr char AsciiToUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
// <0, 0, >0 as the folded strings order (by code unit).
int CompareNoCaseAscii(std::u16string_view a, std::u16string_view b);
int CompareNoCaseAscii(std::string_view a, std::string_view b);
bool StartsWithNoCaseAscii(std::u16string_view s, std::u16string_view prefix);
std::u16string ToLowerAscii(std::u16string_view s);
std::string ToLowerAscii(std::string_view s);

// ---- Formatter -------------------------------------------------------------------------------------

// One argument of FormatText; the value carries its type, so a conversion can never read the wrong
// thing from the stack.
struct FormatArg {
  enum Kind { kInt, kUInt, kDouble, kText16, kText8 };
  Kind kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::u16string_view s16;
  std::string_view s8;  // UTF-8

  FormatArg(int v) : kind(kInt), i(v) {}
  FormatArg(long v) : kind(kInt), i(v) {}
  FormatArg(long long v) : kind(kInt), i(v) {}
  FormatArg(unsigned v) : kind(kUInt), u(v) {}
  FormatArg(unsigned long v) : kind(kUInt), u(v) {}
  FormatArg(unsigned long long v) : kind(kUInt), u(v) {}
  FormatArg(char16_t v) : kind(kUInt), u(v) {}
  FormatArg(double v) : kind(kDouble), d(v) {}
  FormatArg(const char16_t* v) : kind(kText16), s16(v ? std::u16string_view(v) : std::u16string_view()) {}
  FormatArg(const std::u16string& v) : kind(kText16), s16(v) {}
  FormatArg(std::u16string_view v) : kind(kText16), s16(v) {}
  FormatArg(const char* v) : kind(kText8), s8(v ? std::string_view(v) : std::string_view()) {}
  FormatArg(const std::string& v) : kind(kText8), s8(v) {}
  FormatArg(std::string_view v) : kind(kText8), s8(v) {}
};

// printf-style formatting into UTF-16: %d %i %u %x %X %o %c %s (also %ls, %S) %f %e %g %%, with the
// flags "-+ 0#", a width and a precision (numbers or '*'), length modifiers (h l ll I64 z) ignored.
// Strings count width and precision in UTF-16 units. A conversion without its argument writes nothing;
// a number given to %s is written in decimal, a string given to a number conversion is written as text.
std::u16string FormatTextArgs(std::u16string_view fmt, std::initializer_list<FormatArg> args);

template <class... Args>
std::u16string FormatText(std::u16string_view fmt, const Args&... args) {
  return FormatTextArgs(fmt, {FormatArg(args)...});
}

}  // namespace plat
