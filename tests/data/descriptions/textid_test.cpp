// Every text id the program's code looks up has a non-empty text in every shipped language: the UI table's
// ids in each "Text/<language>/text.xml", the side-LED page's ids in each side-LED "led.xml". An id missing
// from one file would leave that caption empty in that language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/langtext.h"
#include "foundation/xml.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource(KBC_SOURCE_DIR);

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Numbered families of the table: tc_adv_str[22] is the id "tc_adv_str22".
const std::set<std::string>& Families() {
  static const std::set<std::string> s = [] {
    std::set<std::string> out;
#define KBC_FAMILY_NAME(name, count) out.insert(#name);
    KBC_TEXT_FAMILIES(KBC_FAMILY_NAME)
#undef KBC_FAMILY_NAME
    out.insert("tc_side_led");
    return out;
  }();
  return s;
}

// Text ids named in the program's sources (tests and the table's own definition left out), each with the
// file that names it first.
std::map<std::string, std::string> IdsInSources() {
  std::map<std::string, std::string> ids;
  const std::regex use(R"(\btc_[A-Za-z0-9_]+)");
  const std::regex index(R"(^\s*\[\s*([0-9]+)\s*\])");
  for (const char* dir : {"app", "platform", "foundation", "controls", "device", "shell", "lighting", "keys", "screen"}) {
    if (!fs::exists(kSource / dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(kSource / dir)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string stem = e.path().stem().string();
      if (stem == "langtext") continue;
      const std::string text = ReadAll(e.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), use); it != std::sregex_iterator(); ++it) {
        std::string name = it->str();
        const size_t end = size_t(it->position() + it->length());
        if (end < text.size() && text[end] == '%') continue;  // a formatted name ("tc_eft%d") of a led.xml
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "_count") == 0) continue;
        if (Families().count(name)) {
          std::smatch m;
          const std::string rest = text.substr(end, 16);
          if (!std::regex_search(rest, m, index)) continue;  // indexed by a variable
          name += m[1].str();
        }
        ids.emplace(name, fs::relative(e.path(), kSource).string());
      }
    }
  }
  return ids;
}

bool IsSideLedId(const std::string& id) { return id.rfind("tc_side_", 0) == 0; }

std::vector<fs::path> Files(const fs::path& root, const std::string& name, bool sideLed) {
  std::vector<fs::path> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() != name) continue;
    const bool inSide = e.path().string().find("/SideLed/") != std::string::npos;
    if (inSide == sideLed) out.push_back(e.path());
  }
  return out;
}

TEST(TextIds, EveryIdTheCodeUsesHasATextInEveryLanguage) {
  const std::map<std::string, std::string> ids = IdsInSources();
  ASSERT_GT(ids.size(), 50u) << "the source scan found next to nothing";
  ASSERT_TRUE(ids.count("tc_adv_str22")) << "indexed family ids are not recognised";

  const std::vector<fs::path> langFiles = Files(kSource / "data" / "Text", "text.xml", false);
  const std::vector<fs::path> sideFiles = Files(kSource / "data" / "Dev", "led.xml", true);
  ASSERT_GE(langFiles.size(), 2u);
  ASSERT_FALSE(sideFiles.empty());

  auto check = [&](const fs::path& file, bool side) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.Load(file)) << file;
    for (const auto& [id, where] : ids) {
      if (IsSideLedId(id) != side) continue;
      const std::u16string text = GetXmlText(doc, u"config", plat::Utf8ToUtf16(id).c_str());
      EXPECT_FALSE(text.empty()) << id << " (used in " << where << ") has no text in "
                                 << fs::relative(file, kSource).string();
    }
  };
  for (const fs::path& f : langFiles) check(f, false);
  for (const fs::path& f : sideFiles) check(f, true);
}

}  // namespace
