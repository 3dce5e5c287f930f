/*
 * Paints three lines of text about one key into a small window. TipLines looks the texts up from
 * gVar and the profile, Render draws them into an image, and paintEvent copies that image to the
 * window. Texts are fetched on painting, so ShowTipsDlg stores the key first and then asks for an
 * update. The window is held in g_pTipsDlg; showing and hiding do nothing while that is null.
 */
#include "keys/keytip.h"

#include <QPainter>

#include "controls/pngbtn.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "platform/ui.h"

CTipsDlg* g_pTipsDlg = nullptr;

std::u16string TipKindText(const KEYINFO& ki) {
  const uint32_t value = KeyFuncValue(ki.dwFunc);
  switch (KeyFuncType(ki.dwFunc)) {
    case 1: return tc_msfun;
    case 2:
    case 9: return tc_combokey;
    case 4: return tc_media;
    case 5: return tc_mac_def;
    case 6:
    case 7:
    // Values 155 to 159 of these three types are labelled as combinations; 154 or 160 gets
    // tc_msg12.
    case 10: return value >= 155 && value <= 159 ? tc_combokey : tc_msg12;
    case 8: return value == 162 ? tc_key_off : std::u16string();
    case 11: return tc_adv_str[41];
    default: return {};
  }
}

std::array<std::u16string, 3> TipLines(const PROFILE* p, int key) {
  // Both indexes are checked before either KeyInfo table is read; a failed check gives three empty
  // strings.
  if (!p || key < 0 || key >= kKeyCount || p->nCurLayer < 0 || p->nCurLayer >= kLayerCount) return {};
  const int layer = p->nCurLayer;
  const KEYINFO& cur = p->KeyInfo[layer][key];
  return {KeyFuncText(gVar.KeyInfo[layer][key]), TipKindText(cur), KeyFuncText(cur)};
}

CTipsDlg::CTipsDlg() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // Without tracking, Qt reports moves only while a button is held, and mouseMoveEvent could not
  // hide the tip on a plain hover.
  setMouseTracking(true);
  setGeometry(0, 0, 100, 150);
}

QImage CTipsDlg::Render() const {
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  buf.fill(QColor(5, 5, 5));
  QPainter p(&buf);
  p.setPen(QColor(0x57, 0x57, 0x57));
  p.drawRect(buf.rect().adjusted(0, 0, -1, -1));
  const auto lines = TipLines(g_pCurProfile, m_nKeyIndex);
  p.setFont(g_fntUi.Font());
  p.setPen(ColorFromRef(gVar.clrTxt));
  const unsigned fmt = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_CENTER | plat::DT_END_ELLIPSIS;
  const int bands[3][2] = {{9, 30}, {44, 70}, {78, 103}};
  for (int i = 0; i < 3; ++i) {
    // QRect corners are inclusive: the first band covers rows 9 to 29, with 6 pixels free on both
    // sides.
    QRect rc(QPoint(6, bands[i][0]), QPoint(width() - 7, bands[i][1] - 1));
    if (!lines[size_t(i)].empty()) plat::DrawText(p, lines[size_t(i)], rc, fmt);
  }
  return buf;
}

void CTipsDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, Render());
}

void CTipsDlg::mouseMoveEvent(QMouseEvent*) { HideKeyTip(); }
void CTipsDlg::keyPressEvent(QKeyEvent*) {}
void CTipsDlg::keyReleaseEvent(QKeyEvent*) {}
void CTipsDlg::inputMethodEvent(QInputMethodEvent*) {}

void CreateTipsDlg() {
  DestroyTipsDlg();
  g_pTipsDlg = new CTipsDlg();
  g_pTipsDlg->hide();
}

void DestroyTipsDlg() {
  delete g_pTipsDlg;
  g_pTipsDlg = nullptr;
}

void ShowTipsDlg(int key, int show, int left, int top, int right, int bottom) {
  if (!g_pTipsDlg) return;
  g_pTipsDlg->m_nKeyIndex = key;
  // right and bottom are exclusive, hence the -1: left 10 and right 263 give a width of 253.
  g_pTipsDlg->setGeometry(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
  g_pTipsDlg->setVisible(show != 0);
  g_pTipsDlg->update();
}

void HideKeyTip() {
  if (!g_pTipsDlg) return;
  g_pTipsDlg->m_nKeyIndex = -1;
  g_pTipsDlg->hide();
}

QRect TipRectForKey(const QRect& key) {
  // A key at left 300, 53 wide, puts the tip at 300 + (53 - 253) / 2 = 200.
  const int left = key.left() + (key.width() - kTipWidth) / 2;
  const int top = key.top() - 127;
  return QRect(left, top, kTipWidth, kTipHeight);
}
