// The macro page as the user drives it: recording from key events with their own times, the commands of
// the macro list, names that must stay inside the Mac folder, and the macro files it writes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include "tests/foundation/records/store_fixture.h"
#include "controls/msgdlg.h"
#include "foundation/langtext.h"
#include "keys/macrofile.h"
#include "keys/macropage.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace fs = std::filesystem;

namespace {

// Host with no windows and no tabs: the callbacks do nothing and both handles are 0, so the page
// is tested alone. The store pid is fixed at 0x5004 and does not follow gVar.
class FakeHost : public CPageHost {
 public:
  void RefreshPages() override {}
  void ShowTab(int) override {}
  int StorePid() const override { return 0x5004; }
  plat::HWND WorkspaceHwnd() const override { return 0; }
  plat::HWND MainHwnd() const override { return 0; }
};

// Linux evdev codes, the form Key() takes. The virtual key codes are derived from them by
// plat::VkFromEvdevCode, so the expected events below are computed the same way and not written as
// literals.
constexpr uint32_t kEvdevA = 30, kEvdevB = 48;

}  // namespace

class MacroPageTest : public StoreTest {
 protected:
  // The order matters: the store and the limits in gVar are ready before the page is built, and
  // the dialog handlers are in place before a test can issue a command that would otherwise wait
  // for a user.
  void SetUp() override {
    StoreTest::SetUp();
    // g_szAppDir is a global shared with other tests, so its value is kept here and put back in
    // TearDown.
    m_oldAppDir = g_szAppDir;
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    gVar.nCurPID = kPid;
    gVar.nMacroBufferSize = 1024;
    gVar.nMacroBufferNum = 16;
    gVar.nMaxLoopCnt = 255;
    gVar.nMaxDelay = 65280;
    gVar.nDefDelay = 15;
    gVar.bMacroDir = 1;
    gVar.bMouseInsert = 1;
    // Answers each message dialog without a user and logs it: its text, or its title when the text
    // is empty. A text or number prompt uses up the front entry of m_answers; with none left it is
    // cancelled, so a prompt the test did not plan for changes nothing. Other boxes are answered
    // with OK.
    SetMsgDlgHandler([this](CMsgDlg& dlg) {
      m_boxes.push_back(dlg.m_strText.empty() ? dlg.m_strTitle : dlg.m_strText);
      if (dlg.m_nMode == MSGDLG_TEXT || dlg.m_nMode == MSGDLG_NUMBER) {
        if (m_answers.empty()) return int(plat::IDCANCEL);
        // The answer goes through the dialog's own edit control and OK button, so the dialog
        // decides the end code itself instead of having it forced.
        dlg.m_pEdit->setText(QString::fromStdU16String(m_answers.front()));
        m_answers.erase(m_answers.begin());
        dlg.ClickOk();
        return dlg.EndCode();
      }
      return int(plat::IDOK);
    });
    // An empty m_file stands for a cancelled dialog; a test sets m_file to choose a path. The
    // folder dialog below works the same way with m_folder.
    plat::SetFileDialogHandler([this](const plat::FileDialogRequest&, std::u16string& path) {
      if (m_file.empty()) return false;
      path = plat::Utf8ToUtf16(m_file.string());
      return true;
    });
    plat::SetFolderDialogHandler([this](std::u16string& path) {
      if (m_folder.empty()) return false;
      path = plat::Utf8ToUtf16(m_folder.string());
      return true;
    });
    m_window = std::make_unique<QWidget>();
    m_window->resize(1500, 900);
    m_page = std::make_unique<CMacroDlg>(m_window.get(), &m_host, QRect(81, 64, 1417, 835), nullptr);
    m_page->show();
    m_window->show();
  }

  void TearDown() override {
    // The page goes first. A Qt parent deletes the children it still has, so dropping the window
    // before the page would leave m_page pointing at a deleted widget.
    m_page.reset();
    m_window.reset();
    // The three handlers capture this fixture and are held globally, so they are removed before
    // the fixture ends.
    SetMsgDlgHandler(nullptr);
    plat::SetFileDialogHandler(nullptr);
    plat::SetFolderDialogHandler(nullptr);
    g_szAppDir = m_oldAppDir;
    StoreTest::TearDown();
  }

  // Replaces the whole queue, so an answer that an earlier command left unused cannot slip into
  // the next prompt.
  void Answer(std::initializer_list<std::u16string> a) { m_answers.assign(a); }
  // Creates a macro through the page's own command and name prompt. The result is the selected
  // macro, which relies on OnNewMacro selecting what it made; it is a pointer into the page's
  // list, valid until the macro is deleted.
  MACRO* NewMacro(const std::u16string& name) {
    Answer({name});
    m_page->OnNewMacro();
    return m_page->GetSelMacro();
  }
  // Sends a key event as an X11 session would deliver it: the native scan code is the evdev code
  // plus 8, and the Qt key is 0, so the page has to work from the native codes. The timestamp in
  // milliseconds is set by hand, which makes recorded delays independent of how fast the test
  // runs. sendEvent returns after the page has handled the event.
  void Key(uint32_t evdev, bool release, ulong time, bool repeat = false) {
    const uint8_t vk = plat::VkFromEvdevCode(evdev);
    QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress, 0, Qt::NoModifier, evdev + 8, vk, 0, QString(),
                repeat);
    e.setTimestamp(time);
    QCoreApplication::sendEvent(m_page.get(), &e);
  }
  // Looks for a whole, equal text among the boxes logged since m_boxes was last cleared.
  bool Boxed(const std::u16string& text) const {
    return std::find(m_boxes.begin(), m_boxes.end(), text) != m_boxes.end();
  }

  fs::path m_oldAppDir;
  FakeHost m_host;
  std::unique_ptr<QWidget> m_window;
  std::unique_ptr<CMacroDlg> m_page;
  std::vector<std::u16string> m_answers, m_boxes;
  fs::path m_file, m_folder;
};

TEST_F(MacroPageTest, RecordedKeysKeepTheGapsOfTheirEventTimes) {
  MACRO* m = NewMacro(u"A name of twenty-five chr");
  ASSERT_NE(m, nullptr);
  // The 25 characters entered are cut to the first 19.
  EXPECT_EQ(std::u16string(m->szName), u"A name of twenty-fi");
  m_page->StartRecording();
  ASSERT_TRUE(m_page->IsRecording());
  Key(kEvdevA, false, 1000);
  Key(kEvdevA, false, 1030, true);  // auto-repeat: not a new event
  Key(kEvdevA, true, 1120);
  Key(kEvdevB, false, 1200);
  Key(kEvdevB, true, 1250);
  m_page->ApplyToMacro();  // save stops the recording
  EXPECT_FALSE(m_page->IsRecording());
  const uint8_t a = plat::VkFromEvdevCode(kEvdevA), b = plat::VkFromEvdevCode(kEvdevB);
  // Each event holds the time until the next one: 1120 - 1000 = 120, 1200 - 1120 = 80, 1250 - 1200
  // = 50. The last has no successor and gets 0. The repeat at 1030 neither adds an event nor
  // splits the 120.
  const MACROEVENT expected[] = {{a, 1, 120}, {a, 0, 80}, {b, 1, 50}, {b, 0, 0}};
  ASSERT_EQ(MacroEventCount(*m), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m->Events[i].wVk, expected[i].wVk);
    EXPECT_EQ(m->Events[i].wDown, expected[i].wDown);
    EXPECT_EQ(uint32_t(m->Events[i].dwDelay), uint32_t(expected[i].dwDelay));
  }
  // Both bits must be set together; the mask keeps other flags out of the comparison.
  EXPECT_EQ(m->dwFlags & (kMacroFlagChanged | kMacroFlagNew), kMacroFlagChanged | kMacroFlagNew);
}

TEST_F(MacroPageTest, RecordingStopsWhenTheKeyboardIsFullAndSaysSo) {
  gVar.nMacroBufferSize = 12;  // four key events
  ASSERT_NE(NewMacro(u"Full"), nullptr);
  m_page->StartRecording();
  // Six events against room for four: A down, B down, A up, B up, then A down and B down again, 10
  // ms apart. The first four are complete pairs, so the recording that remains has no key left
  // pressed.
  for (int i = 0; i < 6; ++i) Key(i % 2 ? kEvdevB : kEvdevA, (i / 2) % 2 != 0, 100 + 10 * i);
  EXPECT_FALSE(m_page->IsRecording());
  EXPECT_TRUE(Boxed(tc_macro_msg18));
  int keys = 0;
  // Delays are items of their own in the event list, so they are left out when counting the key
  // events that were accepted.
  for (const MacroItem& it : m_page->EventItems()) keys += it.type != kItemDelay;
  EXPECT_EQ(keys, 4);
}

TEST_F(MacroPageTest, DeletingAMacroClearsTheKeysThatPlayIt) {
  MACRO* m = NewMacro(u"Fire");
  ASSERT_NE(m, nullptr);
  // The id is copied now because m must not be read once OnDelete has removed the macro.
  const uint32_t id = m->dwID;
  PROFILE p;
  std::memset(&p, 0, sizeof p);
  p.dwMagicNumber = kProfileMagic;
  p.dwID = 77;
  // The default of key 5 on layer 1 is given a value that can be recognised, so the check after
  // the deletion can tell a restored default from a key that was merely zeroed.
  gVar.KeyInfo[1][5].dwFunc = MakeKeyFunc(2, 0x41);
  p.KeyInfo[1][5].dwFunc = MakeKeyFunc(kKeyFuncMacro, 0);
  SetKeyMacroId(p.KeyInfo[1][5], id);
  // AddProfile hands back the record in the profile list. The deletion works on that one, so the
  // checks read it and not the local p.
  PROFILE* stored = AddProfile(&p);
  m_page->OnDelete();
  EXPECT_EQ(FindMacro(id), nullptr);
  EXPECT_EQ(stored->KeyInfo[1][5].dwFunc, MakeKeyFunc(2, 0x41));
  // One bit per layer: only layer 1 changed, and 1 << 1 is 2.
  EXPECT_EQ(stored->dwDirtyLayer, 2u);
  EXPECT_TRUE(fs::exists(ProductDir() / "pro.dct"));
}

TEST_F(MacroPageTest, CopiesGetUniqueNamesAndIds) {
  MACRO* m = NewMacro(u"Fire");
  const uint32_t id = m->dwID;
  m_page->OnCopyMacro();
  MACRO* c1 = m_page->GetSelMacro();
  // A copy becomes the selected macro, so the source has to be selected again; otherwise the
  // second copy would be made from the first copy.
  m_page->m_lstMacro.SelectByData(id);
  m_page->OnCopyMacro();
  MACRO* c2 = m_page->GetSelMacro();
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(std::u16string(c1->szName), u"Fire (2)");
  // Copied from the same source, but " (2)" is taken by now, so the number moves on to 3.
  EXPECT_EQ(std::u16string(c2->szName), u"Fire (3)");
  EXPECT_NE(c1->dwID, id);
  EXPECT_NE(c2->dwID, c1->dwID);
}

TEST_F(MacroPageTest, RenameKeepsRecordListAndDiskInStepAndRefusesNamesThatLeaveTheFolder) {
  MACRO* m = NewMacro(u"Fire");
  // The item handle is kept across the renames: the tree entry must be relabelled in place, not
  // removed and added again.
  const HTREEITEM item = m_page->m_lstMacro.GetSelectedItem();
  // Never saved: nothing on disk, record and item both take the name.
  Answer({u"Blast"});
  m_page->OnRename();
  EXPECT_EQ(std::u16string(m->szName), u"Blast");
  EXPECT_EQ(m_page->m_lstMacro.GetItemText(item), u"Blast");
  EXPECT_FALSE(fs::exists(MacroRootPath() / "Blast.mck"));

  // Saved: the changed macro is written under its new name; renamed again, its file moves.
  m_page->ApplyToMacro();
  Answer({u"Bang"});
  m_page->OnRename();
  EXPECT_TRUE(fs::exists(MacroRootPath() / "Bang.mck"));
  Answer({u"Boom"});
  m_page->OnRename();
  EXPECT_FALSE(fs::exists(MacroRootPath() / "Bang.mck"));
  EXPECT_TRUE(fs::exists(MacroRootPath() / "Boom.mck"));
  EXPECT_EQ(m_page->m_lstMacro.GetItemText(item), u"Boom");

  // Both kinds of path separator are refused, and so is a dot anywhere in the name, even where it
  // would not lead out of the folder. The macro keeps its last good name each time.
  for (const char16_t* bad : {u"../evil", u"a/b", u"dot.dot", u"a\\b"}) {
    m_boxes.clear();
    Answer({bad});
    m_page->OnRename();
    EXPECT_TRUE(Boxed(u"Invalid file name.")) << plat::Utf16ToUtf8(bad);
    EXPECT_EQ(std::u16string(m->szName), u"Boom");
  }
  // The new macro is now the selected one, so the next rename tries to give it the name of the
  // first. BOOM against Boom shows that names are compared without regard to case.
  NewMacro(u"Other");
  Answer({u"BOOM"});
  m_page->OnRename();
  EXPECT_TRUE(Boxed(tc_macro_msg8));
  EXPECT_FALSE(fs::exists(m_dir / "evil.mck"));
}

TEST_F(MacroPageTest, ExportWritesTheMacroAsEditedAndReportsAFailedWrite) {
  MACRO* m = NewMacro(u"Fire");
  // Three list items become two stored events: the delay item is folded into the key event before
  // it, so the key press carries the 40.
  m_page->SetEventItems({{kItemKeyDown, 0x41}, {kItemDelay, 40}, {kItemKeyUp, 0x41}});
  m_page->ApplyToMacro();
  m_file = m_dir / "out" / "Fire.mck";
  // The folder is made by the test, since ExportMacro reports a missing one as a failed write, as
  // the end of this test shows.
  fs::create_directories(m_file.parent_path());
  m_page->ExportMacro();
  MACRO back;
  ASSERT_EQ(ReadMacroFile(m_file, &back), MacroFileRead::kOk);
  EXPECT_EQ(MacroEventCount(back), 2);
  EXPECT_EQ(uint32_t(back.Events[0].dwDelay), 40u);
  // Export keeps the macro's id; new ids are given on import.
  EXPECT_EQ(back.dwID, m->dwID);

  m_boxes.clear();
  m_file = m_dir / "no such folder" / "x.mck";
  m_page->ExportMacro();
  EXPECT_TRUE(Boxed(tc_macro_msg24));
}

TEST_F(MacroPageTest, FolderImportTakesValidMacrosWithNewIdsAndNeverCopiesIntoItself) {
  MACRO good;
  // The leading :: picks the free function that fills a record. Without it the fixture's NewMacro,
  // which drives the page, would hide it.
  ASSERT_EQ(::NewMacro(u"x", &good), 1);
  good.Events[0] = {0x41, 1, 0};
  const fs::path src = m_dir / "Shooters";
  ASSERT_TRUE(WriteMacroFile(src / "Fire.mck", &good));
  // Carries the .mck extension but no macro content, so it has to be turned down by what is in it
  // and not by its name.
  std::vector<uint8_t> junk(834, 0x11);
  WriteBytes(src / "Junk.mck", junk);
  // With nothing selected the imported folder lands at the root of the list, and on disk directly
  // below MacroRootPath().
  m_page->m_lstMacro.SelectItem(0);
  m_folder = src;
  m_page->ImportFolder();
  const HTREEITEM folder = m_page->m_lstMacro.GetSelectedItem();
  ASSERT_NE(folder, 0);
  EXPECT_EQ(m_page->m_lstMacro.GetItemText(folder), u"Shooters");
  const HTREEITEM fire = m_page->m_lstMacro.GetChildItem(folder);
  ASSERT_NE(fire, 0);
  EXPECT_EQ(m_page->m_lstMacro.GetItemText(fire), u"Fire");
  EXPECT_EQ(m_page->m_lstMacro.GetNextSiblingItem(fire), 0);  // the junk file is skipped
  const CTreeItemData* r = m_page->m_lstMacro.GetItemRecord(fire);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->dwData, good.dwID);
  EXPECT_NE(FindMacro(r->dwData), nullptr);
  MACRO onDisk;
  ASSERT_EQ(ReadMacroFile(MacroRootPath() / "Shooters" / "Fire.mck", &onDisk), MacroFileRead::kOk);
  EXPECT_EQ(onDisk.dwID, r->dwData);  // the copy carries the new id

  // The Mac folder itself into one of its folders: refused, nothing copied.
  m_page->m_lstMacro.SelectItem(folder);
  m_folder = MacroRootPath();
  m_boxes.clear();
  m_page->ImportFolder();
  // This is where the Mac folder would have ended up. Copying it there would put the folder inside
  // itself, with its own copy as further input.
  EXPECT_FALSE(fs::exists(MacroRootPath() / "Shooters" / "Mac"));
}

TEST_F(MacroPageTest, RightClicksOpenTheirMenus) {
  NewMacro(u"Fire");
  const HTREEITEM macro = m_page->m_lstMacro.GetSelectedItem();
  // Clears the selection so that the new folder is not made with the macro as its context.
  m_page->m_lstMacro.SelectItem(0);
  Answer({u"Games"});
  m_page->OnNewFolder();
  const HTREEITEM folder = m_page->m_lstMacro.GetSelectedItem();
  m_page->m_lstMacro.SelectItem(macro);
  m_page->SetEventItems({{kItemKeyDown, 0x41}});
  const HTREEITEM event = m_page->m_lstEvent.GetRootItem();
  struct Case {
    int list;
    HTREEITEM item;
    bool folders;
    int mask;
  } cases[] = {
      {kEventListId, event, true, kMenuMaskEvent}, {kEventListId, 0, true, 0},
      {kMacroListId, folder, true, kMenuMaskFolder}, {kMacroListId, macro, true, kMenuMaskMacro},
      {kMacroListId, 0, true, kMenuMaskSpaceFolders},
  };
  // A right click is judged by the mask of the menu it opened: it depends on the list, on whether
  // an item was hit, and for the macro list on whether that item is a folder or a macro. Empty
  // space in the event list opens no menu and gives 0.
  for (const Case& c : cases) {
    m_page->OnTreeRClick(c.list, c.item);
    EXPECT_EQ(m_page->LastMenuMask(), c.mask);
  }
  m_page->m_lstMacro.SelectItem(macro);
  m_page->StartRecording();
  ASSERT_TRUE(m_page->IsRecording());
  m_boxes.clear();
  m_page->OnTreeRClick(kMacroListId, macro);
  // The last case above left a mask other than 0, so 0 here shows that the refused click resets
  // it.
  EXPECT_EQ(m_page->LastMenuMask(), 0);
  EXPECT_TRUE(Boxed(tc_macro_msg17));
}

TEST_F(MacroPageTest, MacrosComeBackAtTheRootAfterARestart) {
  Answer({u"Games"});
  m_page->OnNewFolder();
  for (const char16_t* name : {u"One", u"Two", u"Three"}) {
    NewMacro(name);
    m_page->SetEventItems({{kItemKeyDown, 0x41}, {kItemKeyUp, 0x41}});
    m_page->ApplyToMacro();
  }
  NewMacro(u"Empty");  // a macro without events is not kept
  // Destroying the page empties the global macro list, so whatever the next page shows must have
  // been read from disk.
  m_page.reset();
  EXPECT_EQ(ListCount(g_lstMacro), 0);
  m_page = std::make_unique<CMacroDlg>(m_window.get(), &m_host, QRect(81, 64, 1417, 835), nullptr);
  std::vector<std::u16string> names;
  // Follows top-level siblings only. The exact comparison below therefore covers the order and
  // also shows that neither the Games folder nor the macro without events appears among them.
  for (HTREEITEM h = m_page->m_lstMacro.GetRootItem(); h; h = m_page->m_lstMacro.GetNextSiblingItem(h))
    names.push_back(m_page->m_lstMacro.GetItemText(h));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
}
