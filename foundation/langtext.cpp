#include "foundation/langtext.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "platform/ini.h"
#include "platform/text.h"

#define KBC_DEFINE_TEXT_SINGLE(name) std::u16string name;
#define KBC_DEFINE_TEXT_FAMILY(name, count) std::u16string name[count + 1];
KBC_TEXT_SINGLE_IDS(KBC_DEFINE_TEXT_SINGLE)
KBC_TEXT_FAMILIES(KBC_DEFINE_TEXT_FAMILY)
KBC_TEXT_OWN_IDS(KBC_DEFINE_TEXT_SINGLE)
#undef KBC_DEFINE_TEXT_SINGLE
#undef KBC_DEFINE_TEXT_FAMILY

std::u16string tc_side_title;
std::u16string tc_side_led[9];

CXmlDoc g_LangDoc;

namespace {

// Guards every write of the table and every read from a thread other than the UI thread.
std::mutex& TableLock() {
  static std::mutex m;
  return m;
}

struct Entry {
  std::u16string id;
  std::u16string* text;
};

// Every id the loader fills, in loading order, then the strings it leaves alone.
struct Table {
  std::vector<Entry> loaded;
  std::vector<Entry> unloaded;
  std::vector<std::u16string> ids;

  Table() {
#define KBC_ADD_SINGLE(name) loaded.push_back({u## #name, &name});
#define KBC_ADD_FAMILY(name, count)                                              \
  for (int i = 1; i <= count; ++i)                                               \
    loaded.push_back({plat::FormatText(u## #name u"%d", i), &name[i]});
    KBC_TEXT_SINGLE_IDS(KBC_ADD_SINGLE)
    KBC_TEXT_FAMILIES(KBC_ADD_FAMILY)
    KBC_TEXT_OWN_IDS(KBC_ADD_SINGLE)
#undef KBC_ADD_SINGLE
#undef KBC_ADD_FAMILY
    unloaded.push_back({u"tc_side_title", &tc_side_title});
    for (int i = 1; i <= 8; ++i) unloaded.push_back({plat::FormatText(u"tc_side_led%d", i), &tc_side_led[i]});
    for (const auto& e : loaded) ids.push_back(e.id);
  }
};

const Table& TheTable() {
  static const Table t;
  return t;
}

std::u16string TitleText() { return CopyLangText(tc_title); }

std::u16string Lookup(CXmlDoc& doc, const char16_t* root, const char16_t* id) {
  if (!root || !id) return {};
  doc.ResetPos();
  // Each round descends one level, so the walk ends at the depth of the document.
  for (;;) {
    if (!doc.FindChildElement(root)) return {};
    doc.IntoElement();
    if (doc.FindChildElement(id)) return doc.GetText();
  }
}

// Every text as Lookup finds it, from one walk of the document: a child of the first root child of the
// root element, else of the first root child inside that one, and so on; the first child of a name wins.
class TextIndex {
 public:
  TextIndex(const CXmlDoc& doc, std::u16string_view root) : m_doc(doc) {
    const XMLELEM* top = doc.Element(0);
    const int first = top ? top->iFirstChild : 0;
    for (int box = ChildNamed(first, root); box; box = ChildNamed(box, root)) {
      std::unordered_map<std::u16string_view, int>& level = m_levels.emplace_back();
      for (int i = Valid(box)->iFirstChild; Valid(i); i = Valid(i)->iNext) level.emplace(doc.TagName(i), i);
    }
  }

  std::u16string Text(std::u16string_view id) const {
    for (const auto& level : m_levels)
      if (auto it = level.find(id); it != level.end()) return m_doc.ElementText(it->second);
    return {};
  }

 private:
  const XMLELEM* Valid(int i) const { return i > 0 ? m_doc.Element(i) : nullptr; }
  // The first child of parent with that name; 0 when none (or no parent).
  int ChildNamed(int parent, std::u16string_view name) const {
    if (!Valid(parent)) return 0;
    for (int i = Valid(parent)->iFirstChild; Valid(i); i = Valid(i)->iNext)
      if (m_doc.TagName(i) == name) return i;
    return 0;
  }

  const CXmlDoc& m_doc;
  std::vector<std::unordered_map<std::u16string_view, int>> m_levels;
};

void ClearAll() {
  std::lock_guard<std::mutex> lock(TableLock());
  for (const auto& e : TheTable().loaded) std::u16string().swap(*e.text);
  for (const auto& e : TheTable().unloaded) std::u16string().swap(*e.text);
}

}  // namespace

void InitTextTable() {
  ClearAll();
  SetTitleTextFn(&TitleText);
}

namespace {
// The table is set up among the static initializers, as the strings exist from program start.
const bool g_bTextTableReady = (InitTextTable(), true);
}  // namespace

void FreeTextTable() {
  SetTitleTextFn(nullptr);
  ClearAll();
  g_LangDoc = CXmlDoc();
}

void LoadLangText(const std::filesystem::path& path) {
  if (!g_LangDoc.Load(path)) LOG("Load text failed: %s", path.c_str());
  // Look everything up first, then swap the texts in under the lock, so no other thread ever sees
  // a half-loaded table.
  const auto& loaded = TheTable().loaded;
  std::vector<std::u16string> texts;
  texts.reserve(loaded.size());
  const TextIndex index(g_LangDoc, u"config");
  for (const auto& e : loaded) texts.push_back(index.Text(e.id));
  std::lock_guard<std::mutex> lock(TableLock());
  for (size_t i = 0; i < loaded.size(); ++i) loaded[i].text->swap(texts[i]);
}

std::u16string GetLangText(const char16_t* root, const char16_t* id) { return Lookup(g_LangDoc, root, id); }

std::u16string GetXmlText(const CXmlDoc& doc, const char16_t* root, const char16_t* id) {
  CXmlDoc copy(doc);
  return Lookup(copy, root, id);
}

std::u16string CopyLangText(const std::u16string& entry) {
  std::lock_guard<std::mutex> lock(TableLock());
  return entry;
}

std::u16string LangTextOr(const std::u16string& entry, const char16_t* fallback) {
  std::u16string s = CopyLangText(entry);
  if (s.empty() && fallback) s = fallback;
  return s;
}

std::u16string* FindTextEntry(std::u16string_view id) {
  for (const auto& e : TheTable().loaded)
    if (e.id == id) return e.text;
  for (const auto& e : TheTable().unloaded)
    if (e.id == id) return e.text;
  return nullptr;
}

const std::vector<std::u16string>& TextTableIds() { return TheTable().ids; }

// ---- Language files ---------------------------------------------------------------------------------

std::filesystem::path LangTextPath(int index) {
  if (gVar.nLangNum <= 0 || index < 0 || index >= kMaxLang) return g_szAppDir / "text.xml";
  const LANGITEM& l = gVar.Lang[index];
  size_t n = 0;
  while (n < std::size(l.szFolder) && l.szFolder[n]) ++n;  // bounded: the record may lack its terminator
  const std::u16string folder(l.szFolder, n);
  return g_szAppDir / "Text" / plat::Utf16ToUtf8(folder) / "text.xml";
}

std::filesystem::path ChooseStartLanguage() {
  if (gVar.nLangNum <= 0) return g_szAppDir / "text.xml";
  int named = 0;
  for (const auto& l : gVar.Lang)
    if (l.szName[0]) ++named;
  int index = plat::GetPrivateProfileInt(u"OPT", u"LangIndex", 0, g_szDataDir / "lang.ini");
  if (index < 0 || index >= named) index = 0;
  gVar.nLangIndex = index;
  return LangTextPath(index);
}

void LoadStartLanguage() { LoadLangText(ChooseStartLanguage()); }

int SwitchLanguage(int index, const std::function<void()>& relabel) {
  if (gVar.nLangNum <= 0 || index < 0 || index >= gVar.nLangNum || index >= kMaxLang) {
    LOG("Language index %d out of range", index);
    return 0;
  }
  gVar.nLangIndex = index;
  LoadLangText(LangTextPath(index));
  if (relabel) relabel();
  const std::u16string value = plat::FormatText(u"%d", index);
  if (!plat::WritePrivateProfileString(u"OPT", u"LangIndex", value.c_str(), g_szDataDir / "lang.ini"))
    LOG("Write lang.ini failed");
  return 1;
}
