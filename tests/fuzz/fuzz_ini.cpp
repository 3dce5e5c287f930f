// fuzz-deps: platform
// INI reader on arbitrary bytes: parse, look keys up, and edit a copy in place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  plat::IniFile ini;
  ini.LoadBytes(bytes);
  static const char16_t* kSections[] = {u"OPT", u"KEY", u"s", u""};
  static const char16_t* kKeys[] = {u"a", u"K1", u"Psd", u"k", u""};
  for (const char16_t* s : kSections)
    for (const char16_t* k : kKeys) {
      ini.GetInt(s, k, 7);
      ini.GetString(s, k, u"d", size % 300);
      ini.GetStringAnsi(s, k, "d", 50);
    }
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fuzz_ini_" + std::to_string(getpid()) + ".ini");
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  plat::WritePrivateProfileString(u"OPT", u"a", u"value", file);
  plat::WritePrivateProfileString(u"s", u"k", u"\u00E4", file);
  plat::IniFile back(file);
  if (back.GetString(u"OPT", u"a", u"", 260) != u"value") __builtin_trap();
  if (back.GetString(u"s", u"k", u"", 260) != u"\u00E4") __builtin_trap();
  return 0;
}
