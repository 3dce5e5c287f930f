/*
 * Turns sound levels into key lighting on a worker thread. Main waits, reads the band levels and
 * calls Poll, which picks up the current settings, has Draw fill a cleared frame for the chosen
 * mode, and passes it to Send. A drawing keeps two results, m_clrKeys by key slot and m_byFrame by
 * RGB index, and Send picks the one the keyboard's firmware type takes. Settings arrive through
 * g_AudioDct, so the page can change them while the thread runs. The keyboard view is a plain
 * pointer and must outlive the thread, so Stop has to come before the view is destroyed.
 */
#include "lighting/music.h"

#include <QCoreApplication>
#include <QPainterPath>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/helpers.h"
#include "foundation/keynames.h"
#include "foundation/log.h"
#include "lighting/audio_levels.h"
#include "lighting/audiodct.h"
#include "lighting/customplay.h"  // RealChannelOrder, BuildColourGroupList
#include "lighting/effectunit.h"
#include "lighting/kbkeys.h"
#include "platform/msgbox.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// COLORREF keeps red in the low byte, so 0xff is red and 0xff0000 is blue.
constexpr COLORREF kPalette[8] = {0xff, 0xff00ff, 0xffff, 0xffff00, 0xff0000, 0xff00, 0x80ff, 0x8000};
// Indexed by music level minus 1, as a share of 255: level 1 gives 15/255 and level 4 full colour.
constexpr int kBrightness[4] = {15, 50, 80, 255};
constexpr int kListMax = 200;

int UiKeys() { return std::clamp(gVar.nUIKeyNum, 0, kKeyCount); }
int Cap(int v) { return std::clamp(v, 0, 100); }
// A band that isn't there reads as 0, so the modes can ask for fixed band numbers without checking
// the count.
int Band(const int* lv, int nBands, int n) { return n >= 0 && n < nBands ? lv[n] : 0; }

COLORREF LevelColour(int level) {
  if (level <= 40) return 0xff0000;
  if (level <= 50) return 0xffff00;
  if (level <= 60) return 0xff00;
  if (level <= 70) return 0xffff;
  if (level <= 80) return 0x80ff;
  if (level <= 90) return 0xff00ff;
  return 0xff;
}

// order[c] is the byte position of red, green and blue in turn: with order {1, 0, 2}, pure red
// sets slot[1] to 255.
void PutMusicColor(COLORREF clr, uint8_t* slot, const int order[3]) {
  for (int c = 0; c < 3; ++c) slot[order[c]] = uint8_t(clr >> (8 * c));
}

// A box raised on the music thread is posted to the UI thread and not waited for: the page stops and joins
// this thread when it goes, which may happen while the box is up.
void Warn(const std::string& text, const char* caption) {
  std::u16string t = plat::Utf8ToUtf16(text), c = plat::Utf8ToUtf16(caption);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    plat::SystemMessageBox(t, c, plat::MB_OK);
    return;
  }
  QMetaObject::invokeMethod(
      app, [t = std::move(t), c = std::move(c)] { plat::SystemMessageBox(t, c, plat::MB_OK); }, Qt::QueuedConnection);
}

}  // namespace

// Returns how many of n groups a level of 0 to 100 lights, counting a partly filled one. Level 60
// of 4 groups: a group is worth 25, two are full and 10 is left over, so 3 are lit and the
// remainder is 10. The k < n test keeps a full level from adding a group beyond the last.
int LevelToGroups(int level, int n, int* remainder) {
  if (remainder) *remainder = 0;
  if (n <= 0) return 0;
  const float unit = 100.0f / float(n);
  const float q = float(level) / unit;
  const int k = int(q);
  // The product is kept in double precision, as the level table expects (1 of 4 gives 0, not 1).
  const int rem = int(double(unit) * double(q - float(k)));
  if (remainder) *remainder = rem;
  return k + (rem > 0 && k < n ? 1 : 0);
}

// Multiplies before dividing so that integer division doesn't lose small factors: channel 255 with
// factor 50 and divisor 255 gives 50. Results stop at 255, and a divisor of 0 or less gives black.
COLORREF ScaleColorBy(int divisor, COLORREF clr, int factor) {
  if (divisor <= 0) return 0;
  COLORREF out = 0;
  for (int s = 0; s < 24; s += 8) out |= COLORREF(std::min(int((clr >> s) & 0xFF) * factor / divisor, 255)) << s;
  return out;
}

// Reverse lookup for the debug log; an index that no key has gives an empty string.
std::u16string KeyNameOfRgbIndex(int rgbIndex) {
  for (int i = 0; i < UiKeys(); ++i) {
    const KEYINFO& k = gVar.KeyInfo[0][i];
    if (k.byRGB == rgbIndex) return FormatKeyComboLR(k.byModifier, k.byKey, 0);
  }
  return {};
}

// Reads one bar per line, with groups separated by colons and key names by commas: "A,B:C" is a
// bar of two groups, the first with two keys. Lines that are empty or start with a semicolon are
// skipped. Returns the number of bars; a file that can't be opened gives 0 with all bars zeroed.
int init_audiobar(const std::filesystem::path& path, MUSICBAR* bars) {
  std::memset(bars, 0, sizeof(MUSICBAR) * kMusicBars);
  if (path.empty()) return 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  const std::u16string file = plat::Utf8ToUtf16(path.string());
  int n = 0;
  char line[260];
  // A line longer than the buffer arrives in pieces, and a later piece is parsed as a line of its
  // own.
  while (n < kMusicBars && std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    if (len == 0 || line[0] == ';') continue;
    MUSICBAR& b = bars[n];
    const char* p = line;
    while (b.nGroups < kMusicBarGroups) {
      const char* colon = std::strchr(p, ':');
      std::string group(p, colon ? size_t(colon - p) : std::strlen(p));
      group.resize(std::min<size_t>(group.size(), 79));
      int k = 0;
      size_t at = 0;
      // The limit is <= because at may equal the size after a trailing comma; after the last name
      // at becomes size + 1 and ends the loop.
      while (k < kMusicBarKeys && at <= group.size()) {
        size_t comma = group.find(',', at);
        if (comma == std::string::npos) comma = group.size();
        const std::string name = group.substr(at, comma - at);
        if (!name.empty()) {
          const int vk = text_to_vk(file.c_str(), plat::Utf8ToUtf16(name));
          // An unknown name gives 0 and is skipped without using up a place.
          if (vk) b.vk[b.nGroups][k++] = uint8_t(vk);
        }
        at = comma + 1;
      }
      // An empty group counts too, so "A::B" has three groups and the middle one lights nothing.
      ++b.nGroups;
      if (!colon) break;
      p = colon + 1;
    }
    if (b.nGroups > 0) ++n;
  }
  std::fclose(f);
  return n;
}

// Copies each script row up to its first 0 key code. Rows the script lacks get a count of 0, so
// counts is fully set even when loading fails and 0 is returned.
int LoadPaomaUnits(const std::filesystem::path& path, uint8_t (*rows)[kMusicGroupKeys], int* counts) {
  uint32_t groups[kScriptGroups][kGroupKeys] = {};
  const int n = LoadKeyGroupScript(path, groups);
  for (int r = 0; r < kMusicRows; ++r) {
    counts[r] = 0;
    if (r >= n) continue;
    for (int k = 0; k < kGroupKeys && groups[r][k]; ++k) rows[r][counts[r]++] = uint8_t(groups[r][k]);
  }
  return n > 0 ? 1 : 0;
}

namespace {

int LoadScriptGroups(const std::filesystem::path& path, MUSICSCRIPT* s) {
  uint32_t groups[kScriptGroups][kGroupKeys] = {};
  // Groups beyond kMusicGroups are dropped, which keeps the copies below inside s->Group.
  const int n = std::min(LoadKeyGroupScript(path, groups), kMusicGroups);
  for (int g = 0; g < n; ++g) std::memcpy(s->Group[g].dwVk, groups[g], sizeof groups[g]);
  s->nGroups = n;
  return n;
}

}  // namespace

// Sets up a palette of three stops, each held for 120 and faded for 450, so a full cycle is 3 *
// 570 = 1710. Counting back from the last group, the start phases are 120, 240 and so on, wrapping
// to 0 at 1710, which makes the colours travel across the groups. Returns 0 if no group was
// loaded.
int init_stream(const std::filesystem::path& path, MUSICSCRIPT* s) {
  *s = MUSICSCRIPT{};
  s->nSize = kMusicScriptTag;
  s->nType = 1;
  s->nPeriod = 30;
  s->dwStop[0] = 0xc8, s->dwStop[1] = 0xff0000, s->dwStop[2] = 0xff00;
  s->nStops = 3;
  s->nHold = 120, s->nFade = 450, s->nBlend = 450;
  if (LoadScriptGroups(path, s) == 0) return 0;
  int phase = 120;
  for (int g = s->nGroups - 1; g >= 0; --g) {
    s->Group[g].nPhase = phase;
    phase += 120;
    if (phase >= 1710) phase = 0;
  }
  return 1;
}

int init_flower(const std::filesystem::path& path, MUSICSCRIPT* s) {
  *s = MUSICSCRIPT{};
  s->nSize = kMusicScriptTag;
  s->nType = 1;
  s->nPeriod = 30;
  const COLORREF stops[6] = {0xff, 0xff00ff, 0xffff, 0xff00, 0xff0000, 0xffff00};
  std::copy(std::begin(stops), std::end(stops), s->dwStop);
  s->nStops = 6;
  s->nHold = 120, s->nFade = 120, s->nBlend = 90;
  if (LoadScriptGroups(path, s) == 0) return 0;
  // The cycle is 6 * (120 + 120) = 1440, and the phases spread over half of it: 8 groups are 90
  // apart, from 90 to 720. The return above rules out a division by zero.
  const int half = 1440 / s->nGroups / 2;
  int phase = half;
  for (int g = s->nGroups - 1; g >= 0; --g) {
    s->Group[g].nPhase = phase;
    phase += half;
    if (phase >= 1440) phase = 0;
  }
  return 1;
}

CMusicThread::CMusicThread(std::shared_ptr<CBandLevels> levels, const CKbKeyMap* view, plat::HWND page)
    : m_pLevels(std::move(levels)), m_pView(view), m_hPage(page) {}

CMusicThread::~CMusicThread() { Stop(); }

void CMusicThread::Start() {
  // A thread that hasn't been joined yet blocks a second start; after Stop, m_bStop is cleared so
  // that a new one can run.
  if (m_thread.joinable()) return;
  m_bStop = false;
  m_thread = std::thread([this] { Main(); });
}

void CMusicThread::Stop() {
  {
    // The flag is set under the lock so that Pause cannot test it, miss the notification and then
    // sleep its full time. The lock is released before the join, because the waiting thread needs
    // it to wake.
    std::lock_guard<std::mutex> lk(m_StopLock);
    m_bStop = true;
  }
  m_StopCv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CMusicThread::RestartSilenceClock() { m_bClock = false; }

uint32_t CMusicThread::Tick() const {
  // m_tick, like m_pause in Pause, replaces the real clock when it is set.
  if (m_tick) return m_tick();
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Waits up to ms and returns false once a stop is requested, so callers can leave their loop at
// once.
bool CMusicThread::Pause(int ms) {
  if (m_pause) {
    m_pause(ms);
    return !m_bStop;
  }
  std::unique_lock<std::mutex> lk(m_StopLock);
  m_StopCv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
  return !m_bStop;
}

int CMusicThread::PollPause(int fw) const {
  // Firmware type 0 polls every 5 ms in every mode (mode 9 included: no poll without a pause).
  if (fw == 0) return kMusicTypeZeroMs;
  // An interval of 0 means the default of 10 ms.
  return gVar.nMusicInter ? gVar.nMusicInter : 10;
}

namespace {

// Step 1 of a poll: the keyboard can be reached.
bool DeviceOpen(CHidDev* dev) {
  if (!dev) return false;
  if (dev->GetHandle()) return true;
  // A device of another type whose own handle is closed still counts as reachable through its
  // delegate, if that one is open and not marked m_bBT.
  if (dev->m_nFW == 0) return false;
  CDevRef via = dev->DelegateRef();
  return via && !via->m_bBT && via->GetHandle();
}

}  // namespace

// Takes the measurements the drawing modes use, once per thread run. A missing view or Esc key
// leaves the key height at 0, and DrawWave then draws nothing.
void CMusicThread::Setup() {
  const KbRectF b = m_pView ? m_pView->GetKeysBounds() : KbRectF{0, 0, 0, 0};
  m_left = b.x, m_top = b.y, m_width = b.w, m_height = b.h;
  m_nKeyH = 0;
  const int esc = m_pView ? m_pView->FindKey(kVkEsc) : -1;
  if (esc >= 0) m_nKeyH = RectHeight(m_pView->m_Keys[esc].rcKey);
  if (m_nKeyH <= 0) {
    m_nKeyH = 0;
    Warn("Err: Music_Theard, nKeyW=0", "Warnning");
  }
  // Values no real setting can have, so the first poll that reaches the settings sees a change and
  // loads the scripts. The colour is masked to 24 bits there and never equals -1.
  m_nMode = m_bOption = -1;
  m_clrMusic = -1;
  m_ampBase = int(m_height * 0.5f + float(m_nKeyH));
  m_x0 = int(m_left + 5);
  m_cy = int(m_top + m_height * 0.5f);
  // 720 degrees span the width of the keys, so two full sine periods are visible.
  m_xStep = m_width / 720.0f;
  m_phase = 360;
}

void CMusicThread::Main() {
  if (!Pause(kMusicStartMs)) {
    LOG("Music_Theard exit");
    return;
  }
  Setup();
  // lv has room for kMaxMeterBands values, so a larger band count ends the thread here.
  if (m_pLevels->GetBandCount() > kMaxMeterBands) return;
  int lv[kMaxMeterBands] = {};
  while (!m_bStop) {
    int fw = -1;
    {
      // The reference is dropped before the pause and taken afresh after it, so the device isn't
      // held during the wait and a device that changed or closed meanwhile is noticed.
      CDevRef dev = CDevRef::Current();
      if (AudioLoad(g_AudioDct.bMusicOff) == 0 && DeviceOpen(dev.get())) fw = dev->m_nFW;
    }
    if (fw < 0) {
      // With music off or no reachable keyboard the loop idles at this slower rate, still waking
      // at once on Stop.
      Pause(kMusicClosedMs);
      continue;
    }
    if (!Pause(PollPause(fw))) break;
    const int n = std::clamp(m_pLevels->GetBandCount(), 0, kMaxMeterBands);
    m_pLevels->GetData(n, lv);
    CDevRef dev = CDevRef::Current();
    if (!DeviceOpen(dev.get())) continue;
    Poll(lv, n, dev.get());
  }
  LOG("Music_Theard exit");
}

// The modes share m_O, m_P, m_bRising and m_nPrev for purposes of their own, so these must not
// carry over when the mode changes.
void CMusicThread::ResetCounters() {
  std::memset(m_clrMusicKey, 0, sizeof m_clrMusicKey);
  m_nMusicPeak = 0;
  std::memset(m_hist, 0, sizeof m_hist);
  std::memset(m_run, 0, sizeof m_run);
  std::memset(m_wave, 0, sizeof m_wave);
  std::memset(m_wavePos, 0, sizeof m_wavePos);
  m_N = m_O = m_P = 0;
  m_bRising = false;
  m_nPrev = 0;
  m_nHeld = 0;
  m_bRipple = false;
}

// Loads what the mode draws with: mode 1 takes its key groups from the flower script, modes 0, 4
// and 6 need bars, and modes 2, 7 and 8 need key rows. Outside mode 1 the stream script supplies
// the palette groups. A failed load warns and goes on with what there is.
void CMusicThread::LoadScripts(int mode) {
  if (mode == 1) {
    const auto p = FindEtFile("flower.txt");
    if (!init_flower(p, &m_script)) Warn("init_flower failed: " + p.string(), "Warning");
    return;
  }
  const auto p = FindEtFile("stream_h.txt");
  if (!init_stream(p, &m_script)) Warn("init_stream failed: " + p.string(), "Warning");
  m_nBars = 0;
  if (mode == 0 || mode == 4 || mode == 6) {
    const auto bp = FindEtFile(mode == 6 ? "happy.txt" : "audiobar.txt");
    m_nBars = init_audiobar(bp, m_bars);
    if (m_nBars == 0) Warn("init_audiobar failed: " + bp.string(), "Warning");
  }
  if (mode == 2 || mode == 7 || mode == 8) {
    std::memset(m_rows, 0, sizeof m_rows);
    std::memset(m_rowCount, 0, sizeof m_rowCount);
    m_nRows = 0;
    const auto rp = FindEtFile("paoma_unit.txt");
    if (!rp.empty() && LoadPaomaUnits(rp, m_rows, m_rowCount)) {
      while (m_nRows < kMusicRows && m_rowCount[m_nRows] > 0) ++m_nRows;
    } else if (m_pView) {
      // Without a usable script the rows come from the view, found by the key each one starts
      // with: F1, 1, Q, A, X and Space. A row that gives no keys doesn't use up an index.
      const uint32_t starts[kMusicRows] = {0x70, '1', 'Q', 'A', 'X', kVkSpace};
      for (uint32_t code : starts) {
        const int n = m_pView->GetRowKeys(code, m_rows[m_nRows]);
        if (n > 0) m_rowCount[m_nRows++] = n;
      }
    }
  }
}

// Moves each group one step through hold and fade and writes its colour to m_clrMusicKey. With
// hold 120 and fade 450, phase 600 is stop 1 at offset 30, still held; phase 700 is at offset 130,
// fading towards stop 2. The last stop fades into the first.
void CMusicThread::StepMusicPalette() {
  MUSICSCRIPT& s = m_script;
  const int d = s.nHold + s.nFade;
  const int cycle = s.nStops * d;
  // A script that failed to load may leave nothing to step through; returning here also protects
  // the divisions below.
  if (d <= 0 || cycle <= 0) return;
  for (int g = 0; g < std::min<int>(s.nGroups, kMusicGroups) && s.Group[g].dwVk[0]; ++g) {
    MUSICGROUP& grp = s.Group[g];
    if (grp.nPhase >= cycle) grp.nPhase = 0;
    const int k = grp.nPhase / d, r = grp.nPhase % d;
    COLORREF c;
    if (r < s.nHold) {
      c = s.dwStop[k];
      grp.nFadePos = 0;
    } else {
      c = BlendColor(s.dwStop[k], s.dwStop[k + 1 < s.nStops ? k + 1 : 0], s.nBlend, grp.nFadePos);
      grp.nFadePos += s.nPeriod;
    }
    grp.nPhase += s.nPeriod;
    for (int i = 0; i < kMusicGroupKeys && grp.dwVk[i]; ++i) {
      const int slot = GetKeySlotByVk(int(grp.dwVk[i]));
      if (slot >= 0 && slot < kKeyCount) m_clrMusicKey[slot] = c;
    }
  }
}

COLORREF CMusicThread::KeyColour(int slot) const {
  COLORREF c = m_bOption ? m_clrMusicKey[slot] : m_clrColour;
  // Level 4 leaves the colour as it is. Poll holds the level to 1..4, which keeps this index in
  // range.
  if (m_nLevel != 4) c = ScaleColorBy(255, c, kBrightness[m_nLevel - 1]);
  return c;
}

void CMusicThread::LightSlot(int slot, COLORREF clr) {
  if (slot < 0 || slot >= kKeyCount) return;
  // The slot colour is kept even when the key's RGB index lies past the frame, since the list
  // formats in Send use m_clrKeys.
  m_clrKeys[slot] = clr;
  const int r = gVar.KeyInfo[0][slot].byRGB;
  if (r >= kMusicSlots) return;  // past the sent frame's slots
  int order[3];
  RealChannelOrder(order);
  PutMusicColor(clr, m_byFrame + 3 * r, order);
}

void CMusicThread::LightVk(int vk, COLORREF div, int factor) {
  const int slot = GetKeySlotByVk(vk);
  if (slot < 0 || slot >= kKeyCount) return;
  COLORREF c = KeyColour(slot);
  // A div of 0 means full strength; otherwise the key gets factor/div of its colour.
  if (div > 0) c = ScaleColorBy(int(div), c, factor);
  LightSlot(slot, c);
}

void CMusicThread::LightCodes(const uint8_t* vk, int n, int div, int factor) {
  // Zero codes are skipped, so callers can pass a whole fixed-size group without counting its
  // keys.
  for (int i = 0; i < n; ++i)
    if (vk[i]) LightVk(vk[i], COLORREF(std::max(div, 0)), factor);
}

void CMusicThread::DrawBars(const int* levels, int nBars, const MUSICBAR* bars) {
  for (int b = 0; b < nBars && bars[b].nGroups > 0; ++b) {
    const int n = bars[b].nGroups;
    int rem = 0;
    const int lit = LevelToGroups(Cap(levels[b]), n, &rem);
    for (int g = 0; g < lit && g < kMusicBarGroups; ++g) {
      // Only at level 4 is the last group dimmed by its remainder: level 60 on 4 groups lights two
      // fully and the third at 10/25. At lower levels it looks like the others.
      const bool last = g == lit - 1 && m_nLevel == 4 && rem > 0;
      LightCodes(bars[b].vk[g], kMusicBarKeys, last ? 100 / n : 0, rem);
    }
  }
}

// The mask keeps the value at 0 to 32767, so the % calls on it never go negative.
int CMusicThread::Random() { return int(m_rng() & 0x7FFF); }

bool CMusicThread::DrawRipples(const int* lv, int nBands) {
  const int level = Cap(Band(lv, nBands, 1));
  const bool rising = level > m_nPrev;
  // A peak is the first poll that doesn't rise after one that did, provided the level is still at
  // least 50.
  const bool peak = m_bRising && !rising && level >= 50;
  m_bRising = rising;
  m_nPrev = level;
  const int w10 = int(m_width / 10 - 1);
  if (peak && m_width >= 60) {
    // The loudness sets both size and speed: with a width of 900, level 80 gives a final diameter
    // of 80 * 6 = 480 that grows by 13 a poll.
    m_rmax = level * int(m_width / 150);
    m_rng.seed(Tick());
    m_rclr = m_bOption ? kPalette[Random() % 8] : m_clrColour;
    m_rcx = (Random() % std::max(w10 - 4, 1)) * 10 + 50;
    m_rcy = int(m_top + m_height * 0.5f) + Random() % 81 - 40;
    m_rr = 0;
    m_rgrow = std::max(level / 6, 1);
    m_bRipple = true;
  }
  if (m_bRipple) {
    m_rr += m_rgrow;
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(m_rcx - m_rr / 2, m_rcy - m_rr / 2, m_rr, m_rr));
    static constexpr int kPct[5] = {0, 20, 40, 70, 100};
    for (int i = 0; i < std::min(UiKeys(), kMusicSlots); ++i) {
      if (!gVar.KeyInfo[0][i].dwFunc) continue;
      // The number of key corners inside the ellipse sets the brightness, so keys on the rim are
      // dimmer than those fully covered.
      const int corners = std::clamp(CKbKeyMap::HitTestKey(m_pView->m_Keys[i].rcKey, ellipse), 0, 4);
      if (!corners) continue;
      COLORREF c = ScaleColorBy(100, m_rclr, kPct[corners]);
      if (m_nLevel != 4) c = ScaleColorBy(255, c, kBrightness[m_nLevel - 1]);
      LightSlot(i, c);
    }
    if (m_rr >= m_rmax) m_bRipple = false;
    return true;
  }
  // With no ripple running, new squares are drawn on one poll in four; the false result means
  // nothing is sent on the others.
  if (++m_O % 4 != 0) return false;
  const int h10 = int(m_height / 10 - 1) - 1;
  if (m_width < 20 || m_height < 30 || w10 <= 0 || h10 <= 0) return true;
  for (int s = 0; s < 2; ++s) {
    // The square's side follows bands 1 and 2: at width 900 a band of 50 gives 50 * 4 = 200. Only
    // keys lying wholly inside it light up.
    const int size = std::min(Band(lv, nBands, s + 1), 100) * int(m_width / 100 * 0.5f);
    const int x = (Random() % w10 + 1) * 10;
    const int y = (Random() % h10 + 2) * 10;
    COLORREF c = m_bOption ? kPalette[Random() % 8] : m_clrColour;
    if (m_nLevel != 4) c = ScaleColorBy(255, c, kBrightness[m_nLevel - 1]);
    for (int i = 0; i < std::min(UiKeys(), kMusicSlots); ++i) {
      const RECT& rc = m_pView->m_Keys[i].rcKey;
      if (RectWidth(rc) <= 0 || !gVar.KeyInfo[0][i].dwFunc) continue;
      if (rc.left >= x && rc.top >= y && rc.right <= x + size && rc.bottom <= y + size) LightSlot(i, c);
    }
  }
  return true;
}

bool CMusicThread::DrawRuns(const int* lv, int nBands) {
  const int level = Cap(Band(lv, nBands, 2));
  const bool rising = level > m_nPrev;
  // A peak in band 2 asks for two frames with all keys lit. The m_P test keeps a new peak from
  // extending a flash already under way.
  if (m_bRising && !rising && level >= 60 && m_P == 0) m_P = 2;
  m_bRising = rising;
  m_nPrev = level;
  if (++m_O % 2 != 0) return false;
  if (m_P > 0) {
    for (int i = 0; i < std::min(UiKeys(), kMusicSlots); ++i)
      if (gVar.KeyInfo[0][i].dwFunc) LightSlot(i, KeyColour(i));
    --m_P;
    return true;
  }
  m_rng.seed(Tick());
  for (int r = 0; r < m_nRows; ++r) {
    const int n = m_rowCount[r];
    const int lvl = Cap(Band(lv, nBands, r + 1));
    RowState& run = m_run[r];
    // An idle row with sound gets a random start in its first third, a length from its level and a
    // random kind. 12 keys at level 50 give a length of 12 * 50 / 100 + 1 = 7; a run that would
    // pass the row's end is shortened.
    if (run.kind == 0 && lvl > 0 && n > 0) {
      run.start = Random() % (n / 3 + 1);
      run.len = n * lvl / 100 + 1;
      if (run.start + run.len > n) run.len = n - run.start - 1;
      run.pos = 0;
      run.kind = Random() % 3 + 1;
    }
  }
  for (int r = 0; r < m_nRows; ++r) {
    RowState& run = m_run[r];
    const int n = m_rowCount[r];
    // Kind 3 flashes the whole row for one frame; the other kinds grow from the start key, by two
    // keys a frame when longer than 6.
    if (run.kind == 3) {
      LightCodes(m_rows[r], n, 0, 0);
      run.kind = 0;
    } else if (run.kind) {
      const int lit = std::min(run.pos, run.len);
      for (int k = run.start; k < run.start + lit && k < n; ++k) LightVk(m_rows[r][k]);
      run.pos += run.len > 6 ? 2 : 1;
      if (run.pos > run.len) {
        run.kind = 0;
        return true;  // sent at once, later rows wait
      }
    }
  }
  return true;
}

bool CMusicThread::DrawCentre(const int* lv, int nBands) {
  const int level1 = Cap(Band(lv, nBands, 1));
  const bool rising = level1 > m_nPrev;
  if (m_bRising && !rising && level1 >= 60 && m_P == 0) m_P = 2;
  m_bRising = rising;
  m_nPrev = level1;
  // Comes before the frame skipping below, so the two dark frames after a peak go out on
  // consecutive polls.
  if (m_P > 0) {
    --m_P;
    return true;  // the dark frame
  }
  if (++m_O % 2 != 0) return false;
  m_rng.seed(Tick());
  for (int r = 0; r < m_nRows; ++r) {
    const int n = m_rowCount[r];
    const int h = n / 2;
    const int level = Cap(Band(lv, nBands, r + 1));
    // The level is raised by 30 percent first: on a row of 12 keys, level 30 becomes 39, which is
    // 3 of 6 steps, so 4 keys on each side are lit.
    const int s = LevelToGroups(std::min(int(float(level) * 1.3f), 100), h, nullptr);
    // A level of 50 or more starts a wave that runs outwards to the end whatever the level does
    // next. Quieter rows instead light on a one in three chance per frame.
    if (level >= 50 && !m_wave[r]) {
      m_wave[r] = true;
      m_wavePos[r] = 0;
    }
    int perSide;
    bool lit = true;
    if (m_wave[r]) {
      perSide = m_wavePos[r] + 1;
    } else if (s > 0) {
      perSide = s + 1;
      lit = Random() % 3 == 2;
    } else {
      continue;
    }
    int found = 0;
    // The left half runs from the centre key down and the right half from the key after it, so no
    // key is lit twice.
    for (int k = h; k >= 0; --k, ++found)
      if (k < n && found < perSide && lit) LightVk(m_rows[r][k]);
    found = 0;
    for (int k = h + 1; k < n; ++k, ++found)
      if (found < perSide && lit) LightVk(m_rows[r][k]);
    if (m_wave[r]) {
      // Rows of more than 15 keys move two keys at a time until near the edge, so long rows don't
      // lag far behind.
      m_wavePos[r] += n > 15 && m_wavePos[r] < h - 2 ? 2 : 1;
      if (m_wavePos[r] > h) m_wave[r] = false;
    }
  }
  return true;
}

void CMusicThread::DrawWave(const int* lv, int nBands) {
  m_P = 0;
  const int band = Band(lv, nBands, 1);
  int amp = band * m_ampBase / 100;
  // Any sound swings the wave by at least one key height, so it doesn't collapse into a flat line.
  if (band > 0 && amp < m_nKeyH) amp = m_nKeyH;
  // A key height below 2 would make the step 0 and the loop below endless.
  if (amp > 0 && m_nKeyH >= 2 && m_pView) {
    const int step = m_nKeyH / 2;
    for (int i = 0; i <= 720; i += step) {
      // i and the phase are in degrees; the factor converts them to radians.
      const double angle = double(i + m_phase) * 0.0174532925;
      const int x = int(std::floor(float(i) * m_xStep)) + m_x0;
      const int y = int(std::floor(double(amp) * std::sin(angle))) + m_cy;
      const int key = m_pView->FindKeyAt(x, y);
      if (key >= 0 && key < kKbViewKeys) LightVk(int(m_pView->m_Keys[key].nCode));
    }
  }
  // Shifting the phase by 20 degrees a drawing makes the wave travel.
  m_phase -= 20;
  if (m_phase < 0) m_phase = 720;
}

bool CMusicThread::Draw(const int* lv, int nBands) {
  // Polls to wait between palette steps, by mode. -1 means the mode doesn't use the stepped
  // palette, and 0 steps it on each drawn poll.
  static constexpr int kLimit[kMusicModes] = {5, 2, 5, -1, 0, -1, 5, 2, 5, 5};
  const int mode = m_nMode;
  // Returns before the palette step, so mode 4 moves both bars and colours on every second poll.
  if (mode == 4 && ++m_O % 2 != 0) return false;
  if (kLimit[mode] >= 0 && m_bOption && m_N >= kLimit[mode]) {
    StepMusicPalette();
    m_N = 0;
  }
  switch (mode) {
    case 0: {
      int levels[kMusicBars] = {};
      int nBars = 0;
      while (nBars < kMusicBars && nBars < nBands && m_bars[nBars].nGroups > 0) ++nBars;
      // The last two bars repeat band 1: with 10 bars, bars 0 to 7 show bands 1 to 8 and bars 8
      // and 9 show band 1.
      for (int i = 0; i < nBars; ++i) levels[i] = i >= nBars - 2 ? Band(lv, nBands, 1) : Band(lv, nBands, i + 1);
      DrawBars(levels, nBars, m_bars);
      return true;
    }
    case 1: {
      const int level = Cap(Band(lv, nBands, 1));
      // Rises at once but falls by at most 5 a poll: from 80, a level of 20 shows as 75, then 70.
      m_nHeld = level < m_nHeld ? std::max(m_nHeld - 5, level) : level;
      const int n = m_script.nGroups;
      int rem = 0;
      const int lit = LevelToGroups(m_nHeld, n, &rem);
      for (int g = 0; g < lit && g < kMusicGroups; ++g) {
        const bool last = g == lit - 1 && m_nLevel == 4 && rem > 0;
        for (int k = 0; k < 25 && m_script.Group[g].dwVk[k]; ++k)
          LightVk(int(m_script.Group[g].dwVk[k]), last ? COLORREF(100 / n) : 0, rem);
      }
      return true;
    }
    case 2:
      for (int r = 0; r < m_nRows; ++r) {
        const int n = m_rowCount[r];
        int rem = 0;
        const int lit = LevelToGroups(Cap(Band(lv, nBands, r + 1)), n, &rem);
        for (int k = 0; k < lit && k < n; ++k) {
          const bool last = k == lit - 1 && m_nLevel == 4 && rem > 0;
          LightVk(m_rows[r][k], last ? COLORREF(100 / n) : 0, rem);
        }
      }
      return true;
    case 3: {
      int level = Band(lv, nBands, 2);
      // Band 12 stands in when band 2 is silent.
      if (level == 0) level = Band(lv, nBands, 12);
      level = Cap(level);
      if (m_bOption) {
        // The peak falls by 10 a poll, and the colour changes only when a level reaches or passes
        // it. A peak of 85 sets its colour once, and that colour then fades through 75 and 65.
        // m_clrMusicKey[0] holds it, and Send reads it there.
        if (level == 0 || level < m_nMusicPeak) {
          m_nMusicPeak = std::max(m_nMusicPeak - 10, level);
          level = m_nMusicPeak;
        } else {
          m_nMusicPeak = level;
          m_clrMusicKey[0] = LevelColour(level);
        }
      }
      const COLORREF c = ScaleColorBy(100, m_bOption ? m_clrMusicKey[0] : m_clrColour, level);
      for (int i = 0; i < std::min(UiKeys(), kMusicSlots); ++i)
        if (gVar.KeyInfo[0][i].dwFunc && RectWidth(gVar.rcKey[i]) > 0) LightSlot(i, c);
      return true;
    }
    case 4: {
      // Moved from the far end so no value is overwritten before it is copied. Each bar then shows
      // band 1 as it was one drawing earlier than the bar before it.
      for (int b = std::min(nBands, kMusicBars) - 1; b >= 1; --b) m_hist[b] = m_hist[b - 1];
      m_hist[0] = Band(lv, nBands, 1);
      DrawBars(m_hist, std::min({nBands, m_nBars, kMusicBars}), m_bars);
      return true;
    }
    case 5: return m_pView ? DrawRipples(lv, nBands) : false;
    case 6: {
      const int levels[4] = {Band(lv, nBands, 1), Band(lv, nBands, 1), Band(lv, nBands, 2), Band(lv, nBands, 1)};
      DrawBars(levels, std::min(m_nBars, 4), m_bars);
      return true;
    }
    case 7: return DrawRuns(lv, nBands);
    case 8: return DrawCentre(lv, nBands);
    default: DrawWave(lv, nBands); return true;
  }
}

// Returns true if a frame was handed over for sending. The first kMusicSilentPolls silent polls
// are still drawn, so falling effects can finish; after that drawing stops and the idle clock
// starts.
bool CMusicThread::Poll(const int* lv, int nBands, CHidDev* dev) {
  ++m_N;
  bool silent = true;
  for (int i = 0; i < nBands; ++i) silent = silent && lv[i] == 0;
  if (!silent) {
    m_nSilent = 0;
    m_bClock = false;
  } else if (++m_nSilent > kMusicSilentPolls) {
    const uint32_t now = Tick();
    if (!m_bClock) {
      m_nClockStart = now;
      m_bClock = true;
    }
    // Unsigned subtraction stays right when the 32-bit millisecond count wraps. The notice repeats
    // on later polls while the silence lasts.
    if (now - m_nClockStart >= kMusicIdleMs) {
      if (m_idle)
        m_idle();
      else if (m_hPage)
        plat::PostMessage(m_hPage, plat::WM_MUSIC_IDLE, 0, 0);
    }
    if (++m_nSilentSend < kMusicSilentResend) return false;
    m_nSilentSend = 0;
    // Repeats the buffers as they stand, and only if a frame has been sent before.
    return m_bSent && Send(dev);
  }
  // The clamps here keep a stored value from indexing outside the mode and brightness tables.
  const int mode = std::clamp<int>(AudioLoad(g_AudioDct.nMusicMode), 0, kMusicModes - 1);
  const int option = gVar.bRGBKb && AudioLoad(g_AudioDct.bOption) ? 1 : 0;
  const COLORREF clr = AudioLoad(g_AudioDct.clrMusic) & 0xFFFFFF;
  m_nLevel = std::clamp<int>(AudioLoad(g_AudioDct.nMusicLevel), 1, 4);
  if (mode != m_nMode || option != m_bOption || int64_t(clr) != m_clrMusic) {
    const bool newMode = mode != m_nMode;
    m_nMode = mode, m_bOption = option, m_clrMusic = clr;
    // A new colour or option takes effect without reloading the scripts or restarting the
    // animation; only a new mode does that.
    if (newMode) {
      ResetCounters();
      LoadScripts(mode);
    }
  }
  m_clrColour = clr;
  // The modes only add lit keys, so whatever isn't drawn in this poll must start dark.
  std::memset(m_byFrame, 0, sizeof m_byFrame);
  std::memset(m_clrKeys, 0, sizeof m_clrKeys);
  if (!Draw(lv, nBands)) return false;
  m_bSent = true;
  return Send(dev);
}

bool CMusicThread::Send(CHidDev* dev) {
  // Music is tested again because the page may have switched it off since Main looked.
  if (!dev || dev->m_bBusy || AudioLoad(g_AudioDct.bMusicOff) != 0) return false;
  const int fw = dev->m_nFW;
  const bool rgb = gVar.bRGBKb != 0;
  if (fw == 0) {
    if (rgb) {
      // A failed transfer is logged and still returns true; false means that nothing was
      // attempted.
      if (!dev->SetRealData(m_byFrame, 3 * kMusicSlots, gVar.bRGBKb, 10)) LOG("Set rgb music failed");
      return true;
    }
    uint8_t level[kMusicSlots];
    // Keyboards without RGB get one byte per slot, on or off: any colour at all counts as on, and
    // mode 3 lights all slots.
    for (int r = 0; r < kMusicSlots; ++r)
      level[r] = m_nMode == 3 || m_byFrame[3 * r] || m_byFrame[3 * r + 1] || m_byFrame[3 * r + 2] ? 0xFA : 0;
    if (!dev->SetRealData(level, kMusicSlots, 0, 10)) LOG("Set music failed");
    return true;
  }
  // A type other than 0 and 3 with its own open handle takes the whole RGB frame; the rest get the
  // shorter list built below.
  if (dev->GetHandle() && fw != 3) {
    if (!dev->SetRealData(m_byFrame, 3 * kMusicSlots, 0, 18)) LOG("SendMusicData failed");
    return true;
  }
  int order[3];
  RealChannelOrder(order);
  uint8_t list[kGroupListMax + 128] = {};
  int len = 0, index = 1;
  uint8_t rgbIdx[kKeyCount];
  for (int i = 0; i < kKeyCount; ++i) rgbIdx[i] = gVar.KeyInfo[0][i].byRGB;
  const int keys = UiKeys();
  if (m_nMode == 3) {
    // Mode 3 has one colour for all keys, so the list is just three colour bytes, and index 2
    // marks that form.
    PutMusicColor(m_clrMusicKey[0], list, order);
    len = 3, index = 2;
  } else if (m_bOption) {
    len = BuildColourGroupList(m_clrKeys, rgbIdx, keys, order, list);
    if (len == 3 && !list[0] && !list[1] && !list[2]) index = 2;
  } else {
    // One colour for all lit keys: three colour bytes, a count, then the RGB indexes, so 5 lit
    // keys make a list of 9 bytes.
    PutMusicColor(m_clrColour, list, order);
    int count = 0;
    for (int i = 0; i < keys; ++i)
      if (m_clrKeys[i] && 4 + count < int(sizeof list)) list[4 + count++] = rgbIdx[i];
    list[3] = uint8_t(std::min(count, 255));
    len = 4 + count;
  }
  if (len > kListMax) {
    len = kListMax;
    LOG("!!!!!!!!!!!nKIndex>200");
  }
  if (g_nDebug == 5 && index == 1) {
    LogHex(list, size_t(len), 16, "Music: ");
    if (m_bOption) {
      std::string text;
      // Walks the records of colour, count and keys; the k test stops at len, because the cut to
      // kListMax may have split the last record.
      for (int at = 0; at + 4 <= len;) {
        char buf[40];
        const COLORREF c = COLORREF(list[at + order[0]]) | COLORREF(list[at + order[1]]) << 8 |
                           COLORREF(list[at + order[2]]) << 16;
        std::snprintf(buf, sizeof buf, "\r\nColor=%06x, Key=", unsigned(c));
        text += buf;
        const int n = list[at + 3];
        for (int k = 0; k < n && at + 4 + k < len; ++k)
          text += plat::Utf16ToUtf8(KeyNameOfRgbIndex(list[at + 4 + k])) + " ";
        at += 4 + n;
      }
      LOG("%s", text.c_str());
    }
  }
  if (fw == 2) {
    dev->SetRealData(list, len, index, gVar.nPackageTime);
    return true;
  }
  CDevRef via = dev->DelegateRef();
  if (!via) {
    // A wired keyboard of type 3 has no receiver transport: its own handle carries the list.
    if (!dev->GetHandle()) return false;
  } else {
    if (!via->GetHandle()) return false;
    // A wireless keyboard whose delegate reports sleep is sent nothing.
    if (dev->IsWireless() && via->m_bSleep) return false;
  }
  dev->SetRealData(list, len, index, gVar.nPackageTime);
  return true;
}
