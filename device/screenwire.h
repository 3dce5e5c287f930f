#pragma once
// Numbers of the screen transfer as they go on the wire: page size, the announcement's first byte and the
// widths every count and delay is held to.
#include <algorithm>
#include <cstdint>

namespace screenwire {

inline constexpr int kMaxWireFrames = 256;    // frame indexes one byte can name
inline constexpr int kMaxWireDelay = 65535;   // counts and delays are 16-bit on the wire
inline constexpr int kDefaultPageSize = 512;  // bytes acknowledged at once when the description gives none

// Page size of the screen transfer: the description's, or 512 when it gives none (0 or less).
inline int ScreenPageSize(int dataUnitSize) { return dataUnitSize > 0 ? dataUnitSize : kDefaultPageSize; }

// First byte of the animation announcement: index in bits 0-5, mode in bits 6-7 (both masked to their bits).
inline uint8_t GifParamHead(int index, int mode) { return uint8_t((index & 0x3F) | (mode & 3) << 6); }

// A count or delay held to its 16 bits (negative gives 0).
inline uint16_t Wire16(int v) { return uint16_t(std::clamp(v, 0, kMaxWireDelay)); }

}  // namespace screenwire
