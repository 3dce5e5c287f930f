/*
 * Loads small XML files into the global tc_ texts and checks what each id then holds. Write places
 * a file under the temporary root, LoadLangText fills the texts from it, and the tests read them
 * directly or through GetLangText, FindTextEntry and LangTextOr. The start-up and switching tests
 * select the file through gVar's language list and lang.ini in the data folder. All of this is
 * global state, so the fixture clears the languages and redirects both folders before each test.
 * The last test runs the same loader on the language files in the source tree.
 */
#include "foundation/langtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "platform/ini.h"
#include "tests/common/seam.h"

namespace fs = std::filesystem;

namespace {

// Cuts each unit to one char, which is right for ASCII such as the text ids; it is used for
// failure messages.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Copies length + 1 units so that the terminating zero comes along. The caller picks names that
// fit the arrays of the language item.
void SetLang(int slot, const char16_t* name, const char16_t* folder) {
  std::char_traits<char16_t>::copy(gVar.Lang[slot].szName, name, std::char_traits<char16_t>::length(name) + 1);
  std::char_traits<char16_t>::copy(gVar.Lang[slot].szFolder, folder, std::char_traits<char16_t>::length(folder) + 1);
}

// A program folder and a data folder in a fresh temporary directory; gVar's languages cleared.
class LangFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kbc_lang_XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "data");
    savedApp_ = g_szAppDir;
    savedData_ = g_szDataDir;
    g_szAppDir = root_ / "app";
    g_szDataDir = root_ / "data";
    for (auto& l : gVar.Lang) l = LANGITEM{};
    gVar.nLangNum = 0;
    gVar.nLangIndex = 0;
    InitTextTable();
  }
  void TearDown() override {
    InitTextTable();
    g_szAppDir = savedApp_;
    g_szDataDir = savedData_;
    fs::remove_all(root_);
  }
  // Takes a path relative to the temporary root and returns the full one, so a call can stand
  // inside LoadLangText(...). The stream is a temporary and closes at the end of its statement, so
  // the file is complete before it is read.
  fs::path Write(const fs::path& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path root_, savedApp_, savedData_;
};

using LangText = LangFixture;

// The cases pin down one search rule. It starts at the first config under the root and takes the
// first direct child with the exact name, even an empty one. If there is none, it goes on in the
// first config nested in that one. So "outer" wins over the earlier "inner", "third" is found two
// configs further down, and "B" is missed because its config is a second one beside the first.
TEST_F(LangText, LookupFollowsNestedConfigElementsOnly) {
  const struct {
    const char* doc;
    std::u16string ok;
  } cases[] = {
      {"<texts><config><tc_ok>OK</tc_ok></config></texts>", u"OK"},
      {"<config><tc_ok>OK</tc_ok></config>", u""},  // ids directly under a root named config
      {"<texts><config><config><tc_ok>A</tc_ok></config></config></texts>", u"A"},
      {"<texts><other/><config><tc_cancel>c</tc_cancel></config><config><tc_ok>B</tc_ok></config></texts>", u""},
      {"<texts><config><tc_OK>no</tc_OK><tc_ok>yes</tc_ok></config></texts>", u"yes"},
      {"<texts><config><a><tc_ok>deep</tc_ok></a></config></texts>", u""},
      {"<texts><config><tc_ok>Gr&#246;&#xDF;e &amp; mehr</tc_ok></config></texts>", u"Gr\u00F6\u00DFe & mehr"},
      {"<texts><config><tc_ok>broken</config></texts>", u""},  // not ended: no text
      {"<texts><config><tc_ok>kept</tc_ok><oops></config></texts>", u"kept"},  // not well-formed, still read
      {"<texts><config><tc_ok></tc_ok><tc_ok>second</tc_ok></config></texts>", u""},  // the first of a name
      {"<texts><config><config><tc_ok>inner</tc_ok></config><tc_ok>outer</tc_ok></config></texts>", u"outer"},
      {"<texts><config><config><config><tc_ok>third</tc_ok></config></config><tc_cancel>c</tc_cancel></config>"
       "</texts>",
       u"third"},
      {"<texts><config><x/><config><tc_ok>first</tc_ok></config><config><tc_ok>no</tc_ok></config></config></texts>",
       u"first"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file and reloads it, so a text left over from the case before
    // would fail the rows that expect none.
    LoadLangText(Write("app/text.xml", c.doc));
    EXPECT_EQ(tc_ok, c.ok) << c.doc;
    // Checks the lookup by element names as well, which has to agree with the variable filled by
    // the load.
    EXPECT_EQ(GetLangText(u"config", u"tc_ok"), c.ok) << c.doc;
    // Expects tc_cancel to be filled exactly when the document contains "tc_cancel>c". In both
    // such documents it stands directly in the first config.
    EXPECT_EQ(tc_cancel.empty(), std::string(c.doc).find("tc_cancel>c") == std::string::npos) << c.doc;
  }
}

TEST_F(LangText, EveryIdIsAssignedOnEachLoad) {
  LoadLangText(Write("app/one.xml",
                     "<t><config><tc_title>T</tc_title><tc_PL>Play</tc_PL><tc_msg31>last</tc_msg31>"
                     "<tc_hw1>h1</tc_hw1><tc_hw5>h5</tc_hw5><tc_hw6>none</tc_hw6><tc_led_mode25>m25</tc_led_mode25>"
                     "<tc_screen21>s21</tc_screen21><tc_side_title>side</tc_side_title></config></t>"));
  EXPECT_EQ(tc_title, u"T");
  EXPECT_EQ(tc_PL, u"Play");
  EXPECT_EQ(tc_msg31, u"last");
  // The number in an id is the array index, so tc_hw5 fills tc_hw[5]. Numbering starts at 1 and
  // element 0 stays empty.
  EXPECT_EQ(tc_hw[1], u"h1");
  EXPECT_EQ(tc_hw[5], u"h5");
  EXPECT_EQ(tc_hw[0], u"");
  EXPECT_EQ(tc_led_mode[25], u"m25");
  EXPECT_EQ(tc_screen[21], u"s21");
  EXPECT_EQ(tc_side_title, u"");  // never filled from text.xml
  EXPECT_EQ(*FindTextEntry(u"tc_led_mode25"), u"m25");
  // The tc_hw family ends at 5, so tc_hw6 is unknown although the file has an element of that
  // name.
  EXPECT_EQ(FindTextEntry(u"tc_hw6"), nullptr);
  // The entry is the array element itself, not a copy: the table and the variables share their
  // storage.
  EXPECT_EQ(FindTextEntry(u"tc_side_led8"), &tc_side_led[8]);
  // Ids are case-sensitive: tc_PL is known, tc_pl is not.
  EXPECT_EQ(FindTextEntry(u"tc_pl"), nullptr);

  // A second file lacking the ids: nothing of the first survives.
  LoadLangText(Write("app/two.xml", "<t><config><tc_ok>OK</tc_ok></config></t>"));
  EXPECT_EQ(tc_title, u"");
  EXPECT_EQ(tc_hw[5], u"");
  EXPECT_EQ(tc_ok, u"OK");
  // A missing file empties everything.
  LoadLangText(root_ / "app" / "missing.xml");
  EXPECT_EQ(tc_ok, u"");
  EXPECT_EQ(GetLangText(u"config", u"tc_ok"), u"");
}

TEST_F(LangText, TableHoldsTheIdsAndCountsOfTheLoader) {
  const auto& ids = TextTableIds();
  constexpr size_t kOwn = 15;  // the program's own ids follow the families
  // The first 121 ids stand alone, the numbered families add 169, which makes 290, and the 15 own
  // ids bring the total to 305. An id added to any group changes this sum, and one added before a
  // checked position shifts that position too.
  EXPECT_EQ(ids.size(), 121u + 5 + 25 + 10 + 44 + 10 + 10 + 10 + 30 + 21 + 4 + kOwn);
  // A set drops duplicates, so equal sizes mean that no id occurs twice.
  EXPECT_EQ(std::set<std::u16string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ids.front(), u"tc_title");
  EXPECT_EQ(ids[120], u"tc_msg31");
  EXPECT_EQ(ids[121], u"tc_hw1");
  // Index 289, the last place before the own ids.
  EXPECT_EQ(ids[ids.size() - kOwn - 1], u"tc_store4");
  EXPECT_EQ(ids.back(), u"tc_dse_write_failed");
}

TEST_F(LangText, XmlTextWorksOnACopyOfTheDocument) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.Load(Write("led.xml", "<led><config><tc_eft1>Wave</tc_eft1></config></led>")));
  doc.ResetPos();
  ASSERT_TRUE(doc.FindChildElement(u"config"));
  const int child = doc.ChildPos();
  // A hit and a miss both run before the position is compared, so neither outcome may move the
  // caller's document.
  EXPECT_EQ(GetXmlText(doc, u"config", u"tc_eft1"), u"Wave");
  EXPECT_EQ(GetXmlText(doc, u"config", u"tc_eft2"), u"");
  EXPECT_EQ(doc.ChildPos(), child);  // the caller's positions are untouched
}

TEST_F(LangText, TitleAndFallbacksComeFromTheTable) {
  const TitleTextFn title = testutil::SeamValue(&SetTitleTextFn);
  ASSERT_NE(title, nullptr);
  LoadLangText(Write("app/text.xml", "<t><config><tc_title>kbconfig</tc_title></config></t>"));
  EXPECT_EQ(title(), u"kbconfig");
  // The file has no tc_msg29, so the fallback is returned; tc_title has a text, which wins over
  // the same fallback. The title function has no fallback and returns an empty string once the
  // text is gone.
  EXPECT_EQ(LangTextOr(tc_msg29, kApplyFailedFallback), u"   Update settings failed!      ");
  EXPECT_EQ(LangTextOr(tc_title, kApplyFailedFallback), u"kbconfig");
  LoadLangText(root_ / "app" / "missing.xml");
  EXPECT_EQ(title(), u"");
}

TEST_F(LangText, OtherThreadsReadWholeTextsDuringReloads) {
  // The two texts differ in letter and length, so a mixture of them matches neither.
  const fs::path a = Write("app/a.xml", "<t><config><tc_msg29>" + std::string(200, 'a') + "</tc_msg29></config></t>");
  const fs::path b = Write("app/b.xml", "<t><config><tc_msg29>" + std::string(300, 'b') + "</tc_msg29></config></t>");
  // Loaded before the worker starts, so that its first read already finds a text.
  LoadLangText(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread worker([&] {
    while (!stop) {
      const std::u16string s = LangTextOr(tc_msg29, kApplyFailedFallback);
      // An id seen empty in the middle of a reload would return the fallback and be counted here
      // too, so a reload has to replace the text in one step for readers.
      if (s != std::u16string(200, u'a') && s != std::u16string(300, u'b')) ++torn;
    }
  });
  // Even rounds load b and odd rounds a, so each load changes the text the worker is reading.
  for (int i = 0; i < 40; ++i) LoadLangText(i % 2 ? a : b);
  stop = true;
  worker.join();
  EXPECT_EQ(torn, 0);
}

struct StartCase {
  const char* iniValue;  // nullptr: no lang.ini
  int expectIndex;
};

TEST_F(LangText, StartLanguageComesFromLangIniWithinTheConfiguredLanguages) {
  SetLang(0, u"English", u"English");
  SetLang(1, u"Deutsch", u"Deutsch");
  SetLang(2, u"Fran\u00E7ais", u"French");
  gVar.nLangNum = 3;
  Write("app/Text/English/text.xml", "<t><config><tc_ok>OK</tc_ok></config></t>");
  Write("app/Text/Deutsch/text.xml", "<t><config><tc_ok>Gut</tc_ok></config></t>");
  Write("app/Text/French/text.xml", "<t><config><tc_ok>Bien</tc_ok></config></t>");
  // With three languages the valid indexes are 0 to 2. 3 is the first one outside and falls back
  // to 0, as do 7, -1, an empty value and one that is no number.
  const StartCase cases[] = {{nullptr, 0}, {"1", 1}, {"2", 2}, {"7", 0}, {"3", 0}, {"-1", 0}, {"", 0}, {"x", 0}};
  const std::u16string expect[] = {u"OK", u"Gut", u"Bien"};
  for (const auto& c : cases) {
    // Removes the file of the previous case, so that the nullptr row really starts without one.
    fs::remove(g_szDataDir / "lang.ini");
    if (c.iniValue) Write("data/lang.ini", std::string("[OPT]\nLangIndex=") + c.iniValue + "\n");
    // A value no case expects: it shows that start-up sets the index itself, even when the result
    // is 0.
    gVar.nLangIndex = 99;
    LoadStartLanguage();
    EXPECT_EQ(gVar.nLangIndex, c.expectIndex) << (c.iniValue ? c.iniValue : "none");
    EXPECT_EQ(tc_ok, expect[c.expectIndex]) << (c.iniValue ? c.iniValue : "none");
  }
  // The file is not rewritten by the start-up choice.
  std::ifstream in(g_szDataDir / "lang.ini");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last case wrote x and start-up chose 0; finding x still there shows that the choice was
  // not stored.
  EXPECT_NE(all.find("LangIndex=x"), std::string::npos);
}

TEST_F(LangText, WithoutConfiguredLanguagesTheProgramFolderFileIsUsed) {
  Write("app/text.xml", "<t><config><tc_ok>plain</tc_ok></config></t>");
  Write("data/lang.ini", "[OPT]\nLangIndex=2\n");
  LoadStartLanguage();
  EXPECT_EQ(tc_ok, u"plain");
  EXPECT_EQ(LangTextPath(0), g_szAppDir / "text.xml");
}

TEST_F(LangText, SwitchReloadsRelabelsAndRemembers) {
  SetLang(0, u"English", u"English");
  SetLang(1, u"Deutsch", u"Deutsch");
  SetLang(2, u"Empty", u"Nowhere");
  gVar.nLangNum = 3;
  Write("app/Text/English/text.xml", "<t><config><tc_ok>OK</tc_ok></config></t>");
  Write("app/Text/Deutsch/text.xml", "<t><config><tc_ok>Gut</tc_ok></config></t>");
  LoadStartLanguage();
  ASSERT_EQ(tc_ok, u"OK");

  std::u16string seenByRelabel;
  // The callback records tc_ok at the moment it runs: it has to see the new text, so the load
  // comes before the relabelling.
  EXPECT_EQ(SwitchLanguage(1, [&] { seenByRelabel = tc_ok; }), 1);
  EXPECT_EQ(seenByRelabel, u"Gut");
  EXPECT_EQ(gVar.nLangIndex, 1);
  // The default of -1 is no valid index, so a missing entry cannot pass for a stored one.
  EXPECT_EQ(plat::GetPrivateProfileInt(u"OPT", u"LangIndex", -1, g_szDataDir / "lang.ini"), 1);

  // A language whose folder has no text.xml: every caption becomes empty.
  EXPECT_EQ(SwitchLanguage(2, nullptr), 1);
  EXPECT_EQ(tc_ok, u"");
  EXPECT_EQ(plat::GetPrivateProfileInt(u"OPT", u"LangIndex", -1, g_szDataDir / "lang.ini"), 2);

  // Indexes that name no configured language change nothing.
  for (int bad : {-1, 3, 10, 1000}) {
    EXPECT_EQ(SwitchLanguage(bad, [] { ADD_FAILURE() << "relabel"; }), 0);
    EXPECT_EQ(gVar.nLangIndex, 2);
  }
  EXPECT_EQ(plat::GetPrivateProfileInt(u"OPT", u"LangIndex", -1, g_szDataDir / "lang.ini"), 2);
}

// ---- The shipped language files ---------------------------------------------------------------------

// Names of the elements under the first config element of the root.
std::vector<std::u16string> ConfigChildren(CXmlDoc& doc) {
  std::vector<std::u16string> names;
  doc.ResetPos();
  if (!doc.FindChildElement(u"config")) return names;
  // Makes the config element just found the parent, so that the loop walks its children and not
  // its siblings.
  doc.IntoElement();
  while (doc.FindChildElement()) names.emplace_back(doc.TagName(doc.ChildPos()));
  return names;
}

// Compares in both directions: each element in a file must be a known id, and each known id must
// have a text that is not empty.
TEST_F(LangText, ShippedLanguagesHaveATextForEveryIdAndTheSameIds) {
  const fs::path text = fs::path(KBC_SOURCE_DIR) / "data" / "Text";
  const char* langs[] = {"English", "Deutsch"};
  std::vector<std::u16string> first;
  for (const char* lang : langs) {
    const fs::path file = text / lang / "text.xml";
    CXmlDoc doc;
    EXPECT_TRUE(doc.Load(file)) << file << " is not well-formed";
    std::vector<std::u16string> names = ConfigChildren(doc);
    const std::set<std::u16string> known(TextTableIds().begin(), TextTableIds().end());
    for (const auto& n : names) EXPECT_TRUE(known.count(n)) << lang << ": element " << U8(n) << " is no text id";
    EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()).size(), names.size()) << lang << ": duplicate ids";

    LoadLangText(file);
    for (const auto& id : TextTableIds()) {
      const std::u16string* t = FindTextEntry(id);
      ASSERT_NE(t, nullptr);
      EXPECT_FALSE(t->empty()) << lang << ": no text for " << U8(id);
    }
    // Sorted so that languages are compared by which ids they have, not by their order in the
    // file.
    std::sort(names.begin(), names.end());
    // The first language supplies the reference list; those after it are compared with it.
    if (first.empty()) first = names;
    else EXPECT_EQ(names, first) << lang << " and " << langs[0] << " differ in their ids";
  }
  // The loop ended with Deutsch loaded, so English is loaded again before its title is checked.
  LoadLangText(text / "English" / "text.xml");
  EXPECT_EQ(tc_title, u"kbconfig");
}

}  // namespace
