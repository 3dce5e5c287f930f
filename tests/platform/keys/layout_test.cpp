/*
 * Checks how the keyboard layout is detected, which Windows language id it stands for and which
 * character a key position gives under it. The detection cases pass the environment values and the
 * file in directly. The override and setting tests work on process-wide state, so they clear the
 * override before they end. The last test holds a keymap compile on one thread to show that other
 * lookups go on meanwhile and that each keymap is built once.
 */
#include "platform/layout.h"

#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/keys.h"
#include "tests/common/seam.h"

namespace {

namespace fs = std::filesystem;

class KeyboardFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("kbc_layout_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The running number gives each call a new file, so no case can read the text of an earlier one.
  fs::path Write(const std::string& text) {
    fs::path p = dir_ / ("keyboard" + std::to_string(n_++));
    std::ofstream(p) << text;
    return p;
  }
  fs::path dir_;
  int n_ = 0;
};

// The environment comes first, then the file, then the setting passed as last argument; an empty
// value counts as absent at each step. Names are trimmed and put in lower case, and lists are cut
// to their first entry: "DE,us" with "nodeadkeys," gives "de" and "nodeadkeys".
TEST_F(KeyboardFile, DetectionOrder) {
  struct Case {
    const char* env;
    const char* envVariant;
    const char* file;  // null: no file
    const char* layout;
    const char* variant;
  };
  const Case cases[] = {
      {"de", nullptr, "XKBLAYOUT=\"fr\"\n", "de", ""},
      {"DE,us", "nodeadkeys,", nullptr, "de", "nodeadkeys"},
      {" tr ", nullptr, nullptr, "tr", ""},
      {"", nullptr, "XKBLAYOUT=\"fr\"\nXKBVARIANT=\"azerty\"\n", "fr", "azerty"},
      {nullptr, nullptr, "# keyboard settings\nXKBMODEL=\"pc105\"\nXKBLAYOUT='es'\n", "es", ""},
      {nullptr, nullptr, "export XKBLAYOUT=de,us  # two layouts\nXKBVARIANT=\",\"\n", "de", ""},
      {nullptr, nullptr, "XKBLAYOUT=\"\"\n", "us", ""},                // empty value: the setting
      {nullptr, nullptr, "XKBMODEL=pc105\n", "us", ""},               // no layout line: the setting
      {nullptr, nullptr, "#XKBLAYOUT=\"de\"\n", "us", ""},             // commented out
      {nullptr, nullptr, nullptr, "us", ""},                          // no file: the setting
  };
  for (const Case& c : cases) {
    fs::path file = c.file ? Write(c.file) : dir_ / "missing";
    plat::XkbLayoutName got = plat::DetectXkbLayout(c.env, c.envVariant, file, {"us", ""});
    EXPECT_EQ(got.layout, c.layout) << (c.env ? c.env : "-") << " / " << (c.file ? c.file : "-");
    EXPECT_EQ(got.variant, c.variant) << (c.env ? c.env : "-") << " / " << (c.file ? c.file : "-");
  }
  // The fallback takes the variant of the setting along with its layout.
  EXPECT_EQ(plat::DetectXkbLayout(nullptr, nullptr, dir_ / "missing", {"fr", "bepo"}).variant, "bepo");
}

// Case is ignored and the first name of a list decides; an unknown or empty name gives 0.
TEST(LayoutLanguage, WindowsLanguageIds) {
  struct Case {
    const char* layout;
    uint16_t langId;
  };
  const Case cases[] = {
      {"us", 0x0409}, {"gb", 0x0809}, {"de", 0x0407}, {"ch", 0x0807}, {"at", 0x0C07},
      {"fr", 0x040C}, {"be", 0x080C}, {"es", 0x0C0A}, {"latam", 0x080A}, {"tr", 0x041F},
      {"cn", 0x0804}, {"DE", 0x0407}, {"de,us", 0x0407}, {"xx", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::LangIdOfXkbLayout(c.layout), c.langId) << c.layout;
}

TEST(LayoutLanguage, OverrideReplacesDetection) {
  plat::SetLayoutOverride({"fr", ""});
  EXPECT_EQ(plat::CurrentXkbLayout().layout, "fr");
  // The low ten bits of a language id are the primary language: 0x040C & 0x3FF is 12, French,
  // whatever the region.
  EXPECT_EQ(plat::CurrentLayoutLangId() & 0x3FF, 12);
  plat::SetLayoutOverride({"De", ""});
  EXPECT_EQ(plat::CurrentXkbLayout().layout, "de");
  EXPECT_EQ(plat::CurrentLayoutLangId(), 0x0407);
  // An empty override hands the choice back to detection.
  plat::SetLayoutOverride({});
  plat::SetLayoutSetting({"tr", ""});
  // The setting says "tr" and the environment "es", so getting "es" below shows that the
  // environment wins.
  setenv("XKB_DEFAULT_LAYOUT", "es", 1);
  // Detection may have run in the last second; the setting change starts it afresh.
  plat::SetLayoutSetting({"tr", ""});
  EXPECT_EQ(plat::CurrentXkbLayout().layout, "es");
  unsetenv("XKB_DEFAULT_LAYOUT");
  plat::SetLayoutSetting({"us", ""});
}

struct CharCase {
  const char* layout;
  uint8_t position;
  char16_t ch;
};

// Letters come back as capitals, which matters for Turkish: the 'I' position holds the dotless i
// with the capital I, and 222 holds the dotted i with the capital U+0130. Positions without a
// printable character give 0.
TEST(LayoutChars, UnshiftedCharactersOfKeyPositions) {
  const CharCase cases[] = {
      {"us", 'A', u'A'}, {"us", '1', u'1'}, {"us", 192, u'`'}, {"us", 189, u'-'}, {"us", 220, u'\\'},
      {"de", 'Y', u'Z'}, {"de", 'Z', u'Y'}, {"de", 186, u'\u00D6'}, {"de", 222, u'\u00C4'},
      {"de", 219, u'\u00DC'}, {"de", 189, u'\u00DF'},
      {"de", 192, u'^'},          // dead key: its spacing accent
      {"de", 187, u'\u00B4'},     // dead acute
      {"fr", 'A', u'Q'}, {"fr", 'Q', u'A'}, {"fr", 'W', u'Z'}, {"fr", 186, u'M'}, {"fr", '1', u'&'},
      {"es", 186, u'\u00D1'},
      {"tr", 'I', u'I'}, {"tr", 222, u'\u0130'},  // dotless and dotted i keys
      {"ru", 'F', u'\u0410'},
      {"us", 8, 0}, {"us", 13, 0}, {"us", 250, 0}, {"us", 0, 0},  // no printable character
  };
  for (const CharCase& c : cases)
    EXPECT_EQ(int(plat::LayoutKeyCharFor({c.layout, ""}, c.position)), int(c.ch)) << c.layout << " " << int(c.position);
}

// An unknown layout, a name with path characters, a bad variant and an empty name all end at the
// US table, where 186 is ';' and 8 still has no character.
TEST(LayoutChars, UsTableWhenNoKeymapCanBeBuilt) {
  const plat::XkbLayoutName unusable[] = {{"nosuchlayout", ""}, {"../../etc", ""}, {"us", "a/b"}, {"", ""}};
  for (const auto& name : unusable) {
    EXPECT_EQ(plat::LayoutKeyCharFor(name, 'Y'), u'Y') << name.layout;
    EXPECT_EQ(plat::LayoutKeyCharFor(name, 186), u';') << name.layout;
    EXPECT_EQ(plat::LayoutKeyCharFor(name, 8), 0) << name.layout;
  }
}

TEST(LayoutChars, CurrentLayoutFollowsOverride) {
  plat::SetLayoutOverride({"de", ""});
  EXPECT_EQ(plat::LayoutKeyChar('Y'), u'Z');
  plat::SetLayoutOverride({"us", ""});
  EXPECT_EQ(plat::LayoutKeyChar('Y'), u'Y');
  plat::SetLayoutOverride({});
}

}  // namespace

namespace {

// Shared by the test, its threads and the hook, hence atomic. g_inCompile reports that the compile
// has started, g_release ends the hold, and the two lookup flags carry the result.
std::atomic<int> g_compilesSe{0}, g_compilesNo{0};
std::atomic<bool> g_inCompile{false}, g_release{false}, g_lookupsDone{false}, g_sawLookupsDone{false};

// Holds the compile of "se" until the test lets it go (at most a few seconds, so that a lookup stuck
// behind the compile shows as a failure instead of a hang).
void HoldingHook(const plat::XkbLayoutName& l) {
  if (l.layout == "no") ++g_compilesNo;
  if (l.layout != "se") return;
  ++g_compilesSe;
  g_inCompile = true;
  for (int i = 0; i < 500 && !g_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken as soon as the hold ends: true means the other lookups finished while this compile was
  // still going on. A lookup stuck behind it lets the hold run out and leaves false here.
  g_sawLookupsDone = g_lookupsDone.load();
}

}  // namespace

// Needs "se" and "no" to be unused earlier in the process. A keymap already built would not reach
// the hook, so the counts would be off and the wait for g_inCompile would never end.
TEST(LayoutChars, KeymapIsCompiledOnceAndLookupsDoNotWaitForACompile) {
  ASSERT_EQ(plat::LayoutKeyCharFor({"us", ""}, 'A'), u'A');  // built before
  testutil::ScopedSeam hook(&plat::SetKeymapCompileHook, &HoldingHook);
  std::thread compiling([] { plat::LayoutKeyCharFor({"se", ""}, 'A'); });
  while (!g_inCompile) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // While "se" compiles, built keymaps and the current layout are read.
  EXPECT_EQ(plat::LayoutKeyCharFor({"us", ""}, 'Q'), u'Q');
  plat::CurrentXkbLayout();
  // Must be set before g_release: the hook samples it right after it sees the release, so the
  // other order could record false although the lookups were done.
  g_lookupsDone = true;
  g_release = true;
  compiling.join();
  EXPECT_TRUE(g_sawLookupsDone);
  // Threads asking for a new layout at once compile it once.
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i) askers.emplace_back([] { plat::LayoutKeyCharFor({"no", ""}, 'A'); });
  for (std::thread& t : askers) t.join();
  for (int i = 0; i < 3; ++i) plat::LayoutKeyCharFor({"se", ""}, 'B');
  // "se" was asked for four times and for two positions, yet compiled once: one keymap serves all
  // positions of its layout.
  EXPECT_EQ(g_compilesSe, 1);
  EXPECT_EQ(g_compilesNo, 1);
}
