// Skins of the macro page: the delete, up and down buttons of the event list and the event icons.
#include "painter.h"

namespace skin {
namespace {

enum Icon { kDelete = 1, kUp, kDown, kKeyUp, kKeyDown, kDelay, kAdd, kModify, kImport, kExport, kMenu };

// A 34 x 34 tool button: flat on the panel, one step lighter with an accent outline when hovered.
void PaintToolButton(QPainter& p, const Skin& s) {
  const QRectF r(0.5, 0.5, s.w - 1.0, s.h - 1.0);
  const bool over = s.state != State::Nr;
  ButtonFace(p, r, over ? pal::panelOver : pal::panel, over ? pal::accentOver : pal::line);
  const QColor c = s.variant == kDelete ? pal::danger : (over ? pal::accentOver : pal::text);
  p.save();
  p.translate((s.w - 18) / 2.0, (s.h - 18) / 2.0);
  p.setPen(IconPen(c));
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case kDelete:  // a bin
      BinIcon(p);
      break;
    case kUp:
    case kDown: {
      QPainterPath a;
      const double tip = s.variant == kUp ? 3 : 15, base = s.variant == kUp ? 9 : 9;
      a.moveTo(3, base);
      a.lineTo(9, tip);
      a.lineTo(15, base);
      a.moveTo(9, tip);
      a.lineTo(9, s.variant == kUp ? 16 : 2);
      p.drawPath(a);
      break;
    }
    default: break;
  }
  p.restore();
}

// The profile list's 20 x 20 buttons: a line icon, accent when hovered, on transparent ground.
void PaintListButton(QPainter& p, const Skin& s) {
  const QColor c = s.state == State::Nr ? pal::text : pal::accentOver;
  p.setPen(IconPen(c, 1.6));
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case kAdd:
      p.drawLine(QPointF(10, 3), QPointF(10, 17));
      p.drawLine(QPointF(3, 10), QPointF(17, 10));
      break;
    case kDelete:
      p.setPen(IconPen(s.state == State::Nr ? pal::danger : pal::accentOver, 1.6));
      p.drawLine(QPointF(4, 4), QPointF(16, 16));
      p.drawLine(QPointF(16, 4), QPointF(4, 16));
      break;
    case kModify: {  // a pencil
      QPainterPath a;
      a.moveTo(4, 16);
      a.lineTo(5, 12);
      a.lineTo(13, 4);
      a.lineTo(16, 7);
      a.lineTo(8, 15);
      a.closeSubpath();
      p.drawPath(a);
      break;
    }
    case kImport:
    case kExport: {  // an arrow into or out of a tray
      QPainterPath a;
      a.moveTo(3, 12);
      a.lineTo(3, 17);
      a.lineTo(17, 17);
      a.lineTo(17, 12);
      const bool in = s.variant == kImport;
      a.moveTo(10, 2.5);
      a.lineTo(10, 13);
      a.moveTo(6, in ? 9 : 6.5);
      a.lineTo(10, in ? 13 : 2.5);
      a.lineTo(14, in ? 9 : 6.5);
      p.drawPath(a);
      break;
    }
    case kMenu:  // the page caption: a key cap
      p.setPen(IconPen(pal::accentOver, 1.6));
      p.drawRoundedRect(QRectF(2, 3, 16, 14), 2.5, 2.5);
      p.drawLine(QPointF(6, 13), QPointF(14, 13));
      break;
    default: break;
  }
}

// The web-key switch, 89 x 27: a capsule with its knob left (off) or right on the accent (on).
void PaintSwitch(QPainter& p, const Skin& s) {
  const bool on = s.state == State::Dn;
  const QRectF r(0.5, 0.5, s.w - 1.0, s.h - 1.0);
  p.setPen(QPen(on ? pal::accent : pal::line, 1.0));
  p.setBrush(on ? pal::accent : pal::panel);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const double d = s.h - 6.0;
  p.setPen(Qt::NoPen);
  p.setBrush(on ? pal::text : pal::muted);
  p.drawEllipse(QRectF(on ? s.w - 3.0 - d : 3.0, 3.0, d, d));
}

// 18 x 18 event icons of the event list, on transparent ground.
void PaintEventIcon(QPainter& p, const Skin& s) {
  p.setBrush(Qt::NoBrush);
  switch (s.variant) {
    case kKeyDown:
    case kKeyUp: {
      const QColor c = s.variant == kKeyDown ? pal::accentOver : pal::muted;
      p.setPen(IconPen(c, 1.5));
      p.drawRoundedRect(QRectF(1.5, 5.5, 11, 11), 2, 2);
      QPainterPath a;  // the arrow of the direction, at the right
      const double from = s.variant == kKeyDown ? 1.5 : 11.5, to = s.variant == kKeyDown ? 11.5 : 1.5;
      a.moveTo(15.5, from);
      a.lineTo(15.5, to);
      a.moveTo(13, to + (s.variant == kKeyDown ? -3 : 3));
      a.lineTo(15.5, to);
      a.lineTo(18, to + (s.variant == kKeyDown ? -3 : 3));
      p.drawPath(a);
      break;
    }
    case kDelay:  // a clock
      p.setPen(IconPen(pal::text, 1.5));
      p.drawEllipse(QRectF(2, 2, 14, 14));
      p.drawLine(QPointF(9, 9), QPointF(9, 5));
      p.drawLine(QPointF(9, 9), QPointF(12, 10.5));
      break;
    default: break;
  }
}

// The key function picker's box: the window colour with a line frame and a panel band behind the choices.
void PaintPickerBox(QPainter& p, const Skin& s) {
  p.setPen(QPen(pal::line, 1.0));
  p.setBrush(pal::window);
  p.drawRoundedRect(QRectF(0.5, 0.5, s.w - 1.0, s.h - 1.0), kCorner, kCorner);
  p.setPen(Qt::NoPen);
  p.setBrush(pal::panel);
  p.drawRoundedRect(QRectF(230, 190, s.w - 250.0, 190), kCorner, kCorner);
  p.setPen(QPen(pal::line, 1.0));
  p.drawLine(QPointF(24, 62.5), QPointF(s.w - 24.0, 62.5));
}

const Registrar reg({
    {"add_nr.png", 20, 20, State::Nr, &PaintListButton, kAdd},
    {"add_ov.png", 20, 20, State::Ov, &PaintListButton, kAdd},
    {"del_nr.png", 20, 20, State::Nr, &PaintListButton, kDelete},
    {"del_ov.png", 20, 20, State::Ov, &PaintListButton, kDelete},
    {"modify_nr.png", 20, 20, State::Nr, &PaintListButton, kModify},
    {"modify_ov.png", 20, 20, State::Ov, &PaintListButton, kModify},
    {"import_nr.png", 20, 20, State::Nr, &PaintListButton, kImport},
    {"import_ov.png", 20, 20, State::Ov, &PaintListButton, kImport},
    {"export_nr.png", 20, 20, State::Nr, &PaintListButton, kExport},
    {"export_ov.png", 20, 20, State::Ov, &PaintListButton, kExport},
    {"icon_menu.png", 20, 20, State::Nr, &PaintListButton, kMenu},
    {"sw_nr.png", 89, 27, State::Nr, &PaintSwitch},
    {"sw_dn.png", 89, 27, State::Dn, &PaintSwitch},
    {"pickfundlg.png", 820, 460, State::Nr, &PaintPickerBox},
    {"record_del_nr.png", 34, 34, State::Nr, &PaintToolButton, kDelete},
    {"record_del_ov.png", 34, 34, State::Ov, &PaintToolButton, kDelete},
    {"record_up_nr.png", 34, 34, State::Nr, &PaintToolButton, kUp},
    {"record_up_ov.png", 34, 34, State::Ov, &PaintToolButton, kUp},
    {"record_down_nr.png", 34, 34, State::Nr, &PaintToolButton, kDown},
    {"record_down_ov.png", 34, 34, State::Ov, &PaintToolButton, kDown},
    {"icon_input_up.png", 18, 18, State::Nr, &PaintEventIcon, kKeyUp},
    {"icon_input_down.png", 18, 18, State::Nr, &PaintEventIcon, kKeyDown},
    {"icon_input_delay.png", 18, 18, State::Nr, &PaintEventIcon, kDelay},
});

}  // namespace
}  // namespace skin
