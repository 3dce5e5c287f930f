#pragma once
// What a burn sends, computed without a keyboard: the RGB565 frame image, the thinning that keeps the
// animation within what the keyboard can draw in time, and the bounds every number is held to before it
// goes on the wire (the frame index is one byte, the count and delays 16 bits).
#include <cstdint>
#include <vector>

#include <QImage>

#include "device/screenwire.h"

namespace screen {

inline constexpr int kMaxFrames = 512;  // frames a list holds at most
using screenwire::GifParamHead;
using screenwire::kDefaultPageSize;
using screenwire::kMaxWireDelay;
using screenwire::kMaxWireFrames;
using screenwire::ScreenPageSize;

// W x H pixels, 2 bytes each, rows top to bottom, R5 G6 B5 from the top bits of each channel, high byte first,
// alpha ignored. Empty for a null or empty image.
std::vector<uint8_t> ConvertToRgb565(const QImage& image);

// m indexes spread evenly from 0 to last (the last one is last); 0 when m is 0, above last + 1 or above 512.
int PickFrameIndices(int m, int last, int* out);

struct BurnPlan {
  std::vector<int> frames;  // indexes into the frame list, in sending order
  int announceDelay = 0;    // delay of the announcement: max(0, delay - draw time)
  int finishDelay = 0;      // delay of the closing announcement: the full delay
  bool notOptimized = false;  // thinning was due but the animation is too short for it
  bool capped = false;        // frames beyond what one byte can number were left out
};

// Plan for n frames at delay ms with the keyboard's draw time per frame: with at least 7 frames and a delay
// below the draw time, (n x delay) / drawTime frames picked evenly, unless n x delay is below the draw time.
// Negative inputs count as 0; the delay is held to 16 bits and the list to 256 frames.
BurnPlan PlanBurn(int n, int delay, int drawTime);

}  // namespace screen
