#pragma once
// The value sliders: CPngSliderBar (composed track and fill pictures with an embedded thumb window, CPngSlider),
// the item slider CMSliderBar whose thumb snaps to a list of items, and the draggable position bar
// CPngHProgressBar. All of them post their notices to the parent window:
//   WM_SLIDER_SETPOS (value, notify id)  a value was set (release on a new value, click on the track, SetPos)
//   WM_SLIDER_TRACK  (value, notify id)  the value under a dragged thumb changed
//   WM_PROGRESS_DRAG (position, 563)     the left button was released over a position bar
// The value is the table value when a value table is set, otherwise the position.
//
// Rectangles are QRect (x, y, width, height) in the parent's client coordinates.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <memory>

#include "foundation/keyinfo.h"  // COLORREF
#include "platform/msgwnd.h"

inline constexpr int kSliderTableMax = 280;  // entries of a value table, scale table or item list

// ---- the thumb window ----

class CPngSlider : public plat::MsgTarget {
 public:
  CPngSlider();
  ~CPngSlider() override;

  // Makes the thumb a visible child of parent at (0, 0) in the thumb image's size. Without a thumb image (or
  // one of zero width) the slider makes an empty one of its own. false without a parent.
  bool Create(int notifyId, const QImage* thumb, QWidget* parent, int ctrlId);
  bool IsCreated() const { return m_bCreated; }
  int GetDlgCtrlID() const { return m_nCtrlId; }

  // Moves the thumb to the value (looked up in the value table when one is set; a value the table does not
  // hold changes nothing). A position outside m_nMin..m_nMax becomes m_nMin. With notify, posts
  // WM_SLIDER_SETPOS with the value of the new position.
  void SetPos(int value, int notify);
  // Copies up to 280 scale pixels; a count that does not match the range is accepted after a warning box.
  void SetScalePos(int count, const int32_t* positions);
  void SetBkImage(const QImage* bmp) { m_pBkImage = bmp; }

  // ---- mapping between values, positions and pixels along the parent ----
  // Length of the parent along the thumb's axis.
  int ParentLength() const;
  // Position of a value (the table index + m_nMin with a table); -1 when the table does not hold it or the
  // position lies outside the range.
  int ValueToPos(int value) const;
  // Value of a position: the table entry, or the position itself without a table; false when the position
  // has no table entry or lies outside the range.
  bool PosToValue(int pos, int& value) const;
  // Pixel of a position along the parent: its scale pixel, or the linear placement.
  int PosPixel(int pos) const;
  // Pixel of a value plus 1 (where a fill ends); -1 when the value has no position.
  int PosToPixel(int value) const;
  // Position under pixel a of a parent of length L (nearest scale pixel, or the linear rule), within lo..hi.
  int PixelToPos(int a, int L, int lo, int hi) const;
  // Value of the position under the thumb's centre; false when it has no value.
  bool ValueUnderThumb(int& value) const;

  int GetPos() const { return m_nPos; }
  bool IsDragging() const { return m_bDragging != 0; }

  // ---- state, set directly by the owners ----
  int m_bVertical = 0;
  int m_bTrackNotify = 0;
  uint32_t m_nValues = 0;  // entries of m_dwValues; 0 = no table
  int32_t m_dwValues[kSliderTableMax] = {};
  uint32_t m_nScales = 0;  // entries of m_nScalePos; 0 = linear placement
  int32_t m_nScalePos[kSliderTableMax] = {};
  int m_nCrossPos = 0;                // fixed coordinate across the track (the top when horizontal)
  const QImage* m_pBkImage = nullptr;  // not owned; the piece under the thumb is painted first
  COLORREF m_clrBk = 0;                // when not 0, filled instead of the background piece
  int m_nNotifyId = 0;
  const QImage* m_pThumb = nullptr;
  int m_bOwnThumb = 0;
  QPoint m_ptPress;
  int m_nMin = 0, m_nMax = 0;
  int m_nPos = 0;
  int m_bEnabled = 1;
  int m_bDragging = 0;
  int m_nLastTrack = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  // Places the thumb's centre at the pixel along the parent.
  void MoveThumbTo(int pixel);
  void PostToParent(unsigned msg, int value);
  // The slider bar this thumb sits in, when it has a fill picture.
  class CPngSliderBar* FillBar() const;

  std::unique_ptr<QImage> m_ownThumb;
  bool m_bCreated = false;
  int m_nCtrlId = 0;
  int m_nDragStartValue = 0;
  bool m_bDragStartValid = false;
};

// ---- the slider bar ----

class CPngSliderBar : public plat::MsgTarget {
 public:
  CPngSliderBar();
  ~CPngSliderBar() override;

  // Creates the bar window at rc with its thumb; false (and a "Create slider failed" box when the thumb could
  // not be made) on failure, or when the thumb image has zero width.
  bool Create(QWidget* parent, const QRect& rc);
  bool IsCreated() const { return m_bCreated; }
  int GetDlgCtrlID() const { return m_nCtrlId; }

  // Moves the thumb to the value; posts WM_SLIDER_SETPOS only when m_bNotifyOnSet.
  void SetPos(int value);
  // The current value; 0 when the position lies outside the range or the table.
  int GetPos() const;

  // Forwards the thumb's notices to the parent with the bar's notify id.
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  CPngSlider m_Slider;
  std::unique_ptr<QImage> m_pTrackImg;
  std::unique_ptr<QImage> m_pFillImg;
  int m_nFillPos = 0;
  QPoint m_ptTrack;
  int m_bVertical = 0;
  int m_nCtrlId = 0;
  int m_nNotifyId = 0;
  const QImage* m_pThumb = nullptr;  // not owned
  int m_nMin = 0, m_nMax = 10;
  int m_bNotifyOnSet = 0;
  int m_bLocked = 0;
  int m_bDebug = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool m_bCreated = false;
};

// Builds a complete slider bar: track "skins/<track>" and optional fill "skins/<fill>", each composed over
// the piece of the parent background at src, the picture drawn at *offset; range min..max; the thumb at min.
// 1 on success; 0 (after a system message box) when the thumb or the track picture is missing.
int CreatePngSliderBar(CPngSliderBar& bar, QWidget* parent, const QImage* bkImage, const QImage* thumb,
                       const char16_t* track, const char16_t* fill, const QPoint* offset, int nMin, int nMax,
                       int notifyId, const QRect& src, const QRect& wnd);

// Fills count scale pixels spread over length with a thumb of size thumbSize: floor(thumb / 2 + i * step),
// step = (length - thumb) / (count - 1). A step of 0 or less shows a warning first. Returns count.
int CalcScalePos(int length, int thumbSize, int32_t* out, int count);

// ---- the item slider ----

class CMSliderBar : public plat::MsgTarget {
 public:
  CMSliderBar();
  ~CMSliderBar() override;

  // Child window at rc with control id 104; m_nNotifyId = 0x801.
  bool Create(QWidget* parent, const QRect& rc, const QImage* thumb);
  // Background, track and fill colours; the track is an 8-pixel capsule centred in the control's height.
  void SetBar(const QImage* barImg, const QRect& rc, COLORREF clrTrack, COLORREF clrFill);
  // Selects the first item whose value is 58, without a notice.
  void SetDefaultPos();
  // Index of the item nearest to pixel a; -1 without items.
  int NearestItem(int a) const;
  int ItemCount() const;

  int m_nNotifyId = 0;
  int m_nCurIndex = 0;
  int m_bDragging = 0;
  int m_nDragOffset = 0;
  int16_t m_nItemPos[kSliderTableMax] = {};
  int32_t m_nItemValue[kSliderTableMax] = {};
  int m_nItemNum = 0;
  int m_nThumbWidth = 0;
  int m_nThumbPos = 0;
  int m_nPressPos = 0;
  COLORREF m_clrTrack = 0, m_clrFill = 0;
  QRect m_rcTrack;
  int m_nRadius = 12;
  const QImage* m_pThumb = nullptr;  // not owned
  const QImage* m_pBarImg = nullptr;  // not owned
  QRect m_rcCtrl;
  int m_bTrackNotify = 1;
  int m_nLastTrack = 0;

  // The painted look (what a paint copies to the screen).
  QImage Render() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// 19 item pixels from thumbWidth / 2 with step (trackWidth - thumbWidth) / 18, rounded down; a step of 0 or
// less shows a warning first. Returns 19.
int CalcMSliderScale(int thumbWidth, int trackWidth, int16_t* out);

// ---- the position bar ----

class CPngHProgressBar : public plat::MsgTarget {
 public:
  CPngHProgressBar();
  ~CPngHProgressBar() override;

  // Child window at rc of owner, control id 563; range 0..10, position 0, draggable.
  bool Create(const QRect& rc, QWidget* owner);
  // Cuts the background and fill pictures from the bitmaps at src (the caller keeps the bitmaps).
  void SetImages(const QRect& src, const QImage* bk, const QImage* fill);
  void SetRange(int nMin, int nMax);
  // A position outside the range becomes m_nMin; repaints at once.
  void SetPos(int pos);
  int GetPos() const { return m_nPos; }
  // Width of the filled part for the current position.
  int FillWidth() const;

  int m_nNotifyId = 563;
  std::unique_ptr<QImage> m_pBkImg;
  std::unique_ptr<QImage> m_pFillImg;
  int m_bLocked = 0;
  int m_bDragging = 0;
  QRect m_rcBar;  // in the owner's client coordinates
  QPoint m_ptPress;
  QWidget* m_pOwner = nullptr;
  int m_nMin = 0, m_nMax = 10;
  int m_nPos = 0;
  int m_bDraggable = 1;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  // Position for x (the bar's client coordinates) by the move rule.
  int PosAt(int x) const;
};

// A position bar at rc cut from the two bitmaps at rc (or from their origin when they do not cover rc);
// range 1..100.
void CreatePngProgress(CPngHProgressBar& bar, QWidget* parent, const QImage* bk, const QImage* fill,
                       const QRect& rc);
