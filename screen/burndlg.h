#pragma once
// The burn dialog: runs the burn of the screen animation (burn.h) on its own thread against the current
// keyboard and shows its progress until the thread ends; the user may cancel it at any time.
//
// Threads: the burn thread holds the keyboard by a CDevRef and touches nothing of the dialog but the
// atomics below and its posted end message; the dialog joins it before it goes. The progress is repainted
// and messages are shown on the UI thread. A keyboard that leaves the device list while the burn runs is
// cancelled at once (its deletion waits for the burn thread's reference and keeps the UI thread serving).
#include <QDialog>
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/pngbtn.h"
#include "device/hiddev.h"
#include "platform/msgtarget.h"
#include "screen/burn.h"

class CBurnScreenDlg : public plat::MsgTargetT<QDialog> {
 public:
  explicit CBurnScreenDlg(QWidget* parent = nullptr);
  // Cancels a burn still running and joins its thread.
  ~CBurnScreenDlg() override;

  // Set by the page before DoModal.
  std::vector<QImage> m_frames;  // at most 512 used
  int m_nGIFDelay = 0;

  // Burns into the current keyboard and returns when the burn ended (the dialog closes itself).
  int DoModal();
  // The set-up of DoModal without the modal loop: places the dialog and starts the burn on dev.
  void Start(CDevRef dev);
  // Exit and cancel buttons: interrupts the running transfer; the dialog stays until the burn ends.
  void OnCancel();

  bool CancelRequested() const { return m_bCancel.load(); }
  int ProgressWidth() const { return m_nProgress.load(); }
  bool Running() const { return m_worker.joinable(); }
  // After the burn: its outcome (-1 as result when no keyboard could be used), the message shown.
  const screen::BurnOutcome& Outcome() const { return m_outcome; }
  int Result() const { return m_nResult; }
  const std::u16string& Message() const { return m_strShown; }
  bool KeyboardLost() const { return m_bLost; }

  static constexpr QRect kBar{20, 80, 610, 10};

  CPngBtn m_btnExit, m_btnCancel;

 protected:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Run(CHidDev* dev);
  void Pause(int ms);
  void Poll();
  void Finish();
  void Join();

  CDevRef m_dev;  // the dialog's own hold, for the cancel from the UI thread; dropped after the join
  std::thread m_worker;
  std::atomic<bool> m_bCancel{false};
  std::atomic<int> m_nProgress{0};
  std::atomic<bool> m_bGone{false};  // the keyboard left the list while the burn ran
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::u16string m_strMessage;  // under m_mu: what the burn asked to show
  std::u16string m_strShown;
  screen::BurnOutcome m_outcome;
  int m_nResult = 0;
  bool m_bLost = false;
  bool m_bEnded = false;
  int m_nPainted = -1;
};

// Test seam: the burn's pauses (ms) go to the handler instead of sleeping; nullptr restores sleeping.
// Returns the previous handler.
using BurnPauseHandler = std::function<void(int ms)>;
BurnPauseHandler SetBurnPauseHandler(BurnPauseHandler handler);
