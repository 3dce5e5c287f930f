// Paints the skin images of the program from one registry, in one palette.
//
//   skinpainter --out <skins folder> [--sheet <contact sheet.png>]
//
// Every skin is registered by a skins_*.cpp file (file name, size, state, painter). Images are written as PNG
// (with a palette when opaque and of at most 256 colours, with alpha when not opaque), or as 24-bit BMP for
// ".bmp" names.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "painter.h"

using namespace skin;

namespace {

QImage Paint(const Skin& s) {
  QImage img(s.w, s.h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  s.paint(p, s);
  p.end();
  return img;
}

// The image with a palette when it is opaque and has at most 256 colours (exact, no dithering), else a
// null image. Such files decode in a fraction of the time of 32-bit ones.
QImage ExactPalette(const QImage& src) {
  const QImage img = src.convertToFormat(QImage::Format_ARGB32);
  QImage out(img.size(), QImage::Format_Indexed8);
  QList<QRgb> table;
  QHash<QRgb, int> index;
  for (int y = 0; y < img.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    uchar* dst = out.scanLine(y);
    for (int x = 0; x < img.width(); ++x) {
      if (qAlpha(row[x]) != 255) return {};
      auto it = index.constFind(row[x]);
      if (it == index.constEnd()) {
        if (table.size() == 256) return {};
        it = index.insert(row[x], int(table.size()));
        table.push_back(row[x]);
      }
      dst[x] = uchar(*it);
    }
  }
  out.setColorTable(table);
  return out;
}

bool Save(const QImage& img, const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  if (path.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive))
    return img.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
  // Opaque images without alpha: a palette when the colours fit, else 24 bits.
  if (const QImage pal = ExactPalette(img); !pal.isNull()) return pal.save(path, "PNG");
  const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(row[x]) != 255) return argb.save(path, "PNG");
  }
  return argb.convertToFormat(QImage::Format_RGB32).save(path, "PNG");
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
               QStringLiteral("%1  %2x%3").arg(QString::fromStdString(Registry()[i].name)).arg(img.width()).arg(img.height()));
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
  // Two pages asking for one file would get whichever painter ran last.
  std::vector<std::string> names;
  for (const Skin& s : Registry()) names.push_back(s.name);
  std::sort(names.begin(), names.end());
  if (auto d = std::adjacent_find(names.begin(), names.end()); d != names.end()) {
    std::fprintf(stderr, "skinpainter: %s is registered twice\n", d->c_str());
    return 1;
  }
  std::vector<QImage> images;
  int failed = 0;
  for (const Skin& s : Registry()) {
    images.push_back(Paint(s));
    if (!outDir.isEmpty()) {
      const QString path = QDir(outDir).filePath(QString::fromStdString(s.name));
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
