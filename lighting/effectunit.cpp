/*
 * Keeps the state of eight brightness animations and advances them against a clock of 10 ms calls.
 * An initialiser clears a record, sets its timing from a level and, for the group-based types,
 * fills key groups from a script first and a fallback source second. RenderEffectUnit then counts
 * calls and hands a due unit to the step routine of its type, which writes into a frame the caller
 * must keep between calls, since some steps write just the keys that change. A unit has to be
 * initialised before it is rendered, because the steps trust its periods, stop counts and group
 * lists. The colour functions at the end are independent of the units, except that blending uses
 * the same fade arithmetic.
 */
#include "lighting/effectunit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/config.h"
#include "foundation/helpers.h"
#include "foundation/keynames.h"
#include "lighting/kbkeys.h"
#include "platform/text.h"



namespace {

// The codes are a flat run of counted groups: the bytes 2, a, b, 1, c, 0 describe two groups, one
// of two codes and one of a single code.
struct BuiltinUnitTable {
  int type;
  int layout;
  const uint8_t* codes;  // per group: count, codes; 0 ends the table
};
#include "lighting/unittables.inc"

constexpr int kScriptPiece = 259;  // characters of one read of a script line

// Keeps a level usable as an index: callers subtract 1 and look up arrays of five entries.
int ClampLevel(int level) { return std::clamp(level, kUnitLevelMin, kUnitLevelMax); }

// Zeroing the whole record also resets nTick, the phases and every code list, so the loaders can
// rely on an unused dwVk entry being 0, the end mark.
void Clear(EFFECTUNIT* u, int type) {
  std::memset(u, 0, sizeof *u);
  u->nSize = kEffectUnitSizeTag;
  u->nType = type;
}

// Types 5 to 8: hold, fade, stops (off, on, then off).
void InitStops(EFFECTUNIT* u, int period, int hold, int stops) {
  // Needs a cleared record, because just the second stop is set here and the others must already
  // be 0. With hold 80 and period 20 the fade lasts 240 ms, which makes 12 fade steps.
  u->nPeriod = period;
  u->nHold = hold;
  u->nFade = int(hold * 3.0);
  u->nFadeSteps = u->nFade / u->nPeriod;
  u->nStops = stops;
  u->dwStop[1] = 255;
}

// The limit to kKeyCount matters: the result bounds writes to the frame and to nCell, which both
// have that many entries.
int KeyCount() { return gVar.nMaxKeyNum > 0 ? std::min(gVar.nMaxKeyNum, kKeyCount) : std::clamp(gVar.nUIKeyNum, 0, kKeyCount); }


// The script of a type's name (see FindEffectScript), its groups copied into the unit; their number.
int LoadScriptGroups(EFFECTUNIT* u, const char* name) {
  // Returns 0 when no script gives a group, which the callers take as the signal to try another
  // source. Just flower.txt has a second place to look.
  std::filesystem::path path = FindEffectScript(name);
  if (path.empty() && std::strcmp(name, "flower.txt") == 0) path = FindEtFile(name);
  uint32_t table[kScriptGroups][kGroupKeys] = {};
  // A script may give 30 groups while a unit holds 28, so the surplus is dropped before the copy.
  const int n = std::min(LoadKeyGroupScript(path, table), kUnitGroups);
  for (int g = 0; g < n; ++g) std::memcpy(u->Group[g].dwVk, table[g], sizeof u->Group[g].dwVk);
  return n;
}

void SetStreamCounts(EFFECTUNIT* u, int n) {
  u->nGroups = n;
  // Every group is set, not just the first n: a cleared nPos of 0 would mean that the first key is
  // due to be lit, so idle has to be written as -1.
  for (int g = 0; g < kUnitGroups; ++g) {
    int k = 0;
    while (k < kGroupKeys && u->Group[g].dwVk[k]) ++k;
    u->Group[g].nKeys = g < n ? k : 0;
    u->Group[g].nPos = -1;
  }
}

// Starting phases of types 5 to 8.
void SetPhases(EFFECTUNIT* u, int n) {
  // Spreads the groups over the cycle so that they don't all light together. One stop takes d
  // milliseconds, its hold plus the fade to the next stop.
  const int d = u->nHold + u->nFade;
  const int cycle = u->nStops * d;
  if (n <= 0 || cycle <= 0) return;
  if (u->nType == kUnitWheel) {
    // Divides one whole cycle evenly among the groups, handing out phases from the last group
    // back. With d = 320, 4 stops and 8 groups the step is 160: group 7 starts at 0 and group 0 at
    // 1120.
    const int step = int(double(u->nStops) * d / n);
    int phase = 0;
    for (int g = n - 1; g >= 0; --g) {
      if (phase >= cycle) phase = 0;
      u->Group[g].nPhase = phase;
      phase += step;
    }
    return;
  }
  // The offset is fixed here, whatever the number of groups. For d = 320 it is 80 for kUnitStream2
  // and 160 otherwise; a phase that reaches the cycle length starts again at 0.
  const int inc = u->nType == kUnitStream2 ? d / 4 : d / 2;
  int phase = 0;
  for (int g = 0; g < n; ++g) {
    if (phase >= cycle) phase = 0;
    u->Group[g].nPhase = phase;
    phase += inc;
  }
}

// Gives -1 for a missing view, code 0, an unknown key or an index outside the frame, so Put can
// drop such codes without a bounds error.
int KeyOf(const CKbKeyMap* view, uint32_t code) {
  if (!view || code == 0) return -1;
  const int k = view->FindKey(code);
  return k >= 0 && k < kUnitFrameLen ? k : -1;
}

void Put(uint8_t* frame, const CKbKeyMap* view, uint32_t code, int value) {
  const int k = KeyOf(view, code);
  if (k >= 0) frame[k] = uint8_t(value);
}

void StepTwinkle(EFFECTUNIT* u, uint8_t* frame) {
  const int n = KeyCount();
  if (n <= 0) return;  // no key to light (and no modulus)
  std::srand(unsigned(std::time(nullptr)));
  for (int t = 0; t < 2; ++t) {
    int k = std::rand() % n;
    // Prefers a dark key but gives up after ten redraws, so the loop ends even when every key is
    // lit; the key then simply restarts at 255.
    for (int redraw = 0; u->nCell[k] > 0 && redraw < 10; ++redraw) k = std::rand() % n;
    u->nCell[k] = 255;
  }
  // Decay is applied in the same step that lights a key, so the first value shown is already
  // lower. With decay 15 a new key shows 240 and is dark on its 17th step.
  for (int i = 0; i < n; ++i) {
    if (u->nCell[i] > 0) u->nCell[i] = std::max(0, u->nCell[i] - u->nDecay);
    frame[i] = uint8_t(u->nCell[i]);
  }
}

// Moves one lit key along each active group. A group of three codes lights them in three steps,
// each darkening the key before it; a fourth step darkens the last and makes the group idle.
// Untouched keys keep their old frame value.
void StepStream(EFFECTUNIT* u, uint8_t* frame, const CKbKeyMap* view) {
  std::srand(unsigned(std::time(nullptr)));
  int idle[kUnitGroups];
  int m = 0;
  const int groups = std::clamp(u->nGroups, 0, kUnitGroups);
  for (int g = 0; g < groups; ++g) {
    UNITGROUP& gr = u->Group[g];
    const int keys = std::clamp(gr.nKeys, 0, kGroupKeys);
    if (gr.nPos >= 0 && gr.nPos < keys) {
      Put(frame, view, gr.dwVk[gr.nPos], 255);
      if (gr.nPos >= 1) Put(frame, view, gr.dwVk[gr.nPos - 1], 0);
      ++gr.nPos;
    } else if (gr.nPos >= keys) {
      if (keys > 0) Put(frame, view, gr.dwVk[keys - 1], 0);
      gr.nPos = -1;
    } else {
      idle[m++] = g;
    }
  }
  // Starts at most m - 2 groups, so at least two of those idle now stay idle. The draw may hit a
  // group twice, which starts fewer. A started group lights its first key on the next step.
  if (m > 2)
    for (int i = 0; i < m - 2; ++i) u->Group[idle[std::rand() % m]].nPos = 0;
}

// The level swings between 1 and 255 and never reaches 0. The direction flips after the frame is
// written, so each end value is shown once before the level turns.
void StepBreath(EFFECTUNIT* u, uint8_t* frame) {
  if (u->bRising)
    u->nLevel = std::min(255, u->nLevel + u->nStep);
  else
    u->nLevel = std::max(1, u->nLevel - u->nStep);
  std::memset(frame, u->nLevel, size_t(KeyCount()));
  if (u->nLevel <= 1) u->bRising = 1;
  if (u->nLevel >= 255) u->bRising = 0;
}

void StepStops(EFFECTUNIT* u, uint8_t* frame, const CKbKeyMap* view) {
  const int d = u->nHold + u->nFade;
  const int cycle = u->nStops * d;
  if (d <= 0 || cycle <= 0) return;
  const int stops = std::clamp(u->nStops, 1, 7);
  // The first group without a code ends the loop, so the loaders must fill groups without gaps;
  // nGroups isn't set for these types.
  for (int g = 0; g < kUnitGroups && u->Group[g].dwVk[0]; ++g) {
    UNITGROUP& gr = u->Group[g];
    if (gr.nPhase >= cycle || gr.nPhase < 0) gr.nPhase = 0;
    // k is the current stop and r the time spent in it. With hold 80 and d = 320, phase 400 gives
    // k = 1 and r = 80: the hold is over and the fade from stop 1 to stop 2 begins.
    const int k = std::min(gr.nPhase / d, stops - 1);
    const int r = gr.nPhase % d;
    int value;
    if (r < u->nHold) {
      value = u->dwStop[k] ? 255 : 0;
      gr.nFadePos = 0;
    } else {
      const int from = u->dwStop[k] ? 255 : 0;
      // The modulo makes the last stop fade into the first, so the cycle closes without a jump.
      const int to = u->dwStop[(k + 1) % stops] ? 255 : 0;
      value = FadeValue(to, from, u->nFadeSteps, gr.nFadePos);
      // The fade counts its own steps from 0 and is reset during a hold. With 12 steps it runs
      // through positions 0 to 11, and the next hold shows the target value itself.
      ++gr.nFadePos;
    }
    gr.nPhase += u->nPeriod;
    for (int i = 0; i < kGroupKeys && gr.dwVk[i]; ++i) Put(frame, view, gr.dwVk[i], value);
  }
}

}  // namespace

void InitSteadyUnit(EFFECTUNIT* u) {
  if (!u) return;
  Clear(u, kUnitSteady);
  u->nPeriod = 300;
  u->nLevel = 255;
}

void InitTwinkleUnit(EFFECTUNIT* u, int level) {
  if (!u) return;
  // Zero-based, so a higher level steps sooner and decays faster: level 2 gives period 70 and
  // decay 15, level 5 gives 40 and 30.
  const int l = ClampLevel(level) - 1;
  Clear(u, kUnitTwinkle);
  u->nPeriod = 80 - 10 * l;
  u->nDecay = 10 + 5 * l;
}

void InitStreamUnit(EFFECTUNIT* u, int level) {
  if (!u) return;
  static constexpr int kPeriod[5] = {100, 80, 60, 50, 30};
  Clear(u, kUnitStream);
  u->nPeriod = kPeriod[ClampLevel(level) - 1];
  int n = LoadScriptGroups(u, "stream_unit.txt");
  // A script replaces the built-in table entirely; the two are never merged.
  if (n == 0) n = LoadBuiltinGroups(u, kUnitStream, gVar.nLayoutKeyNum);
  SetStreamCounts(u, n);
}

void InitBreathUnit(EFFECTUNIT* u, int level) {
  if (!u) return;
  Clear(u, kUnitBreath);
  u->nPeriod = 50;
  u->nStep = 3 + ClampLevel(level);
  // Starts at full brightness and falling, so the first step already dims the keys.
  u->nLevel = 255;
  u->bRising = 0;
}

// Shared set-up of types 5 to 8. The stop values must be in place before SetPhases, which computes
// from hold, fade and stop count. If no source gives a group, the unit still steps but writes no
// key.
static void InitStopUnit(EFFECTUNIT* u, int type, int level, const char* script, const CKbKeyMap* view) {
  static constexpr int kHold5[5] = {100, 80, 60, 40, 20};
  static constexpr int kHold6[5] = {200, 160, 120, 80, 40};
  const int l = ClampLevel(level) - 1;
  Clear(u, type);
  switch (type) {
    case kUnitFlower: InitStops(u, 20, kHold5[l], 5); break;
    case kUnitPaoma: InitStops(u, 40, kHold6[l], 3); break;
    case kUnitStream2: InitStops(u, 20, kHold5[l], 7); break;
    default: InitStops(u, 20, kHold5[l], 4); break;
  }
  int n = LoadScriptGroups(u, script);
  if (n == 0 && type != kUnitPaoma) n = LoadBuiltinGroups(u, type, gVar.nLayoutKeyNum);
  if (n == 0 && type == kUnitPaoma && view) {
    static constexpr uint32_t kStarts[6] = {112, '1', 9, 20, 160, 162};  // F1, 1, Tab, CapsLock, LShift, LCtrl
    for (uint32_t start : kStarts) {
      uint8_t row[kKbRowMax] = {};
      const int c = std::min(view->GetRowKeys(start, row), kGroupKeys);
      // An empty row takes no group number, which keeps the groups contiguous as StepStops
      // requires.
      if (c <= 0) continue;
      for (int i = 0; i < c; ++i) u->Group[n].dwVk[i] = row[i];
      ++n;
    }
  }
  SetPhases(u, n);
}

void InitFlowerUnit(EFFECTUNIT* u, int level) {
  if (u) InitStopUnit(u, kUnitFlower, level, "flower.txt", nullptr);
}
void InitPaomaUnit(EFFECTUNIT* u, int level, const CKbKeyMap* view) {
  if (u) InitStopUnit(u, kUnitPaoma, level, "paoma_unit.txt", view);
}
void InitStreamUnit2(EFFECTUNIT* u, int level) {
  if (u) InitStopUnit(u, kUnitStream2, level, "stream_unit.txt", nullptr);
}
void InitWheelUnit(EFFECTUNIT* u, int level) {
  if (u) InitStopUnit(u, kUnitWheel, level, "wheel_unit.txt", nullptr);
}

// An unknown type leaves the record as it was; a null record is ignored by each initialiser.
void InitEffectUnit(EFFECTUNIT* u, int type, int level, const CKbKeyMap* view) {
  switch (type) {
    case kUnitSteady: InitSteadyUnit(u); break;
    case kUnitTwinkle: InitTwinkleUnit(u, level); break;
    case kUnitStream: InitStreamUnit(u, level); break;
    case kUnitBreath: InitBreathUnit(u, level); break;
    case kUnitFlower: InitFlowerUnit(u, level); break;
    case kUnitPaoma: InitPaomaUnit(u, level, view); break;
    case kUnitStream2: InitStreamUnit2(u, level); break;
    case kUnitWheel: InitWheelUnit(u, level); break;
    default: break;
  }
}

void BuildEffectUnits(const CKbKeyMap* view) {
  g_lstEffectUnit.m_nOwnFlag = kListOwnsPayload;
  g_lstEffectUnit.RemoveAll();
  for (int t = kUnitSteady; t <= kUnitWheel; ++t) {
    // The memory arrives uninitialised, and the initialiser's clearing makes it valid. A record
    // the list doesn't accept is still owned here and has to be freed.
    auto* u = static_cast<EFFECTUNIT*>(std::malloc(sizeof(EFFECTUNIT)));
    if (!u) continue;
    InitEffectUnit(u, t, 2, view);
    if (!g_lstEffectUnit.AddTail(u)) std::free(u);
  }
}

// The pointer still belongs to the list, so it must not be freed or kept across BuildEffectUnits,
// which empties the list.
EFFECTUNIT* FindEffectUnit(int type) {
  for (LISTNODE* n = g_lstEffectUnit.m_pHead; n; n = n->pNext) {
    auto* u = static_cast<EFFECTUNIT*>(n->pData);
    if (u && u->nType == type) return u;
  }
  return nullptr;
}

// Rewrites the record in place, so pointers to it stay valid, but the animation starts over from
// its initial state.
void UpdateEffectUnit(int type, int level, const CKbKeyMap* view) {
  if (EFFECTUNIT* u = FindEffectUnit(type)) InitEffectUnit(u, type, level, view);
}

void RenderEffectUnit(EFFECTUNIT* u, uint32_t* changed, uint8_t* frame, const CKbKeyMap* view) {
  if (!u || !frame) return;
  // Waiting calls leave the frame alone. With period 20, two calls raise nTick to 20 and the third
  // one steps.
  if (u->nTick < u->nPeriod) {
    u->nTick += 10;
    return;
  }
  u->nTick = 0;
  // The range test keeps the shift within the 32 bits of the mask. The bit is set for a step even
  // if no key of the unit was found in the view.
  if (changed && u->nType >= 1 && u->nType <= 32) *changed |= 1u << (u->nType - 1);
  switch (u->nType) {
    case kUnitSteady: std::memset(frame, u->nLevel, size_t(KeyCount())); break;
    case kUnitTwinkle: StepTwinkle(u, frame); break;
    case kUnitStream: StepStream(u, frame, view); break;
    case kUnitBreath: StepBreath(u, frame); break;
    case kUnitFlower:
    case kUnitPaoma:
    case kUnitStream2:
    case kUnitWheel: StepStops(u, frame, view); break;
    default: break;
  }
}

int LoadKeyGroupScript(const std::filesystem::path& path, uint32_t (*groups)[kGroupKeys]) {
  if (path.empty() || !groups) return 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  const std::u16string file = plat::Utf8ToUtf16(path.string());
  int n = 0;
  char line[kScriptPiece + 1];
  while (n < kScriptGroups && std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    if (len && line[len - 1] == '\n') line[--len] = 0;
    if (len && line[len - 1] == '\r') line[--len] = 0;  // files written on Windows
    if (len == 0 || line[0] == ';') continue;
    int k = 0;
    const char* p = line;
    while (k < kGroupKeys) {
      const char* comma = std::strchr(p, ',');
      const size_t plen = comma ? size_t(comma - p) : std::strlen(p);
      if (plen > 0) {
        std::u16string name;
        for (size_t i = 0; i < plen; ++i) name.push_back(char16_t(uint8_t(p[i])));
        const int vk = text_to_vk(file.c_str(), name);
        // An unknown name is skipped without leaving a hole, because a 0 inside the list would end
        // it early.
        if (vk) groups[n][k++] = uint32_t(vk);
      }
      if (!comma) break;
      p = comma + 1;
    }
    // A line without one known key doesn't use up a group; the next line fills the same slot.
    if (k > 0) ++n;
  }
  std::fclose(f);
  return n;
}

int LoadBuiltinGroups(EFFECTUNIT* u, int type, int layoutKeys) {
  if (!u) return 0;
  for (const BuiltinUnitTable& t : kUnitTables) {
    if (t.type != type || t.layout != layoutKeys) continue;
    int g = 0;
    for (const uint8_t* p = t.codes; *p && g < kUnitGroups; ++g) {
      const int c = *p++;
      // Codes past the 30th are dropped, but p still moves over them so that the next count is
      // read from the right byte.
      for (int i = 0; i < c; ++i, ++p)
        if (i < kGroupKeys) u->Group[g].dwVk[i] = *p;
    }
    return g;
  }
  return 0;
}

// Position 0 gives from, and position steps gives to; the caller keeps pos in that range. Fading
// 255 to 0 in 12 steps has q = -21.25, so position 1 gives 233.75, cut to 233.
uint8_t FadeValue(int to, int from, int steps, int pos) {
  if (steps == 0) return uint8_t(from);  // no fade steps: the stop itself
  const float q = float(to - from) / float(steps);
  return uint8_t(int(double(from) + double(pos) * double(q)));  // q in single precision, the sum in double
}

// Works in tenths: factor 5 turns a channel of 200 into 100. Above 10 a channel can pass 255, and
// the mask then keeps just its low 8 bits.
COLORREF ScaleColor10(COLORREF clr, int factor) {
  COLORREF out = 0;
  for (int s = 0; s < 24; s += 8) out |= (((((clr >> s) & 0xFF) * uint32_t(factor)) / 10) & 0xFF) << s;
  return out;
}

// Level 255 returns the three channels unchanged; level 128 turns 200 into 25600 / 255 = 100,
// rounded down.
COLORREF ScaleColor255(COLORREF clr, int level) {
  COLORREF out = 0;
  for (int s = 0; s < 24; s += 8) out |= (((((clr >> s) & 0xFF) * uint32_t(level)) / 255) & 0xFF) << s;
  return out;
}

COLORREF BlendColor(COLORREF from, COLORREF to, int steps, int pos) {
  COLORREF out = 0;
  for (int s = 0; s < 24; s += 8) {
    const int f = int((from >> s) & 0xFF), t = int((to >> s) & 0xFF);
    // FadeValue takes the target first, the reverse of this function's own order.
    out |= COLORREF(FadeValue(t, f, steps, pos)) << s;
  }
  return out;
}

COLORREF GradientColor(int count, const COLORREF* colours, int length, int pos) {
  if (count < 2 || !colours || length <= 0) return count >= 1 && colours ? colours[0] : 0;
  const float seg = float(length) / float(count - 1);
  // Limiting k to count - 2 keeps k + 1 inside the array at the end of the range. With 3 colours
  // and length 100, pos 75 is halfway from colour 1 to 2, and pos 100 gives colour 2 exactly.
  const int k = std::clamp(int(float(pos) / seg), 0, count - 2);
  return BlendColor(colours[k], colours[k + 1], int(seg), int(float(pos) - float(k) * seg));
}
