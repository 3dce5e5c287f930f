// Paints the keyboard pictures of the example models from their layout files.
//
//   kbpainter --out <Dev folder> [--sheet <file.png>] <layout.json>...
//
// Writes <Dev folder>/<PID>/keyimg.png and kbled.png, and sideled.png for a model with side light strips.
// The sheet shows each picture at 1:1 and as the pages show it: keyimg over key colours, kbled over the
// zero-light colour.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <cstdio>
#include <vector>

#include "tools/kbpainter/kbpaint.h"
#include "tools/skinpainter/painter.h"

using namespace kbpaint;

namespace {

bool Save(const QImage& img, const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  // Written beside and renamed, so a failed run never leaves half a picture.
  const QString tmp = path + QStringLiteral(".tmp");
  if (!img.save(tmp, "PNG")) return false;
  QFile::remove(path);
  return QFile::rename(tmp, path);
}

// What a page shows: the key colours (a hue per row) under the picture, on the zero-light colour.
QImage UnderColours(const Layout& l, const QImage& pic, bool coloured) {
  QImage out(pic.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(skin::pal::window);
  QPainter p(&out);
  p.fillRect(QRect(0, 0, l.width, l.height), QColor(20, 20, 20));
  if (coloured) {
    for (const Key& k : l.keys) {
      QColor c = QColor::fromHsv((k.rect.left() * 300 / std::max(1, l.width)) % 360, 255, 255);
      c.setAlpha(200);
      p.fillRect(k.rect.adjusted(kRing, kRing, -kRing, -kRing), c);
      c.setAlpha(110);
      p.fillRect(k.rect, c);
    }
  }
  p.drawImage(0, 0, pic);
  return out;
}

bool SaveSheet(const std::vector<Layout>& layouts, const QString& path) {
  constexpr int kPad = 16, kLabel = 20;
  std::vector<std::pair<QString, QImage>> rows;
  for (const Layout& l : layouts) {
    for (Picture pic : PicturesOf(l)) {
      QImage img = Paint(l, pic);
      const QString name = QStringLiteral("%1 %2 %3").arg(l.pid, l.name, QString::fromLatin1(FileName(pic)));
      rows.emplace_back(name, img);
      if (pic == Picture::KeyImg) rows.emplace_back(name + QStringLiteral(" over key colours"), UnderColours(l, img, true));
      if (pic == Picture::KbLed) {
        rows.emplace_back(name + QStringLiteral(" over the zero-light colour"), UnderColours(l, img, false));
        rows.emplace_back(name + QStringLiteral(" over key colours"), UnderColours(l, img, true));
      }
    }
  }
  int w = 0, h = kPad;
  for (const auto& r : rows) w = std::max(w, r.second.width() + 2 * kPad), h += kLabel + r.second.height() + kPad;
  QImage sheet(w, h, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(skin::pal::window);
  QPainter p(&sheet);
  QFont f(QStringLiteral("Open Sans"));
  f.setPixelSize(12);
  p.setFont(f);
  int y = kPad;
  for (const auto& r : rows) {
    p.setPen(skin::pal::muted);
    p.drawText(QPoint(kPad, y + 13), r.first);
    y += kLabel;
    p.drawImage(kPad, y, r.second);
    y += r.second.height() + kPad;
  }
  p.end();
  return Save(sheet, path);
}

int Usage() {
  std::fprintf(stderr, "usage: kbpainter --out <Dev folder> [--sheet <file.png>] <layout.json>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QString outDir, sheetPath;
  QStringList inputs;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--out") && i + 1 < args.size())
      outDir = args[++i];
    else if (args[i] == QStringLiteral("--sheet") && i + 1 < args.size())
      sheetPath = args[++i];
    else if (args[i].startsWith(QStringLiteral("--")))
      return Usage();
    else
      inputs << args[i];
  }
  if (inputs.isEmpty() || (outDir.isEmpty() && sheetPath.isEmpty())) return Usage();

  int failed = 0;
  std::vector<Layout> layouts;
  for (const QString& in : inputs) {
    Layout l;
    QString error;
    if (!LoadLayout(in, &l, &error)) {
      std::fprintf(stderr, "kbpainter: %s: %s\n", in.toUtf8().constData(), error.toUtf8().constData());
      ++failed;
      continue;
    }
    layouts.push_back(l);
    if (outDir.isEmpty()) continue;
    for (Picture pic : PicturesOf(l)) {
      const QString path = QDir(outDir).filePath(l.pid + QLatin1Char('/') + QString::fromLatin1(FileName(pic)));
      if (!Save(Paint(l, pic), path)) {
        std::fprintf(stderr, "kbpainter: cannot write %s\n", path.toUtf8().constData());
        ++failed;
      }
    }
  }
  if (!sheetPath.isEmpty() && !SaveSheet(layouts, sheetPath)) {
    std::fprintf(stderr, "kbpainter: cannot write %s\n", sheetPath.toUtf8().constData());
    ++failed;
  }
  return failed ? 1 : 0;
}
