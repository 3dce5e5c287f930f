/*
 * Fills a table of keys from the configuration and answers geometric questions about it by
 * scanning the table in index order. BuildFromConfig copies rectangles and codes for the keys in
 * use and passes the non-rectangular key to AddKeyOutline, whose path then replaces that key's
 * rectangle in KeyFromPoint. Entries beyond the configured count stay zeroed, so GetKeysBounds and
 * CatchBand skip rectangles without width. CatchBand leaves its result in m_nBandKeys, where it
 * stays until the next call.
 */
#include "lighting/kbkeys.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kKeyTypeCombo = 2;
constexpr int kKeyTypeValue = 9;

struct ModifierCode {
  uint8_t bit;
  uint8_t code;
};
// The first set modifier bit names the key, in this order.
constexpr ModifierCode kModifierCodes[] = {{0x01, 162}, {0x10, 163}, {0x02, 160}, {0x20, 161},
                                           {0x04, 164}, {0x40, 165}, {0x08, 91},  {0x80, 92}};

}  // namespace

CKbKeyMap::CKbKeyMap() {
  std::memset(m_Keys, 0, sizeof m_Keys);
  std::fill(std::begin(m_nBandKeys), std::end(m_nBandKeys), int16_t(-1));
  m_path.setFillRule(Qt::OddEvenFill);
}

int CKbKeyMap::UiKeyCount() { return std::clamp(gVar.nUIKeyNum, 0, kKbViewKeys); }

// The top byte of dwFunc selects the rule. For type 2 with byModifier 0x03 the loop meets bit 0x01
// before 0x02 and returns 162, even if byKey is set as well.
uint32_t CKbKeyMap::CodeOfDefault(const KEYINFO& k) {
  const uint32_t type = k.dwFunc >> 24;
  uint32_t code = 0;
  if (type == kKeyTypeCombo) {
    if (k.byModifier == 0) {
      code = k.byKey;
    } else {
      for (const ModifierCode& m : kModifierCodes)
        if (k.byModifier & m.bit) {
          code = m.code;
          break;
        }
    }
  }
  if (code == 0 && type == kKeyTypeValue) code = k.dwFunc & 0xFFFFFF;
  return code;
}

// Zeroing first matters when the new layout has fewer keys than the old one: the tail would
// otherwise keep stale rectangles and codes. The path is replaced for the same reason, and its
// fill rule has to be set again on the new object.
void CKbKeyMap::BuildFromConfig() {
  std::memset(m_Keys, 0, sizeof m_Keys);
  m_nOutlineKey = kKbViewNoKey;
  m_path = QPainterPath();
  m_path.setFillRule(Qt::OddEvenFill);
  const int n = UiKeyCount();
  for (int i = 0; i < n; ++i) {
    m_Keys[i].rcKey = gVar.rcKey[i];
    m_Keys[i].nAlpha = kKbDefaultAlpha;
    m_Keys[i].nCode = CodeOfDefault(gVar.KeyInfo[0][i]);
  }
  if (gVar.nEnterPtNum != 0) {
    // The point list has no stored length; the first point with x = 0 ends it, or the array's
    // capacity does.
    int pts = 0;
    while (pts < kEnterPts && gVar.ptEnter[pts].x != 0) ++pts;
    for (int i = 0; i < n; ++i)
      if (gVar.KeyInfo[0][i].byMatrix == gVar.nEnterPtNum) AddKeyOutline(i, pts, gVar.ptEnter);
  }
}

void CKbKeyMap::AddKeyOutline(int nKey, int n, const POINT* pts) {
  if (nKey < 0 || nKey >= kKbViewKeys || n < 3 || !pts) return;
  m_nOutlineKey = nKey;
  m_path.moveTo(pts[0].x, pts[0].y);
  for (int k = 1; k < n; ++k) m_path.lineTo(pts[k].x, pts[k].y);
}

// Unused entries have code 0, so searching for 0 finds the first entry without a code instead of
// failing.
int CKbKeyMap::FindKey(uint32_t code) const {
  for (int i = 0; i < kKbViewKeys; ++i)
    if (m_Keys[i].nCode == code) return i;
  return -1;
}

int CKbKeyMap::KeyFromPoint(int x, int y) const {
  const int n = UiKeyCount();
  for (int i = 0; i < n; ++i) {
    if (i == m_nOutlineKey) {
      if (m_path.contains(QPointF(x, y))) return i;
    } else if (PtInRect(m_Keys[i].rcKey, x, y)) {
      return i;
    }
  }
  return -1;
}

KbRectF CKbKeyMap::GetKeysBounds() const {
  // The start values are inverted on purpose: if no key has a width, r stays 0 and l stays 65536,
  // which the r <= l test recognises.
  int l = 65536, t = 65536, r = 0, b = 0;
  const int n = std::clamp(m_nKeyCount, 0, kKbViewKeys);
  for (int i = 0; i < n; ++i) {
    const RECT& rc = m_Keys[i].rcKey;
    if (RectWidth(rc) <= 0) continue;
    l = std::min(l, int(rc.left));
    t = std::min(t, int(rc.top));
    r = std::max(r, int(rc.right));
    b = std::max(b, int(rc.bottom));
  }
  if (r <= l) return {0, 0, 0, 0};  // no key: an empty box, so that callers dividing by its size see 0
  return {float(l), float(t), float(r - l), float(b - t)};
}

int CKbKeyMap::FindKeyAt(int x, int y) const {
  const int n = std::clamp(m_nKeyCount, 0, kKbViewKeys);
  const int w0 = RectWidth(m_Keys[0].rcKey);
  for (int i = 0; i < n; ++i) {
    RECT rc = m_Keys[i].rcKey;
    if (m_Keys[i].nCode == kVkSpace) {
      // Centres a strip of key 0's width in the space bar. With left 100, width 300 and w0 50,
      // left becomes 100 + 125 = 225 and right 275. The right edge must be set second because it
      // builds on the new left.
      rc.left = rc.left + (RectWidth(rc) - w0) / 2;
      rc.right = rc.left + w0;
    }
    if (PtInRect(rc, x, y)) return i;
  }
  return -1;
}

int CKbKeyMap::GetRowKeys(uint32_t code, uint8_t* out) const {
  const int k = FindKey(code);
  if (k < 0 || RectWidth(m_Keys[k].rcKey) <= 0) return 0;
  const RECT& key = m_Keys[k].rcKey;
  // A row is whatever crosses the key's horizontal centre line: top 100 and bottom 140 give y =
  // 120, so taller neighbours that span 120 belong to it too.
  const int y = key.top + (key.bottom - key.top) / 2;
  int row[kKbRowMax];
  int count = 0;
  for (int i = 0; i < kKbViewKeys && count < kKbRowMax; ++i)
    if (m_Keys[i].rcKey.top <= y && y <= m_Keys[i].rcKey.bottom) row[count++] = i;
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (m_Keys[row[j]].rcKey.left < m_Keys[row[i]].rcKey.left) std::swap(row[i], row[j]);
  // With a null out the count is still returned. Otherwise out needs room for up to kKbRowMax
  // bytes.
  for (int i = 0; i < count; ++i)
    if (out) out[i] = uint8_t(m_Keys[row[i]].nCode & 0xFF);
  return count;
}

int CKbKeyMap::HitTestKey(const RECT& rc, const QPainterPath& region) {
  const QPointF corners[] = {{double(rc.left), double(rc.top)},
                             {double(rc.right), double(rc.top)},
                             {double(rc.left), double(rc.bottom)},
                             {double(rc.right), double(rc.bottom)}};
  int n = 0;
  for (const QPointF& c : corners) n += region.contains(c) ? 1 : 0;
  return n;
}

// Only corners are tested, so a band drawn wholly inside one key catches nothing. The slots after
// the last caught key stay -1.
int CKbKeyMap::CatchBand(const RECT& band) {
  std::fill(std::begin(m_nBandKeys), std::end(m_nBandKeys), int16_t(-1));
  int n = 0;
  for (int i = 0; i < kKbViewKeys; ++i) {
    const RECT& r = m_Keys[i].rcKey;
    if (RectWidth(r) <= 0) continue;  // unused entries have no key to colour
    const bool caught = PtInRect(band, r.left, r.top) || PtInRect(band, r.left, r.bottom) ||
                        PtInRect(band, r.right, r.top) || PtInRect(band, r.right, r.bottom);
    if (caught) m_nBandKeys[n++] = int16_t(i);
  }
  return n;
}
