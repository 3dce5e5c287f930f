// Skins of the device workspace: header logo and minimise button, tab bar icons (normal and over), the
// macro header icon, update badges, battery pictures and the settings page's radio marks.
#include <QFont>

#include "painter.h"

namespace skin {
namespace {

enum Icon { kStart = 1, kKey, kMacro, kLight, kCustom, kScreen, kSideLed, kCfg };

// Normal: the text colour; hover: the accent-hover colour; selected (on the accent fill): white.
QColor IconColour(const Skin& s) {
  return s.state == State::Nr ? pal::text : s.state == State::Dn ? QColor(255, 255, 255) : pal::accentOver;
}

// A tab button: a rounded tile, one step lighter with an accent-hover icon when hovered and filled with the
// accent when its page is shown (so that hover never looks like selection); the icon in a 24 x 24 box at its
// centre.
void PaintTab(QPainter& p, const Skin& s) {
  const QRectF r(0.5, 0.5, s.w - 1.0, s.h - 1.0);
  if (s.state != State::Nr) {
    p.setPen(Qt::NoPen);
    p.setBrush(s.state == State::Dn ? pal::accent : pal::panelOver);
    p.drawRoundedRect(r, kCorner, kCorner);
  }
  const QColor c = IconColour(s);
  p.save();
  p.translate((s.w - 24) / 2.0, (s.h - 24) / 2.0);
  p.setPen(IconPen(c));
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case kStart: {  // back arrow to the start page
      QPainterPath a;
      a.moveTo(10, 5);
      a.lineTo(3, 12);
      a.lineTo(10, 19);
      a.moveTo(3, 12);
      a.lineTo(21, 12);
      p.drawPath(a);
      break;
    }
    case kKey: {  // a key cap with a legend bar
      p.drawRoundedRect(QRectF(3, 4, 18, 16), 3, 3);
      p.drawLine(QPointF(8, 15), QPointF(16, 15));
      break;
    }
    case kMacro: {  // a play mark inside a circle with a record dot
      p.drawEllipse(QRectF(3, 3, 18, 18));
      QPainterPath tri;
      tri.moveTo(10, 8);
      tri.lineTo(16, 12);
      tri.lineTo(10, 16);
      tri.closeSubpath();
      p.setBrush(c);
      p.drawPath(tri);
      break;
    }
    case kLight: {  // a bulb with rays
      p.drawEllipse(QRectF(7, 5, 10, 10));
      p.drawLine(QPointF(9.5, 18), QPointF(14.5, 18));
      p.drawLine(QPointF(10.5, 21), QPointF(13.5, 21));
      p.drawLine(QPointF(12, 0.5), QPointF(12, 2.5));
      p.drawLine(QPointF(2, 10), QPointF(4, 10));
      p.drawLine(QPointF(20, 10), QPointF(22, 10));
      break;
    }
    case kCustom: {  // a wave: effects played from the computer
      QPainterPath w;
      w.moveTo(2, 12);
      w.cubicTo(6, 2, 8, 2, 12, 12);
      w.cubicTo(16, 22, 18, 22, 22, 12);
      p.drawPath(w);
      break;
    }
    case kScreen: {  // a small display on a stand
      p.drawRoundedRect(QRectF(3, 4, 18, 13), 2, 2);
      p.drawLine(QPointF(12, 17), QPointF(12, 20));
      p.drawLine(QPointF(8, 21), QPointF(16, 21));
      break;
    }
    case kSideLed: {  // a bar with dots along its side
      p.drawRoundedRect(QRectF(2, 8, 20, 8), 3, 3);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(5.5 + i * 4.3, 20.5), 1.3, 1.3);
      break;
    }
    case kCfg: {  // a gear
      p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
      p.drawEllipse(QPointF(12, 12), 7.5, 7.5);
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(12, 12);
        p.rotate(i * 45.0);
        p.drawLine(QPointF(0, -7.5), QPointF(0, -10.5));
        p.restore();
      }
      break;
    }
    default: break;
  }
  p.restore();
}

// The header icon of the macro tab, larger and muted.
void PaintMacroHeader(QPainter& p, const Skin& s) {
  p.setPen(IconPen(pal::muted));
  p.setBrush(Qt::NoBrush);
  const QRectF r(s.w * 0.2, s.h * 0.2, s.w * 0.6, s.h * 0.6);
  p.drawEllipse(r);
  QPainterPath tri;
  tri.moveTo(s.w * 0.43, s.h * 0.36);
  tri.lineTo(s.w * 0.64, s.h * 0.5);
  tri.lineTo(s.w * 0.43, s.h * 0.64);
  tri.closeSubpath();
  p.setBrush(pal::muted);
  p.drawPath(tri);
}

void PaintLogo(QPainter& p, const Skin& s) {
  // A key cap mark and the program's short name; it ends before the page title at x 99.
  p.setPen(QPen(pal::accent, 2.0));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(1, 2, s.h - 4.0, s.h - 4.0), kCorner, kCorner);
  p.setPen(QPen(pal::accentOver, 2.0));
  p.drawLine(QPointF(7, s.h - 9.0), QPointF(s.h - 9.0, s.h - 9.0));
  QFont f(QStringLiteral("Open Sans"));
  f.setPixelSize(18);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(pal::text);
  p.drawText(QRectF(s.h + 4.0, 0, s.w - s.h - 4.0, s.h), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("kbc"));
}

void PaintMinimise(QPainter& p, const Skin& s) {
  const QRectF r(0, 0, s.w, s.h);
  if (s.state != State::Nr) ButtonFace(p, r, pal::panelOver, pal::panelOver);
  p.setPen(IconPen(s.state == State::Nr ? pal::text : pal::accentOver));
  p.drawLine(QPointF(s.w * 0.32, s.h * 0.62), QPointF(s.w * 0.68, s.h * 0.62));
}

// Update badges: an accent disc with the count.
void PaintBadge(QPainter& p, const Skin& s) {
  p.setPen(Qt::NoPen);
  p.setBrush(pal::danger);
  p.drawEllipse(QRectF(0.5, 0.5, s.w - 1.0, s.h - 1.0));
  QFont f(QStringLiteral("Open Sans"));
  f.setPixelSize(int(s.h * 0.7));
  f.setWeight(QFont::Bold);
  p.setFont(f);
  p.setPen(pal::text);
  p.drawText(QRectF(0, 0, s.w, s.h), Qt::AlignCenter, QString::number(s.variant));
}

// Battery: outline with a terminal; full = the accent fill; charging = fill with a bolt.
void PaintBattery(QPainter& p, const Skin& s) {
  const QRectF body(1, 1, s.w - 6.0, s.h - 2.0);
  if (s.variant != 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(s.variant == 2 ? pal::accent : pal::highlight);
    p.drawRoundedRect(body.adjusted(2.5, 2.5, -2.5, -2.5), 1.5, 1.5);
  }
  p.setPen(QPen(pal::text, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(body, 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(pal::text);
  p.drawRoundedRect(QRectF(s.w - 4.5, s.h * 0.3, 3.5, s.h * 0.4), 1, 1);
  if (s.variant == 2) {
    QPainterPath bolt;
    const double cx = body.center().x(), cy = body.center().y();
    bolt.moveTo(cx + 2, cy - 6);
    bolt.lineTo(cx - 4, cy + 1);
    bolt.lineTo(cx, cy + 1);
    bolt.lineTo(cx - 2, cy + 6);
    bolt.lineTo(cx + 4, cy - 1);
    bolt.lineTo(cx, cy - 1);
    bolt.closeSubpath();
    p.setBrush(pal::text);
    p.drawPath(bolt);
  }
}

// Radio buttons of the settings page: a ring, filled with a dot when chosen.
void PaintRadio(QPainter& p, const Skin& s) {
  const double d = std::min(s.w, s.h) - 1.0;
  const QRectF ring((s.w - d) / 2.0, (s.h - d) / 2.0, d, d);
  p.setBrush(s.state == State::Ov ? pal::panelOver : pal::panel);
  p.setPen(QPen(s.state == State::Nr ? pal::line : s.state == State::Ov ? pal::accentOver : pal::accent, 1.0));
  p.drawEllipse(ring);
  if (s.state == State::Dn) {
    p.setPen(Qt::NoPen);
    p.setBrush(pal::accent);
    p.drawEllipse(ring.center(), d * 0.27, d * 0.27);
  }
}

const Registrar reg({
    {"logo_kb.png", 76, 28, State::Nr, &PaintLogo},
    {"min_nr.png", 30, 30, State::Nr, &PaintMinimise},
    {"min_ov.png", 30, 30, State::Ov, &PaintMinimise},
    {"start_nr.png", 31, 36, State::Nr, &PaintTab, kStart},
    {"start_ov.png", 31, 36, State::Ov, &PaintTab, kStart},
    {"key_nr.png", 36, 36, State::Nr, &PaintTab, kKey},
    {"key_ov.png", 36, 36, State::Ov, &PaintTab, kKey},
    {"key_dn.png", 36, 36, State::Dn, &PaintTab, kKey},
    {"macro_nr.png", 36, 36, State::Nr, &PaintTab, kMacro},
    {"macro_ov.png", 36, 36, State::Ov, &PaintTab, kMacro},
    {"macro_dn.png", 36, 36, State::Dn, &PaintTab, kMacro},
    {"light_nr.png", 36, 36, State::Nr, &PaintTab, kLight},
    {"light_ov.png", 36, 36, State::Ov, &PaintTab, kLight},
    {"light_dn.png", 36, 36, State::Dn, &PaintTab, kLight},
    {"custom_nr.png", 36, 36, State::Nr, &PaintTab, kCustom},
    {"custom_ov.png", 36, 36, State::Ov, &PaintTab, kCustom},
    {"custom_dn.png", 36, 36, State::Dn, &PaintTab, kCustom},
    {"screen_nr.png", 36, 36, State::Nr, &PaintTab, kScreen},
    {"screen_ov.png", 36, 36, State::Ov, &PaintTab, kScreen},
    {"screen_dn.png", 36, 36, State::Dn, &PaintTab, kScreen},
    {"sideled_nr.png", 36, 36, State::Nr, &PaintTab, kSideLed},
    {"sideled_ov.png", 36, 36, State::Ov, &PaintTab, kSideLed},
    {"sideled_dn.png", 36, 36, State::Dn, &PaintTab, kSideLed},
    {"cfg_nr.png", 36, 36, State::Nr, &PaintTab, kCfg},
    {"cfg_ov.png", 36, 36, State::Ov, &PaintTab, kCfg},
    {"cfg_dn.png", 36, 36, State::Dn, &PaintTab, kCfg},
    {"icon_macro.png", 36, 36, State::Nr, &PaintMacroHeader},
    // update marks: one and two updates
    {"index1.png", 16, 16, State::Nr, &PaintBadge, 1},
    {"index2.png", 16, 16, State::Nr, &PaintBadge, 2},
    {"power_empty.png", 44, 22, State::Nr, &PaintBattery, 0},
    {"power_full.png", 44, 22, State::Nr, &PaintBattery, 1},
    {"power_charging.png", 44, 22, State::Nr, &PaintBattery, 2},
    {"radio_nr.png", 19, 18, State::Nr, &PaintRadio},
    {"radio_ov.png", 19, 18, State::Ov, &PaintRadio},
    {"radio_dn.png", 19, 18, State::Dn, &PaintRadio},
});

}  // namespace
}  // namespace skin
