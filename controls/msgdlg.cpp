/*
 * Runs the skinned modal box behind the wrapper functions. A wrapper moves itself to the UI thread
 * if needed, sets the mode and texts on a CMsgDlg and calls DoModal, which lays the box out,
 * starts the event waiter and runs the modal loop. Button clicks arrive as WM_COMMAND, keys
 * through the event filter and the waiter's signal as a posted message; they end the box through
 * EndDialog, which keeps the first code. The wrapper then reads the result fields. Mode, texts and
 * event must be set before DoModal, because InitLayout builds the controls from them once.
 */
#include "controls/msgdlg.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QThread>
#include <climits>
#include <utility>

#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "platform/keys.h"
#include "platform/ui.h"

// Globals, so they outlast a box; InitLayout resets them for each new capture.
int g_nLastCapKey = 0;
int g_nLastCapFlag = 0;

namespace {

// While this is empty, DoModal goes straight to the modal loop.
MsgDlgHandler g_msgDlgHandler;

// The box's own colours: window background and frame line.
const QColor kBoxBackground(18, 18, 21);
const QColor kBoxFrame(48, 50, 58);

constexpr QRect kRcEdit(37, 105, 400, 34);
// OK and Cancel leave 56 pixels between them (211 to 267). A lone OK uses the next rectangle,
// whose centre at 240 is close to the box's middle.
constexpr QRect kRcOk(91, 203, 120, 34);
constexpr QRect kRcOkAlone(180, 203, 120, 34);
constexpr QRect kRcCancel(267, 203, 120, 34);

constexpr unsigned kReleaseFlag = 0x80;

// False as well when no application object exists yet.
bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

// Must list the same codes as ModifierBit: one missing here would be recorded as a modifier even
// with m_bNoModifiers set.
bool IsModifierKey(unsigned vk) {
  return vk == 0x10 || vk == 0x11 || vk == 0x12 || vk == 0x5B || vk == 0x5C || (vk >= 0xA0 && vk <= 0xA5);
}

// HID modifier bit of a modifier key code; 0 for other keys.
uint8_t ModifierBit(unsigned vk) {
  switch (vk) {
    // A code that does not tell left from right counts as the left key.
    case 0x10:
    case 0xA0: return kModLShift;
    case 0x11:
    case 0xA2: return kModLCtrl;
    case 0x12:
    case 0xA4: return kModLAlt;
    case 0x5B: return kModLWin;
    case 0x5C: return kModRWin;
    case 0xA1: return kModRShift;
    case 0xA3: return kModRCtrl;
    case 0xA5: return kModRAlt;
    default: return 0;
  }
}

// A COLORREF keeps red in its lowest byte, so its hex form cannot serve as a CSS colour: 0x3F4547
// becomes rgb(71,69,63).
QString ColorCss(COLORREF c) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(GetRValue(c)).arg(GetGValue(c)).arg(GetBValue(c));
}

}  // namespace

MsgDlgHandler SetMsgDlgHandler(MsgDlgHandler handler) { return std::exchange(g_msgDlgHandler, std::move(handler)); }

// Traced: " -12x" skips the blank, takes the sign, stops at x and gives -12. One sign at most is
// read, so "+-5" gives 0.
int ParseDecimal(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The limit is 2147483648, one above INT_MAX, so that "-2147483648" still comes out exact; a
    // positive value that large drops to 2147483647 below. Clamping at each digit also keeps the
    // next multiplication far inside long long.
    if (value > -(long long)INT_MIN) value = -(long long)INT_MIN;  // stays clamped from here on
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return int(value);
}

// ---- CMyEdit ----

CMyEdit::CMyEdit(QWidget* parent) : QLineEdit(parent) {}

void CMyEdit::inputMethodEvent(QInputMethodEvent* e) {
  if (m_bBlockImeChar) {
    e->ignore();
    return;
  }
  QLineEdit::inputMethodEvent(e);
}

// ---- CMsgDlg ----

CMsgDlg::CMsgDlg(QWidget* parent) : MsgTargetT(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  // paintEvent covers the whole box, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The box filters its own events too, so that PreTranslateKey sees Esc and Enter before QDialog
  // applies its built-in handling of them.
  installEventFilter(this);
}

// The thread must be joined here: it reads m_bStopWaiter, and destroying a joinable std::thread
// terminates the program.
CMsgDlg::~CMsgDlg() { StopWaiter(); }

void CMsgDlg::InitLayout() {
  if (m_bLaidOut) return;
  m_bLaidOut = true;
  // The window manager shows the program's title; the exit code finds open boxes by the object name.
  setObjectName(QString::fromLatin1(kMsgDlgWindowText));
  setWindowTitle(QString::fromStdU16String(gVar.pszTitle()));
  setFixedSize(kMsgDlgWidth, kMsgDlgHeight);
  // A box cannot be owned by a child window: a page passing itself makes its top-level window the owner.
  QRect owner;
  if (QWidget* p = parentWidget() ? parentWidget()->window() : nullptr)
    owner = plat::ShownScreenRect(p);
  else if (QScreen* s = QGuiApplication::primaryScreen())
    owner = s->availableGeometry();
  // Centres the box on the owner: one at (100,100) of 1000x700 puts it at 100 + 525 / 2 = 362 and
  // 100 + 450 / 2 = 325.
  move(owner.left() + (owner.width() - kMsgDlgWidth) / 2, owner.top() + (owner.height() - kMsgDlgHeight) / 2);

  InitPngTextBtn(m_btnOK, tc_msg7.c_str(), this, kRcOk);
  InitPngTextBtn(m_btnCancel, tc_msg8.c_str(), this, kRcCancel);
  // Cancel was created above and is just hidden here, which is why PreTranslateKey tests for
  // hidden as well as created.
  if (m_nMode == MSGDLG_MESSAGE) {
    m_btnOK.setGeometry(kRcOkAlone);
    m_btnOK.SetText(tc_ok, 0, 0);
    m_btnCancel.hide();
  }
  // Only the position of this rectangle counts, as the size comes from the picture. width() is
  // already 475 thanks to setFixedSize, so the button starts at x = 435.
  CreatePngBtn(m_btnClose, u"exit_nr.png", this, nullptr, nullptr, u"exit_ov.png", u"exit_ov.png", 0, 0, nullptr,
               QRect(width() - 40, 10, 0, 0));

  if (m_nMode == MSGDLG_TEXT || m_nMode == MSGDLG_NUMBER || m_nMode == MSGDLG_KEY) {
    // The field has both a Qt parent and a unique_ptr. The pointer, being a member, goes first and
    // takes the field off the parent's child list, so it is freed once.
    m_pEdit = std::make_unique<CMyEdit>(this);
    m_pEdit->setObjectName(QStringLiteral("edit%1").arg(kMsgDlgEditId));
    m_pEdit->setGeometry(kRcEdit);
    m_pEdit->setFont(g_fntUi.Font());
    m_pEdit->setAlignment(Qt::AlignCenter);
    // A configured colour of 0 counts as not set, so pure black cannot be chosen here.
    const COLORREF bk = gVar.clrEditBkg ? gVar.clrEditBkg : RGB(30, 31, 36);
    m_pEdit->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid rgb(48,50,58);"
                                          "border-radius:4px;selection-background-color:rgb(201,81,0);}")
                               .arg(ColorCss(bk), ColorCss(gVar.clrTxt)));
    // Typing is limited to digits, and an empty field is accepted. The validator is a child of the
    // field and is deleted with it.
    if (m_nMode == MSGDLG_NUMBER)
      m_pEdit->setValidator(
          new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pEdit.get()));
    if (m_nMode == MSGDLG_KEY) {
      // The field just displays the combination; OnCaptureKey writes its text.
      m_pEdit->setReadOnly(true);
      m_pEdit->m_bBlockImeChar = 1;
      m_pEdit->setAttribute(Qt::WA_InputMethodEnabled, false);
      // A capture starts fresh: the repeat filter must not swallow the first key of this box.
      g_nLastCapKey = 0;
      g_nLastCapFlag = 0;
    }
    if (!m_strInit.empty()) m_pEdit->setText(QString::fromStdU16String(m_strInit));
    m_pEdit->installEventFilter(this);
    m_pEdit->show();
    m_pEdit->setFocus();
  }
  if (m_hEvent) {
    m_btnOK.hide();
    m_btnCancel.hide();
    m_btnClose.hide();
  }
}

// Does nothing without an event or when a waiter was already started. The thread gets copies of
// the event pointer and the box handle plus the address of the stop flag; these stay valid because
// StopWaiter joins it before the box goes.
void CMsgDlg::StartWaiter() {
  if (!m_hEvent || m_waiter.joinable()) return;
  m_bStopWaiter = false;
  plat::Event* ev = m_hEvent;
  const plat::HWND box = GetSafeHwnd();
  m_waiter = std::thread([ev, box, stop = &m_bStopWaiter] {
    // Waits in slices so that a box ended by the user stops its waiter too.
    while (!stop->load()) {
      if (!ev->Wait(20)) continue;
      if (stop->load()) {
        ev->Set();  // the box is gone: leave the signal for whoever waits next
        return;
      }
      // Posted, not called: EndDialog touches widgets, which belong to the UI thread. OnMessage
      // receives it there.
      plat::PostMessage(box, plat::WM_MSGDLG_CLOSE, 0, 0);
      return;
    }
  });
}

void CMsgDlg::StopWaiter() {
  m_bStopWaiter = true;
  if (m_waiter.joinable()) m_waiter.join();
}

// The code comes from the first source that has one: the box's own end code, the handler's result
// if it is 0 or more, then the modal loop.
int CMsgDlg::DoModal() {
  InitLayout();
  StartWaiter();
  int code = -1;
  if (g_msgDlgHandler) {
    // Copy: the handler may replace itself.
    MsgDlgHandler handler = g_msgDlgHandler;
    const int r = handler(*this);
    if (m_bEnded)
      code = m_nEndCode;
    else if (r >= 0)
      code = r;
  }
  if (code < 0) {
    // An ended box must not enter the loop, since EndDialog ignores later calls and could no
    // longer close it.
    const int r = m_bEnded ? m_nEndCode : plat::RunModal(this);
    code = m_bEnded ? m_nEndCode : r;
  }
  StopWaiter();
  return code;
}

// The first ending wins, so a close message that arrives after the user's click changes nothing.
// The code is stored before EndModal so that DoModal finds it even when a handler ended the box
// with no loop running.
void CMsgDlg::EndDialog(int code) {
  if (m_bEnded) return;
  m_bEnded = true;
  m_nEndCode = code;
  plat::EndModal(this, code);
}

// Buttons are told apart by handle, not by control id. The close button counts as Cancel in each
// mode.
bool CMsgDlg::OnCommand(plat::WPARAM, plat::LPARAM lParam) {
  const plat::HWND from = plat::HWND(lParam);
  if (from == m_btnCancel.GetSafeHwnd() || from == m_btnClose.GetSafeHwnd()) {
    m_nResult = 0;
    EndDialog(plat::IDCANCEL);
    return true;
  }
  if (from == m_btnOK.GetSafeHwnd()) {
    const std::u16string text = m_pEdit ? m_pEdit->text().toStdU16String() : std::u16string();
    if (m_nMode == MSGDLG_NUMBER) {
      // An empty field is still an OK here and gives 0, whereas the text mode turns empty input
      // into a cancel.
      m_nResult = ParseDecimal(text);
      EndDialog(plat::IDOK);
    } else if (m_nMode == MSGDLG_TEXT) {
      m_strResult = text;
      EndDialog(text.empty() ? plat::IDCANCEL : plat::IDOK);
    } else {
      // Message, question and key capture end here; captured keys are already in m_byModifiers,
      // m_byKey1 and m_byKey2.
      EndDialog(plat::IDOK);
    }
    return true;
  }
  return false;
}

plat::LRESULT CMsgDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND: return OnCommand(wParam, lParam) ? 1 : 0;
    case plat::WM_MSGDLG_CLOSE: EndDialog(plat::IDCANCEL); return 1;
    case plat::WM_MSGDLG_KEY: OnCaptureKey(unsigned(wParam), unsigned(lParam) & kReleaseFlag); return 1;
    default: return 0;
  }
}

// Returning true keeps the event from the box and the field. Other keys outside the capture mode
// return false, so that the field can be typed in.
bool CMsgDlg::PreTranslateKey(QKeyEvent* e) {
  if (!e || (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)) return false;
  const bool release = e->type() == QEvent::KeyRelease;
  if (m_nMode == MSGDLG_KEY) {
    // Every key is the capture's, Esc and Enter included; auto-repeat events are not new keys.
    if (!e->isAutoRepeat()) {
      const uint8_t vk = plat::VkFromKeyEvent(e);
      // Code 0 is dropped because 0 marks an empty key slot in OnCaptureKey.
      if (vk) OnCaptureKey(vk, release ? kReleaseFlag : 0);
    }
    return true;
  }
  switch (e->key()) {
    case Qt::Key_Escape:
      // A box with a cancel choice is cancelled by Esc; a plain message (or one waiting for its event) keeps it.
      if (!release && m_btnCancel.IsCreated() && !m_btnCancel.isHidden()) {
        m_nResult = 0;
        EndDialog(plat::IDCANCEL);
      }
      // Taken even when it cancels nothing; otherwise QDialog would close the box by itself.
      return true;
    case Qt::Key_F1: return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!release) ClickOk();
      return true;
    default: return false;
  }
}

// Builds the combination from presses. Left Ctrl, then 0x43, then 0x56 set the Ctrl bit, m_byKey1
// and m_byKey2; a third ordinary key finds no slot and is left out. Releases remove nothing from
// the combination, but they do update the repeat filter, so pressing the same key again after
// letting go is taken as new.
void CMsgDlg::OnCaptureKey(unsigned vk, unsigned releaseFlag) {
  if (vk > 0xFF) return;
  if (int(vk) == g_nLastCapKey && int(releaseFlag) == g_nLastCapFlag) return;
  g_nLastCapKey = int(vk);
  g_nLastCapFlag = int(releaseFlag);
  // Key events give position codes already (platform/keys.h), so no layout remap is applied here.
  if (releaseFlag) return;
  if (m_bSingleKey) {
    // An ignored modifier leaves the capture (and what the field shows) as it was.
    if (m_bNoModifiers && IsModifierKey(vk)) return;
    // In single-key mode a new press replaces the former one, so Ctrl followed by A leaves just A.
    m_byModifiers = m_byKey1 = m_byKey2 = 0;
  }
  if (const uint8_t bit = ModifierBit(vk)) {
    m_byModifiers |= bit;
  } else if (m_byKey1 == 0 || m_byKey1 == vk) {
    m_byKey1 = uint8_t(vk);
  } else if (m_byKey2 == 0) {
    m_byKey2 = uint8_t(vk);
  }
  if (m_pEdit) {
    m_pEdit->setText(QString::fromStdU16String(FormatKeyComboLR(m_byModifiers, m_byKey1, m_byKey2)));
    m_pEdit->deselect();
  }
}

bool CMsgDlg::eventFilter(QObject* obj, QEvent* e) {
  if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && (obj == this || obj == m_pEdit.get()))
    return PreTranslateKey(static_cast<QKeyEvent*>(e));
  return MsgTargetT::eventFilter(obj, e);
}

void CMsgDlg::paintEvent(QPaintEvent*) {
  // Drawn off-screen and copied in one step, which avoids flicker. The inner block ends the
  // painter before the image is used.
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  off.fill(kBoxBackground);
  {
    QPainter p(&off);
    p.setPen(kBoxFrame);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setFont(g_fntUi.Font());
    p.setPen(ColorFromRef(gVar.clrTxt));
    if (!m_strTitle.empty()) {
      // Corner points of a QRect are inclusive, hence the -1: x runs from 20 to 454, 435 pixels
      // wide.
      QRect rc(QPoint(20, 17), QPoint(width() - 20 - 1, 44 - 1));
      plat::DrawText(p, m_strTitle, rc,
                     plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE | plat::DT_WORDBREAK |
                         plat::DT_NOCLIP | plat::DT_END_ELLIPSIS);
    }
    if (!m_strText.empty()) {
      // Inset like the title, so that a long message never runs to the box's edges.
      QRect rc = m_pEdit ? QRect(kMsgDlgPadding, 60, width() - 2 * kMsgDlgPadding, 30)
                         : QRect(kMsgDlgPadding, 100, width() - 2 * kMsgDlgPadding, 58);
      plat::DrawText(p, m_strText, rc,
                     plat::DT_CENTER | plat::DT_VCENTER | plat::DT_WORDBREAK | plat::DT_NOCLIP |
                         plat::DT_END_ELLIPSIS);
    }
  }
  QPainter(this).drawImage(QPoint(0, 0), off);
}

void CMsgDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  m_bDragging = true;
  // Keeps the grip point inside the box: pressed at (320,215) with the box at (300,200) it is
  // (20,15), so a move to (420,265) puts the box at (400,250).
  m_ptDrag = e->globalPosition().toPoint() - pos();
}

void CMsgDlg::mouseMoveEvent(QMouseEvent* e) {
  if (m_bDragging && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - m_ptDrag);
}

void CMsgDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_bDragging = false;
}

// ---- wrappers ----

int ShowMsg(QWidget* parent, const std::u16string& msg, plat::Event* event) {
  // The lambda calls the same function again, which passes this test on the UI thread. Capturing
  // by reference works because the caller waits for the result.
  if (!OnUiThread()) return int(plat::CallOnUiThread([&] { return plat::LRESULT(ShowMsg(parent, msg, event)); }));
  CMsgDlg dlg(parent);
  dlg.m_nMode = MSGDLG_MESSAGE;
  dlg.m_strText = msg;
  dlg.m_hEvent = event;
  return dlg.DoModal();
}

int ShowMsgText(const char16_t* msg, QWidget* parent) {
  return ShowMsg(parent, msg ? std::u16string(msg) : std::u16string(), nullptr);
}

int InputText(QWidget* parent, const std::u16string& prompt, std::u16string& out) {
  if (!OnUiThread()) return int(plat::CallOnUiThread([&] { return plat::LRESULT(InputText(parent, prompt, out)); }));
  CMsgDlg dlg(parent);
  dlg.m_nMode = MSGDLG_TEXT;
  dlg.m_strText = prompt;
  if (dlg.DoModal() != plat::IDOK) return 0;
  out = dlg.m_strResult;
  return 1;
}

// Needs no thread test of its own: InputText switches threads, and the buffer is filled on the
// caller's thread.
int InputTextBuf(QWidget* parent, const std::u16string& prompt, char16_t* buf) {
  if (!buf) return 0;
  std::u16string text;
  if (!InputText(parent, prompt, text)) return 0;
  // A text of 300 units is cut to 259, and the terminator goes to buf[259].
  const size_t n = std::min(text.size(), size_t(kInputTextBufLen - 1));
  std::copy_n(text.data(), n, buf);
  buf[n] = 0;
  return 1;
}

int InputNumber(QWidget* parent, const std::u16string& prompt, const char16_t* init, int* out) {
  if (!OnUiThread())
    return int(plat::CallOnUiThread([&] { return plat::LRESULT(InputNumber(parent, prompt, init, out)); }));
  CMsgDlg dlg(parent);
  dlg.m_nMode = MSGDLG_NUMBER;
  dlg.m_strText = prompt;
  if (init) dlg.m_strInit = init;
  if (dlg.DoModal() != plat::IDOK) return 0;
  if (out) *out = dlg.m_nResult;
  return 1;
}

bool AskYesNo(QWidget* parent, const std::u16string& question) {
  if (!OnUiThread()) return plat::CallOnUiThread([&] { return plat::LRESULT(AskYesNo(parent, question)); }) != 0;
  CMsgDlg dlg(parent);
  dlg.m_nMode = MSGDLG_YESNO;
  dlg.m_strText = question;
  return dlg.DoModal() == plat::IDOK;
}
