#pragma once
// A keyboard layout as the description generator writes it: picture size, border, and per key its rectangle
// (left, top, right, bottom; right and bottom exclusive) with its legend.
#include <QRect>
#include <QString>
#include <vector>

namespace kbpaint {

struct Key {
  int index = 0;
  QString name;
  QString label;  // main legend (may be empty, as on the space bar)
  QString shift;  // upper legend of a two-line key, empty for a one-line key
  QRect rect;     // pixels of the picture
};

struct Layout {
  QString pid;  // four hex digits, the data folder's name
  QString name;
  int width = 0, height = 0;
  int margin = 0;
  bool sideLeds = false;  // the model has side light strips
  std::vector<Key> keys;
};

inline constexpr int kMaxPicture = 4096;  // larger pictures are refused
inline constexpr int kMaxKeys = 132;

// Parses one layout document. On failure returns false and says why in *error.
bool ParseLayout(const QByteArray& json, Layout* out, QString* error);
bool LoadLayout(const QString& path, Layout* out, QString* error);

}  // namespace kbpaint
