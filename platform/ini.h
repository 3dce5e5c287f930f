#pragma once
// INI files with private-profile semantics: section and key names case-insensitive, first match wins
// (first section of a name, first key in it), values trimmed of blanks and tabs, one pair of matching
// surrounding quotes stripped, ';' starts a comment only as a line's first non-blank character.
// Files are UTF-8 (with or without BOM) or UTF-16LE with BOM.
#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

// A parsed file held in memory: many reads, one parse. Reads answer exactly as the per-call
// functions below would on the same file contents.
class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(const std::filesystem::path& file) { Load(file); }

  // Parses the file; false (and an empty object) when it cannot be read.
  bool Load(const std::filesystem::path& file);
  // Parses bytes as the contents of a file.
  void LoadBytes(const std::string& bytes);
  bool Exists() const { return m_bExists; }

  // Integer: decimal with an optional sign, ending at the first non-digit (wraps modulo 2^32);
  // missing key or empty value gives def.
  int GetInt(const char16_t* section, const char16_t* key, int def) const;
  // String cut to size - 1 UTF-16 units (size = buffer size with its terminator; 0 gives "").
  // Missing key gives def (trailing blanks removed), also cut.
  std::u16string GetString(const char16_t* section, const char16_t* key, const char16_t* def,
                           size_t size) const;
  // The same value as 8-bit CP1252 text (unmappable characters become '?'), cut to size - 1 bytes.
  std::string GetStringAnsi(const char16_t* section, const char16_t* key, const char* def, size_t size) const;
  // True when the key is present in the section (value may be empty).
  bool HasKey(const char16_t* section, const char16_t* key) const;

 private:
  struct Entry {
    std::u16string key, value;
  };
  struct Section {
    std::u16string name;
    std::vector<Entry> entries;
    std::unordered_map<std::u16string, size_t> first;  // folded key -> first entry
  };
  const std::u16string* Find(const char16_t* section, const char16_t* key) const;
  std::vector<Section> m_sections;
  std::unordered_map<std::u16string, size_t> m_firstSection;  // folded name -> first section
  bool m_bExists = false;
};

int GetPrivateProfileInt(const char16_t* section, const char16_t* key, int def, const std::filesystem::path& file);
std::u16string GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* def,
                                       size_t size, const std::filesystem::path& file);
std::string GetPrivateProfileStringAnsi(const char16_t* section, const char16_t* key, const char* def, size_t size,
                                        const std::filesystem::path& file);

// Sets key = value: changes that one line in place (the rest of the file stays byte for byte), adds the
// key at the end of its section, or the section at the end of the file; creates a missing file (UTF-8).
// Keeps the file's encoding and line ending. Written to a temporary file and renamed. Returns 1 or 0.
int WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                              const std::filesystem::path& file);

}  // namespace plat
