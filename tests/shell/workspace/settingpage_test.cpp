// The settings page: language switch, autostart entry, tap and debounce into the profile with an apply
// request, reset with confirmation, tap range table, update buttons and results, stop of a running check.
#include <QTcpServer>
#include <QTcpSocket>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstring>

#include "fixture.h"
#include "platform/sys.h"

namespace wstest {
namespace {

// Tests drive the page through messages and read back its controls, the profile and the fake
// keyboard's records. The workspace makes the page, so `cfg` is stale once `ws` is reset or
// remade; fetch it again with CfgPage().
class SettingPage : public WorkspaceFixture {
 protected:
  // The order matters: the keyboard must be current before the workspace is made, because
  // OnInitDialog picks it up, and the page exists only after that.
  void Open(int pid, int fw, bool wireless = false, bool open = true) {
    dev = Plug(pid, fw, true, wireless, open);
    MakeWorkspace();
    cfg = CfgPage();
    ASSERT_NE(cfg, nullptr);
    ws->ShowTab(kPageCfg);
  }
  // Sends the command a pressed button would send, with the control's handle in LPARAM. The
  // control is not toggled first: the page's handler does that, so a check box changes state
  // within this call.
  void Click(CPngBtn& b) {
    plat::SendMessage(cfg->GetSafeHwnd(), plat::WM_COMMAND, 0, plat::LPARAM(b.GetSafeHwnd()));
  }
  // Starts the apply worker; the fake keyboard records what it is given.
  void StartWorker() { StartApplyThread(0); }
  // `n` is the total since the keyboard was plugged in, not the number of new applies, so
  // successive steps of a test wait for 1, 2, 3 and so on. Needs StartWorker first.
  bool WaitApplied(size_t n) { return WaitFor([&] { return dev->calls->Applied().size() >= n; }); }

  FakeDev* dev = nullptr;
  CCfgDlg* cfg = nullptr;
};

// The low byte is the first value and the middle byte the last, both included: 0x147F0A gives 0x0A
// = 10 to 0x7F = 127, so 127 - 10 + 1 = 118 values.
TEST(TapRange, ValuesOfTheRangeBytes) {
  struct Case {
    int range;
    int count, first, last;
  } cases[] = {
      {0x147F0A, 118, 10, 127},  // the default: 10..127
      {0x000505, 1, 5, 5},
      {0x00050A, 0, 0, 0},  // low above high: no values
      {0x00FF00, 256, 0, 255},
  };
  for (const Case& c : cases) {
    int32_t v[kSliderTableMax] = {};
    const int n = TapRangeValues(c.range, v);
    EXPECT_EQ(n, c.count) << std::hex << c.range;
    // With no values there is no first or last entry, and v[n - 1] would lie before the array.
    if (n) {
      EXPECT_EQ(v[0], c.first);
      EXPECT_EQ(v[n - 1], c.last);
    }
  }
}

TEST_F(SettingPage, TapControlsFollowProtocolAndLayers) {
  struct Case {
    int pid;
    int fw;
    bool tap;
  } cases[] = {{0x5001, 0, false}, {0x5002, 1, true}, {0x5004, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    Open(c.pid, c.fw);
    // isHidden() tells whether the page itself hid the control. isVisible() would be false for all
    // of them, since the parent window is never shown in these tests.
    EXPECT_EQ(!cfg->m_chkTap.isHidden(), c.tap);
    EXPECT_FALSE(cfg->m_rdoDebounce1.isHidden());
    EXPECT_FALSE(cfg->m_rdoDebounce2.isHidden());
    if (c.tap) {
      EXPECT_EQ(cfg->m_sldTap.m_Slider.m_nValues, 118u);
      EXPECT_EQ(!cfg->m_sldTap.isHidden(), g_pCurProfile->bTapOff == 0);
    }
    // The workspace goes before its keyboard, as in TearDown, and the next case then starts with
    // an empty device list.
    ws.reset();
    Unplug(dev);
  }
  // Bit 3 of the layer mask or three layers turn the tap function off.
  WriteDescription(0x5103, "LayerNum=4\nLayerMask=8\n");
  // Each description meets just one of the two conditions: 0x5103 has four layers but mask 8 = 1
  // << 3, while this one has an empty mask but three layers.
  WriteDescription(0x5104, "LayerNum=3\nLayerMask=0\n");
  for (int pid : {0x5103, 0x5104}) {
    SCOPED_TRACE(pid);
    Open(pid, 1);
    EXPECT_TRUE(cfg->m_chkTap.isHidden());
    EXPECT_TRUE(cfg->m_sldTap.isHidden());
    ws.reset();
    Unplug(dev);
  }
}

TEST_F(SettingPage, TapAndDebounceGoIntoTheProfileAndToTheKeyboard) {
  Open(0x5002, 1);
  StartWorker();
  PROFILE* p = g_pCurProfile;
  ASSERT_NE(p, nullptr);
  p->bTapOff = 1;
  p->nTap = 40;
  p->byDebounce = 0;
  // The profile was changed behind the page's back, so the controls must be reloaded before they
  // are checked or clicked.
  ws->RefreshPages();
  EXPECT_FALSE(cfg->m_chkTap.GetCheck());
  EXPECT_TRUE(cfg->m_sldTap.isHidden());

  // The box and the field have opposite senses: checking the box clears bTapOff. The stored value
  // 40 survives being switched off and on.
  Click(cfg->m_chkTap);
  EXPECT_EQ(p->bTapOff, 0);
  EXPECT_EQ(p->nTap, 40);
  EXPECT_FALSE(cfg->m_sldTap.isHidden());
  ASSERT_TRUE(WaitApplied(1));
  EXPECT_EQ(dev->calls->Applied().back(), APPLY_LED);

  // Both the slider and the message carry 77, so the result does not depend on which of the two
  // the handler reads.
  cfg->m_sldTap.m_Slider.SetPos(77, 0);
  plat::SendMessage(cfg->GetSafeHwnd(), plat::WM_SLIDER_SETPOS, 77, kTapSliderNotifyId);
  EXPECT_EQ(p->nTap, 77);
  EXPECT_EQ(cfg->m_lblTap.GetText(), u"77");
  ASSERT_TRUE(WaitApplied(2));
  // Tracking only moves the label.
  plat::SendMessage(cfg->GetSafeHwnd(), plat::WM_SLIDER_TRACK, 90, kTapSliderNotifyId);
  EXPECT_EQ(cfg->m_lblTap.GetText(), u"90");
  EXPECT_EQ(p->nTap, 77);

  Click(cfg->m_rdoDebounce2);
  EXPECT_EQ(p->byDebounce, 1);
  EXPECT_TRUE(cfg->m_rdoDebounce2.GetCheck());
  EXPECT_FALSE(cfg->m_rdoDebounce1.GetCheck());
  ASSERT_TRUE(WaitApplied(3));
  Click(cfg->m_rdoDebounce1);
  EXPECT_EQ(p->byDebounce, 0);
  ASSERT_TRUE(WaitApplied(4));

  // A stored value outside the two choices checks neither; the next save writes 1.
  p->byDebounce = 2;
  ws->RefreshPages();
  EXPECT_FALSE(cfg->m_rdoDebounce1.GetCheck());
  EXPECT_FALSE(cfg->m_rdoDebounce2.GetCheck());
  // Called directly, since a click would check one of the radios first. Only a checked first radio
  // gives 0; no checked radio counts as the second choice.
  cfg->SaveToProfile();
  EXPECT_EQ(p->byDebounce, 1);

  // Without ApplyNow the profile changes and nothing goes to the keyboard.
  gVar.bApplyNow = 0;
  const size_t before = dev->calls->Applied().size();
  Click(cfg->m_chkTap);
  EXPECT_EQ(p->bTapOff, 1);
  // The condition never holds, so this runs the event loop for at least 200 ms (40 rounds with a 5
  // ms delay each), giving the worker time to send an apply that should not come.
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(dev->calls->Applied().size(), before);
}

TEST_F(SettingPage, HiddenDebounceChoiceStillSaves) {
  // Without debounce choices in the description the radios stay hidden, and a save still writes
  // the value their state gives.
  WriteDescription(0x5105, "LayerNum=4\nLayerMask=0\nDebounceUI=0,0\n");
  Open(0x5105, 1);
  PROFILE* p = g_pCurProfile;
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(cfg->m_rdoDebounce1.isHidden());
  EXPECT_TRUE(cfg->m_rdoDebounce2.isHidden());
  p->byDebounce = 1;
  ws->RefreshPages();
  // The field now differs from the radios, which still hold the 1 loaded by the refresh. Getting 1
  // back shows that the save writes the field rather than skipping it.
  p->byDebounce = 0;
  cfg->SaveToProfile();
  EXPECT_EQ(p->byDebounce, 1);
}

TEST_F(SettingPage, ResetAsksFirst) {
  Open(0x5004, 3);
  StartWorker();
  PROFILE* p = g_pCurProfile;
  PROFILE defaults;
  // Copying first gives `defaults` the profile's own content in whatever InitProfile leaves alone.
  std::memcpy(&defaults, p, sizeof defaults);
  InitProfile(&defaults);
  p->nTap = 99;
  p->nLedIndex = 5;

  std::u16string title;
  int mode = -1;
  // Replaces the fixture's handler to record title and mode as well. `answer` is read when a box
  // opens, so changing it steers the next box.
  SetMsgDlgHandler([&](CMsgDlg& dlg) {
    boxes.push_back(dlg.m_strText);
    title = dlg.m_strTitle;
    mode = dlg.m_nMode;
    return answer;
  });
  answer = plat::IDCANCEL;
  Click(cfg->m_btnReset);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], tc_msg6);
  EXPECT_EQ(title, tc_msg5);  // the yes/no box carries the button's caption as its title
  EXPECT_EQ(mode, MSGDLG_YESNO);
  EXPECT_EQ(p->nTap, 99);
  WaitFor([] { return false; }, 200);
  EXPECT_TRUE(dev->calls->Applied().empty());

  answer = plat::IDOK;
  // With the store deleted, finding it again after the click proves that the reset itself saved
  // the profiles.
  fs::remove(dataDir / "5004" / "pro.dct");
  Click(cfg->m_btnReset);
  EXPECT_EQ(p->nTap, defaults.nTap);
  EXPECT_EQ(p->nLedIndex, defaults.nLedIndex);
  EXPECT_TRUE(fs::exists(dataDir / "5004" / "pro.dct"));
  ASSERT_TRUE(WaitApplied(1));
  EXPECT_EQ(dev->calls->Applied().back(), 0x37);
}

TEST_F(SettingPage, LanguageSwitch) {
  Open(0x5004, 3);
  ASSERT_GE(cfg->m_cmbLang.GetCount(), 2);
  EXPECT_EQ(cfg->m_cmbLang.m_nCurValue, gVar.nLangIndex);
  // Selecting only changes the combo box; the command sent next makes the page switch the
  // language. Value 1 needs at least two languages, hence the count check above.
  cfg->m_cmbLang.SelectByValue(1);
  Click(cfg->m_cmbLang);
  EXPECT_EQ(gVar.nLangIndex, 1);
  EXPECT_EQ(host.nRelabel, 1);
  // tc_msg5 is read after the switch, so this compares the caption with the text now in force.
  EXPECT_EQ(cfg->m_btnReset.GetText(), tc_msg5);
  std::ifstream ini(dataDir / "lang.ini");
  std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(text.find("LangIndex=1"), std::string::npos) << text;
}

TEST_F(SettingPage, StartWithTheSessionBox) {
  Open(0x5004, 3);
  const fs::path entry = plat::AutostartEntryPath(gVar.pszTitle());
  fs::remove(entry);
  Click(cfg->m_chkStartup);
  EXPECT_TRUE(cfg->m_chkStartup.GetCheck());
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream f(entry);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(text.find("-s"), std::string::npos);
  // Nothing of it reaches the profile or the keyboard.
  Click(cfg->m_chkStartup);
  EXPECT_FALSE(cfg->m_chkStartup.GetCheck());
  EXPECT_FALSE(fs::exists(entry));
  // A new page reads the state from the entry.
  Click(cfg->m_chkStartup);
  // The second click deleted the entry and the third made it again, so the new page can only get
  // its checked state from the file.
  ws.reset();
  MakeWorkspace();
  EXPECT_TRUE(CfgPage()->m_chkStartup.GetCheck());
  fs::remove(entry);
}

TEST_F(SettingPage, UpdateResults) {
  Open(0x5004, 3);
  struct Case {
    int kind, result;
    const std::u16string* box;  // null: no box
  } cases[] = {
      {kUpdKindFailed, 0, &tc_adv_str[32]},  {kUpdKindNoVersionFile, 7, &tc_adv_str[33]},
      {kUpdKindDriver, kUpdCurrent, &tc_adv_str[25]}, {kUpdKindFirmware, kUpdCurrent, &tc_adv_str[25]},
      {kUpdKindDriver, kUpdDownloaded, nullptr},  // no file: nothing to do
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.result);
    boxes.clear();
    // Set as a click on an update button would set it. Handling a result clears it, so each case
    // has to set it again.
    cfg->m_bInteractive = 1;
    plat::SendMessage(cfg->GetSafeHwnd(), plat::WM_UPDATE_RESULT, plat::WPARAM(c.kind), c.result);
    EXPECT_EQ(cfg->m_bInteractive.load(), 0);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], *c.box);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  // A newer version marks the buttons.
  plat::SendMessage(cfg->GetSafeHwnd(), plat::WM_UPDATE_RESULT, kUpdKindFirmware, kUpdNewer);
  EXPECT_NE(cfg->m_btnFwUpdate.m_pIcon, nullptr);

  // A downloaded package that is refused: the box, and the program goes on.
  static int started = 0;
  // Counts calls instead of running a program. The counter is static so that the lambda needs no
  // capture.
  SetPackageStarter([](int, const fs::path&, const fs::path&) {
    ++started;
    return 1;
  });
  const fs::path small = dataDir / "fw.bin";
  std::ofstream(small) << "tiny";
  // The file holds four bytes and has no .sig beside it, so it must be refused before the starter
  // is reached.
  ExpectUpdatePackage(kUpdKindFirmware, {small, 0x5004, 2, 2});
  cfg->SetFirmwareFile(small);
  boxes.clear();
  plat::SendMessage(cfg->GetSafeHwnd(), plat::WM_UPDATE_RESULT, kUpdKindFirmware, kUpdDownloaded);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], tc_adv_str[32]);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(host.nExit, 0);
  EXPECT_FALSE(fs::exists(small));  // a refused firmware updater is deleted
  // TearDown does not reset the starter, so the test does it.
  SetPackageStarter(nullptr);
}

TEST_F(SettingPage, SignedPackageOfTheMinimumSizeStartsAndTheProgramEnds) {
  Open(0x5004, 3);
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(key, nullptr);
  // The public half goes into the test's own copy of the program folder, before any package is
  // checked; the private half signs below. Freeing the BIO flushes and closes the file.
  BIO* bio = BIO_new_file((appDir / kUpdateKeyFile).c_str(), "w");
  PEM_write_bio_PUBKEY(bio, key);
  BIO_free(bio);
  static std::vector<fs::path> started;
  started.clear();
  SetPackageStarter([](int, const fs::path& program, const fs::path&) {
    started.push_back(program);
    return 1;
  });
  struct Case {
    int kind;
    fs::path file;
    size_t size;
  } cases[] = {
      {kUpdKindDriver, dataDir / "setup.bin", size_t(kMinDriverSize)},
      {kUpdKindFirmware, dataDir / "5004" / "fw.bin", size_t(kMinFirmwareSize)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string data(c.size, 'p');
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file, std::ios::binary) << data;
    // A driver package belongs to no keyboard and uses product id 0. The id and the 7 must be the
    // same in the expectation and in the signed message.
    const int pid = c.kind == kUpdKindDriver ? 0 : 0x5004;
    ExpectUpdatePackage(c.kind, {c.file, pid, 7, 7});
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    const std::string msg = PackageSignedMessage(c.kind, pid, 7, digest);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, so the type is null, and it signs in a single
    // EVP_DigestSign call without updates. Its signature is 64 bytes long.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    fs::path sigFile = c.file;
    // Appends to the full name instead of replacing the extension: setup.bin gets setup.bin.sig.
    sigFile += ".sig";
    std::ofstream(sigFile, std::ios::binary).write(reinterpret_cast<const char*>(sig), std::streamsize(len));
    if (c.kind == kUpdKindDriver) cfg->SetDriverFile(c.file);
    else cfg->SetFirmwareFile(c.file);
    // The host's counters run on through both cases, so each case compares with the values before
    // its own message.
    const int hides = host.nHide, exits = host.nExit;
    boxes.clear();
    plat::SendMessage(cfg->GetSafeHwnd(), plat::WM_UPDATE_RESULT, plat::WPARAM(c.kind), kUpdDownloaded);
    EXPECT_TRUE(boxes.empty());
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back(), c.file);
    EXPECT_EQ(host.nHide, hides + 1);
    EXPECT_EQ(host.nExit, exits + 1);
  }
  EXPECT_EQ(started.size(), 2u);
  SetPackageStarter(nullptr);
  EVP_PKEY_free(key);
}

TEST_F(SettingPage, FirmwareCheckRefusedBehindAReceiver) {
  // Wireless with an unopened device: the receiver is there but its keyboard is not reachable.
  // Both flags staying 0 shows that no check was started.
  Open(0x5005, 1, true, false);
  Click(cfg->m_btnFwUpdate);
  EXPECT_EQ(cfg->m_bInteractive.load(), 0);
  EXPECT_EQ(g_bUpdateing.load(), 0);
}

// A server that accepts and never answers, so that a check stays busy.
class SilentServer {
 public:
  // Port 0 lets the system pick a free one; the test reads it back for the URL.
  SilentServer() { server.listen(QHostAddress::LocalHost, 0); }
  QTcpServer server;
};

TEST_F(SettingPage, DriverCheckReportsAndClosingThePageStopsIt) {
  Open(0x5004, 3);
  // A check while another runs does nothing.
  g_bUpdateing = 1;
  Click(cfg->m_btnDrvUpdate);
  EXPECT_EQ(cfg->m_bInteractive.load(), 0);
  g_bUpdateing = 0;

  SilentServer silent;
  ASSERT_TRUE(silent.server.isListening());
  const std::u16string url =
      u"http://127.0.0.1:" + QString::number(silent.server.serverPort()).toStdU16String() + u"/";
  // Clearing the whole buffer leaves a terminator after the shorter URL. The copy length is in
  // bytes, two for each UTF-16 unit.
  std::memset(gVar.szUpdateURL, 0, sizeof gVar.szUpdateURL);
  std::memcpy(gVar.szUpdateURL, url.data(), url.size() * 2);
  Click(cfg->m_btnDrvUpdate);
  EXPECT_EQ(cfg->m_bInteractive.load(), 1);
  ASSERT_TRUE(WaitFor([] { return g_bUpdateing.load() == 1; }));
  // The page goes (program exit) while the check waits for the server: the check stops first.
  ws.reset();
  // The flag is already 0 when the reset returns, so destroying the page waits for the check to
  // end. No page is then left registered to receive a late result.
  EXPECT_EQ(g_bUpdateing.load(), 0);
  EXPECT_EQ(GetUpdatePage(), nullptr);
}

TEST_F(SettingPage, NoDeviceKeepsLanguageAndDriverButton) {
  Open(0x5002, 1);
  ws->ShowNoDevice();
  EXPECT_FALSE(cfg->m_cmbLang.isHidden());
  EXPECT_FALSE(cfg->m_btnDrvUpdate.isHidden());
  // The startup box goes too, although its state lives in a file and not on the keyboard.
  for (QWidget* w : std::initializer_list<QWidget*>{&cfg->m_chkTap, &cfg->m_sldTap, &cfg->m_chkStartup, &cfg->m_btnReset,
                                                    &cfg->m_btnFwUpdate, &cfg->m_rdoDebounce1, &cfg->m_rdoDebounce2})
    EXPECT_TRUE(w->isHidden());
}

}  // namespace
}  // namespace wstest
