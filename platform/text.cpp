#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace plat {

// ---- UTF-8 / UTF-16 --------------------------------------------------------------------------------

namespace {

void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(char16_t(cp));
  }
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = uint8_t(in[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const uint8_t c = uint8_t(in[j]);
      const uint8_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      cp = cp << 6 | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(kReplacementChar);  // the valid prefix is swallowed; decoding resumes at j
      i = j;
      continue;
    }
    AppendCodePoint(out, cp);
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementChar;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// ---- Code pages ------------------------------------------------------------------------------------

namespace {

struct CodePageName {
  int cp;
  const char* iconv;
};

// Windows code pages that glibc iconv knows under another name.
constexpr CodePageName kCodePages[] = {
    {37, "IBM037"},        {420, "IBM420"},        {437, "CP437"},         {500, "IBM500"},
    {708, "ASMO-708"},     {737, "CP737"},         {775, "CP775"},         {850, "CP850"},
    {852, "CP852"},        {855, "CP855"},         {857, "CP857"},         {858, "CP858"},
    {860, "CP860"},        {861, "CP861"},         {862, "CP862"},         {863, "CP863"},
    {864, "CP864"},        {865, "CP865"},         {866, "CP866"},         {869, "CP869"},
    {870, "IBM870"},       {874, "WINDOWS-874"},   {875, "IBM875"},        {932, "CP932"},
    {936, "CP936"},        {949, "CP949"},         {950, "CP950"},         {1026, "IBM1026"},
    {1140, "IBM1140"},     {1141, "IBM1141"},      {1142, "IBM1142"},      {1143, "IBM1143"},
    {1144, "IBM1144"},     {1145, "IBM1145"},      {1146, "IBM1146"},      {1147, "IBM1147"},
    {1148, "IBM1148"},     {1149, "IBM1149"},      {1250, "CP1250"},       {1251, "CP1251"},
    {1252, "CP1252"},      {1253, "CP1253"},       {1254, "CP1254"},       {1255, "CP1255"},
    {1256, "CP1256"},      {1257, "CP1257"},       {1258, "CP1258"},       {1361, "JOHAB"},
    {10000, "MACINTOSH"},  {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"}, {10079, "MAC-IS"},
    {20127, "ASCII"},      {20273, "IBM273"},      {20277, "IBM277"},      {20278, "IBM278"},
    {20280, "IBM280"},     {20284, "IBM284"},      {20285, "IBM285"},      {20290, "IBM290"},
    {20297, "IBM297"},     {20420, "IBM420"},      {20423, "IBM423"},      {20424, "IBM424"},
    {20866, "KOI8-R"},     {20871, "IBM871"},      {20880, "IBM880"},      {20905, "IBM905"},
    {21025, "IBM1025"},    {21866, "KOI8-U"},      {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {51932, "EUC-JP"},     {51936, "EUC-CN"},
    {51949, "EUC-KR"},     {65000, "UTF-7"},       {65001, "UTF-8"},
};

// The upper half of CP1252; the five holes map to the C1 controls as on Windows.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Runs iconv over the whole input; an undecodable unit is replaced (one unit of `unit` bytes skipped)
// and conversion goes on. Returns false when the converter cannot be opened.
bool RunIconv(const char* to, const char* from, std::string_view in, size_t unit, std::string& raw,
              std::string_view replacement) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  raw.clear();
  std::vector<char> buf(in.size() * 4 + 64);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf.data();
    size_t room = buf.size();
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    raw.append(buf.data(), size_t(dst - buf.data()));
    if (r != size_t(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated at the end): replace one unit and go on.
    raw.append(replacement);
    const size_t skip = left < unit ? left : unit;
    src += skip;
    left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a stateful encoding (ISO-2022, UTF-7).
  char* dst = buf.data();
  size_t room = buf.size();
  iconv(cd, nullptr, nullptr, &dst, &room);
  raw.append(buf.data(), size_t(dst - buf.data()));
  iconv_close(cd);
  return true;
}

}  // namespace

const char* CodePageIconvName(int codePage) {
  for (const auto& e : kCodePages)
    if (e.cp == codePage) return e.iconv;
  return nullptr;
}

bool IsCodePageSupported(int codePage) { return CodePageIconvName(codePage) != nullptr; }

bool CodePageToUtf16(int codePage, std::string_view bytes, std::u16string& out) {
  out.clear();
  if (codePage == kUtf8CodePage) {
    out = Utf8ToUtf16(bytes);
    return true;
  }
  if (codePage == kAnsiCodePage) {
    out.reserve(bytes.size());
    for (char ch : bytes) {
      const uint8_t b = uint8_t(ch);
      out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return true;
  }
  const char* name = CodePageIconvName(codePage);
  if (!name) return false;
  std::string raw;
  static const char16_t kRep = kReplacementChar;
  if (!RunIconv("UTF-16LE", name, bytes, 1, raw,
                std::string_view(reinterpret_cast<const char*>(&kRep), sizeof kRep)))
    return false;
  out.resize(raw.size() / 2);
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = char16_t(uint8_t(raw[2 * k]) | uint8_t(raw[2 * k + 1]) << 8);
  return true;
}

bool Utf16ToCodePage(int codePage, std::u16string_view text, std::string& out, char fallback) {
  out.clear();
  if (codePage == kUtf8CodePage) {
    out = Utf16ToUtf8(text);
    return true;
  }
  if (codePage == kAnsiCodePage) {
    for (char16_t c : text) {
      char b = fallback;
      if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        b = char(c);
      } else {
        for (int k = 0; k < 32; ++k)
          if (kCp1252High[k] == c) b = char(0x80 + k);
      }
      out.push_back(b);
    }
    return true;
  }
  const char* name = CodePageIconvName(codePage);
  if (!name) return false;
  std::string le;
  le.reserve(text.size() * 2);
  for (char16_t c : text) {
    le.push_back(char(c & 0xFF));
    le.push_back(char(c >> 8));
  }
  return RunIconv(name, "UTF-16LE", le, 2, out, std::string_view(&fallback, 1));
}

// ---- ASCII case folding ----------------------------------------------------------------------------

namespace {
template <class View>
int CompareFolded(View a, View b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t k = 0; k < n; ++k) {
    const auto x = AsciiToLower(a[k]), y = AsciiToLower(b[k]);
    if (x != y) return (std::make_unsigned_t<decltype(x)>(x) < std::make_unsigned_t<decltype(y)>(y)) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
}  // namespace

bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareFolded(a, b) == 0;
}
bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareFolded(a, b) == 0;
}
int CompareNoCaseAscii(std::u16string_view a, std::u16string_view b) { return CompareFolded(a, b); }
int CompareNoCaseAscii(std::string_view a, std::string_view b) { return CompareFolded(a, b); }
bool StartsWithNoCaseAscii(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCaseAscii(s.substr(0, prefix.size()), prefix);
}
std::u16string ToLowerAscii(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = AsciiToLower(c);
  return r;
}
std::string ToLowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = AsciiToLower(c);
  return r;
}

// ---- Formatter -------------------------------------------------------------------------------------

namespace {

constexpr int kMaxWidth = 1024;  // width and precision are capped so a hostile format cannot balloon

void Pad(std::u16string& out, std::u16string_view body, int width, bool left, char16_t fill = u' ') {
  const int pad = width > int(body.size()) ? width - int(body.size()) : 0;
  if (!left) out.append(size_t(pad), fill);
  out.append(body);
  if (left) out.append(size_t(pad), u' ');
}

}  // namespace

std::u16string FormatTextArgs(std::u16string_view fmt, std::initializer_list<FormatArg> args) {
  std::u16string out;
  const FormatArg* next = args.begin();
  const FormatArg* end = args.end();
  auto take = [&]() -> const FormatArg* { return next < end ? next++ : nullptr; };
  auto takeInt = [&](int& v) {
    const FormatArg* a = take();
    v = 0;
    if (!a) return;
    if (a->kind == FormatArg::kInt) v = int(a->i);
    else if (a->kind == FormatArg::kUInt) v = int(a->u);
  };

  size_t i = 0;
  while (i < fmt.size()) {
    const char16_t c = fmt[i];
    if (c != u'%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) {
      out.push_back(u'%');
      break;
    }
    if (fmt[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    std::string flags;
    while (i < fmt.size() && std::u16string_view(u"-+ 0#").find(fmt[i]) != std::u16string_view::npos) {
      if (flags.find(char(fmt[i])) == std::string::npos) flags.push_back(char(fmt[i]));
      ++i;
    }
    int width = -1, prec = -1;
    if (i < fmt.size() && fmt[i] == u'*') {
      takeInt(width);
      if (width < 0) {
        if (flags.find('-') == std::string::npos) flags.push_back('-');
        width = width == INT32_MIN ? kMaxWidth : -width;
      }
      ++i;
    } else {
      while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
        width = (width < 0 ? 0 : width) * 10 + (fmt[i] - u'0');
        if (width > kMaxWidth) width = kMaxWidth;
        ++i;
      }
    }
    if (i < fmt.size() && fmt[i] == u'.') {
      ++i;
      prec = 0;
      if (i < fmt.size() && fmt[i] == u'*') {
        takeInt(prec);
        if (prec < 0) prec = -1;
        ++i;
      } else {
        while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
          prec = prec * 10 + (fmt[i] - u'0');
          if (prec > kMaxWidth) prec = kMaxWidth;
          ++i;
        }
      }
    }
    if (width > kMaxWidth) width = kMaxWidth;
    if (prec > kMaxWidth) prec = kMaxWidth;
    // Length modifiers carry no meaning here: the argument knows its type.
    while (i < fmt.size()) {
      const char16_t m = fmt[i];
      if (m == u'h' || m == u'l' || m == u'L' || m == u'z' || m == u'j' || m == u't') {
        ++i;
      } else if (m == u'I' && fmt.substr(i, 3) == u"I64") {
        i += 3;
      } else if (m == u'I' && fmt.substr(i, 3) == u"I32") {
        i += 3;
      } else {
        break;
      }
    }
    if (i >= fmt.size()) break;
    const char16_t conv = fmt[i++];
    const bool left = flags.find('-') != std::string::npos;

    if (conv == u's' || conv == u'S') {
      const FormatArg* a = take();
      std::u16string tmp;
      std::u16string_view body;
      if (a) {
        if (a->kind == FormatArg::kText16) body = a->s16;
        else if (a->kind == FormatArg::kText8) body = tmp = Utf8ToUtf16(a->s8);
        else body = tmp = FormatTextArgs(a->kind == FormatArg::kDouble ? u"%g" : u"%d", {*a});
      }
      if (prec >= 0 && size_t(prec) < body.size()) body = body.substr(0, size_t(prec));
      Pad(out, body, width, left);
      continue;
    }
    if (conv == u'c' || conv == u'C') {
      const FormatArg* a = take();
      char16_t ch = 0;
      if (a && a->kind == FormatArg::kInt) ch = char16_t(a->i);
      else if (a && a->kind == FormatArg::kUInt) ch = char16_t(a->u);
      else if (a && a->kind == FormatArg::kText16 && !a->s16.empty()) ch = a->s16[0];
      Pad(out, ch ? std::u16string_view(&ch, 1) : std::u16string_view(), width, left);
      continue;
    }
    const std::u16string_view intConvs = u"diuxXo", fltConvs = u"feEgGaA";
    const bool isInt = intConvs.find(conv) != std::u16string_view::npos;
    const bool isFlt = fltConvs.find(conv) != std::u16string_view::npos;
    if (!isInt && !isFlt) {
      // Unknown conversion: written as it stands.
      out.push_back(u'%');
      out.push_back(conv);
      continue;
    }
    const FormatArg* a = take();
    if (!a) continue;
    if (a->kind == FormatArg::kText16 || a->kind == FormatArg::kText8) {
      std::u16string tmp = a->kind == FormatArg::kText16 ? std::u16string(a->s16) : Utf8ToUtf16(a->s8);
      Pad(out, tmp, width, left);
      continue;
    }
    std::string cfmt = "%" + flags;
    if (width >= 0) cfmt += std::to_string(width);
    if (prec >= 0) cfmt += "." + std::to_string(prec);
    char buf[kMaxWidth * 2 + 400];
    int n;
    if (isInt) {
      if (conv == u'd' || conv == u'i') {
        const long long v = a->kind == FormatArg::kInt ? a->i : a->kind == FormatArg::kUInt ? (long long)a->u : (long long)a->d;
        cfmt += "lld";
        n = std::snprintf(buf, sizeof buf, cfmt.c_str(), v);
      } else {
        const unsigned long long v = a->kind == FormatArg::kInt ? (unsigned long long)(uint32_t)a->i
                                     : a->kind == FormatArg::kUInt ? a->u
                                                                   : (unsigned long long)a->d;
        // A negative int prints as its 32-bit pattern, as printf's %u / %x of an int does.
        const unsigned long long w = a->kind == FormatArg::kInt && (a->i < INT32_MIN || a->i > UINT32_MAX) ? (unsigned long long)a->i : v;
        cfmt += "ll";
        cfmt.push_back(char(conv));
        n = std::snprintf(buf, sizeof buf, cfmt.c_str(), w);
      }
    } else {
      const double v = a->kind == FormatArg::kDouble ? a->d : a->kind == FormatArg::kInt ? double(a->i) : double(a->u);
      cfmt.push_back(char(conv));
      n = std::snprintf(buf, sizeof buf, cfmt.c_str(), v);
    }
    if (n < 0) continue;
    if (size_t(n) >= sizeof buf) n = int(sizeof buf) - 1;
    for (int k = 0; k < n; ++k) out.push_back(char16_t(uint8_t(buf[k])));
  }
  return out;
}

}  // namespace plat
