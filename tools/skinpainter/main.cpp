// Paints the skin images of the program from one table, in one palette.
//
//   skinpainter --out <skins folder> [--sheet <contact sheet.png>]
//
// Every skin is a row of kSkins (file name, size, kind, state); a new control adds its rows and, when it needs
// a new shape, one painter function. Images are written as PNG with alpha, or as 24-bit BMP for ".bmp" names.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// ---- palette and shapes ----

namespace pal {
const QColor window(18, 18, 21);
const QColor panel(30, 31, 36);
const QColor panelOver(42, 44, 51);  // one step lighter than the panel
const QColor line(48, 50, 58);
const QColor text(230, 230, 232);
const QColor muted(150, 154, 164);
const QColor accent(201, 81, 0);
const QColor accentOver(255, 122, 26);
const QColor highlight(255, 200, 0);
const QColor danger(220, 60, 60);
}  // namespace pal

constexpr double kCorner = 4.0;  // corner radius of buttons and fields
constexpr double kStroke = 2.0;  // icon strokes
constexpr double kLift = 0.04;   // buttons are this much lighter at the top

enum class Kind { CheckBox, CloseButton, CloseIcon, RadioCircle, MenuRow, MenuSubRow };
enum class State { Nr, Ov, Dn };

struct Skin {
  const char* name;  // path under skins/
  int w, h;
  Kind kind;
  State state;
};

// The skin images the controls load by name.
const Skin kSkins[] = {
    // check boxes: tap box, option checks, layer buttons, modifier checks
    {"check_nr.png", 24, 24, Kind::CheckBox, State::Nr},
    {"check_ov.png", 24, 24, Kind::CheckBox, State::Ov},
    {"check_dn.png", 24, 24, Kind::CheckBox, State::Dn},
    // close buttons of pages and boxes; the over image also serves as pressed
    {"exit_nr.png", 30, 30, Kind::CloseButton, State::Nr},
    {"exit_ov.png", 30, 30, Kind::CloseButton, State::Ov},
    {"icon18x18/exit_nr.png", 18, 18, Kind::CloseIcon, State::Nr},
    {"icon18x18/exit_ov.png", 18, 18, Kind::CloseIcon, State::Ov},
    // radio marks of the choice lists (x 18 of a 20-pixel row, text from x 30)
    {"circle_nr.png", 10, 10, Kind::RadioCircle, State::Nr},
    {"circle_dn.png", 10, 10, Kind::RadioCircle, State::Dn},
    // rows of the external popup menus (150 wide, 20 high)
    {"menu_nr.bmp", 150, 20, Kind::MenuRow, State::Nr},
    {"menu_ov.bmp", 150, 20, Kind::MenuRow, State::Ov},
    {"menusub_nr.bmp", 150, 20, Kind::MenuSubRow, State::Nr},
    {"menusub_ov.bmp", 150, 20, Kind::MenuSubRow, State::Ov},
};

QColor Lighter(const QColor& c, double by) {
  auto up = [by](int v) { return int(v + (255 - v) * by + 0.5); };
  return QColor(up(c.red()), up(c.green()), up(c.blue()), c.alpha());
}

// A button face: rounded rectangle with the lift, outlined with a 1-pixel line on the pixel grid.
void ButtonFace(QPainter& p, const QRectF& r, const QColor& fill, const QColor& outline) {
  const QRectF face = r.adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(face.topLeft(), face.bottomLeft());
  g.setColorAt(0, Lighter(fill, kLift));
  g.setColorAt(1, fill);
  p.setPen(QPen(outline, 1.0));
  p.setBrush(g);
  p.drawRoundedRect(face, kCorner, kCorner);
}

QPen IconPen(const QColor& c, double width = kStroke) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// An X of the given size centred in the image.
void Cross(QPainter& p, const QSizeF& img, double size, const QColor& c) {
  const QPointF m(img.width() / 2.0, img.height() / 2.0);
  const double d = size / 2.0;
  p.setPen(IconPen(c));
  p.drawLine(QPointF(m.x() - d, m.y() - d), QPointF(m.x() + d, m.y() + d));
  p.drawLine(QPointF(m.x() - d, m.y() + d), QPointF(m.x() + d, m.y() - d));
}

// ---- one painter per kind ----

void PaintCheckBox(QPainter& p, const Skin& s) {
  const QRectF r(0, 0, s.w, s.h);
  switch (s.state) {
    case State::Nr: ButtonFace(p, r, pal::panel, pal::line); break;
    case State::Ov: ButtonFace(p, r, pal::panelOver, pal::accentOver); break;
    case State::Dn: {
      ButtonFace(p, r, pal::accent, pal::accent);
      // the tick, scaled to the box
      const double k = s.w / 24.0;
      QPainterPath tick;
      tick.moveTo(6.5 * k, 12.5 * k);
      tick.lineTo(10.5 * k, 16.5 * k);
      tick.lineTo(17.5 * k, 8.0 * k);
      p.setPen(IconPen(pal::text));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
      break;
    }
  }
}

void PaintCloseButton(QPainter& p, const Skin& s) {
  const QRectF r(0, 0, s.w, s.h);
  if (s.state != State::Nr) ButtonFace(p, r, pal::panelOver, pal::panelOver);
  Cross(p, r.size(), s.w / 3.0, s.state == State::Nr ? pal::text : pal::accentOver);
}

void PaintCloseIcon(QPainter& p, const Skin& s) {
  Cross(p, QSizeF(s.w, s.h), s.w * 0.45, s.state == State::Nr ? pal::text : pal::accentOver);
}

void PaintRadioCircle(QPainter& p, const Skin& s) {
  const QRectF ring = QRectF(0, 0, s.w, s.h).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(Qt::NoBrush);
  if (s.state == State::Nr) {
    p.setPen(QPen(pal::muted, 1.0));
    p.drawEllipse(ring);
    return;
  }
  p.setPen(QPen(pal::text, 1.0));
  p.drawEllipse(ring);
  p.setPen(Qt::NoPen);
  p.setBrush(pal::text);
  const QPointF c(s.w / 2.0, s.h / 2.0);
  p.drawEllipse(c, s.w * 0.22, s.h * 0.22);
}

void PaintMenuRow(QPainter& p, const Skin& s) {
  const bool over = s.state != State::Nr;
  p.fillRect(QRect(0, 0, s.w, s.h), over ? pal::panelOver : pal::panel);
  if (over) p.fillRect(QRect(0, 0, 2, s.h), pal::accent);
  if (s.kind == Kind::MenuSubRow) {
    // the sub-menu chevron at the right edge
    const double x = s.w - 11.5, y = s.h / 2.0;
    QPainterPath chevron;
    chevron.moveTo(x - 2, y - 4);
    chevron.lineTo(x + 2, y);
    chevron.lineTo(x - 2, y + 4);
    p.setPen(IconPen(over ? pal::accentOver : pal::muted, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
  }
}

QImage Paint(const Skin& s) {
  QImage img(s.w, s.h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (s.kind) {
    case Kind::CheckBox: PaintCheckBox(p, s); break;
    case Kind::CloseButton: PaintCloseButton(p, s); break;
    case Kind::CloseIcon: PaintCloseIcon(p, s); break;
    case Kind::RadioCircle: PaintRadioCircle(p, s); break;
    case Kind::MenuRow:
    case Kind::MenuSubRow: PaintMenuRow(p, s); break;
  }
  p.end();
  return img;
}

bool Save(const QImage& img, const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  if (path.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive))
    return img.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
  return img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

// Every skin at its own size and magnified, on the window and on the panel colour, with its name.
bool SaveSheet(const std::vector<QImage>& images, const QString& path) {
  constexpr int kZoom = 4, kPad = 12, kLabel = 18;
  int rowW = 0, height = kPad;
  std::vector<int> tops;
  for (size_t i = 0; i < images.size(); ++i) {
    const QImage& img = images[i];
    tops.push_back(height);
    rowW = std::max(rowW, kPad + 2 * (img.width() + kPad) + img.width() * kZoom + kPad);
    height += kLabel + std::max(img.height() * kZoom, img.height()) + kPad;
  }
  QImage sheet(std::max(rowW, 420), height, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(pal::window);
  QPainter p(&sheet);
  QFont f(QStringLiteral("Open Sans"));
  f.setPixelSize(12);
  p.setFont(f);
  for (size_t i = 0; i < images.size(); ++i) {
    const QImage& img = images[i];
    const int top = tops[i];
    p.setPen(pal::muted);
    p.drawText(QPoint(kPad, top + 12),
               QStringLiteral("%1  %2x%3").arg(QString::fromUtf8(kSkins[i].name)).arg(img.width()).arg(img.height()));
    const int y = top + kLabel;
    int x = kPad;
    p.drawImage(QPoint(x, y), img);
    x += img.width() + kPad;
    p.fillRect(QRect(x - 4, y - 4, img.width() + 8, img.height() + 8), pal::panel);
    p.drawImage(QPoint(x, y), img);
    x += img.width() + kPad;
    p.drawImage(QRect(x, y, img.width() * kZoom, img.height() * kZoom), img);  // nearest neighbour
  }
  p.end();
  return Save(sheet, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QString outDir, sheetPath;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--out") && i + 1 < args.size())
      outDir = args[++i];
    else if (args[i] == QStringLiteral("--sheet") && i + 1 < args.size())
      sheetPath = args[++i];
    else {
      std::fprintf(stderr, "usage: skinpainter --out <folder> [--sheet <file.png>]\n");
      return 2;
    }
  }
  if (outDir.isEmpty() && sheetPath.isEmpty()) {
    std::fprintf(stderr, "usage: skinpainter --out <folder> [--sheet <file.png>]\n");
    return 2;
  }
  std::vector<QImage> images;
  int failed = 0;
  for (const Skin& s : kSkins) {
    images.push_back(Paint(s));
    if (!outDir.isEmpty()) {
      const QString path = QDir(outDir).filePath(QString::fromUtf8(s.name));
      if (!Save(images.back(), path)) {
        std::fprintf(stderr, "skinpainter: cannot write %s\n", path.toUtf8().constData());
        ++failed;
      }
    }
  }
  if (!sheetPath.isEmpty() && !SaveSheet(images, sheetPath)) {
    std::fprintf(stderr, "skinpainter: cannot write %s\n", sheetPath.toUtf8().constData());
    ++failed;
  }
  return failed ? 1 : 0;
}
