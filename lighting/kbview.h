#pragma once
// The keyboard view: the current model's picture with its keys as targets (click, right click, hover,
// rubber band) and per-key overlays. It reports to its parent by posted messages and never changes a
// profile; its owners write the overlays into the key table and repaint it.
//   WM_KB_KEYCLICK  (key, 0)  left button released on a pickable key, without a rubber band
//   WM_KB_SELECTED  (0, 0)    a rubber band ended; the keys are in m_nBandKeys
//   WM_KB_KEYRCLICK (key, 0)  right button released on a pickable key
//   WM_KB_KEYHOVER  (key, 0)  mode 1 with m_bHoverNotify: the key under the mouse changed (-1 = none)
#include <QImage>
#include <QPoint>
#include <filesystem>
#include <memory>

#include "lighting/kbkeys.h"
#include "platform/msgwnd.h"

inline constexpr int kKbModePick = 1;    // key page: hover and selection shown
inline constexpr int kKbModeColour = 2;  // colour pages: every key pickable, rubber band possible

// The view's rectangle in page coordinates, set by the last InitKbView.
extern RECT g_rcKbView;

class CKBColorDlg : public plat::MsgTarget, public CKbKeyMap {
 public:
  explicit CKBColorDlg(QWidget* parent);
  ~CKBColorDlg() override;

  // Loads the picture; its size into w and h (when given) on success. false when it cannot be decoded.
  bool LoadImage(const std::filesystem::path& path, int* w, int* h);
  // The piece of the page background under rc (page coordinates); false without a background.
  bool BuildKeyBitmap(const QRect& rc, const QImage* pageBkg);
  // nState of the key (-1: the selected key) and repaint; other indexes are ignored.
  void SetKeyState(int nKey, uint32_t value);
  bool IsKeyPickable(int nKey) const;
  bool HasImage() const { return m_pImage != nullptr; }
  // Paints the view as the screen shows it.
  void PaintTo(QPainter& p) const;
  QImage Render() const;
  // The pixels a key covers (with its outline), empty for no key.
  QRect KeyArea(int nKey) const;
  // What the last hover change repainted.
  QRect m_rcHoverDirty;

  // Mouse handling in view coordinates (the event handlers call these).
  void OnLButtonDown(QPoint pt);
  void OnMouseMove(QPoint pt);
  void OnMouseLeave();
  void OnLButtonUp(QPoint pt);
  void OnRButtonUp(QPoint pt);

  std::unique_ptr<QImage> m_pImage;
  std::unique_ptr<QImage> m_pBkImage;
  int m_nSelKey = kKbViewNoKey;
  int m_nHoverKey = kKbViewNoKey;
  uint8_t m_nKeyNotToSet[kKbNotToSet] = {};
  COLORREF m_clrHover = 255;
  COLORREF m_clrSelect = 255;
  int m_nMode = 0;
  int m_nDrawType = 0;
  int m_bHoverNotify = 0;
  int m_bShowState = 0;
  COLORREF m_clrState = 255;
  int m_bBandSelect = 0;
  QPoint m_ptAnchor, m_ptEnd;
  RECT m_rcBand = {};
  int m_bDragging = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void Post(unsigned msg, int wParam);
};

// Places and fills the view for the current model: picture "Dev/<pid>/<file>" (gVar.nKbImgUse when set),
// centred over the page's key area, the background piece and the key table. 1 when done, 0 without a view
// or picture file (the view is left as it was).
int InitKbView(CKBColorDlg* view, const char16_t* file, int pid, const QImage* pageBkg);
// A keyboard picture of the model's folder, 32-bit premultiplied, decoded once while any page or view
// holds it (null when it cannot be read).
QImage LoadKbPicture(const std::filesystem::path& path);
// The view's place for a picture of w x h: x = (1132 - w) / 2 + 284, y = (499 - h) / 2 (+ 15 with firmware).
QPoint KbViewOrigin(int w, int h);
