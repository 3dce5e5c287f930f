#pragma once
// Shared palette, shapes and registry of the skin painter. Each skins_*.cpp registers its images:
//
//   static const skin::Registrar reg({{"name_nr.png", 24, 24, skin::State::Nr, &PaintSomething}, ...});
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <functional>
#include <string>
#include <vector>

namespace skin {

namespace pal {
inline const QColor window(18, 18, 21);
inline const QColor panel(30, 31, 36);
inline const QColor panelOver(42, 44, 51);  // one step lighter than the panel
inline const QColor line(48, 50, 58);
inline const QColor text(230, 230, 232);
inline const QColor muted(150, 154, 164);
inline const QColor accent(201, 81, 0);
inline const QColor accentOver(255, 122, 26);
inline const QColor highlight(255, 200, 0);
inline const QColor danger(220, 60, 60);
inline const QColor keyCap(38, 39, 45);
}  // namespace pal

inline constexpr double kCorner = 4.0;  // corner radius of buttons and fields
inline constexpr double kStroke = 2.0;  // icon strokes
inline constexpr double kLift = 0.04;   // buttons are this much lighter at the top

enum class State { Nr, Ov, Dn, Dis };

struct Skin;
using PaintFn = void (*)(QPainter&, const Skin&);

struct Skin {
  std::string name;  // path under skins/
  int w, h;
  State state;
  PaintFn paint;
  int variant = 0;  // free for the painter (e.g. which icon)
};

// All registered skins, in registration order within a file; files in link order.
std::vector<Skin>& Registry();
struct Registrar {
  explicit Registrar(std::vector<Skin> skins);
};

QColor Lighter(const QColor& c, double by);
// A button face: rounded rectangle with the lift, outlined with a 1-pixel line on the pixel grid.
void ButtonFace(QPainter& p, const QRectF& r, const QColor& fill, const QColor& outline);
QPen IconPen(const QColor& c, double width = kStroke);
// The 18 x 18 bin of delete buttons, drawn with the current pen from the current origin.
void BinIcon(QPainter& p);
// An X of the given size centred in the image.
void Cross(QPainter& p, const QSizeF& img, double size, const QColor& c);

}  // namespace skin
