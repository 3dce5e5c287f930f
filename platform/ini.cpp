#include "platform/ini.h"

#include <QChar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <system_error>

namespace plat {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

void Trim(std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  s = s.substr(b, e - b);
}

std::u16string Fold(const std::u16string& s) {
  std::u16string r(s);
  for (char16_t& c : r) c = QChar(c).toCaseFolded().unicode();
  return r;
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(char16_t(cp));
  } else {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

// UTF-8 to UTF-16; every byte of a malformed sequence becomes U+FFFD.
std::u16string DecodeUtf8(const char* p, size_t n) {
  std::u16string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    uint8_t c = uint8_t(p[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      uint8_t t = uint8_t(p[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      else cp = cp << 6 | (t & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

std::string EncodeUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool IsUtf16Le(const std::string& b) { return b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE; }
bool IsUtf8Bom(const std::string& b) {
  return b.size() >= 3 && uint8_t(b[0]) == 0xEF && uint8_t(b[1]) == 0xBB && uint8_t(b[2]) == 0xBF;
}

// Whole file as UTF-16 text without its BOM.
std::u16string DecodeFile(const std::string& b) {
  if (IsUtf16Le(b)) {
    std::u16string out;
    out.reserve(b.size() / 2);
    for (size_t i = 2; i + 1 < b.size(); i += 2) out.push_back(char16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8));
    return out;
  }
  size_t skip = IsUtf8Bom(b) ? 3 : 0;
  return DecodeUtf8(b.data() + skip, b.size() - skip);
}

// Whole regular file; false for a missing, unreadable or oversized file and for a folder.
bool ReadAll(const std::filesystem::path& file, std::string& out) {
  constexpr off_t kMaxIniBytes = 16 << 20;
  out.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxIniBytes;
  if (ok) {
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < out.size()) {
      const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) ok = false;
      else got += size_t(r);
    }
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

// One line classified: a section header, a key line, or neither.
struct LineInfo {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::u16string name;   // section name or key, trimmed
  std::u16string value;  // key lines: trimmed, quotes stripped
};

LineInfo Classify(std::u16string line) {
  LineInfo li;
  if (!line.empty() && line[0] == 0xFEFF) line.erase(0, 1);
  size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  if (b == line.size() || line[b] == u';') return li;
  if (line[b] == u'[') {
    size_t e = line.find(u']', b + 1);
    li.kind = LineInfo::kSection;
    li.name = line.substr(b + 1, e == std::u16string::npos ? std::u16string::npos : e - b - 1);
    Trim(li.name);
    return li;
  }
  size_t eq = line.find(u'=', b);
  if (eq == std::u16string::npos) return li;
  li.kind = LineInfo::kKey;
  li.name = line.substr(b, eq - b);
  Trim(li.name);
  li.value = line.substr(eq + 1);
  Trim(li.value);
  if (li.value.size() >= 2 && (li.value[0] == u'"' || li.value[0] == u'\'') && li.value.back() == li.value[0])
    li.value = li.value.substr(1, li.value.size() - 2);
  return li;
}

std::u16string Cut(std::u16string s, size_t size) {
  if (size == 0) return {};
  if (s.size() > size - 1) {
    s.resize(size - 1);
    // never leave half a surrogate pair at the end
    if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) s.pop_back();
  }
  return s;
}

// CP1252 for U+0080..U+009F positions; other characters above U+00FF have no byte.
char ToCp1252(char16_t c) {
  static const char16_t k80[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                   0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                   0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
  for (int i = 0; i < 32; ++i)
    if (k80[i] && k80[i] == c) return char(0x80 + i);
  return '?';
}

int ParseIniInt(const std::u16string& v) {
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) neg = v[i++] == u'-';
  uint32_t n = 0;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) n = n * 10u + uint32_t(v[i] - u'0');
  if (neg) n = 0u - n;
  return int(n);
}

}  // namespace

bool IniFile::Load(const std::filesystem::path& file) {
  m_sections.clear();
  m_bExists = false;
  std::string bytes;
  if (!ReadAll(file, bytes)) return false;
  LoadBytes(bytes);
  return true;
}

void IniFile::LoadBytes(const std::string& bytes) {
  m_sections.clear();
  m_firstSection.clear();
  m_bExists = true;
  std::u16string text = DecodeFile(bytes);
  Section* cur = nullptr;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find(u'\n', pos);
    size_t end = nl == std::u16string::npos ? text.size() : nl;
    LineInfo li = Classify(text.substr(pos, end - pos));
    if (li.kind == LineInfo::kSection) {
      m_sections.push_back({Fold(li.name), {}, {}});
      cur = &m_sections.back();
      m_firstSection.emplace(cur->name, m_sections.size() - 1);
    } else if (li.kind == LineInfo::kKey && cur) {
      std::u16string key = Fold(li.name);
      cur->first.emplace(key, cur->entries.size());
      cur->entries.push_back({std::move(key), std::move(li.value)});
    }
    if (nl == std::u16string::npos) break;
    pos = nl + 1;
  }
}

const std::u16string* IniFile::Find(const char16_t* section, const char16_t* key) const {
  if (!section || !key) return nullptr;
  std::u16string s(section), k(key);
  Trim(s);
  Trim(k);
  // only the first section of a name is searched, and the first key in it
  auto sec = m_firstSection.find(Fold(s));
  if (sec == m_firstSection.end()) return nullptr;
  const Section& found = m_sections[sec->second];
  auto e = found.first.find(Fold(k));
  return e == found.first.end() ? nullptr : &found.entries[e->second].value;
}

bool IniFile::HasKey(const char16_t* section, const char16_t* key) const { return Find(section, key) != nullptr; }

int IniFile::GetInt(const char16_t* section, const char16_t* key, int def) const {
  const std::u16string* v = Find(section, key);
  if (!v || v->empty()) return def;
  return ParseIniInt(*v);
}

std::u16string IniFile::GetString(const char16_t* section, const char16_t* key, const char16_t* def,
                                  size_t size) const {
  const std::u16string* v = Find(section, key);
  if (v) return Cut(*v, size);
  std::u16string d = def ? std::u16string(def) : std::u16string();
  while (!d.empty() && IsBlank(d.back())) d.pop_back();
  return Cut(std::move(d), size);
}

std::string IniFile::GetStringAnsi(const char16_t* section, const char16_t* key, const char* def,
                                   size_t size) const {
  std::string out;
  const std::u16string* v = Find(section, key);
  if (v) {
    for (char16_t c : *v) out.push_back(ToCp1252(c));
  } else if (def) {
    out = def;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  }
  if (size == 0) return {};
  if (out.size() > size - 1) out.resize(size - 1);
  return out;
}

int GetPrivateProfileInt(const char16_t* section, const char16_t* key, int def, const std::filesystem::path& file) {
  return IniFile(file).GetInt(section, key, def);
}

std::u16string GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* def,
                                       size_t size, const std::filesystem::path& file) {
  return IniFile(file).GetString(section, key, def, size);
}

std::string GetPrivateProfileStringAnsi(const char16_t* section, const char16_t* key, const char* def, size_t size,
                                        const std::filesystem::path& file) {
  return IniFile(file).GetStringAnsi(section, key, def, size);
}

namespace {

// The file as a sequence of code units (bytes for UTF-8, char16_t for UTF-16LE) edited in place.
template <class Str>
struct Codec;
template <>
struct Codec<std::string> {
  static std::u16string Decode(const std::string& s) { return DecodeUtf8(s.data(), s.size()); }
  static std::string Encode(const std::u16string& s) { return EncodeUtf8(s); }
};
template <>
struct Codec<std::u16string> {
  static std::u16string Decode(const std::u16string& s) { return s; }
  static std::u16string Encode(const std::u16string& s) { return s; }
};

template <class Str>
void SetKey(Str& text, const std::u16string& section, const std::u16string& key, const std::u16string& value) {
  using C = Codec<Str>;
  using Ch = typename Str::value_type;
  const Str crlf = C::Encode(u"\r\n");
  const Str eol = text.find(crlf) != Str::npos ? crlf : C::Encode(u"\n");
  const std::u16string fs = Fold(section), fk = Fold(key);

  bool inTarget = false, seenTarget = false;
  size_t insertAt = Str::npos;  // end of the last non-blank line of the target section
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find(Ch('\n'), pos);
    size_t end = nl == Str::npos ? text.size() : nl;
    LineInfo li = Classify(C::Decode(text.substr(pos, end - pos)));
    if (li.kind == LineInfo::kSection) {
      bool match = !seenTarget && Fold(li.name) == fs;
      if (inTarget) break;  // left the target section without finding the key
      if (match) {
        inTarget = seenTarget = true;
        insertAt = nl == Str::npos ? text.size() : nl + 1;
      }
    } else if (inTarget) {
      if (li.kind == LineInfo::kKey && Fold(li.name) == fk) {
        size_t lineEnd = end;
        if (lineEnd > pos && text[lineEnd - 1] == Ch('\r')) --lineEnd;
        size_t from = text.find(Ch('='), pos) + 1;  // keep the blanks after '='
        while (from < lineEnd && (text[from] == Ch(' ') || text[from] == Ch('\t'))) ++from;
        text.replace(from, lineEnd - from, C::Encode(value));
        return;
      }
      bool blank = true;
      for (size_t i = pos; i < end && blank; ++i) blank = IsBlank(char16_t(text[i]));
      if (!blank)
        insertAt = nl == Str::npos ? text.size() : nl + 1;
    }
    if (nl == Str::npos) break;
    pos = nl + 1;
  }
  Str line = C::Encode(key + u"=" + value) + eol;
  if (seenTarget) {
    if (insertAt == text.size() && !text.empty() && text.back() != Ch('\n')) line = eol + line;
    text.insert(insertAt, line);
    return;
  }
  if (!text.empty() && text.back() != Ch('\n')) text += eol;
  text += C::Encode(u"[" + section + u"]") + eol + line;
}

}  // namespace

int WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                              const std::filesystem::path& file) {
  if (!section || !key || !value) return 0;
  std::u16string sec(section), k(key), val(value);
  Trim(sec);
  Trim(k);
  if (sec.empty() || k.empty()) return 0;
  std::string bytes;
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && !ReadAll(file, bytes)) return 0;
  std::string out;
  if (IsUtf16Le(bytes)) {
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) units.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    SetKey(units, sec, k, val);
    out = "\xFF\xFE";
    for (char16_t c : units) {
      out.push_back(char(c & 0xFF));
      out.push_back(char(c >> 8));
    }
    if (bytes.size() % 2) out.push_back(bytes.back());  // keep a stray odd byte as it was
  } else {
    out = bytes;
    SetKey(out, sec, k, val);
  }
  // A temporary file of its own beside the file, renamed over it when whole.
  std::string tmp = file.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return 0;
  ::fchmod(fd, 0644);
  bool ok = true;
  for (size_t done = 0; ok && done < out.size();) {
    const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += size_t(w);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return 0;
  }
  return 1;
}

}  // namespace plat
