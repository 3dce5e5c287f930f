/*
 * Shows a keyboard picture with coloured or marked keys on it and turns mouse input into messages
 * for the parent widget. InitKbView sets the view up: it loads the picture, derives the position
 * from its size, cuts out the matching background and then builds the key table. PaintTo draws the
 * layers for both the screen and Render, using KeyPainter for single keys. The mouse handlers keep
 * hover, selection and rubber band in members that PaintTo reads, and Post reports the outcome to
 * the parent.
 */
#include "lighting/kbview.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "controls/pngbtn.h"
#include "foundation/globals.h"

RECT g_rcKbView = {};

namespace {

constexpr COLORREF kFrameGrey = 0xC8C8C8;
constexpr COLORREF kStateMark = 0x0051C9;  // the mark kept visible above the picture
constexpr int kMarkAlpha = 160;

// COLORREF keeps red in the lowest byte, the reverse of Qt's usual order: 0x0051C9 becomes red
// 201, green 81, blue 0.
QColor Argb(COLORREF c, int a) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF), a); }

// dl and dt move the top left corner, while dw and dh change the size. An inset of one pixel on
// every side is therefore 1, 1, -2, -2.
QRectF KeyRect(const RECT& r, int dl, int dt, int dw, int dh) {
  return QRectF(r.left + dl, r.top + dt, RectWidth(r) + dw, RectHeight(r) + dh);
}

}  // namespace

// Painting of one key in the three styles.
class KeyPainter {
 public:
  KeyPainter(QPainter& p, const CKbKeyMap& map) : m_p(p), m_map(map) {}

  void Outline(int i, COLORREF c) {
    m_p.setBrush(Qt::NoBrush);
    m_p.setPen(QPen(Argb(c, 255), 1));
    if (i == m_map.m_nOutlineKey)
      m_p.drawPath(m_map.m_path);
    else
      m_p.drawRect(KeyRect(m_map.m_Keys[i].rcKey, 0, 0, 0, 0));
  }
  // The fill is inset by one pixel so that it does not mix with the translucent border. A 1-pixel
  // pen covers one pixel more than the rectangle's size, hence the -1: a key 40 wide gets a 39
  // wide rectangle and exactly 40 painted columns.
  void Framed(int i, COLORREF c, int a) {
    const RECT& r = m_map.m_Keys[i].rcKey;
    if (i == m_map.m_nOutlineKey) {
      m_p.fillPath(m_map.m_path, Argb(c, a));
      m_p.setBrush(Qt::NoBrush);
      m_p.setPen(QPen(Argb(kFrameGrey, a), 1));
      m_p.drawPath(m_map.m_path);
      return;
    }
    m_p.fillRect(KeyRect(r, 1, 1, -2, -2), Argb(c, a));
    m_p.setBrush(Qt::NoBrush);
    m_p.setPen(QPen(Argb(kFrameGrey, a), 1));
    m_p.drawRect(KeyRect(r, 0, 0, -1, -1));
  }
  // Fades outwards in three steps: the fill has the full alpha, the inner ring three quarters of
  // it and the outer ring two thirds of that. With a = 160 these are 160, 120 and 80. The outer
  // ring reaches one pixel past the right and bottom edges, which KeyArea's margin covers.
  void Glow(int i, COLORREF c, int a) {
    const RECT& r = m_map.m_Keys[i].rcKey;
    if (i == m_map.m_nOutlineKey) {
      m_p.fillPath(m_map.m_path, Argb(c, a));
      return;
    }
    const int a1 = a - a / 4;
    m_p.fillRect(KeyRect(r, 2, 2, -3, -3), Argb(c, a));
    m_p.setBrush(Qt::NoBrush);
    m_p.setPen(QPen(Argb(c, a1), 1));
    m_p.drawRect(KeyRect(r, 1, 1, -2, -2));
    m_p.setPen(QPen(Argb(c, a1 - a1 / 3), 1));
    m_p.drawRect(KeyRect(r, 0, 0, 0, 0));
  }

 private:
  QPainter& m_p;
  const CKbKeyMap& m_map;
};

CKBColorDlg::CKBColorDlg(QWidget* parent) : plat::MsgTarget(parent) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would not
  // work.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CKBColorDlg::~CKBColorDlg() = default;

// The key, lighting and custom pages show the same pictures: an entry goes once nothing holds its pixels.
QImage LoadKbPicture(const std::filesystem::path& path) {
  static std::mutex mu;
  static std::map<std::string, QImage> pictures;
  std::lock_guard<std::mutex> lk(mu);
  // isDetached is true when the map's copy is the sole owner of the pixels. The sweep runs on each
  // call before the lookup, so a picture that everyone has released is read from disk again.
  std::erase_if(pictures, [](auto& e) { return e.second.isDetached(); });
  const std::string key = path.string();
  if (auto it = pictures.find(key); it != pictures.end()) return it->second;
  QImage img(QString::fromStdString(key));
  if (img.isNull() || img.width() == 0) return {};
  img.convertTo(QImage::Format_ARGB32_Premultiplied);
  // QImage shares its pixels on copy, so the map and the caller hold the same data. That sharing
  // is what keeps the entry alive in the sweep above; a caller that modifies its image gets its
  // own copy.
  pictures.emplace(key, img);
  return img;
}

bool CKBColorDlg::LoadImage(const std::filesystem::path& path, int* w, int* h) {
  // The old picture goes first, so after a failed load HasImage is false and PaintTo draws
  // nothing. On failure w and h are left untouched.
  m_pImage.reset();
  QImage img = LoadKbPicture(path);
  if (img.isNull()) return false;
  if (w) *w = img.width();
  if (h) *h = img.height();
  m_pImage = std::make_unique<QImage>(std::move(img));
  update();
  return true;
}

bool CKBColorDlg::BuildKeyBitmap(const QRect& rc, const QImage* pageBkg) {
  if (!pageBkg || pageBkg->isNull()) return false;
  // An opaque background under the whole view: its pixels are shown as they are, without a copy.
  if (!pageBkg->hasAlphaChannel() && pageBkg->rect().contains(rc)) {
    QImage area = ImageArea(*pageBkg, rc);
    if (!area.isNull()) {
      m_pBkImage = std::make_unique<QImage>(std::move(area));
      return true;
    }
  }
  // The general case copies the area. Parts of rc that lie outside the page image stay
  // transparent.
  auto piece = std::make_unique<QImage>(rc.size(), QImage::Format_ARGB32_Premultiplied);
  piece->fill(Qt::transparent);
  QPainter p(piece.get());
  p.drawImage(QPoint(0, 0), *pageBkg, rc);
  p.end();
  m_pBkImage = std::move(piece);
  return true;
}

void CKBColorDlg::SetKeyState(int nKey, uint32_t value) {
  // The selection can itself be -1, so the range check has to come after this substitution.
  if (nKey == -1) nKey = m_nSelKey;
  if (nKey < 0 || nKey >= kKbViewKeys) return;
  m_Keys[nKey].nState = value;
  update();
}

bool CKBColorDlg::IsKeyPickable(int nKey) const {
  if (m_nMode == kKbModeColour) return true;
  if (nKey < 0 || nKey >= kKbViewKeys) return true;  // a click beside the keys clears the selection
  // The list holds key index + 1, with 0 for a free slot: an entry of 5 blocks key 4. It is
  // consulted only if one of its first four entries is set.
  const bool listUsed = m_nKeyNotToSet[0] || m_nKeyNotToSet[1] || m_nKeyNotToSet[2] || m_nKeyNotToSet[3];
  if (listUsed)
    for (uint8_t k : m_nKeyNotToSet)
      if (k != 0 && k == nKey + 1) return false;
  if (gVar.bFnNotToSet && m_Keys[nKey].nCode == 250) return false;
  return true;
}

namespace {

// Stretched over the view; drawn unscaled when the sizes match (the usual case, and much cheaper).
void DrawOver(QPainter& p, const QRect& all, const QImage& img) {
  if (img.size() == all.size())
    p.drawImage(all.topLeft(), img);
  else
    p.drawImage(all, img);
}

}  // namespace

// The order of drawing decides what stays visible: background, then picture or base colour, key
// colours, and for draw type 1 the picture on top of them. Pick marks and the rubber band come
// last so that nothing covers them.
void CKBColorDlg::PaintTo(QPainter& p) const {
  if (!m_pImage) return;
  const QRect all(0, 0, width(), height());
  if (m_pBkImage) DrawOver(p, all, *m_pBkImage);
  if (m_nDrawType == 0) {
    DrawOver(p, all, *m_pImage);
  } else {
    const KbRectF b = GetKeysBounds();
    if (b.w > 0) p.fillRect(QRectF(b.x, b.y, b.w, b.h), Argb(gVar.clrKBLow, 255));
  }
  KeyPainter kp(p, *this);
  const int n = UiKeyCount();
  if (m_nMode == kKbModeColour) {
    for (int i = 0; i < n; ++i) {
      const KBKEY& k = m_Keys[i];
      if (!k.clrKey) continue;
      // The cap is applied while the value is still unsigned, so a huge nAlpha becomes 255 instead
      // of a negative int.
      const int a = int(std::min<uint32_t>(k.nAlpha, 255));
      if (gVar.bFrameKey)
        kp.Framed(i, k.clrKey, a);
      else
        kp.Glow(i, k.clrKey, a);
    }
    if (m_bShowState)
      for (int i = 0; i < n; ++i)
        if (m_Keys[i].nState) kp.Outline(i, m_clrState);
  }
  if (m_nDrawType == 1) DrawOver(p, all, *m_pImage);
  if (m_nMode == kKbModePick) {
    for (int i = 0; i < n; ++i) {
      if (!m_Keys[i].nState) continue;
      if (gVar.bFrameKeyForCheck)
        kp.Outline(i, m_clrState);
      else
        kp.Glow(i, m_clrState, kMarkAlpha);
    }
    // Hover is drawn before selection, so the selection colour wins on a key that has both.
    if (m_nHoverKey >= 0 && m_nHoverKey < n) kp.Outline(m_nHoverKey, m_clrHover);
    if (m_nSelKey >= 0 && m_nSelKey < n) {
      if (gVar.bFrameKeyForCheck)
        kp.Outline(m_nSelKey, m_clrSelect);
      else
        kp.Glow(m_nSelKey, m_clrSelect, kMarkAlpha);
    }
  }
  // In draw type 1 the picture has just covered the outlines of the first pass, so the marks are
  // repeated above it in their own colour.
  if (m_nMode == kKbModeColour && m_bShowState)
    for (int i = 0; i < n; ++i)
      if (m_Keys[i].nState) kp.Outline(i, kStateMark);
  if (m_bDragging) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Argb(kFrameGrey, 255), 1));
    p.drawRect(QRect(m_rcBand.left, m_rcBand.top, RectWidth(m_rcBand) - 1, RectHeight(m_rcBand) - 1));
  }
}

QImage CKBColorDlg::Render() const {
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  buf.fill(Qt::transparent);
  QPainter p(&buf);
  PaintTo(p);
  return buf;
}

void CKBColorDlg::paintEvent(QPaintEvent* e) {
  if (!m_pImage) return;
  // The backing store is the memory bitmap; only the exposed part is painted (a hover change repaints two keys).
  QPainter screen(this);
  screen.setClipRegion(e->region());
  PaintTo(screen);
}

// The extra pixel on each side takes in the outlines, which reach beyond the key's rectangle.
// Without it a partial repaint would leave traces of them.
QRect CKBColorDlg::KeyArea(int nKey) const {
  if (nKey < 0 || nKey >= kKbViewKeys) return {};
  if (nKey == m_nOutlineKey) return m_path.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
  const RECT& r = m_Keys[nKey].rcKey;
  return QRect(r.left, r.top, RectWidth(r), RectHeight(r)).adjusted(-1, -1, 1, 1);
}

// Posting lets the mouse handler finish before the parent reacts. The cast through intptr_t keeps
// the sign, so -1 for "no key" survives the widening. Without a parent the message is dropped.
void CKBColorDlg::Post(unsigned msg, int wParam) {
  if (QWidget* parent = parentWidget())
    plat::PostMessage(plat::HandleOf(parent), msg, plat::WPARAM(std::intptr_t(wParam)), 0);
}

void CKBColorDlg::OnLButtonDown(QPoint pt) {
  if (!m_bBandSelect || m_nMode != kKbModeColour) return;
  m_ptAnchor = m_ptEnd = pt;
  m_bDragging = 1;
}

void CKBColorDlg::OnMouseMove(QPoint pt) {
  if (m_bDragging) {
    m_ptEnd = pt;
    // Sorts the corners so that dragging in any direction gives a valid rectangle: anchor (80,50)
    // and end (20,90) become left 20, top 50, right 80, bottom 90.
    m_rcBand = {std::min(m_ptAnchor.x(), m_ptEnd.x()), std::min(m_ptAnchor.y(), m_ptEnd.y()),
                std::max(m_ptAnchor.x(), m_ptEnd.x()), std::max(m_ptAnchor.y(), m_ptEnd.y())};
    update();
    return;
  }
  const int k = KeyFromPoint(pt.x(), pt.y());
  // Over a blocked key the previous hover key stays. Leaving the keys gives -1, which counts as
  // pickable and clears the hover.
  if (!IsKeyPickable(k) || k == m_nHoverKey) return;
  const int old = m_nHoverKey;
  m_nHoverKey = k;
  if (m_nMode != kKbModePick) return;
  // Both keys must be repainted, the old one to remove its outline and the new one to show it. For
  // -1 KeyArea is empty and adds nothing to the union.
  m_rcHoverDirty = KeyArea(old) | KeyArea(k);
  update(m_rcHoverDirty);
  if (m_bHoverNotify) Post(plat::WM_KB_KEYHOVER, k);
}

void CKBColorDlg::OnMouseLeave() {
  m_bDragging = 0;
  m_rcBand = {};
  update();
}

void CKBColorDlg::OnLButtonUp(QPoint pt) {
  // A drag must be wider than key 0 to count as a band; with a key 40 wide, 40 is still a click
  // and 41 a band. Comparing the end with the anchor rejects a press without movement, when
  // m_rcBand may still hold an earlier band.
  const bool band = m_bDragging && m_ptEnd != m_ptAnchor && RectWidth(m_rcBand) > RectWidth(m_Keys[0].rcKey);
  if (band) {
    m_bDragging = 0;
    // The keys are collected before the message is posted because the parent reads them from
    // m_nBandKeys.
    CatchBand(m_rcBand);
    Post(plat::WM_KB_SELECTED, 0);
    update();
    return;
  }
  m_bDragging = 0;
  const int k = KeyFromPoint(pt.x(), pt.y());
  if (IsKeyPickable(k)) {
    // A click beside the keys sets the selection to -1 and repaints, but sends no message.
    if (k != m_nSelKey) {
      m_nSelKey = k;
      update();
    }
    if (k != -1) Post(plat::WM_KB_KEYCLICK, k);
  }
  if (k == -1 && RectWidth(m_rcBand) > 0) update();
}

void CKBColorDlg::OnRButtonUp(QPoint pt) {
  const int k = KeyFromPoint(pt.x(), pt.y());
  if (!IsKeyPickable(k)) return;
  if (k != m_nSelKey) {
    m_nSelKey = k;
    update();
  }
  if (k != -1) Post(plat::WM_KB_KEYRCLICK, k);
}

void CKBColorDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDown(e->position().toPoint());
}

void CKBColorDlg::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->position().toPoint()); }

void CKBColorDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp(e->position().toPoint());
  if (e->button() == Qt::RightButton) OnRButtonUp(e->position().toPoint());
}

void CKBColorDlg::leaveEvent(QEvent*) { OnMouseLeave(); }

// Centres the picture in an area of 1132 x 499 that starts at x = 284. A picture of 1000 x 399
// goes to x = 66 + 284 = 350 and y = 50, or 65 when nCurFw is set.
QPoint KbViewOrigin(int w, int h) {
  const int x = (1132 - w) / 2 + 284;
  const int y = (499 - h) / 2 + (gVar.nCurFw != 0 ? 15 : 0);
  return {x, y};
}

int InitKbView(CKBColorDlg* view, const char16_t* file, int pid, const QImage* pageBkg) {
  if (!view || !file) return 0;
  char folder[8];
  // A non-zero nKbImgUse takes precedence over pid. The mask limits the name to four hex digits,
  // which fit the buffer.
  std::snprintf(folder, sizeof folder, "%04X", unsigned(gVar.nKbImgUse ? gVar.nKbImgUse : pid) & 0xFFFF);
  const std::filesystem::path path = g_szAppDir / "Dev" / folder / std::filesystem::path(std::u16string(file));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 0;
  int w = 0, h = 0;
  // The size has to be known before the position can be computed, so loading comes before
  // KbViewOrigin and setGeometry.
  view->LoadImage(path, &w, &h);
  const QPoint at = KbViewOrigin(w, h);
  view->setGeometry(at.x(), at.y(), w, h);
  view->update();
  view->BuildKeyBitmap(QRect(at.x(), at.y(), w, h), pageBkg);
  g_rcKbView = {at.x(), at.y(), at.x() + w, at.y() + h};
  view->BuildFromConfig();
  view->show();
  return 1;
}
