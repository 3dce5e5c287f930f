#pragma once
// The key table of the keyboard view and the geometric questions asked of it (hit test, bounding box,
// row of a key, rubber band). No widgets here: the music lighting thread asks these on its own thread.
//
// Threads: the table is written by the UI thread (and by the custom effect player, colours only) and
// read without a lock; a torn read gives at worst one wrong frame of colours.
#include <QPainterPath>
#include <cstdint>
#include <vector>

#include "foundation/config.h"
#include "foundation/keyinfo.h"

inline constexpr int kKbViewKeys = kKeyCount;  // entries of the key table
inline constexpr int kKbViewNoKey = -1;
inline constexpr int kKbNotToSet = 12;      // entries of the unpickable key list
inline constexpr int kKbRowMax = 30;        // keys GetRowKeys returns at most
inline constexpr int kKbDefaultAlpha = 200;  // opacity of a key colour when the table is built
inline constexpr int kVkSpace = 32;
inline constexpr int kVkEsc = 0x1B;

struct KBKEY {
  COLORREF clrKey;   // display colour; 0 = not coloured
  uint32_t nAlpha;   // 0..255
  uint32_t nState;   // mark
  uint32_t nCode;    // key code (virtual key, 250 Fn, 253 keypad Enter), 0 = none
  RECT rcKey;        // view coordinates
};

struct KbRectF {
  float x, y, w, h;
};

class CKbKeyMap {
 public:
  CKbKeyMap();

  // The key code the view shows for a layer-0 default: the key, the first modifier of a combination
  // (left Ctrl, right Ctrl, left Shift, right Shift, left Alt, right Alt, left Win, right Win), the value of
  // a type-9 function; 0 otherwise.
  static uint32_t CodeOfDefault(const KEYINFO& k);
  // Clears the table and fills it from gVar (rectangles, codes, the outline of the non-rectangular key).
  void BuildFromConfig();
  // One polygon outline for key index (n points, closed); nothing for an index >= 132 or n < 3.
  void AddKeyOutline(int nKey, int n, const POINT* pts);

  int FindKey(uint32_t code) const;
  // The key under a point among the first gVar.nUIKeyNum (first hit wins), -1 when none.
  int KeyFromPoint(int x, int y) const;
  // Bounding box of the keys with a positive width; all 0 when no key has one.
  KbRectF GetKeysBounds() const;
  // The key under a point for the music lighting (the space bar narrowed to key 0's width), -1 when none.
  int FindKeyAt(int x, int y) const;
  // Codes (low byte) of the keys in the row of the key with that code, left to right; their count 0..30.
  int GetRowKeys(uint32_t code, uint8_t* out) const;
  // How many of the rectangle's four corners lie inside the region.
  static int HitTestKey(const RECT& rc, const QPainterPath& region);
  // Fills m_nBandKeys with the keys that have a corner inside the band, in key order; their count.
  int CatchBand(const RECT& band);
  // The number of keys the view shows (gVar.nUIKeyNum within 0..132).
  static int UiKeyCount();

  KBKEY m_Keys[kKbViewKeys];
  int m_nKeyCount = kKbViewKeys;
  int m_nOutlineKey = kKbViewNoKey;
  QPainterPath m_path;  // outline of m_nOutlineKey
  int16_t m_nBandKeys[kKbViewKeys];
};

inline int RectWidth(const RECT& r) { return r.right - r.left; }
inline int RectHeight(const RECT& r) { return r.bottom - r.top; }
// Left and top inclusive, right and bottom exclusive.
inline bool PtInRect(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
