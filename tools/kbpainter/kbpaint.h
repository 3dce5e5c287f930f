#pragma once
// Paints the keyboard pictures of one layout in the program's palette.
//
//   keyimg.png   the keyboard: case, plate, opaque caps with legends. Each key rectangle keeps a thin transparent
//                ring around its cap, so a key colour painted under the picture shows round the cap.
//   kbled.png    the lit keyboard: the same case and caps, but the cap tops are transparent so that the key
//                colours (or the zero-light colour) painted under the picture show through; rims, skirts, plate
//                and legends stay opaque.
//   sideled.png  models with side light strips: the keyboard, fully opaque, with its strips lit on both sides.
#include <QImage>
#include <vector>

#include "tools/kbpainter/layout.h"

namespace kbpaint {

enum class Picture { KeyImg, KbLed, SideLed };

const char* FileName(Picture p);
// The pictures a model ships: keyimg and kbled always, sideled with side light strips.
std::vector<Picture> PicturesOf(const Layout& l);

// The picture at the layout's size, ARGB32.
QImage Paint(const Layout& l, Picture p);

// Geometry shared by the painter and its checks, in pixels from the key rectangle's edge.
inline constexpr int kRing = 2;      // transparent (keyimg) or plate (kbled, sideled) ring inside the rectangle
inline constexpr int kTopInset = 5;  // kbled: the transparent cap top starts this far inside the rectangle

}  // namespace kbpaint
