#pragma once
// The skinned message box: a fixed-size borderless modal box with five modes (message, text input, number
// input, key capture, OK/Cancel question), the wrappers the pages call, and the edit field that can refuse
// input-method text. A box tied to an event closes when the event is set (from any thread).
//
// The wrappers may be called from any thread: off the UI thread the box is shown on the UI thread while the
// caller waits.
#include <QDialog>
#include <QLineEdit>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "controls/pngbtn.h"
#include "platform/msg.h"
#include "platform/msgbox.h"  // IDOK, IDCANCEL
#include "platform/sync.h"

class QKeyEvent;

enum : int {
  MSGDLG_MESSAGE = 1,
  MSGDLG_TEXT = 2,
  MSGDLG_NUMBER = 3,
  MSGDLG_KEY = 4,
  MSGDLG_YESNO = 5,
};

inline constexpr int kMsgDlgWidth = 475;
inline constexpr int kMsgDlgHeight = 250;
inline constexpr int kMsgDlgEditId = 513;
inline constexpr char kMsgDlgWindowText[] = "VarnoxMsgTopWindow";  // object name of every open box
inline constexpr int kMsgDlgPadding = 20;                           // left and right inset of the texts

// Last key event the capture took (code, release flag): a repeat of it is ignored.
extern int g_nLastCapKey;
extern int g_nLastCapFlag;

// An edit field; while m_bBlockImeChar is set, text from an input method is dropped.
class CMyEdit : public QLineEdit {
 public:
  explicit CMyEdit(QWidget* parent = nullptr);
  int m_bBlockImeChar = 0;

 protected:
  void inputMethodEvent(QInputMethodEvent* e) override;
};

class CMsgDlg : public plat::MsgTargetT<QDialog> {
 public:
  explicit CMsgDlg(QWidget* parent = nullptr);
  ~CMsgDlg() override;

  // Builds the box, runs it modally and returns IDOK or IDCANCEL. Once per box.
  int DoModal();

  // ---- what the owner sets before DoModal and reads after it ----
  CPngBtn m_btnClose;
  CPngBtn m_btnOK;
  CPngBtn m_btnCancel;
  std::unique_ptr<CMyEdit> m_pEdit;  // modes 2 to 4
  int m_nMode = -1;
  std::u16string m_strTitle;
  std::u16string m_strText;
  std::u16string m_strInit;
  int m_bSingleKey = 0;
  int m_bNoModifiers = 0;
  std::u16string m_strResult;
  int m_nResult = 0;
  uint8_t m_byModifiers = 0;
  uint8_t m_byKey1 = 0;
  uint8_t m_byKey2 = 0;
  plat::Event* m_hEvent = nullptr;  // not owned; must outlive DoModal

  // ---- the box's handling, public so that tests and seams can drive it ----

  // Places the box and creates its buttons and field (DoModal does it; a second call does nothing).
  void InitLayout();
  // A button's command, by the sending button's handle in lParam; true when handled.
  bool OnCommand(plat::WPARAM wParam, plat::LPARAM lParam);
  // Key handling ahead of the focused control; true when the key was taken.
  bool PreTranslateKey(QKeyEvent* e);
  // One key event of the capture: position code (as platform/keys.h gives it) and 0x80 for a release.
  void OnCaptureKey(unsigned vk, unsigned releaseFlag);
  void ClickOk() { OnCommand(0, plat::LPARAM(m_btnOK.GetSafeHwnd())); }
  void ClickCancel() { OnCommand(0, plat::LPARAM(m_btnCancel.GetSafeHwnd())); }
  // Ends the box with the code (once; later calls are ignored).
  void EndDialog(int code);
  bool IsEnded() const { return m_bEnded; }
  int EndCode() const { return m_nEndCode; }

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void StartWaiter();
  void StopWaiter();

  bool m_bLaidOut = false;
  bool m_bEnded = false;
  int m_nEndCode = 0;
  bool m_bDragging = false;
  QPoint m_ptDrag;
  std::thread m_waiter;
  std::atomic<bool> m_bStopWaiter{false};
};

// Test seam: when set, DoModal builds the box and hands it to the handler instead of showing it. The handler
// may drive the box (field text, ClickOk, ClickCancel, PreTranslateKey, OnCaptureKey). DoModal returns the
// box's end code when the handler ended it, else the handler's result; a result below 0 runs the box's real
// modal loop after all (for a box that its event or a timer is to close). nullptr restores the real box.
// Returns the previous handler.
using MsgDlgHandler = std::function<int(CMsgDlg&)>;
MsgDlgHandler SetMsgDlgHandler(MsgDlgHandler handler);

// ---- wrappers ----

// A message with the OK button; with an event the box has no buttons and closes (IDCANCEL) when it is set.
int ShowMsg(QWidget* parent, const std::u16string& msg, plat::Event* event = nullptr);
int ShowMsgText(const char16_t* msg, QWidget* parent);
// 1 and the text in out on OK with a non-empty text; 0 otherwise (out unchanged).
int InputText(QWidget* parent, const std::u16string& prompt, std::u16string& out);
// The same into a buffer of 260 units (at most 259 and the terminator); 0 for a null buffer.
inline constexpr int kInputTextBufLen = 260;
int InputTextBuf(QWidget* parent, const std::u16string& prompt, char16_t* buf);
// 1 on OK and the number in *out when out is given; 0 otherwise (*out unchanged).
int InputNumber(QWidget* parent, const std::u16string& prompt, const char16_t* init, int* out);
// True when the user chose OK.
bool AskYesNo(QWidget* parent, const std::u16string& question);

// Decimal value of a text as the number field reads it: leading blanks, an optional sign, digits up to the
// first other character; 0 when there are none; clamped to the int range.
int ParseDecimal(const std::u16string& text);
