// Skins of the main window and the start page: the shared background, the start page's own background,
// its logo, window buttons and keyboard buttons, and the program icon.
#include <QFont>

#include "painter.h"

namespace skin {
namespace {

constexpr int kHeaderH = 62;   // header band of both pages (the workspace title sits in 1..61)
constexpr int kRailW = 80;     // tab bar of the workspace (pages start at x 81)
constexpr int kFooterTop = 846;  // start page: version, caption and the settings button below this line

void PaintMainBackground(QPainter& p, const Skin& s) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(0, 0, s.w, s.h), pal::window);
  p.fillRect(QRect(0, 0, s.w, kHeaderH), pal::panel);
  p.fillRect(QRect(0, kHeaderH + 1, kRailW, s.h - kHeaderH - 1), pal::panel);
  p.fillRect(QRect(0, kHeaderH, s.w, 1), pal::line);
  p.fillRect(QRect(kRailW, kHeaderH + 1, 1, s.h - kHeaderH - 1), pal::line);
}

void PaintWelcomeBackground(QPainter& p, const Skin& s) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(0, 0, s.w, s.h), pal::window);
  p.fillRect(QRect(0, 0, s.w, kHeaderH), pal::panel);
  p.fillRect(QRect(0, kHeaderH, s.w, 1), pal::line);
  p.fillRect(QRect(0, kFooterTop + 1, s.w, s.h - kFooterTop - 1), pal::panel);
  p.fillRect(QRect(0, kFooterTop, s.w, 1), pal::line);
  // A thin accent mark under the header's centre, where the title stands.
  p.fillRect(QRect(s.w / 2 - 24, kHeaderH - 3, 48, 2), pal::accent);
}

// The program's mark: a key cap with a lit legend bar.
void PaintMark(QPainter& p, const QRectF& box, bool filled) {
  const double k = box.width() / 46.0;
  const QRectF cap = box.adjusted(4 * k, 4 * k, -4 * k, -4 * k);
  if (filled) {
    p.setPen(Qt::NoPen);
    p.setBrush(pal::panel);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9 * k, 9 * k);
  }
  p.setPen(QPen(pal::accent, 2.5 * k));
  p.setBrush(pal::keyCap);
  p.drawRoundedRect(cap, 6 * k, 6 * k);
  // the cap's top face, a step lighter, with a lit legend bar
  const QRectF face = cap.adjusted(5 * k, 4 * k, -5 * k, -8 * k);
  p.setPen(Qt::NoPen);
  p.setBrush(Lighter(pal::keyCap, 0.1));
  p.drawRoundedRect(face, 3.5 * k, 3.5 * k);
  p.setPen(IconPen(pal::accentOver, 3 * k));
  p.drawLine(QPointF(face.left() + 6 * k, face.bottom() - 6 * k), QPointF(face.right() - 6 * k, face.bottom() - 6 * k));
  p.setPen(IconPen(pal::text, 2.5 * k));
  p.drawLine(QPointF(face.left() + 6 * k, face.top() + 6 * k), QPointF(face.left() + 12 * k, face.top() + 6 * k));
}

void PaintLogo(QPainter& p, const Skin& s) { PaintMark(p, QRectF(0, 0, s.h, s.h), false); }

void PaintAppIcon(QPainter& p, const Skin& s) { PaintMark(p, QRectF(0, 0, s.w, s.h), true); }

QColor GlyphColour(const Skin& s) { return s.state == State::Nr ? pal::text : pal::accentOver; }

void HoverFace(QPainter& p, const Skin& s) {
  if (s.state != State::Nr) ButtonFace(p, QRectF(0, 0, s.w, s.h), pal::panelOver, pal::panelOver);
}

void PaintHome(QPainter& p, const Skin& s) {
  HoverFace(p, s);
  p.setPen(IconPen(GlyphColour(s)));
  p.setBrush(Qt::NoBrush);
  const double w = s.w, h = s.h;
  QPainterPath roof;
  roof.moveTo(w * 0.25, h * 0.5);
  roof.lineTo(w * 0.5, h * 0.27);
  roof.lineTo(w * 0.75, h * 0.5);
  p.drawPath(roof);
  QPainterPath body;
  body.moveTo(w * 0.33, h * 0.45);
  body.lineTo(w * 0.33, h * 0.73);
  body.lineTo(w * 0.67, h * 0.73);
  body.lineTo(w * 0.67, h * 0.45);
  p.drawPath(body);
  p.drawLine(QPointF(w * 0.5, h * 0.73), QPointF(w * 0.5, h * 0.6));
}

void PaintBigMin(QPainter& p, const Skin& s) {
  HoverFace(p, s);
  p.setPen(IconPen(GlyphColour(s)));
  p.drawLine(QPointF(s.w * 0.32, s.h * 0.62), QPointF(s.w * 0.68, s.h * 0.62));
}

void PaintBigExit(QPainter& p, const Skin& s) {
  HoverFace(p, s);
  Cross(p, QSizeF(s.w, s.h), s.w / 3.0, GlyphColour(s));
}

// Keyboard buttons of the start page; the over image also shows the chosen keyboard.
void PaintDeviceButton(QPainter& p, const Skin& s) {
  const QRectF r(0, 0, s.w, s.h);
  if (s.state == State::Nr) {
    ButtonFace(p, r, pal::panel, pal::line);
    return;
  }
  if (s.state == State::Ov) {  // hover: one step lighter, no accent (that marks the chosen keyboard)
    ButtonFace(p, r, pal::panelOver, pal::line);
    return;
  }
  // The chosen keyboard: accent outline and a bar at the left.
  ButtonFace(p, r, pal::panelOver, pal::accentOver);
  p.setPen(Qt::NoPen);
  p.setBrush(pal::accent);
  p.drawRoundedRect(QRectF(6, 9, 3, s.h - 18.0), 1.5, 1.5);
}

const Registrar reg({
    {"main_nr.png", 1500, 900, State::Nr, &PaintMainBackground},
    {"welcome.png", 1500, 900, State::Nr, &PaintWelcomeBackground},
    {"logo.png", 46, 46, State::Nr, &PaintLogo},
    {"home_nr.png", 30, 30, State::Nr, &PaintHome},
    {"home_ov.png", 30, 30, State::Ov, &PaintHome},
    {"bigmin_nr.png", 30, 30, State::Nr, &PaintBigMin},
    {"bigmin_ov.png", 30, 30, State::Ov, &PaintBigMin},
    {"bigexit_nr.png", 30, 30, State::Nr, &PaintBigExit},
    {"bigexit_ov.png", 30, 30, State::Ov, &PaintBigExit},
    {"btn_nr.png", 350, 38, State::Nr, &PaintDeviceButton},
    {"btn_ov.png", 350, 38, State::Ov, &PaintDeviceButton},
    {"btn_dn.png", 350, 38, State::Dn, &PaintDeviceButton},
    // the program icon (window, tray, desktop entry); appico.ico is made from it
    {"kbconfig.png", 256, 256, State::Nr, &PaintAppIcon},
});

}  // namespace
}  // namespace skin
