#pragma once
// The skinned button: painted from PNG state images (normal, over, pressed/checked, disabled) or, in the
// rounded-fill mode, from a filled outline; a click reaches the parent as WM_COMMAND / BN_CLICKED with the
// button's handle in lParam. Also the skin file lookup, the one-step set-up functions the pages use, and the
// rounded rectangle and capsule outline builders shared by the control kit.
//
// Rectangles are QRect (x, y, width, height). Skin file names are relative to <program folder>/skins and may
// use '\' or '/' ("icon18x18\exit_nr.png").
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fonts.h"
#include "foundation/keyinfo.h"  // COLORREF
#include "platform/msgwnd.h"

class QPainter;

// The font a button draws its caption in unless it is given one ("FontSize" of the configuration).
LogFontSpec PngBtnFontSpec();

// Opaque colour of a COLORREF (0x00BBGGRR).
QColor ColorFromRef(COLORREF clr);

// <program folder>/skins/<name>, backslashes turned into '/'.
std::filesystem::path SkinPath(const std::u16string& name);
// The skin image; a null image when the file is missing or unreadable. Each file is decoded once and
// kept (within a memory budget) until ClearSkinCache.
QImage LoadSkinImage(const std::u16string& name);
// Forgets every decoded skin image (the next load reads the files again), after the prefetch under way.
void ClearSkinCache();
// Decodes these skins into the cache on a worker, so that their first LoadSkinImage finds them decoded
// (or waits for the one file being decoded).
void PrefetchSkins(const std::vector<std::u16string>& names);
// Waits for the skins PrefetchSkins is decoding.
void WaitSkinPrefetch();
// Called with each skin file as the cache decodes it, on the decoding thread; returns the previous one.
using SkinDecodeFn = std::function<void(const std::filesystem::path&)>;
SkinDecodeFn SetSkinDecodeHook(SkinDecodeFn fn);
// The area rc of src without copying its pixels (they stay shared until either image is painted on);
// null when src is null, rc is empty or not inside src.
QImage ImageArea(const QImage& src, const QRect& rc);
// Draws at (0, 0) the part of img that area touches; nothing when img is null.
void DrawImagePart(QPainter& p, const QImage* img, const QRect& area);

class CPngBtn : public plat::MsgTarget {
 public:
  CPngBtn();
  ~CPngBtn() override;

  // Makes the button a visible child of parent at rc (no caption, control id 0 unless set). The window is
  // created once; a second call only moves it. false without a parent.
  bool Create(QWidget* parent, const QRect& rc);
  bool IsCreated() const { return m_bCreated; }
  int GetDlgCtrlID() const { return m_nCtrlId; }
  void SetDlgCtrlID(int id) { m_nCtrlId = id; }

  // Deletes the four state images and cuts normal, over and down from the given bitmaps at src (each may
  // be null); the disabled image is a second cut of the normal bitmap. A cut outside a bitmap stays null.
  // The caller keeps the bitmaps.
  void SetImages(const QRect& src, const QImage* normal, const QImage* over, const QImage* down);
  // The area rc of bmp (ImageArea); null when bmp is null, rc is empty or not inside bmp.
  static std::unique_ptr<QImage> CropImage(const QRect& rc, const QImage* bmp);

  // Caption and its x offset (0 or less centres it); the third number has no effect.
  void SetText(const std::u16string& text, int offsetX, int unused = 0);
  const std::u16string& GetText() const { return m_strText; }
  // Tooltip text; null changes nothing.
  void SetTipText(const char16_t* text);
  void SetTipText(const std::u16string& text) { SetTipText(text.c_str()); }
  // Latched state; repaints only when it changes.
  void SetCheck(int checked);
  int GetCheck() const { return m_bChecked; }

  // The look of the given item state (pressed, disabled) drawn into an image of the client size: what a
  // paint copies to the screen before the clip region and the debug frame.
  QImage RenderState(bool pressed, bool disabled) const;
  // True while the left button is held with the mouse over the button (the pressed item state).
  bool IsPressedLook() const { return m_bLButtonDown && m_bPressInside; }

  // Sends the parent WM_COMMAND (control id | BN_CLICKED << 16, the button's handle); what a click does.
  // The parent handles it inside the button's mouse handler: a parent that destroys the button in answer
  // does so later (a posted message or deleteLater).
  void NotifyClicked();

  // ---- state, set directly by the owners ----
  std::unique_ptr<QImage> m_pImgNormal;
  std::unique_ptr<QImage> m_pImgOver;
  std::unique_ptr<QImage> m_pImgDown;
  std::unique_ptr<QImage> m_pImgDisabled;
  const QImage* m_pIcon = nullptr;  // not owned
  std::unique_ptr<QImage> m_pImgAlt;
  int m_bUseAltImg = 0;
  QPoint m_ptIcon;
  int m_bTextRect = 0;
  QRect m_rcText;
  std::u16string m_strText;
  int m_nTextOffsetX = 0;
  COLORREF m_clrTextOver = 0x646464;
  COLORREF m_clrTextNormal = 0xC8C8C8;
  COLORREF m_clrTextDown = 0;
  int m_bChecked = 0;
  int m_bCheckMode = 0;
  int m_bHover = 0;
  unsigned m_nTextFormat = 0;  // plat::DT_* flags; 0 = the built-in format
  int m_bToggleOnClick = 0;
  int m_bPressShift = 0;
  int m_bClip = 0;
  QRegion m_rgnClip;
  std::u16string m_strTip;  // tooltip text; the tooltip is active once set
  std::unique_ptr<QImage> m_pBkImage;
  const CUiFont* m_pFont = nullptr;  // not owned; null selects m_Font
  CUiFont m_Font;                     // PngBtnFontSpec, made when first drawn
  int m_bDebugFrame = 0;
  COLORREF m_clrBk = 0;  // 0 = no background fill
  int m_bFillPath = 0;
  QPainterPath m_pathFill;
  COLORREF m_clrFillNormal = 0, m_clrFillOver = 0, m_clrFillDown = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

  // Draws the look of the item state into p (client coordinates); RenderState and paintEvent use it.
  virtual void DrawItem(QPainter& p, bool pressed, bool disabled) const;

  bool m_bCreated = false;
  int m_nCtrlId = 0;
  bool m_bLButtonDown = false;
  bool m_bPressInside = false;
};

// ---- set-up functions (buttons with control id 0, caption colours and font from the configuration) ----

// Skin buttons from three files. 0 when a file name is null; 1 otherwise, also when a file could not be read
// (then no window is made). The background piece is cut from bkImage at offset (or 0, 0).
int CreatePngBtn(CPngBtn& btn, const char16_t* normal, QWidget* parent, const QImage* bkImage,
                 const QPoint* offset, const char16_t* over, const char16_t* down, int checkMode, int tooltip,
                 const char16_t* caption, const QRect& pos);
// The same cut at src when given; 1 when the button was made, 0 when an image could not be read.
int CreatePngBtnEx(CPngBtn& btn, QWidget* parent, const QImage* unused, const char16_t* normal,
                   const char16_t* over, const char16_t* down, int check, int pressShift, int tooltip,
                   const char16_t* caption, const QRect* src, const QRect& pos);
// A button at wnd cut from ready bitmaps at src (or at wnd when src is null).
void InitPngBtn(CPngBtn& btn, const QRect* src, QWidget* parent, const QImage* normal, const QImage* over,
                const QImage* down, int tooltip, const char16_t* caption, const QRect& wnd);
// A rounded-fill text button at wnd. Returns 1.
int InitPngTextBtn(CPngBtn& btn, const char16_t* caption, QWidget* parent, const QRect& wnd);
// A rounded-fill button whose corners show the piece of bkImage at src. Returns 1.
int InitPngIconBtn(CPngBtn& btn, const char16_t* caption, QWidget* parent, const QImage* bkImage,
                   const QRect& src, const QRect& wnd);

// ---- outline builders (each starts a new figure in path) ----

// Rounded rectangle from (0, 0) to (w, h), corner radius 6 (callers pass the client size less one).
void AddRoundRectPath(qreal w, qreal h, QPainterPath& path);
// Capsule in (x, y, W, H) with caps of size d: left and right caps when horizontal, else top and bottom.
void AddCapsulePath(QPainterPath& path, qreal d, qreal x, qreal y, qreal W, qreal H, bool horizontal);
