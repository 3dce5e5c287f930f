#pragma once
// An 8-bit picture whose every pixel differs from its neighbours, so that a part painted in the wrong
// place shows.
#include <QImage>
#include <QList>

namespace testutil {

inline QImage PatternImage8(QSize size) {
  QImage img(size, QImage::Format_Indexed8);
  QList<QRgb> table;
  for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, 255 - i, (i * 7) & 0xFF));
  img.setColorTable(table);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) img.scanLine(y)[x] = uchar((x + 3 * y) & 0xFF);
  return img;
}

}  // namespace testutil
