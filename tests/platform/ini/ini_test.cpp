// INI reads and writes: each read case runs through the per-call functions and through the cached file,
// which must answer alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "platform/ini.h"

namespace {

namespace fs = std::filesystem;

// Each instance gets a folder of its own, removed by the destructor even when an ASSERT leaves the
// test early. Because nothing else writes there, tests can count its entries to find leftover
// temporary files.
struct TempDir {
  fs::path dir;
  TempDir() {
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/kbc_ini_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Truncates first, so a case does not inherit the tail of a longer file from the case before.
void WriteBytes(const fs::path& p, const std::string& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(b.data(), std::streamsize(b.size()));
}

std::string ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes the byte order mark, then each unit low byte first: U+4E2D becomes 2D 4E. It works on
// UTF-16 units, so a surrogate pair passes through as two units.
std::string Utf16Le(const std::u16string& s) {
  std::string b = "\xFF\xFE";
  for (char16_t c : s) {
    b.push_back(char(c & 0xFF));
    b.push_back(char(c >> 8));
  }
  return b;
}

// size counts room for a terminator, so at most size - 1 UTF-16 units come back: 5 cuts "Some
// Value" to "Some", and 1 leaves nothing.
struct StrCase {
  const char* name;
  std::string file;
  const char16_t* section;
  const char16_t* key;
  const char16_t* def;
  size_t size;
  std::u16string want;
};

TEST(IniRead, Strings) {
  const std::string base = "[OPT]\nName=  Some Value \t\nQ=\"quoted\"\nQ1='single'\nQ2=\"open\nQ3=\"a\" b \"c\"\n"
                           "Empty=\n;Name=comment\n  ;X=also comment\nSemi=a;b\nSp ace = v \n";
  // Some literals are split in two, as in "\xFF" "b", because a hex escape would otherwise swallow
  // the following letters that are hex digits. In the last case the value is "a" plus one
  // character of two units; size 3 has room for two units, which would halve the pair, so only "a"
  // is left.
  const StrCase cases[] = {
      {"trimmed value", base, u"OPT", u"Name", u"", 260, u"Some Value"},
      {"section and key names ignore case", base, u"opt", u"NAME", u"", 260, u"Some Value"},
      {"one pair of double quotes stripped", base, u"OPT", u"Q", u"", 260, u"quoted"},
      {"single quotes stripped", base, u"OPT", u"Q1", u"", 260, u"single"},
      {"unmatched quote kept", base, u"OPT", u"Q2", u"", 260, u"\"open"},
      {"only the outer pair stripped", base, u"OPT", u"Q3", u"", 260, u"a\" b \"c"},
      {"empty value is empty, not the default", base, u"OPT", u"Empty", u"dflt", 260, u""},
      {"missing key gives the default, trailing blanks removed", base, u"OPT", u"None", u"dflt  ", 260, u"dflt"},
      {"missing section gives the default", base, u"NOPE", u"Name", u"d", 260, u"d"},
      {"comment line is not a key", base, u"OPT", u"X", u"d", 260, u"d"},
      {"semicolon inside a value is kept", base, u"OPT", u"Semi", u"", 260, u"a;b"},
      {"key with inner blank", base, u"OPT", u"Sp ace", u"", 260, u"v"},
      {"cut to size - 1", base, u"OPT", u"Name", u"", 5, u"Some"},
      {"size 1 gives nothing", base, u"OPT", u"Name", u"", 1, u""},
      {"default is cut too", base, u"OPT", u"None", u"abcdef", 4, u"abc"},
      {"first key wins", "[S]\nk=1\nK=2\n", u"S", u"k", u"", 260, u"1"},
      {"only the first section of a name", "[S]\na=1\n[T]\nb=2\n[s]\nb=3\n", u"S", u"b", u"d", 260, u"d"},
      {"key before any section is ignored", "k=1\n[S]\n", u"S", u"k", u"d", 260, u"d"},
      {"CRLF line ends", "[S]\r\nk=v\r\n", u"S", u"k", u"", 260, u"v"},
      {"blank-padded section header", "  [ S ]  \nk=v\n", u"S", u"k", u"", 260, u"v"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[S]\nk=gr\xC3\xBC\xC3\x9F\n", u"S", u"k", u"", 260, u"gr\u00FC\u00DF"},
      {"UTF-8 without BOM", "[S]\nk=\xE4\xB8\xAD\n", u"S", u"k", u"", 260, u"\u4E2D"},
      {"malformed UTF-8 byte becomes U+FFFD", "[S]\nk=a\xFF" "b\n", u"S", u"k", u"", 260, u"a\uFFFDb"},
      {"UTF-16LE with BOM", Utf16Le(u"[S]\r\nk=\u00E9t\u00E9\r\n"), u"S", u"k", u"", 260, u"\u00E9t\u00E9"},
      {"non-ASCII names ignore case", "[\xC3\x9C" "ber]\n\xC3\xA4=1\n", u"\u00FCBER", u"\u00C4", u"", 260, u"1"},
      {"cut never leaves half a surrogate pair", "[S]\nk=a\xF0\x9F\x98\x80\n", u"S", u"k", u"", 3, u"a"},
  };
  TempDir t;
  // The cases reuse one file name, and a new IniFile is built for each, so its cached content
  // cannot come from an earlier case.
  for (const StrCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = t.dir / "a.ini";
    WriteBytes(p, c.file);
    EXPECT_EQ(plat::GetPrivateProfileString(c.section, c.key, c.def, c.size, p), c.want);
    EXPECT_EQ(plat::IniFile(p).GetString(c.section, c.key, c.def, c.size), c.want);
  }
}

struct IntCase {
  const char* name;
  const char* value;  // nullptr: key missing
  int def;
  int want;
};

// Digits are read up to the first other character, which is why "0x1F" gives 0. The value wraps at
// 2^32 and is then taken as signed: 4294967297 - 4294967296 = 1, and 4294967295 becomes -1. An
// empty value counts like a missing key and gives the default, whereas text without digits gives
// 0.
TEST(IniRead, Integers) {
  const IntCase cases[] = {
      {"decimal", "42", 7, 42},
      {"negative", "-15", 7, -15},
      {"plus sign", "+9", 7, 9},
      {"stops at the first non-digit", "12abc", 7, 12},
      {"hex text is not read as hex", "0x1F", 7, 0},
      {"no digits gives 0", "abc", 7, 0},
      {"empty value gives the default", "", 7, 7},
      {"missing key gives the default", nullptr, 7, 7},
      {"quoted number", "\"5\"", 7, 5},
      {"wraps past 32 bits", "4294967297", 7, 1},
      {"largest unsigned reads as -1", "4294967295", 7, -1},
      {"inner blank ends the number", "1 2", 7, 1},
  };
  TempDir t;
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = t.dir / "a.ini";
    // The missing-key case still writes the section, with another key in it, so the lookup fails
    // at the key and not at the section.
    WriteBytes(p, c.value ? std::string("[OPT]\nN=") + c.value + "\n" : std::string("[OPT]\nM=1\n"));
    EXPECT_EQ(plat::GetPrivateProfileInt(u"OPT", u"N", c.def, p), c.want);
    // Asks for a lower-case "n", so the cached file has to ignore the case of key names here too.
    EXPECT_EQ(plat::IniFile(p).GetInt(u"OPT", u"n", c.def), c.want);
  }
}

TEST(IniRead, MissingFileGivesDefaults) {
  TempDir t;
  plat::IniFile f(t.dir / "none.ini");
  EXPECT_FALSE(f.Exists());
  EXPECT_EQ(f.GetInt(u"S", u"k", 3), 3);
  EXPECT_EQ(f.GetString(u"S", u"k", u"d", 10), u"d");
}

// Reads fall back to the defaults and the write reports 0. The folder must survive it, and the
// single entry counted at the end is the folder itself.
TEST(IniRead, AFolderInThePlaceOfTheFileIsAnUnreadableFile) {
  TempDir t;
  const fs::path p = t.dir / "cfg.ini";
  fs::create_directories(p);
  plat::IniFile f(p);
  EXPECT_FALSE(f.Exists());
  EXPECT_EQ(plat::GetPrivateProfileInt(u"OPT", u"k", 7, p), 7);
  EXPECT_EQ(plat::GetPrivateProfileString(u"OPT", u"k", u"d", 10, p), u"d");
  EXPECT_EQ(plat::WritePrivateProfileString(u"OPT", u"k", u"v", p), 0);
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1) << "a temporary file stayed";
}

// Each character becomes one byte as in Windows-1252: U+00E9 gives E9, the euro sign gives 80, and
// U+4E2D has no byte there and becomes '?'. The size again includes the terminator, so 4 leaves
// "abc".
TEST(IniRead, AnsiText) {
  TempDir t;
  fs::path p = t.dir / "a.ini";
  WriteBytes(p, "[OPT]\nW=http://x.org/\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\nL=abcdefgh\n");
  EXPECT_EQ(plat::GetPrivateProfileStringAnsi(u"OPT", u"W", "", 50, p), "http://x.org/\xE9\x80?");
  EXPECT_EQ(plat::GetPrivateProfileStringAnsi(u"OPT", u"L", "", 4, p), "abc");
  EXPECT_EQ(plat::GetPrivateProfileStringAnsi(u"OPT", u"none", "dd", 50, p), "dd");
}

struct WriteCase {
  const char* name;
  std::string before;  // "" with missing = true: no file
  bool missing;
  const char16_t* section;
  const char16_t* key;
  const char16_t* value;
  std::string after;
};

TEST(IniWrite, ChangesOneKeyInPlace) {
  // Holds comments, a blank line, a padded old value and a second B under [X], so a write that
  // touches more than the wanted key shows up in the bytes. A replaced value keeps the key as the
  // file spells it but loses the old trailing blanks. A new key goes before the blank line that
  // ends its section.
  const std::string crlf = "; head\r\n[OPT]\r\nA=1\r\n; note\r\nB = old  \r\n\r\n[X]\r\nB=2\r\n";
  const WriteCase cases[] = {
      {"value replaced, the rest byte for byte", crlf, false, u"opt", u"b", u"new",
       "; head\r\n[OPT]\r\nA=1\r\n; note\r\nB = new\r\n\r\n[X]\r\nB=2\r\n"},
      {"new key after the section's last line", crlf, false, u"OPT", u"C", u"3",
       "; head\r\n[OPT]\r\nA=1\r\n; note\r\nB = old  \r\nC=3\r\n\r\n[X]\r\nB=2\r\n"},
      {"new key in the last section", crlf, false, u"X", u"Z", u"9",
       "; head\r\n[OPT]\r\nA=1\r\n; note\r\nB = old  \r\n\r\n[X]\r\nB=2\r\nZ=9\r\n"},
      {"new section at the end", crlf, false, u"New", u"K", u"v",
       crlf + "[New]\r\nK=v\r\n"},
      {"LF file stays LF, missing final line end added", "[S]\nk=1", false, u"S", u"j", u"2", "[S]\nk=1\nj=2\n"},
      {"last line without line end changed", "[S]\nk=1", false, u"S", u"k", u"22", "[S]\nk=22"},
      {"UTF-8 BOM kept", "\xEF\xBB\xBF[S]\nk=1\n", false, u"S", u"k", u"\u00E4", "\xEF\xBB\xBF[S]\nk=\xC3\xA4\n"},
      {"missing file created", "", true, u"OPT", u"LangIndex", u"1", "[OPT]\nLangIndex=1\n"},
      {"empty section header then key", "[S]\n", false, u"S", u"k", u"v", "[S]\nk=v\n"},
      {"UTF-16LE file stays UTF-16LE", Utf16Le(u"[S]\r\nk=1\r\n"), false, u"S", u"k", u"\u4E2D",
       Utf16Le(u"[S]\r\nk=\u4E2D\r\n")},
  };
  TempDir t;
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = t.dir / "w.ini";
    std::error_code ec;
    // Removed between cases so that the missing-file case, which skips WriteBytes, does not find
    // the file of the case before it.
    fs::remove(p, ec);
    if (!c.missing) WriteBytes(p, c.before);
    ASSERT_EQ(plat::WritePrivateProfileString(c.section, c.key, c.value, p), 1);
    EXPECT_EQ(ReadBytes(p), c.after);
    EXPECT_EQ(plat::GetPrivateProfileString(c.section, c.key, u"", 260, p), c.value);
    // The one entry is w.ini; a second would be a helper file that the write did not clean up.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1) << "a temporary file stayed";
  }
}

// The first write fails because the folder "no" does not exist. The second is refused for its null
// key and must not create the file on the way.
TEST(IniWrite, FailsInMissingFolder) {
  TempDir t;
  EXPECT_EQ(plat::WritePrivateProfileString(u"S", u"k", u"v", t.dir / "no" / "w.ini"), 0);
  EXPECT_EQ(plat::WritePrivateProfileString(u"S", nullptr, u"v", t.dir / "w.ini"), 0);
  EXPECT_FALSE(fs::exists(t.dir / "w.ini"));
}

}  // namespace
