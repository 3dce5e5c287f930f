#pragma once
// The lighting pages over simulated keyboards: the shipped data, a private data folder, the apply worker
// with its requests read from its log, a recording music engine, recorded boxes and pauses, and the
// keyboard's lighting as the simulated firmware decoded it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/msgdlg.h"
#include "device/apply.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "lighting/audiodct.h"
#include "lighting/kbview.h"
#include "lighting/ledlogic.h"
#include "lighting/music_iface.h"
#include "platform/msgbox.h"
#include "sim/sim_3632.h"
#include "sim/sim_t8kb.h"
#include "sim/sim_zykb.h"
#include "tests/common/log_lines.h"
#include "tests/device/discovery/sim_fixture.h"

namespace pagetest {

namespace fs = std::filesystem;

// The worker's requests as it logs them: the flags of each "Start Apply" and the count of "Apply Over".
class ApplyLog : public testutil::LogLines {
 public:
  std::vector<int> Flags() const {
    std::vector<int> flags;
    for (const std::string& line : lines()) {
      if (line.rfind("Start Apply", 0) != 0) continue;
      const size_t at = line.find("nFlag=0x");
      if (at != std::string::npos) flags.push_back(int(std::strtol(line.c_str() + at + 8, nullptr, 16)));
    }
    return flags;
  }
  int Over() const { return Count("Apply Over"); }
};

// What the page asked of music lighting.
struct MusicRecord {
  int captureStarts = 0, captureStops = 0, threadStarts = 0, threadStops = 0, meters = 0, clockRestarts = 0;
  bool capturing = false, threadRunning = false;
  int keyCountAtStop = -1;  // read from the page's view when the thread was stopped
};

class RecordingEngine : public IMusicEngine {
 public:
  explicit RecordingEngine(MusicRecord* r) : m_r(r) {}
  ~RecordingEngine() override { EXPECT_FALSE(m_r->threadRunning) << "music thread left running"; }
  void CreatePeakMeter(QWidget*, const QRect&) override { ++m_r->meters; }
  void StartCapture() override {
    ++m_r->captureStarts;
    m_r->capturing = true;
  }
  void StopCapture() override {
    ++m_r->captureStops;
    m_r->capturing = false;
  }
  bool IsCapturing() const override { return m_r->capturing; }
  void StartMusicThread(const MusicContext& ctx) override {
    ++m_r->threadStarts;
    m_r->threadRunning = true;
    m_ctx = ctx;
  }
  void StopMusicThread() override {
    ++m_r->threadStops;
    m_r->threadRunning = false;
    // The view the thread reads must still be there.
    if (m_ctx.pView) m_r->keyCountAtStop = m_ctx.pView->m_nKeyCount;
  }
  void RestartSilenceClock() override { ++m_r->clockRestarts; }

 private:
  MusicRecord* m_r;
  MusicContext m_ctx;
};

// The keyboard's lighting as its firmware decoded it.
class KbProbe {
 public:
  KbProbe(sim::SimulatedKeyboards& sims, const std::string& token, int fw)
      : m_t8(sims.T8(token)), m_3632(sims.S3632(token)), m_zy(sims.Zy(token)), m_fw(fw) {}

  // The effect number the keyboard runs: the list index on the older protocol, else the mode number.
  int Effect() const {
    if (m_zy) return m_zy->Light().effect;
    const std::vector<uint8_t> c = Cfg();
    return c[m_fw == 2 ? 33 : 10];
  }
  // The expected effect number of list index n.
  int EffectOf(int n) const { return m_zy ? n : int(gVar.LedOpt[n][0] & 0xFF); }
  // Brightness byte of list index n's mode.
  int Bright(int n) const {
    if (m_zy) return m_zy->Light().bright;
    const int m = EffectOf(n);
    return Cfg()[size_t((m_fw == 2 ? 83 : 56) + 2 * m)];
  }
  // The group colour of an LED (the older protocol: the group number of the last group stream).
  uint32_t Group(int g, int led) const {
    if (m_t8) return m_t8->GroupColour(g, led);
    if (m_3632) {
      const std::vector<uint8_t> p = m_3632->Planes(g);
      if (p.size() < 378) return 0;
      return p[size_t(led)] | uint32_t(p[size_t(126 + led)]) << 8 | uint32_t(p[size_t(252 + led)]) << 16;
    }
    return uint32_t(m_zy->GroupNumber() - 1) == uint32_t(g) ? 1 : 0;
  }
  bool ColourGroups() const { return !m_zy; }
  bool HasGroup(int g) const {
    if (m_t8) return m_t8->HasGroup(g);
    if (m_3632) return m_3632->Planes(g).size() >= 378;
    return m_zy->GroupNumber() == g + 1;
  }
  std::vector<uint8_t> Cfg() const {
    if (m_t8) return m_t8->Cfg();
    if (m_3632) return m_3632->Cfg();
    return {};
  }
  // Everything that a lighting apply changes, to see that nothing arrived.
  std::vector<uint8_t> Raw() const {
    std::vector<uint8_t> r = Cfg();
    if (m_zy) {
      const sim::ZyLight l = m_zy->Light();
      r = {uint8_t(l.effect), l.speed, l.bright, l.option, l.sleep, l.rgb[0], l.rgb[1], l.rgb[2],
           uint8_t(m_zy->GroupNumber())};
    }
    if (m_t8)
      for (int g = 0; g < 10; ++g) r.push_back(m_t8->HasGroup(g) ? 1 : 0);
    if (m_3632)
      for (int g = 0; g < 10; ++g) r.push_back(uint8_t(m_3632->Planes(g).size() & 0xFF));
    return r;
  }
  // Reports the keyboard has taken so far.
  size_t Reports() const {
    if (m_t8) return m_t8->Packages().size();
    if (m_3632) return m_3632->Received().size();
    return 0;
  }
  void ClearLog() {
    if (m_t8) m_t8->ClearLog();
    if (m_3632) m_3632->ClearLog();
  }

 private:
  sim::SimT8Kb* m_t8;
  sim::Sim3632* m_3632;
  sim::SimZyKb* m_zy;
  int m_fw;
};

class PageFixture : public disc::SimTest {
 protected:
  void SetUp() override {
    disc::SimTest::SetUp();
    ASSERT_TRUE(tmp.isValid());
    g_szAppDir = fs::path(KBC_SOURCE_DIR) / "data";
    g_szDataDir = fs::path(tmp.path().toStdString());
    ReadCfgIni();  // sets up its own logger
    InitDevIniNode();
    InitTextTable();
    LoadStartLanguage();
    log = std::make_unique<ApplyLog>();
    g_lstProfile.RemoveAll();
    g_pCurProfile = nullptr;
    SetMusicEngineFactory([this] { return std::make_unique<RecordingEngine>(&music); });
    SetLightPauseFn([this](int ms) { pauses.push_back(ms); });
    SetMsgDlgHandler([this](CMsgDlg& box) {
      boxes.push_back(box.m_strText);
      return int(plat::IDOK);
    });
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      boxes.push_back(c.text);
      return plat::IDOK;
    });
    std::memset(&g_AudioDct, 0, sizeof g_AudioDct);
    ResetMusicSettings();
    StartApplyThread(0);
  }
  void TearDown() override {
    StopApplyThread();
    log.reset();
    ClearLists();
    g_lstProfile.RemoveAll();
    g_pCurProfile = nullptr;
    SetMusicEngineFactory({});
    SetLightPauseFn({});
    SetMsgDlgHandler(nullptr);
    plat::SetMessageBoxHandler(nullptr);
    FreeTextTable();
    disc::SimTest::TearDown();
  }

  // Plugs the keyboard, makes it current with its description and one profile.
  int Open(const std::string& token) {
    if (!sims.Plug(token)) return 0;
    const int pid = MakeOnlyKeyboardCurrent();
    if (!pid) return 0;
    PROFILE p;
    NewProfile(u"Page", &p);
    g_pCurProfile = AddProfile(&p);
    probe = std::make_unique<KbProbe>(sims, token, g_pCurDevCell->pHidDev->m_nFW);
    return pid;
  }

  fs::path Store() const { return ProductStorePath(gVar.nCurPID, "pro.dct"); }
  void ForgetStore() {
    std::error_code ec;
    fs::remove(Store(), ec);
  }
  bool Saved() const {
    std::error_code ec;
    return fs::exists(Store(), ec);
  }
  // Waits until the worker ran a request past those counted before (or, without one expected, until
  // it is idle); the flags of the requests that ran.
  std::vector<int> RequestsSince(size_t before, bool expectOne) {
    if (expectOne) {
      disc::WaitFor([&] { return log->Over() > int(before) && log->Flags().size() > before; }, 10000);
    } else {
      WaitApplyIdle(5000);
      disc::WaitFor([] { return false; }, 30);
    }
    const std::vector<int> all = log->Flags();
    return std::vector<int>(all.begin() + long(std::min(before, all.size())), all.end());
  }

  QTemporaryDir tmp;
  std::unique_ptr<ApplyLog> log;
  std::unique_ptr<KbProbe> probe;
  MusicRecord music;
  std::vector<int> pauses;
  std::vector<std::u16string> boxes;
};

}  // namespace pagetest
