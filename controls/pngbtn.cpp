/*
 * Loads skin pictures through a shared cache and draws the buttons made from them. A set-up
 * function fetches the pictures, calls Create to attach the button to its parent, then sets
 * images, colours and caption. Mouse events change the hover, press and check flags and ask for a
 * repaint; paintEvent renders the matching state off-screen through DrawItem. A left release
 * inside the button sends WM_COMMAND to the parent window. The outline builders at the end supply
 * the shape of buttons that are filled instead of pictured.
 */
#include "controls/pngbtn.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/background.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "platform/ui.h"

QColor ColorFromRef(COLORREF clr) { return QColor(GetRValue(clr), GetGValue(clr), GetBValue(clr)); }

// Backslashes become slashes so that names with subfolders work on each platform: "a\b.png" is
// looked up as skins/a/b.png.
std::filesystem::path SkinPath(const std::u16string& name) {
  std::u16string rel = name;
  for (char16_t& c : rel)
    if (c == u'\\') c = u'/';
  return g_szAppDir / "skins" / std::filesystem::path(rel);
}

namespace {

// An image with an alpha channel whose every pixel is opaque.
bool IsOpaque(const QImage& img) {
  // Other formats answer false, which simply means that ToDrawFormat leaves them as they are.
  if (img.format() != QImage::Format_ARGB32) return false;
  const int w = img.width(), h = img.height();
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x)
      if (qAlpha(row[x]) != 255) return false;
  }
  return true;
}

// The pixels as they are drawn: 32 bits, without alpha when every pixel is opaque. Palette files (the
// painted skins of few colours) decode fastest and are widened here once.
void ToDrawFormat(QImage& img) {
  if (img.isNull()) return;
  // Widening must come before the opacity test, because IsOpaque reads pixels as ARGB32 and turns
  // down other formats.
  if (img.depth() != 32) img.convertTo(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (IsOpaque(img)) img.convertTo(QImage::Format_RGB32);
}

// Keeps the image whose pixels a view shows alive as long as the view.
void ReleaseViewSource(void* source) { delete static_cast<QImage*>(source); }

// Decoded skin images by path. Images share their pixels, so a hit costs no copy; files that cannot be
// read are remembered as null images. The oldest entries go when the decoded bytes pass the budget.
class SkinCache {
 public:
  // The lock is held through the decoding, so a second thread that wants the same file waits and
  // then finds it cached instead of decoding it again. The decode hook runs under this lock too
  // and must not load skins itself, or it would block on the mutex.
  QImage Get(const std::filesystem::path& path) {
    const std::string key = path.string();
    std::lock_guard<std::mutex> lk(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
      if (it->first == key) {
        // Splicing moves the list node without copying, so the iterator stays valid for the return
        // below.
        m_entries.splice(m_entries.begin(), m_entries, it);  // most recent first
        return it->second;
      }
    if (m_onDecode) m_onDecode(path);
    QImage img;
    if (!img.load(QString::fromStdString(key))) img = QImage();
    ToDrawFormat(img);  // drawn without a conversion per paint
    m_entries.emplace_front(key, img);
    m_bytes += img.sizeInBytes();
    // The newest entry stays even if it alone passes the budget. Dropping an entry releases just
    // the cache's share; images already handed out keep their pixels.
    while (m_bytes > kBudget && m_entries.size() > 1) {
      m_bytes -= m_entries.back().second.sizeInBytes();
      m_entries.pop_back();
    }
    return img;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_entries.clear();
    m_bytes = 0;
  }
  // Takes the cache lock, so a hook is never swapped while a decode is calling it.
  SkinDecodeFn SetDecodeHook(SkinDecodeFn fn) {
    std::lock_guard<std::mutex> lk(m_mutex);
    return std::exchange(m_onDecode, std::move(fn));
  }

 private:
  // 25165824 bytes: six 32-bit pictures of 1000x1000 (4000000 bytes each) fit, and a seventh
  // pushes out the least recently used.
  static constexpr qsizetype kBudget = 24 << 20;
  std::mutex m_mutex;
  std::list<std::pair<std::string, QImage>> m_entries;
  qsizetype m_bytes = 0;
  SkinDecodeFn m_onDecode;
};

SkinCache& Skins() {
  // Built on first use; C++ makes this initialisation safe when several threads arrive together.
  static SkinCache cache;
  return cache;
}

CBackgroundWork g_prefetching;  // the workers of PrefetchSkins

}  // namespace

QImage LoadSkinImage(const std::u16string& name) {
  // An empty name gives a null image and leaves no entry in the cache.
  if (name.empty()) return {};
  return Skins().Get(SkinPath(name));
}

void ClearSkinCache() {
  // Wait first: a worker still running would put pictures back after the clearing.
  WaitSkinPrefetch();
  Skins().Clear();
}

// Paths are worked out on the calling thread and moved into the job. The job discards the images
// it gets, as its purpose is to leave them in the cache for a later LoadSkinImage.
void PrefetchSkins(const std::vector<std::u16string>& names) {
  std::vector<std::filesystem::path> paths;
  for (const std::u16string& n : names)
    if (!n.empty()) paths.push_back(SkinPath(n));
  if (paths.empty()) return;
  g_prefetching.Start([paths = std::move(paths)] {
    for (const auto& p : paths) Skins().Get(p);
  });
}

void WaitSkinPrefetch() { g_prefetching.Wait(); }

SkinDecodeFn SetSkinDecodeHook(SkinDecodeFn fn) { return Skins().SetDecodeHook(std::move(fn)); }

// Cuts a part out without copying pixels where it can. A null source, an empty rectangle or one
// reaching outside the source gives a null image, not a clipped one.
QImage ImageArea(const QImage& src, const QRect& rc) {
  if (src.isNull() || rc.isEmpty() || !src.rect().contains(rc)) return {};
  if (rc == src.rect()) return src;
  // Below 8 bits a pixel may start in the middle of a byte, which a pointer cannot address, so
  // these are copied.
  if (src.depth() < 8) return src.copy(rc);
  // The view starts at the part's first pixel and keeps the source's line length, so each row
  // steps over the rest of the source line. With 32 bits and x = 10 it starts 40 bytes into the
  // line.
  const uchar* first = src.constScanLine(rc.y()) + qsizetype(rc.x()) * (src.depth() / 8);
  QImage view(first, rc.width(), rc.height(), src.bytesPerLine(), src.format(), &ReleaseViewSource,
              new QImage(src));
  // An image built on foreign memory starts without a colour table, and palette indexes would mean
  // nothing without it.
  if (src.colorCount()) view.setColorTable(src.colorTable());
  view.setDevicePixelRatio(src.devicePixelRatio());
  return view;
}

// Source and target use the same coordinates. For a 100x50 image the area (80,40) of 40x40 shrinks
// to 20x10 and is drawn at (80,40).
void DrawImagePart(QPainter& p, const QImage* img, const QRect& area) {
  if (!img || img->isNull()) return;
  const QRect part = img->rect() & area;
  if (!part.isEmpty()) p.drawImage(part.topLeft(), *img, part);
}

// ---- CPngBtn ----

LogFontSpec PngBtnFontSpec() { return {gVar.nFontSize, 400, u"MS Shell Dlg"}; }

CPngBtn::CPngBtn() {
  m_Font.Plan(PngBtnFontSpec());
  // A click must not take the keyboard focus from an input field beside the button.
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, Qt reports moves only while a mouse button is down, and the hover look would
  // not appear.
  setMouseTracking(true);
}

CPngBtn::~CPngBtn() = default;

// Attaches a button that may have been built without a parent, as a member of a window is. Qt
// hides a widget when its parent changes, so show() has to follow.
bool CPngBtn::Create(QWidget* parent, const QRect& rc) {
  if (!parent) return false;
  if (parentWidget() != parent) setParent(parent);
  setGeometry(rc);
  show();
  m_bCreated = true;
  return true;
}

// Null when the rectangle does not lie fully within the picture; DrawItem then has no image for
// that state.
std::unique_ptr<QImage> CPngBtn::CropImage(const QRect& rc, const QImage* bmp) {
  if (!bmp || bmp->isNull() || rc.isEmpty() || !bmp->rect().contains(rc)) return nullptr;
  return std::make_unique<QImage>(ImageArea(*bmp, rc));
}

void CPngBtn::SetImages(const QRect& src, const QImage* normal, const QImage* over, const QImage* down) {
  m_pImgNormal = CropImage(src, normal);
  m_pImgOver = CropImage(src, over);
  m_pImgDown = CropImage(src, down);
  // The disabled state reuses the normal picture.
  m_pImgDisabled = CropImage(src, normal);
  update();
}

void CPngBtn::SetText(const std::u16string& text, int offsetX, int) {
  m_strText = text;
  m_nTextOffsetX = offsetX;
  update();
}

// Null leaves the present tip in place.
void CPngBtn::SetTipText(const char16_t* text) {
  if (!text) return;
  m_strTip = text;
  setToolTip(QString::fromStdU16String(m_strTip));
}

// Changes the look without sending WM_COMMAND, so an owner may call it from its own command
// handler without a loop.
void CPngBtn::SetCheck(int checked) {
  if (checked == m_bChecked) return;
  m_bChecked = checked;
  update();
}

// The handle in lParam tells the owner which button it was, which is how CMsgDlg::OnCommand sorts
// its buttons. Without a parent window nothing is sent.
void CPngBtn::NotifyClicked() {
  const plat::HWND owner = plat::HandleOf(parentWidget());
  if (owner)
    plat::SendMessage(owner, plat::WM_COMMAND, plat::MAKEWPARAM(std::uint16_t(m_nCtrlId), plat::BN_CLICKED),
                      plat::LPARAM(GetSafeHwnd()));
}

QImage CPngBtn::RenderState(bool pressed, bool disabled) const {
  QImage off(size(), QImage::Format_ARGB32_Premultiplied);
  off.fill(Qt::transparent);
  // A button of zero width or height gives a null image, on which a painter cannot start.
  if (off.isNull()) return off;
  QPainter p(&off);
  DrawItem(p, pressed, disabled);
  return off;
}

// There are two looks: a filled outline, or a picture chosen by state. The caption is drawn last
// in both, in the colour picked on the way.
void CPngBtn::DrawItem(QPainter& p, bool pressed, bool disabled) const {
  const QRect client = rect();
  COLORREF clrText = m_clrTextNormal;
  if (m_bFillPath) {
    // The background picture wins over the colour, and a colour of 0 means no fill.
    if (m_pBkImage)
      p.drawImage(QPoint(0, 0), *m_pBkImage);
    else if (m_clrBk != 0)
      p.fillRect(client, ColorFromRef(m_clrBk));
    p.setRenderHint(QPainter::Antialiasing, true);
    COLORREF clrFill = m_clrFillNormal;
    // A press outranks hovering. The outline look makes no difference for checked or disabled.
    if (pressed) {
      clrText = m_clrTextDown;
      clrFill = m_clrFillDown;
    } else if (m_bHover) {
      clrText = m_clrTextOver;
      clrFill = m_clrFillOver;
    }
    // Path coordinates name pixel centres, as the outline builders' callers expect.
    p.save();
    // Shifts by half a pixel so that whole path coordinates fall on pixel centres; save and
    // restore keep icon and caption out of the shift.
    p.translate(0.5, 0.5);
    p.fillPath(m_pathFill, ColorFromRef(clrFill));
    p.restore();
    if (m_pIcon) p.drawImage(m_ptIcon, *m_pIcon);
  } else {
    if (m_clrBk != 0) p.fillRect(client, ColorFromRef(m_clrBk));
    // The normal picture sets the drawing size for the others, which are scaled to it. Without a
    // normal picture no state picture is drawn.
    const QRect rcImg = m_pImgNormal ? QRect(0, 0, m_pImgNormal->width(), m_pImgNormal->height()) : QRect();
    if (m_pBkImage && !rcImg.isEmpty()) p.drawImage(rcImg, *m_pBkImage);
    const QImage* img = nullptr;
    bool shift = false;
    const QImage* normalImg = (m_pImgAlt && m_bUseAltImg) ? m_pImgAlt.get() : m_pImgNormal.get();
    // First match wins for a plain button: checked, pressed, hovered, disabled, normal. A hovered
    // button therefore shows the over picture before the disabled one is considered.
    if (!m_bCheckMode) {
      if (m_bChecked) {
        clrText = m_clrTextDown;
        img = m_pImgDown.get();
      } else if (pressed) {
        clrText = m_clrTextDown;
        img = m_pImgDown.get();
        shift = m_bPressShift != 0;
      } else if (m_bHover) {
        clrText = m_clrTextOver;
        img = m_pImgOver.get();
      } else if (disabled) {
        img = m_pImgDisabled.get();
      } else {
        img = normalImg;
      }
    } else {
      // In check mode the picture follows m_bChecked and ignores the pressed argument. Disabled is
      // tested first here so that a checked button can still look disabled.
      if (m_bChecked && disabled) {
        img = m_pImgDisabled.get();
      } else if (m_bChecked) {
        clrText = m_clrTextDown;
        img = m_pImgDown.get();
        shift = m_bPressShift != 0;
      } else if (m_bHover) {
        clrText = m_clrTextOver;
        img = m_pImgOver.get();
      } else if (disabled) {
        img = m_pImgDisabled.get();
      } else {
        img = normalImg;
      }
    }
    // The pressed look moves the picture one pixel left and one down; the caption makes the same
    // step below.
    if (img && !rcImg.isEmpty()) p.drawImage(shift ? rcImg.translated(-1, 1) : rcImg, *img);
    if (!m_bCheckMode && m_pIcon) p.drawImage(m_ptIcon, *m_pIcon);
  }

  if (!m_strText.empty()) {
    p.setFont(m_pFont ? m_pFont->Font() : m_Font.Font());
    p.setPen(ColorFromRef(clrText));
    QRect rc = m_bTextRect ? m_rcText : client;
    // Moves just the left edge, so the area gets narrower: 120 pixels with an offset of 10 leave
    // 110.
    rc.setLeft(rc.left() + m_nTextOffsetX);
    if (pressed && m_bPressShift) rc.translate(-1, 1);
    unsigned fmt = m_nTextFormat;
    if (fmt == 0) {
      fmt = plat::DT_VCENTER | plat::DT_SINGLELINE | plat::DT_WORDBREAK | plat::DT_NOCLIP | plat::DT_END_ELLIPSIS;
      // Centring would work against a positive offset, so such a caption starts at the left edge
      // instead. A format set by the owner is used unchanged.
      if (m_nTextOffsetX <= 0) fmt |= plat::DT_CENTER;
    }
    plat::DrawText(p, m_strText, rc, fmt);
  }
}

void CPngBtn::paintEvent(QPaintEvent*) {
  const QImage off = RenderState(IsPressedLook(), !isEnabled());
  QPainter p(this);
  // Set on the widget's painter, so the region is in button coordinates and limits the debug frame
  // as well.
  if (m_bClip) p.setClipRegion(m_rgnClip);
  p.drawImage(QPoint(0, 0), off);
  if (m_bDebugFrame) {
    p.setPen(QColor(255, 0, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// With tracking on, moves arrive constantly, so a repaint is asked for only when hover or the
// inside state really changes.
void CPngBtn::mouseMoveEvent(QMouseEvent* e) {
  bool repaint = false;
  if (!m_bHover) {
    m_bHover = 1;
    repaint = true;
  }
  if (m_bLButtonDown) {
    const bool inside = rect().contains(e->position().toPoint());
    if (inside != m_bPressInside) {
      m_bPressInside = inside;
      repaint = true;
    }
  }
  if (repaint) update();
}

void CPngBtn::leaveEvent(QEvent*) {
  // The press flags stay: Qt keeps sending moves and the release to the widget where the button
  // went down, even outside it.
  m_bHover = 0;
  update();
}

void CPngBtn::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Toggled on the press, so the owner already sees the new state when WM_COMMAND comes with the
  // release.
  if (m_bCheckMode && m_bToggleOnClick) m_bChecked = !m_bChecked;
  m_bLButtonDown = true;
  m_bPressInside = true;
  update();
}

// A second press of a double click is a press like the first (it toggles and clicks too).
void CPngBtn::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void CPngBtn::mouseReleaseEvent(QMouseEvent* e) {
  // A release counts only after a press this button still remembers; hiding or disabling it in
  // between clears that memory.
  if (e->button() != Qt::LeftButton || !m_bLButtonDown) return;
  const bool click = rect().contains(e->position().toPoint());
  m_bLButtonDown = false;
  m_bPressInside = false;
  update();
  // Comes last, when the press state is already reset, since the owner's handler may close the
  // window or hide the button.
  if (click) NotifyClicked();
}

void CPngBtn::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    if (!isEnabled()) m_bLButtonDown = m_bPressInside = false;
    update();
  }
  plat::MsgTarget::changeEvent(e);
}

// A press does not outlive the window's visibility (the release may never come).
void CPngBtn::hideEvent(QHideEvent* e) {
  m_bLButtonDown = m_bPressInside = false;
  m_bHover = 0;
  plat::MsgTarget::hideEvent(e);
}

// ---- set-up functions ----

namespace {

// Colours are copied, so a later change in gVar needs a new set-up to show. The font is a pointer
// to the shared g_fntUi and is not owned by the button.
void ApplyConfigLook(CPngBtn& btn) {
  btn.m_clrTextNormal = gVar.clrBtnTxtNr;
  btn.m_clrTextOver = gVar.clrBtnTxtOv;
  btn.m_clrTextDown = gVar.clrBtnTxtDn;
  btn.m_pFont = &g_fntUi;
  btn.m_bDebugFrame = gVar.nUIDebug;
}

void SetCaptionAndTip(CPngBtn& btn, const char16_t* caption, int tooltip) {
  if (caption) btn.SetText(caption, 0, 0);
  // The tip repeats the caption, and a null caption gives no tip.
  if (tooltip) btn.SetTipText(caption);
}

}  // namespace

// The result is 0 just for a null name. Pictures that fail to load and a null parent also return 1
// with the button not created, so the result does not tell whether the button exists.
int CreatePngBtn(CPngBtn& btn, const char16_t* normal, QWidget* parent, const QImage* bkImage,
                 const QPoint* offset, const char16_t* over, const char16_t* down, int checkMode, int tooltip,
                 const char16_t* caption, const QRect& pos) {
  if (!normal || !over || !down) return 0;
  const QImage imgNormal = LoadSkinImage(normal);
  const QImage imgOver = LoadSkinImage(over);
  const QImage imgDown = LoadSkinImage(down);
  if (imgNormal.width() == 0 || imgOver.width() == 0 || imgDown.width() == 0) return 1;
  const QRect whole(0, 0, imgNormal.width(), imgNormal.height());
  if (!btn.Create(parent, whole)) return 1;
  btn.SetImages(whole, &imgNormal, &imgOver, &imgDown);
  ApplyConfigLook(btn);
  btn.m_bCheckMode = checkMode;
  SetCaptionAndTip(btn, caption, tooltip);
  // Only the corner of pos is used; the size stays that of the normal picture.
  btn.move(pos.left(), pos.top());
  btn.update();
  if (bkImage) {
    const QPoint at = offset ? *offset : QPoint(0, 0);
    // Cuts out the piece of the page's picture that lies under the button, starting at offset, so
    // that transparent skin pixels show it.
    btn.m_pBkImage = CPngBtn::CropImage(QRect(at, whole.size()), bkImage);
  }
  return 1;
}

// Unlike CreatePngBtn this returns 0 whenever no button was made. The cut taken from src applies
// to all three pictures and also sets the button's size.
int CreatePngBtnEx(CPngBtn& btn, QWidget* parent, const QImage*, const char16_t* normal, const char16_t* over,
                   const char16_t* down, int check, int pressShift, int tooltip, const char16_t* caption,
                   const QRect* src, const QRect& pos) {
  const QImage imgNormal = normal ? LoadSkinImage(normal) : QImage();
  const QImage imgOver = over ? LoadSkinImage(over) : QImage();
  const QImage imgDown = down ? LoadSkinImage(down) : QImage();
  if (imgNormal.width() == 0 || imgOver.width() == 0 || imgDown.width() == 0) return 0;
  const QRect cut = src ? *src : QRect(0, 0, imgNormal.width(), imgNormal.height());
  if (!btn.Create(parent, cut)) return 0;
  btn.SetImages(cut, &imgNormal, &imgOver, &imgDown);
  ApplyConfigLook(btn);
  // Zero leaves the present mode alone; it does not switch check mode off.
  if (check) btn.m_bCheckMode = 1;
  btn.m_bPressShift = pressShift;
  SetCaptionAndTip(btn, caption, tooltip);
  btn.setGeometry(QRect(QPoint(pos.left(), pos.top()), cut.size()));
  btn.update();
  return 1;
}

void InitPngBtn(CPngBtn& btn, const QRect* src, QWidget* parent, const QImage* normal, const QImage* over,
                const QImage* down, int tooltip, const char16_t* caption, const QRect& wnd) {
  if (!btn.Create(parent, wnd)) return;
  // Without src the window rectangle is also the cut. This suits pictures of a whole page, where a
  // button at (50,20) shows what the picture has at (50,20).
  btn.SetImages(src ? *src : wnd, normal, over, down);
  ApplyConfigLook(btn);
  btn.m_bCheckMode = 0;
  btn.m_bPressShift = 0;
  SetCaptionAndTip(btn, caption, tooltip);
}

// Makes a button without pictures: a round-cornered outline filled by state over the list
// background colour.
int InitPngTextBtn(CPngBtn& btn, const char16_t* caption, QWidget* parent, const QRect& wnd) {
  btn.Create(parent, wnd);
  ApplyConfigLook(btn);
  if (caption) btn.SetText(caption, 0, 0);
  btn.m_bFillPath = 1;
  btn.m_clrBk = gVar.clrLstBoxBkg;
  btn.m_clrFillNormal = 0x3F4547;
  btn.m_clrFillOver = btn.m_clrFillDown = gVar.clrLstBoxItem;
  // The builder appends to the path, so a repeated set-up must start from an empty one.
  btn.m_pathFill = QPainterPath();
  // One less than the size, to match the half-pixel shift in DrawItem: a 120x34 button gets a
  // 119x33 outline, which then spans 0.5 to 119.5.
  AddRoundRectPath(wnd.width() - 1, wnd.height() - 1, btn.m_pathFill);
  btn.update();
  return 1;
}

int InitPngIconBtn(CPngBtn& btn, const char16_t* caption, QWidget* parent, const QImage* bkImage,
                   const QRect& src, const QRect& wnd) {
  InitPngTextBtn(btn, caption, parent, wnd);
  if (gVar.bBtnTips) btn.SetTipText(caption);
  // The outline look draws this piece unscaled at the button's corner, so src should have the
  // button's size.
  if (bkImage) btn.m_pBkImage = CPngBtn::CropImage(src, bkImage);
  btn.update();
  return 1;
}

// ---- outline builders ----
// Angles are clockwise on screen (y grows downwards); QPainterPath counts them the other way.

namespace {

// Both angles change sign: start 180 and sweep 90 in a 12x12 box at the origin run from the left
// point (0,6) up to the top point (6,0).
void ArcTo(QPainterPath& path, const QRectF& box, qreal start, qreal sweep) { path.arcTo(box, -start, -sweep); }

void StartArc(QPainterPath& path, const QRectF& box, qreal start, qreal sweep) {
  // Jumps to the arc's first point; arcTo alone would draw a line there from wherever the path
  // ended before.
  path.arcMoveTo(box, -start);
  ArcTo(path, box, start, sweep);
}

}  // namespace

// Runs clockwise from the left side, with corners of radius 6. Width and height should be at least
// 12, or opposite corners overlap.
void AddRoundRectPath(qreal w, qreal h, QPainterPath& path) {
  StartArc(path, QRectF(0, 0, 12, 12), 180, 90);
  path.lineTo(6, 0);
  path.lineTo(w - 6, 0);
  ArcTo(path, QRectF(w - 12, 0, 12, 12), 270, 90);
  path.lineTo(w, 6);
  path.lineTo(w, h - 6);
  ArcTo(path, QRectF(w - 12, h - 12, 12, 12), 0, 90);
  path.lineTo(w - 6, h);
  path.lineTo(6, h);
  ArcTo(path, QRectF(0, h - 12, 12, 12), 90, 90);
  path.lineTo(0, h - 6);
  path.lineTo(0, 6);
  path.closeSubpath();
}

// Joins two half-ellipse caps with straight sides; d is the size of a cap's box along the long
// axis, so caps are true half circles when d equals the other dimension. Horizontal with x = y =
// 0, W = 100, H = 20 and d = 20: the left cap runs from (10,20) over the left to (10,0), the right
// one from (90,0) to (90,20).
void AddCapsulePath(QPainterPath& path, qreal d, qreal x, qreal y, qreal W, qreal H, bool horizontal) {
  if (horizontal) {
    StartArc(path, QRectF(x, y, d, H), 90, 180);
    path.lineTo(x + d, y);
    path.lineTo(x + W - d, y);
    ArcTo(path, QRectF(x + W - d, y, d, H), 270, 180);
    path.lineTo(x + W - d, y + H);
    path.lineTo(x + d, y + H);
  } else {
    // The upright form starts with the top cap, from its left point over the top to its right
    // point, and the bottom cap mirrors it.
    StartArc(path, QRectF(x, y, W, d), 180, 180);
    path.lineTo(x + W, y + d);
    path.lineTo(x + W, y + H - d);
    ArcTo(path, QRectF(x, y + H - d, W, d), 0, 180);
    path.lineTo(x, y + H - d);
    path.lineTo(x, y + d);
  }
  path.closeSubpath();
}
