#include <gtest/gtest.h>

#include "tests/foundation/records/store_fixture.h"
#include "keys/macrofile.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

MACRO SampleMacro() {
  MACRO m;
  std::memset(&m, 0, sizeof m);
  m.dwMagicNumber = kMacroMagic;
  m.dwID = 0x4242;
  m.dwFlags = kMacroFlagChanged | kMacroFlagNew | 5;
  m.dwDelayMode = 0x0A00;
  m.wRepeat = 2;
  std::u16string name = u"Fire";
  std::copy(name.begin(), name.end(), m.szName);
  m.Events[0] = {0x41, 1, 200};
  m.Events[1] = {0x41, 0, 0};
  return m;
}

uint8_t Rotl(uint8_t b, int n) { return uint8_t(b << n | b >> ((8 - n) & 7)); }

}  // namespace

using MacroFileTest = StoreTest;

TEST_F(MacroFileTest, ScrambledFileReadsBackWithoutItsChangeMarks) {
  MACRO m = SampleMacro();
  const fs::path path = MacroRootPath() / "Fire.mck";
  ASSERT_TRUE(WriteMacroFile(path, &m));
  EXPECT_EQ(m.dwFlags, 5u);  // marks cleared in the record too
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 834u);
  MACRO plain = SampleMacro();
  plain.dwFlags = 5;
  EXPECT_NE(std::memcmp(bytes.data(), &plain, 834), 0);  // not stored in the clear
  MACRO back;
  ASSERT_EQ(ReadMacroFile(path, &back), MacroFileRead::kOk);
  EXPECT_EQ(std::memcmp(&back, &plain, sizeof back), 0);
}

TEST_F(MacroFileTest, AnyRotationCarryingTheMagicIsRead) {
  MACRO plain = SampleMacro();
  plain.dwFlags = 0;
  const auto* src = reinterpret_cast<const uint8_t*>(&plain);
  for (int r = 0; r < 8; ++r) {
    SCOPED_TRACE(r);
    std::vector<uint8_t> bytes(834);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Rotl(src[i], r);
    MACRO back;
    ASSERT_TRUE(UnscrambleMacro(&back, bytes.data(), bytes.size()));
    EXPECT_EQ(std::memcmp(&back, &plain, sizeof back), 0);
  }
}

TEST_F(MacroFileTest, FilesThatAreNoMacroAreRefused) {
  MACRO other = SampleMacro();
  other.dwMagicNumber = 0x11223344;
  std::vector<uint8_t> wrongMagic(834);
  std::memcpy(wrongMagic.data(), &other, 834);
  WriteBytes(m_dir / "wrong.mck", wrongMagic);
  WriteBytes(m_dir / "short.mck", std::vector<uint8_t>(833, 0));
  MACRO out;
  EXPECT_EQ(ReadMacroFile(m_dir / "wrong.mck", &out), MacroFileRead::kNotAMacro);
  EXPECT_EQ(ReadMacroFile(m_dir / "short.mck", &out), MacroFileRead::kShort);
  EXPECT_EQ(ReadMacroFile(m_dir / "missing.mck", &out), MacroFileRead::kOpenFailed);
}

TEST_F(MacroFileTest, ItemPathsStayUnderTheMacroFolder) {
  const fs::path root = MacroRootPath();
  EXPECT_EQ(MacroItemPath(root, {{u"Shooters", true}, {u"Games", true}, {u"Fire", false}}),
            root / "Shooters" / "Games" / "Fire.mck");
  EXPECT_EQ(MacroItemPath(root, {{u"Games", true}}), root / "Games");
  const std::u16string hostile[] = {u"", u".", u"..", u"../x", u"a/b", u"a\\b", std::u16string(u"a\0b", 3),
                                    u"tab\there", u"\x7f"};
  for (const std::u16string& name : hostile) {
    SCOPED_TRACE(testing::PrintToString(plat::Utf16ToUtf8(name)));
    EXPECT_FALSE(IsSafeItemName(name));
    EXPECT_TRUE(MacroItemPath(root, {{u"Games", true}, {name, false}}).empty());
    EXPECT_TRUE(MacroItemPath(root, {{name, true}, {u"Fire", false}}).empty());
  }
  EXPECT_TRUE(IsSafeItemName(u"..."));  // an ordinary name
  EXPECT_TRUE(IsSafeItemName(u"Über Makro"));
  std::vector<MacroPathPart> deep(21, {u"d", true});
  EXPECT_TRUE(MacroItemPath(root, deep).empty());
  EXPECT_TRUE(MacroItemPath(root, {{std::u16string(300, u'n'), false}}).empty());
  EXPECT_TRUE(MacroItemPath(root, {}).empty());
}

TEST_F(MacroFileTest, ZymFilesAreTheRecordAsItIs) {
  MACRO m = SampleMacro();
  ASSERT_TRUE(WriteZymFile(m_dir / "x.zym", m));
  const std::vector<uint8_t> bytes = ReadBytes(m_dir / "x.zym");
  ASSERT_EQ(bytes.size(), 834u);
  EXPECT_EQ(std::memcmp(bytes.data(), &m, 834), 0);
  MACRO back;
  ASSERT_EQ(ReadZymFile(m_dir / "x.zym", &back), ZymRead::kOk);
  EXPECT_EQ(std::memcmp(&back, &m, 834), 0);

  // Another kind of record is taken, brought into range; a short file is refused.
  std::vector<uint8_t> junk(900, 0xFF);
  WriteBytes(m_dir / "junk.zym", junk);
  ASSERT_EQ(ReadZymFile(m_dir / "junk.zym", &back), ZymRead::kOk);
  EXPECT_EQ(back.szName[39], 0);
  EXPECT_LE(back.nPlayMode, 3);
  WriteBytes(m_dir / "short.zym", std::vector<uint8_t>(833, 1));
  EXPECT_EQ(ReadZymFile(m_dir / "short.zym", &back), ZymRead::kShort);
  EXPECT_EQ(ReadZymFile(m_dir / "none.zym", &back), ZymRead::kOpenFailed);
}

TEST_F(MacroFileTest, FolderCopiesKeepExistingFilesSkipLinksAndNeverCopyIntoThemselves) {
  const fs::path src = m_dir / "src" / "Games";
  WriteBytes(src / "a.mck", {1});
  WriteBytes(src / "sub" / "b.mck", {2});
  WriteBytes(src / ".hidden" / "c.mck", {3});
  WriteBytes(m_dir / "outside" / "secret", {4});
  fs::create_directory_symlink(m_dir / "outside", src / "link");
  fs::create_symlink(m_dir / "outside" / "secret", src / "secret.mck");
  const fs::path dst = m_dir / "dst";
  WriteBytes(dst / "Games" / "a.mck", {9});  // already there: kept

  EXPECT_EQ(CopyFolderTree(src, dst), 1);
  EXPECT_EQ(ReadBytes(dst / "Games" / "a.mck"), std::vector<uint8_t>{9});
  EXPECT_EQ(ReadBytes(dst / "Games" / "sub" / "b.mck"), std::vector<uint8_t>{2});
  EXPECT_FALSE(fs::exists(dst / "Games" / ".hidden"));
  EXPECT_FALSE(fs::exists(dst / "Games" / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "Games" / "secret.mck")));

  EXPECT_EQ(CopyFolderTree(src, src / "sub"), -1);
  EXPECT_EQ(CopyFolderTree(src, src.parent_path()), -1);  // onto itself
  EXPECT_FALSE(fs::exists(src / "sub" / "Games"));
  EXPECT_EQ(CopyFolderTree(m_dir / std::string(260, 'p'), dst), -1);
}
