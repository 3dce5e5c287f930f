/*
 * Shows a burn as a frameless modal dialog while a worker thread does the sending. DoModal starts
 * the worker and a poll timer, then runs the modal loop until the worker posts kMsgBurnEnded,
 * which makes the UI thread collect the result and close. The worker never paints: it leaves the
 * bar width in m_nProgress and its message and outcome under m_mu, and the timer turns changes
 * into repaints. Cancelling only sets a flag and tells the keyboard; the dialog stays until the
 * burn has ended.
 */
#include "screen/burndlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <chrono>
#include <utility>

#include "controls/msgdlg.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/helpers.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "platform/drawtext.h"
#include "platform/ui.h"
#include "screen/dialogs.h"

namespace {

constexpr unsigned kMsgBurnEnded = plat::WM_USER + 0x60;
constexpr std::uintptr_t kPollTimer = 1;
constexpr unsigned kPollMs = 50;
constexpr int kClosePauseMs = 500;  // the pause before the dialog closes; skipped after a cancel
const QRect kRcExit(612, 15, 18, 18);
const QRect kRcCancel(265, 129, 120, 26);

std::function<void(int)> g_pauseHandler;
std::mutex g_pauseMutex;

// Returns a copy, so the worker calls the handler without holding the mutex.
std::function<void(int)> PauseHandler() {
  std::lock_guard<std::mutex> lk(g_pauseMutex);
  return g_pauseHandler;
}

// The list lock keeps the current cell from changing between the null test and the comparison. No
// current cell counts as not current.
bool IsCurrent(const CHidDev* dev) {
  std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
  return g_pCurDevCell && g_pCurDevCell->pHidDev == dev;
}

}  // namespace

BurnPauseHandler SetBurnPauseHandler(BurnPauseHandler handler) {
  std::lock_guard<std::mutex> lk(g_pauseMutex);
  return std::exchange(g_pauseHandler, std::move(handler));
}

CBurnScreenDlg::CBurnScreenDlg(QWidget* parent) : plat::MsgTargetT<QDialog>(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowTitle(QString::fromLatin1(kMsgDlgWindowText));
  setObjectName(QString::fromLatin1(kMsgDlgWindowText));
  setFixedSize(650, 170);
  {
    const QPoint at = kRcExit.topLeft();
    CreatePngBtn(m_btnExit, u"icon18x18/exit_nr.png", this, nullptr, &at, u"icon18x18/exit_ov.png",
                 u"icon18x18/exit_ov.png", 0, 0, nullptr,
                 kRcExit);
  }
  InitPngTextBtn(m_btnCancel, tc_cancel.c_str(), this, kRcCancel);
}

CBurnScreenDlg::~CBurnScreenDlg() {
  // The worker uses this object, so it is told to stop and then joined before the members go.
  if (m_worker.joinable()) {
    m_bCancel = true;
    if (m_dev) m_dev->Cancel();
    m_cv.notify_all();
  }
  Join();
}

int CBurnScreenDlg::DoModal() {
  Start(CDevRef::Current());
  const int r = plat::RunModal(this);
  // A modal loop ended another way (a test's handler) still waits for the burn.
  while (m_worker.joinable() && !m_bEnded) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Does nothing when kMsgBurnEnded has already run it, as m_bEnded is then set.
  Finish();
  return r;
}

void CBurnScreenDlg::Start(CDevRef dev) {
  if (m_worker.joinable()) return;
  screen::CenterOverOwner(this);
  m_bEnded = false;
  m_dev = std::move(dev);
  // SetTimer refuses a call from another thread, so Start belongs on the UI thread.
  plat::SetTimer(GetSafeHwnd(), kPollTimer, kPollMs);
  CHidDev* raw = m_dev.get();
  // The thread carries its own CDevRef for the length of Run, apart from m_dev, which Join resets.
  m_worker = std::thread([this, ref = CDevRef(raw)] { Run(ref.get()); });
}

// Runs on the worker thread, and so do all the callbacks set here.
void CBurnScreenDlg::Run(CHidDev* dev) {
  screen::BurnJob job;
  job.frames = m_frames;
  job.delayMs = m_nGIFDelay;
  job.drawTimeMs = gVar.nDrawFrameTime;
  job.goWithNoDevice = gVar.bGoWithNoDev != 0;
  job.cancelWnd = GetSafeHwnd();
  job.sleep = [this](int ms) { Pause(ms); };
  job.cancelRequested = [this] { return m_bCancel.load(); };
  job.progress = [this](int frame, int count, int total, int done) {
    m_nProgress = screen::BurnProgressWidth(kBar.width(), count, frame, total, done);
  };
  job.showMessage = [this](const std::u16string& text) {
    std::lock_guard<std::mutex> lk(m_mu);
    // The first message is kept; later ones are dropped.
    if (m_strMessage.empty()) m_strMessage = text;
  };
  const screen::BurnOutcome out = screen::RunBurn(dev, job);
  {
    std::lock_guard<std::mutex> lk(m_mu);
    m_outcome = out;
  }
  // Posted last, once the outcome is stored. It must not wait for the handler: Finish joins this
  // thread, and each would wait for the other.
  plat::PostMessage(GetSafeHwnd(), kMsgBurnEnded);
}

void CBurnScreenDlg::Pause(int ms) {
  if (auto h = PauseHandler()) {
    h(ms);
    return;
  }
  std::unique_lock<std::mutex> lk(m_mu);
  // Only a pause of 500 ms or more ends early on a cancel. The shorter ones between keyboard
  // operations, 50 to 200 ms, run their full time.
  m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return ms >= kClosePauseMs && m_bCancel.load(); });
}

void CBurnScreenDlg::OnCancel() {
  if (!m_bCancel.exchange(true)) LOG("CBurnScreenDlg: user cancel");
  // RunBurn asks for the flag only between frames and announcement retries, so the keyboard is
  // told directly for a write under way.
  if (m_dev) m_dev->Cancel();
  m_cv.notify_all();
  update();
}

void CBurnScreenDlg::Poll() {
  if (m_dev && !m_bGone && !IsCurrent(m_dev.get())) {
    // The keyboard is being removed: its deletion waits for the burn, so end the burn now.
    LOG("CBurnScreenDlg: keyboard gone");
    // Set before cancelling, so later polls do not cancel again.
    m_bGone = true;
    OnCancel();
  }
  if (m_nProgress.load() != m_nPainted) update();
}

void CBurnScreenDlg::Join() {
  if (m_worker.joinable()) m_worker.join();
  plat::KillTimer(GetSafeHwnd(), kPollTimer);
  m_dev.reset();
}

void CBurnScreenDlg::Finish() {
  if (m_bEnded) return;
  m_bEnded = true;
  // A last look before Join resets m_dev, so a keyboard that went away since the last tick is
  // still noticed.
  Poll();
  Join();
  std::u16string msg;
  {
    std::lock_guard<std::mutex> lk(m_mu);
    msg = m_strMessage;
  }
  // The worker has been joined, so m_outcome is read without the lock. No device gives -1; the
  // others keep their enum value, from NoFrames = 1 to Done = 4.
  m_nResult = m_outcome.result == screen::BurnResult::NoDevice ? -1 : int(m_outcome.result);
  m_bLost = m_bGone.load();
  // Tested first because a lost keyboard also sets m_bCancel through OnCancel, and the branch
  // below would then clear the message. A burn that was done before the loss does not report it.
  if (m_bLost && m_outcome.result != screen::BurnResult::Done) msg = tc_screen_kb_gone;
  // A write that the user's cancel interrupted is no failure to report.
  else if (m_bCancel && m_outcome.result == screen::BurnResult::Cancelled) msg.clear();
  m_strShown = msg;
  if (!msg.empty()) ShowMsgText(msg.c_str(), parentWidget());
}

plat::LRESULT CBurnScreenDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case kMsgBurnEnded:
      Finish();
      // The dialog ends with IDOK after a failed or cancelled burn too; m_nResult tells them
      // apart.
      plat::EndModal(this, plat::IDOK);
      return 0;
    case plat::WM_TIMER:
      if (wParam == kPollTimer) Poll();
      return 0;
    case plat::WM_COMMAND:
      // lParam holds the handle of the button pressed. Both buttons only ask for a cancel.
      if (plat::HWND(lParam) == m_btnExit.GetSafeHwnd() || plat::HWND(lParam) == m_btnCancel.GetSafeHwnd())
        OnCancel();
      return 0;
    default: return 0;
  }
}

void CBurnScreenDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(18, 18, 21));
  p.setPen(QColor(80, 80, 80));
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // Read once, so the width remembered for Poll is the one painted even if the worker moves on
  // meanwhile.
  const int w = m_nProgress.load();
  m_nPainted = w;
  p.fillRect(kBar, ColorFromRef(gVar.clrBarNr));
  p.fillRect(QRect(kBar.left(), kBar.top(), std::min(w, kBar.width()), kBar.height()), ColorFromRef(gVar.clrBarOv));
  p.setFont(g_fntUi.Font());
  p.setPen(ColorFromRef(gVar.clrTxt));
  QRect text(kBar.left(), kBar.top() - 34, kBar.width(), 24);
  plat::DrawText(p, m_bCancel ? std::u16string(u"正在取消...") : tc_msg25, text,
                 plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT | plat::DT_END_ELLIPSIS);
}

void CBurnScreenDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    if (QWindow* w = windowHandle()) w->startSystemMove();
  QDialog::mousePressEvent(e);
}

void CBurnScreenDlg::keyPressEvent(QKeyEvent* e) {
  // An accepted key goes neither to QDialog nor on to the parent.
  if (screen::IsSwallowedKey(e->key())) e->accept();
  else QDialog::keyPressEvent(e);
}

void CBurnScreenDlg::closeEvent(QCloseEvent* e) {
  // The dialog goes only when the burn ended.
  if (m_worker.joinable() && !m_bEnded) {
    // The close request becomes a cancel, and the window goes later, when kMsgBurnEnded arrives.
    OnCancel();
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}
