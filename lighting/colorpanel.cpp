#include "lighting/colorpanel.h"

#include <QIntValidator>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "platform/ui.h"

namespace {

constexpr int kBarLeft = 170, kBarRight = 470, kBarHeight = 14;
constexpr int kBarTops[3] = {10, 36, 62};
constexpr int kFieldGap = 8, kFieldWidth = 35, kFieldHeight = 20;
constexpr int kPresetSize = 24, kPresetGap = 8;
constexpr int kLabelWidth = 13, kLabelGap = 7;
constexpr COLORREF kSwatchGround = 0x121212;
constexpr char16_t kChannel[3] = {u'R', u'G', u'B'};

COLORREF Rgb(int r, int g, int b) { return COLORREF(r) | COLORREF(g) << 8 | COLORREF(b) << 16; }
int Channel(COLORREF c, int i) { return int(c >> (8 * i) & 0xFF); }

// A whole decimal number, else 0.
int FieldNumber(const QString& s) {
  bool ok = false;
  const int v = s.toInt(&ok, 10);
  return ok && v >= 0 ? v : 0;
}

}  // namespace

// ---- colour panel ----

CClrPanelDlg::CClrPanelDlg(QWidget* parent) : plat::MsgTarget(parent) {
  setMouseTracking(true);
  // The preset squares: the first 15 left of the blue bar, 20 below it.
  for (int i = 0; i < 8; ++i)
    m_rcPreset[i] = QRect(kBarLeft - 15 + i * (kPresetSize + kPresetGap), kBarTops[2] + kBarHeight + 20, kPresetSize,
                          kPresetSize);
}

CClrPanelDlg::~CClrPanelDlg() = default;

void CClrPanelDlg::InitUI() {
  m_wheel = LoadSkinImage(u"Colorwheel.png");
  m_sliderImg = LoadSkinImage(u"slider.png");
  QImage ground(size().isEmpty() ? QSize(530, 140) : size(), QImage::Format_ARGB32_Premultiplied);
  ground.fill(ColorFromRef(m_clrBk));
  QFont font(QStringLiteral("Open Sans"));
  font.setPixelSize(14);
  for (int i = 0; i < 3; ++i) {
    const QRect rc(QPoint(kBarLeft, kBarTops[i]), QPoint(kBarRight - 1, kBarTops[i] + kBarHeight - 1));
    if (!m_sliderImg.isNull())
      CreatePngSliderBar(m_bar[i], this, &ground, &m_sliderImg, u"rgbbar_nr.png", u"rgbbar_ov.png", nullptr, 0, 255,
                         kClrBarIds[i], rc, rc);
    auto* e = new QLineEdit(this);
    e->setObjectName(QStringLiteral("clr_edit_%1").arg(kClrEditIds[i]));
    e->setValidator(new QIntValidator(0, 999, e));
    e->setMaxLength(3);
    e->setFont(font);
    e->setFrame(true);
    e->setAlignment(Qt::AlignCenter);
    const QColor txt = ColorFromRef(gVar.clrTxt), bk = ColorFromRef(gVar.clrEditBkg);
    e->setStyleSheet(QStringLiteral("QLineEdit{color:%1;background:%2;border:1px solid rgb(48,50,58);"
                                    "border-radius:4px;padding:0px;}")
                         .arg(txt.name(), bk.name()));
    e->setGeometry(kBarRight + kFieldGap, kBarTops[i] + kBarHeight / 2 - kFieldHeight / 2, kFieldWidth, kFieldHeight);
    connect(e, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
    m_edit[i] = e;
  }
  NotifyColor(0xFFC704, kClrNotifyBars | kClrNotifyFields);
}

void CClrPanelDlg::NotifyColor(COLORREF clr, int flags) {
  m_clrCur = clr & 0xFFFFFF;
  if (flags & kClrNotifyBars)
    for (int i = 0; i < 3; ++i)
      if (m_bar[i].IsCreated()) m_bar[i].SetPos(Channel(m_clrCur, i));
  if (flags & kClrNotifyFields) {
    m_bSetting = true;
    for (int i = 0; i < 3; ++i)
      if (m_edit[i]) m_edit[i]->setText(QString::number(Channel(m_clrCur, i)));
    m_bSetting = false;
  }
  if ((flags & kClrNotifyPost) && parentWidget())
    plat::PostMessage(plat::HandleOf(parentWidget()), plat::WM_CLRPANEL_COLOR, plat::WPARAM(m_clrCur), 0);
}

COLORREF CClrPanelDlg::ColorOfBars() const {
  return Rgb(m_bar[0].GetPos(), m_bar[1].GetPos(), m_bar[2].GetPos());
}

bool CClrPanelDlg::InPickArea(QPoint pt) const {
  for (const QRect& r : m_rcPreset)
    if (r.contains(pt)) return true;
  if (m_wheel.isNull()) return false;
  QPainterPath wheel;
  wheel.addEllipse(QRectF(0, 0, m_wheel.width(), m_wheel.height()));
  return wheel.contains(QPointF(pt));
}

void CClrPanelDlg::PickAt(QPoint pt) {
  if (!InPickArea(pt)) return;
  const QImage shown = Render();
  if (!shown.rect().contains(pt)) return;
  const QColor c = shown.pixelColor(pt);
  NotifyColor(Rgb(c.red(), c.green(), c.blue()), kClrNotifyBars | kClrNotifyFields | kClrNotifyPost);
}

void CClrPanelDlg::OnFieldEdited(int i) {
  if (m_bSetting || i < 0 || i > 2 || !m_edit[i]) return;
  if (FieldNumber(m_edit[i]->text()) > 255) {
    m_bSetting = true;
    m_edit[i]->setText(QStringLiteral("255"));
    m_edit[i]->setCursorPosition(3);
    m_bSetting = false;
  }
  int v[3];
  for (int k = 0; k < 3; ++k) v[k] = m_edit[k] ? FieldNumber(m_edit[k]->text()) : 0;
  if (v[0] <= 255 && v[1] <= 255 && v[2] <= 255) NotifyColor(Rgb(v[0], v[1], v[2]), kClrNotifyBars | kClrNotifyPost);
}

plat::LRESULT CClrPanelDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg != plat::WM_SLIDER_TRACK && msg != plat::WM_SLIDER_SETPOS) return 0;
  const int id = int(lParam);
  for (int i = 0; i < 3; ++i) {
    if (id != kClrBarIds[i]) continue;
    m_bSetting = true;
    if (m_edit[i]) m_edit[i]->setText(QString::number(int(wParam)));
    m_bSetting = false;
    if (msg == plat::WM_SLIDER_SETPOS) NotifyColor(ColorOfBars(), kClrNotifyFields | kClrNotifyPost);
  }
  return 0;
}

void CClrPanelDlg::PaintTo(QPainter& p) const {
  p.fillRect(rect(), ColorFromRef(m_clrBk));
  if (!m_wheel.isNull()) p.drawImage(1, 1, m_wheel);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 8; ++i) {
    const QRect r = m_rcPreset[i];
    p.setBrush(ColorFromRef(kPresetColors[i]));
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
  p.setPen(ColorFromRef(gVar.clrTxt));
  p.setFont(g_fntUi.Font());
  for (int i = 0; i < 3; ++i) {
    const QRect box(kBarLeft - kLabelGap - kLabelWidth, kBarTops[i] - 3, kLabelWidth, kBarHeight + 6);
    p.drawText(box, Qt::AlignCenter, QString(QChar(kChannel[i])));
  }
}

QImage CClrPanelDlg::Render() const {
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&buf);
  PaintTo(p);
  return buf;
}

void CClrPanelDlg::paintEvent(QPaintEvent*) {
  const QImage buf = Render();
  QPainter screen(this);
  screen.drawImage(0, 0, buf);
}

void CClrPanelDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  setFocus();
  PickAt(e->position().toPoint());
}

void CClrPanelDlg::mouseMoveEvent(QMouseEvent* e) {
  setCursor(InPickArea(e->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// ---- colour swatch ----

CColorBtnDlg::CColorBtnDlg(QWidget* parent) : plat::MsgTarget(parent) {}

CColorBtnDlg::~CColorBtnDlg() = default;

void CColorBtnDlg::SetColor(COLORREF clr) {
  m_clrColor = clr & 0xFFFFFF;
  update();
}

void CColorBtnDlg::SetCheck(int bChecked) {
  m_bChecked = bChecked ? 1 : 0;
  update();
}

void CColorBtnDlg::PaintTo(QPainter& p) const {
  const int w = width(), h = height();
  p.fillRect(rect(), ColorFromRef(kSwatchGround));
  if (m_bNone) {
    p.setPen(QPen(QColor(255, 0, 0), 1));
    p.drawLine(1, h - 1, w - 1, 1);
  } else {
    p.fillRect(QRect(3, 3, w - 6, h - 6), ColorFromRef(m_clrColor));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ColorFromRef(m_bChecked ? m_clrFrameOn : m_clrFrameOff), 1));
  p.drawRect(QRect(0, 0, w - 1, h - 1));
}

QImage CColorBtnDlg::Render() const {
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&buf);
  PaintTo(p);
  return buf;
}

void CColorBtnDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintTo(p);
}

void CColorBtnDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const plat::HWND parent = parentWidget() ? plat::HandleOf(parentWidget()) : 0;
  if (!m_bChooser) {
    plat::PostMessage(parent, plat::WM_CLRBTN_CHECK, m_bChecked ? 0 : 1, plat::LPARAM(m_nIndex));
    return;
  }
  uint32_t clr = m_clrColor;
  if (!plat::ChooseColor(this, clr)) return;
  SetColor(clr);
  plat::PostMessage(parent, plat::WM_CLRBTN_COLOR, plat::WPARAM(m_clrColor), plat::LPARAM(m_nIndex));
}
