// A burn from the screen logic into each simulated screen keyboard, through the keyboard's device object
// and its description: 5003 has a screen interface of its own, 512-byte pages and checksums; 5007's screen
// shares the keyboard's interface, with 1024-byte pages and no checksum. Every frame arrives as the page
// made it, and a cancel leaves the keyboard told and ready for the next burn.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "controls/msgdlg.h"
#include "device/devinfo.h"
#include "device/devt8kb.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/langtext.h"
#include "screen/burn.h"
#include "screen/burn_frames.h"
#include "screen/burndlg.h"
#include "screen/image_io.h"
#include "screen/image_ops.h"
#include "sim/sim_t8kb.h"
#include "sim/simulate.h"
#include "tests/common/log_lines.h"
#include "tests/common/pause_recorder.h"

namespace {

// RGB565 words of a frame as the keyboard keeps them.
std::vector<uint16_t> Words(const QImage& frame) {
  const std::vector<uint8_t> b = screen::ConvertToRgb565(frame);
  std::vector<uint16_t> w(b.size() / 2);
  for (size_t i = 0; i < w.size(); ++i) w[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  return w;
}

// A screen keyboard as its description gives it.
struct Model {
  const char* token;
  uint16_t pid;
  bool screenInterface;  // "ShowScreen=2"
  int w, h;              // "siScreen"
  int pageSize;          // "DataUnitSize"
  bool crc;              // "ScreenCRC"
};
const Model kModels[] = {
    {"5003", 0x5003, true, 240, 135, 512, true},
    {"5007", 0x5007, false, 220, 176, 1024, false},
};

// The burn's announcements as the keyboard receives them: on its own interface, then on the screen's.
std::vector<sim::T8GifParam> Announced(const Model& m, std::initializer_list<sim::T8GifParam> params) {
  std::vector<sim::T8GifParam> v;
  for (sim::T8GifParam p : params) {
    v.push_back(p);
    if (m.screenInterface) {
      p.bScreen = true;
      v.push_back(p);
    }
  }
  return v;
}

class ScreenKeyboard : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    const Model& m = GetParam();
    InitTextTable();
    InitDevLists();
    plat::SetHidBackend(&sims.Bus());
    std::memset(&gVar, 0, sizeof gVar);
    g_szAppDir = std::filesystem::path(KBC_SOURCE_DIR) / "data";
    gVar.wVID = 0x1209;
    gVar.wPID[0] = m.pid;
    InitDevIniNode();
    ASSERT_NE(FindDevNode(m.pid), nullptr);
    node = *FindDevNode(m.pid);
    InitKBSeting(m.pid, &node);
    ASSERT_EQ(node.ShowScreen, m.screenInterface ? 2 : 1);
    ASSERT_EQ(gVar.nScreenW, m.w);
    ASSERT_EQ(gVar.nScreenH, m.h);
    ASSERT_EQ(gVar.nDataUnitSize, m.pageSize);
    ASSERT_EQ(gVar.bScreenCRC != 0, m.crc);
    ASSERT_TRUE(sims.Plug(m.token));
    kb = sims.T8(m.token);
    ASSERT_EQ(kb->Config().screenPageSize, m.pageSize);
    ASSERT_EQ(kb->Config().bScreenCRC, m.crc);
    RefreshHidTable();
    dev = new CDevT8KB;
    dev->m_nFW = 2;
    ASSERT_TRUE(dev->FindHIDDevice(&node));
    ASSERT_EQ(dev->m_hScreen != 0, m.screenInterface);
    dev->InitialDriver(0);
  }
  void TearDown() override {
    if (listed) {
      g_lstDev.RemoveAll();
      g_pCurDevCell = nullptr;
    } else {
      delete dev;
    }
    plat::SetHidBackend(nullptr);
    SetBurnPauseHandler(nullptr);
    SetMsgDlgHandler(nullptr);
  }

  // Frames as the page holds them: the model's default animation, then a picture put on the screen's canvas.
  std::vector<QImage> PageFrames(int extra) {
    screen::Animation a =
        screen::LoadAnimation(std::filesystem::path(KBC_SOURCE_DIR) / "data/Dev" / GetParam().token / "screen.gif", {});
    std::vector<QImage> frames = a.frames;
    for (int i = 0; i < extra; ++i) {
      QImage pic(97, 61, QImage::Format_ARGB32);
      for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x) pic.setPixel(x, y, qRgb(x * 2 + i * 40, y * 4, (x ^ y) * 3));
      frames.push_back(screen::ReplayOps(pic, {}, gVar.nScreenW, gVar.nScreenH));
    }
    return frames;
  }

  screen::BurnJob Job(const std::vector<QImage>& frames, int delay) {
    screen::BurnJob job;
    job.frames = frames;
    job.delayMs = delay;
    job.drawTimeMs = gVar.nDrawFrameTime;
    job.cancelWnd = 1;
    job.sleep = [this](int ms) { burnPauses.push_back(ms); };
    return job;
  }

  sim::SimulatedKeyboards sims;
  sim::SimT8Kb* kb = nullptr;
  CDevT8KB* dev = nullptr;
  bool listed = false;
  DEVNODE node{};
  // Pages sent again so far.
  int Retries() const {
    return log.CountIf([](const std::string& l) { return l.find("retry this page") != std::string::npos; });
  }

  std::vector<int> burnPauses;
  testutil::LogLines log;
};

// Pages the transfer sent: the page number of its package lines starts again at 0 with each frame.
int PagesSent(const testutil::LogLines& log) {
  int pages = 0, last = -1;
  for (const std::string& l : log.lines()) {
    const size_t at = l.find("AccessData_Page send package ");
    if (at == std::string::npos) continue;
    const int k = std::atoi(l.c_str() + l.rfind("k=") + 2);
    pages += k != last ? 1 : 0;
    last = k;
  }
  return pages;
}

// A screen package's header as the keyboard saw it.
struct Pkg {
  bool screen;
  int reportId, frame, number, checksum, length;
  bool operator==(const Pkg&) const = default;
};
void PrintTo(const Pkg& p, std::ostream* os) {
  *os << "{screen " << p.screen << ", id " << p.reportId << ", frame " << p.frame << ", number " << p.number
      << ", checksum " << p.checksum << ", length " << p.length << "}";
}

// The packages of a frame as the description makes them: 512 data bytes at most and never across a page,
// numbered over the frame, with the checksum only when the description asks for it.
std::vector<Pkg> FramePackages(const Model& m, const std::vector<uint8_t>& rgb565, int frame, int reportId) {
  std::vector<Pkg> v;
  int number = 0;
  for (size_t page = 0; page < rgb565.size(); page += size_t(m.pageSize)) {
    const size_t pageEnd = std::min(rgb565.size(), page + size_t(m.pageSize));
    for (size_t at = page; at < pageEnd; at += 512) {
      const size_t n = std::min<size_t>(512, pageEnd - at);
      uint8_t sum = 0;
      for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + rgb565[at + i]);
      v.push_back({m.screenInterface, reportId, frame, number++ % 256, m.crc ? 0xFF - sum : 0, int(n)});
    }
  }
  return v;
}

TEST_P(ScreenKeyboard, FramesArriveByteForByte) {
  const Model& m = GetParam();
  const struct {
    const char* what;
    int delay;
  } cases[] = {{"every frame", 100}, {"thinned: the delay is below the draw time", 10}};
  const std::vector<QImage> frames = PageFrames(2);
  ASSERT_EQ(frames.size(), 26u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::PauseRecorder rec;  // the keyboard's own pauses, recorded and skipped
    kb->ClearLog();
    log.Clear();
    const screen::BurnPlan plan = screen::PlanBurn(int(frames.size()), c.delay, gVar.nDrawFrameTime);
    const int n = int(plan.frames.size());
    const screen::BurnOutcome out = screen::RunBurn(dev, Job(frames, c.delay));
    EXPECT_EQ(out.result, screen::BurnResult::Done);
    EXPECT_EQ(out.framesSent, n);
    const sim::T8ScreenState s = kb->Screen();
    EXPECT_EQ(s.params, Announced(m, {{false, 0, 1, n, plan.announceDelay}, {false, 0, 0, n, c.delay}}));
    EXPECT_TRUE(s.bFinished);
    ASSERT_EQ(s.CompleteFrames(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(s.frames.at(i), Words(frames[size_t(plan.frames[size_t(i)])])) << i;
    // On the wire: the description's page size and checksum setting.
    std::vector<Pkg> want, got;
    for (int i = 0; i < n; ++i) {
      const auto p = FramePackages(m, screen::ConvertToRgb565(frames[size_t(plan.frames[size_t(i)])]), i,
                                   m.screenInterface ? 9 : kb->Config().reportId);
      want.insert(want.end(), p.begin(), p.end());
    }
    for (const sim::T8Package& p : kb->Packages())
      if (p.cmd == 12) got.push_back({p.bScreen, p.reportId, p.b3, p.count, p.index, p.len});
    EXPECT_EQ(got, want);
    const int frameBytes = m.w * m.h * 2;
    EXPECT_EQ(PagesSent(log), n * ((frameBytes + m.pageSize - 1) / m.pageSize));
    // The keyboard's pauses: 25 ms before each announcement report, none between pages.
    EXPECT_EQ(rec.Take(), std::vector<int>(m.screenInterface ? 4 : 2, 25));
    EXPECT_EQ(dev->m_bBusy, 0);
    burnPauses.clear();
  }
}

TEST_P(ScreenKeyboard, CancelInTheMiddleTellsTheKeyboardAndAnotherBurnWorks) {
  const Model& m = GetParam();
  testutil::PauseRecorder rec;
  const std::vector<QImage> frames = PageFrames(0);
  screen::BurnJob job = Job(frames, 80);
  job.progress = [this](int frame, int, int total, int done) {
    if (frame == 5 && done > total / 2) dev->Cancel();  // half-way through frame 5
  };
  const screen::BurnOutcome out = screen::RunBurn(dev, job);
  EXPECT_EQ(out.result, screen::BurnResult::Cancelled);
  EXPECT_EQ(out.framesSent, 5);
  sim::T8ScreenState s = kb->Screen();
  EXPECT_EQ(s.params, Announced(m, {{false, 0, 1, 24, 55}, {false, 0, 2, 24, 80}}));
  EXPECT_EQ(s.CompleteFrames(), 5);

  const screen::BurnOutcome again = screen::RunBurn(dev, Job(frames, 80));
  EXPECT_EQ(again.result, screen::BurnResult::Done);
  s = kb->Screen();
  EXPECT_EQ(s.mode, 0);
  ASSERT_EQ(s.CompleteFrames(), 24);
  EXPECT_EQ(s.frames.at(23), Words(frames[23]));
}

// The burn dialog of the page, on the real device object: progress to the end, and a cancel button click
// in the middle that leaves the keyboard told.
TEST_P(ScreenKeyboard, BurnDialogIntoTheKeyboard) {
  const Model& m = GetParam();
  testutil::PauseRecorder rec;
  SetBurnPauseHandler([](int) {});
  std::vector<std::u16string> shown;
  SetMsgDlgHandler([&](CMsgDlg& box) {
    shown.push_back(box.m_strText);
    return int(plat::IDOK);
  });
  AddDevToList(dev);
  listed = true;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    g_pCurDevCell = static_cast<DEVCELL*>(g_lstDev.m_pHead->pData);
  }
  const std::vector<QImage> frames = PageFrames(1);
  {
    CBurnScreenDlg dlg;
    dlg.m_frames = frames;
    dlg.m_nGIFDelay = 60;
    dlg.DoModal();
    EXPECT_EQ(dlg.Outcome().result, screen::BurnResult::Done);
    EXPECT_EQ(dlg.ProgressWidth(), CBurnScreenDlg::kBar.width());
    ASSERT_EQ(kb->Screen().CompleteFrames(), 25);
    EXPECT_EQ(kb->Screen().frames.at(24), Words(frames[24]));
  }
  {
    // A keyboard that refuses every page of frame 3: the cancel button ends the burn and the keyboard is told.
    CBurnScreenDlg dlg;
    dlg.m_frames = frames;
    dlg.m_nGIFDelay = 60;
    std::atomic<int> seen{0};
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, &t, [&] {
      const sim::T8ScreenState st = kb->Screen();  // of this burn once its start was announced
      if (seen == 0 && st.mode == 1 && st.CompleteFrames() >= 3) {
        sim::T8KbFaults f;
        f.nRefuseAck = 1 << 30;
        kb->SetFaults(f);
        seen = 1;
      } else if (seen == 1 && Retries() >= 5) {
        kb->SetFaults({});  // the closing announcement is acknowledged again
        QTest::mouseClick(&dlg.m_btnCancel, Qt::LeftButton);
        seen = 2;
        t.stop();
      }
    });
    t.start(2);
    dlg.DoModal();
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(dlg.CancelRequested());
    EXPECT_EQ(dlg.Outcome().result, screen::BurnResult::Cancelled);
    const sim::T8ScreenState s = kb->Screen();
    EXPECT_EQ(s.params, Announced(m, {{false, 0, 1, 25, 35}, {false, 0, 2, 25, 60}}));
  }
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(dev->m_bBusy, 0);
}

INSTANTIATE_TEST_SUITE_P(BurnE2E, ScreenKeyboard, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string("PID") + info.param.token; });

}  // namespace
