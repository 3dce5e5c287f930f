/*
 * Plays the current effect by rendering a level for each key, queueing the levels and writing them
 * to the keyboard; it also checks, reads and writes .dse files. Tick, driven by the page's timer
 * through OnTimer or by PlayerMain, renders the units and queues a frame; WriterMain wakes on the
 * semaphore, and WriteOne adds colours and sends the frame in the form the device takes.
 * QueueFrame and ClearQueue change the ring and the semaphore count together under m_QueueLock,
 * while m_Lock covers the effect, the units and the display colours. Ticks run only once the
 * writer has set g_bCustomRun, and Stop joins both threads.
 */
#include "lighting/customplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "lighting/audiodct.h"
#include "lighting/effectunit.h"
#include "lighting/kbkeys.h"


std::atomic<int> g_bCustomRun{0};

namespace {

int UiKeys() { return std::clamp(gVar.nUIKeyNum, 0, kKeyCount); }

void RgbIndexes(uint8_t* out) {
  for (int i = 0; i < kKeyCount; ++i) out[i] = gVar.KeyInfo[0][i].byRGB;
}

bool RealTimeOn() {
  PROFILE* p = g_pCurProfile;
  return p && std::atomic_ref<int32_t>(p->bRealTime).load(std::memory_order_relaxed) == 1;
}

}  // namespace

// order[c] is the place of colour c within a key's three bytes. The second table is used only when
// the first is all zero, and the cap at 2 keeps writes inside the key's own slot.
void RealChannelOrder(int order[3]) {
  const uint8_t* o = gVar.byMusicRGBIndex;
  if (!o[0] && !o[1] && !o[2]) o = gVar.byRGBIndex;
  for (int c = 0; c < 3; ++c) order[c] = std::min<int>(o[c], 2);
}

// Levels are looked up by the key's slot, not its number. With order {1, 0, 2}, a key in slot 10
// puts its red in byte 31 (3 * 10 + 1), green in 30 and blue in 32. When keyColour is given, it is
// filled even for keys past the frame's slots.
void BuildColourFrame(const uint8_t* level, const COLORREF* clrKey, const uint8_t* rgbIndex, int keys,
                      const int order[3], uint8_t* out, COLORREF* keyColour) {
  std::memset(out, 0, kColourFrameLen);
  for (int i = 0; i < std::min(keys, kKeyCount); ++i) {
    const int r = rgbIndex[i];
    const COLORREF c = r < kRealFrameLen ? ScaleColor255(clrKey[i], level[r]) : 0;
    if (keyColour) keyColour[i] = c;
    if (r >= kRealSlots) continue;  // past the frame's slots
    for (int ch = 0; ch < 3; ++ch) out[3 * r + order[ch]] = uint8_t(c >> (8 * ch));
  }
}

// Writes one run for each colour: three colour bytes, a count, then the key slots. Two red keys in
// slots 5 and 9 with order {0, 1, 2} give FF 00 00 02 05 09. Black keys are left out, and with
// nothing lit the list is three zero bytes.
int BuildColourGroupList(const COLORREF* keyColour, const uint8_t* rgbIndex, int keys, const int order[3],
                         uint8_t* out) {
  int len = 0, entries = 0;
  keys = std::min(keys, kKeyCount);
  bool done[kKeyCount] = {};
  for (int i = 0; i < keys && entries < kGroupListEntries; ++i) {
    const COLORREF c = keyColour[i] & 0xFFFFFF;
    if (!c || done[i]) continue;
    uint8_t idx[kRealSlots];
    int n = 0;
    for (int j = i; j < keys; ++j) {
      if ((keyColour[j] & 0xFFFFFF) != c) continue;
      done[j] = true;
      if (n < kRealSlots) idx[n++] = rgbIndex[j];
    }
    // A group that would not fit ends the list instead of being cut; the 4 is its colour and
    // count.
    if (len + 4 + n > kGroupListMax) break;
    for (int ch = 0; ch < 3; ++ch) out[len + order[ch]] = uint8_t(c >> (8 * ch));
    out[len + 3] = uint8_t(n);
    std::memcpy(out + len + 4, idx, size_t(n));
    len += 4 + n;
    ++entries;
  }
  if (len == 0) {
    std::memset(out, 0, 3);
    len = 3;
  }
  return len;
}

std::string CheckEffectRecord(const void* data, size_t len) {
  if (!data || len != sizeof(CUSTOMEFFECT)) return "the file is not one effect record of 1256 bytes";
  CUSTOMEFFECT e;
  std::memcpy(&e, data, sizeof e);
  if (e.dwMagicNumber != kEffectMagic) return "the file is not an effect record";
  if (std::find(std::begin(e.szName), std::end(e.szName), u'\0') == std::end(e.szName))
    return "the effect's name is not terminated";
  for (int32_t u : e.nKeyUnit)
    if (u < 0 || u > kEffectUnitRows) return "a key names an unknown unit type";
  for (const auto& row : e.UnitParam)
    if (row[1] < uint32_t(kUnitLevelMin) || row[1] > uint32_t(kUnitLevelMax)) return "a speed level is out of range";
  return {};
}

bool ReadDseFile(const std::filesystem::path& path, CUSTOMEFFECT* out, std::string* why) {
  std::string err;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (why) *why = "the file cannot be opened";
    return false;
  }
  // One byte more than a record, so a longer file reads as 1257 bytes and fails the length check.
  uint8_t buf[sizeof(CUSTOMEFFECT) + 1];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  err = CheckEffectRecord(buf, n);
  if (!err.empty()) {
    if (why) *why = err;
    return false;
  }
  std::memcpy(out, buf, sizeof *out);
  return true;
}

bool WriteDseFile(const std::filesystem::path& path, const CUSTOMEFFECT& e) {
  // An exchange file the user names: written beside itself and renamed, so a failed write leaves no half file.
  std::filesystem::path tmp = path;
  tmp += ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(&e, sizeof e, 1, f) == 1;
  if (std::fclose(f) != 0 || !ok) {
    std::filesystem::remove(tmp);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

CCustomPlayer::CCustomPlayer() : m_pSem(std::make_unique<plat::Semaphore>(0, kRealSemMax)) {
  if (g_RealRing.Size() != kRealRingLen) g_RealRing.Init(kRealRingLen);
}

CCustomPlayer::~CCustomPlayer() { Stop(); }

void CCustomPlayer::Start(const CKbKeyMap* view, int realTy, plat::HWND page) {
  Stop();
  m_pView = view;
  m_hPage = page;
  m_bStop = false;
  // Reset and cleared before the threads exist; otherwise a signal or count left from the last run
  // would pass for a new one.
  m_hWriterReady.Reset();
  ClearQueue();
  m_nElapsed = 0;
  m_bStarted = true;
  m_writer = std::thread([this] { WriterMain(); });
  if (realTy != 0) m_player = std::thread([this] { PlayerMain(); });
}

void CCustomPlayer::Stop() {
  if (!m_bStarted) return;
  // Set before the semaphore is released, so the woken writer sees it and leaves. Do not call Stop
  // with m_Lock held: the threads take that lock, and the joins could wait for ever.
  m_bStop = true;
  g_bCustomRun = 0;
  m_pSem->Release(1);  // wakes the writer (never past the maximum: at most 500 frames are counted)
  if (m_player.joinable()) m_player.join();
  if (m_writer.joinable()) m_writer.join();
  m_bStarted = false;
  ClearQueue();
}

bool CCustomPlayer::PauseUnlessStopped(int ms) {
  for (int left = ms; left > 0 && !m_bStop; left -= kStartSliceMs) plat::DelayMs(std::min(left, kStartSliceMs));
  return !m_bStop;
}

void CCustomPlayer::QueueFrame(const uint8_t* frame) {
  std::lock_guard<std::mutex> lk(m_QueueLock);
  // A writer that fell behind: the oldest whole frame gives way, with its count.
  while (g_RealRing.Size() - g_RealRing.Count() < kRealFrameLen && g_RealRing.Count() >= kRealFrameLen) {
    uint8_t old[kRealFrameLen];
    if (g_RealRing.Read(old, kRealFrameLen, 0) != kRealFrameLen) break;
    // Takes back the dropped frame's count, so the count goes down with the frames in the ring.
    m_pSem->Wait(0);
  }
  if (g_RealRing.Write(frame, kRealFrameLen)) m_pSem->Release(1);
}

void CCustomPlayer::ClearQueue() {
  std::lock_guard<std::mutex> lk(m_QueueLock);
  g_RealRing.Clear();
  if (m_pSem)
    while (m_pSem->Wait(0)) {
    }
}

int CCustomPlayer::QueuedFrames() const { return g_RealRing.Count() / kRealFrameLen; }
int CCustomPlayer::SemCount() const { return m_pSem ? m_pSem->Count() : 0; }

void CCustomPlayer::CopyDisplayColours(COLORREF* out) {
  std::lock_guard<std::mutex> lk(m_Lock);
  std::memcpy(out, m_clrDisplay, sizeof m_clrDisplay);
}

void CCustomPlayer::OnTimer() {
  if (!RealTimeOn() || g_bCustomRun != 1) return;
  // Counts timer calls here but milliseconds in PlayerMain, which is why the limits given to Tick
  // differ: 50 and 3 calls against 600 and 20 ms.
  ++m_nElapsed;
  if (!g_pCurEffect) return;
  Tick(50, 3);
}

void CCustomPlayer::Tick(int refreshLimit, int paceLimit) {
  std::unique_lock<std::mutex> lk(m_Lock);
  const CUSTOMEFFECT* e = g_pCurEffect;
  if (!e) return;
  std::memset(m_byUnitFrame, 0, sizeof m_byUnitFrame);
  uint32_t changed = 0;
  for (LISTNODE* n = g_lstEffectUnit.m_pHead; n; n = n->pNext) {
    auto* u = static_cast<EFFECTUNIT*>(n->pData);
    if (!u || u->nType < 1 || u->nType > kEffectUnitTypes) continue;
    if (e->dwTypeMask & (1u << (u->nType - 1))) RenderEffectUnit(u, &changed, m_byUnitFrame[u->nType - 1], m_pView);
  }
  const int keys = UiKeys();
  for (int i = 0; i < keys; ++i) {
    // A key whose type reported no change keeps its last level: a key of type 3 is updated only
    // when bit 2 of changed is set.
    const int t = e->nKeyUnit[i];
    if (t <= 0)
      m_byKeyLevel[i] = 0;
    else if (t <= kEffectUnitTypes && (changed & (1u << (t - 1))))
      m_byKeyLevel[i] = m_byUnitFrame[t - 1][i];
  }
  // With no unit in use, the dark picture is sent once after an effect switch or the end of an
  // animation, then only at the refresh limit.
  if (e->dwTypeMask == 0) {
    std::memset(m_byKeyLevel, 0, sizeof m_byKeyLevel);
    if (e != m_pLastEffect || m_bAnimating) changed = 1;
    m_bAnimating = 0;
  } else {
    m_bAnimating = 1;
  }
  if (!changed && m_nElapsed < refreshLimit) {
    m_pLastEffect = e;
    return;
  }
  for (int i = 0; i < keys; ++i)
    m_clrDisplay[i] = ScaleColor255(gVar.bRGBKb ? e->clrKey[i] : 0xFFFFFF, m_byKeyLevel[i]);
  uint8_t frame[kRealFrameLen] = {};
  for (int i = 0; i < keys; ++i) {
    const int r = gVar.KeyInfo[0][i].byRGB;
    if (r < kRealFrameLen) frame[r] = m_byKeyLevel[i];
  }
  // Animated frames are spaced by paceLimit; a still one goes at once, since the next ticks would
  // not repeat it.
  const bool queue = m_nElapsed >= paceLimit || !m_bAnimating;
  m_pLastEffect = e;
  // Released first so that m_Lock and m_QueueLock are not held together.
  lk.unlock();
  if (queue) {
    QueueFrame(frame);
    m_nElapsed = 0;
  }
  if (m_hPage) plat::PostMessage(m_hPage, WM_CUSTOM_COLOURS);
}

void CCustomPlayer::WriteOne(CHidDev* dev) {
  uint8_t level[kRealFrameLen];
  {
    std::lock_guard<std::mutex> lk(m_QueueLock);
    // If the ring was cleared after the count was taken, the last frame is used again.
    if (g_RealRing.Read(level, kRealFrameLen, 0) == kRealFrameLen) std::memcpy(m_byLastFrame, level, sizeof level);
  }
  std::memcpy(level, m_byLastFrame, sizeof level);
  uint8_t rgb[kKeyCount];
  RgbIndexes(rgb);
  int order[3];
  RealChannelOrder(order);
  const int keys = UiKeys();
  const bool bRgb = gVar.bRGBKb != 0;
  uint8_t frame[kColourFrameLen] = {};
  {
    // Colours are taken now, not when the frame was queued, so a colour edit also shows in frames
    // that were already waiting.
    std::lock_guard<std::mutex> lk(m_Lock);
    if (!g_pCurEffect) return;
    if (bRgb)
      BuildColourFrame(level, g_pCurEffect->clrKey, rgb, keys, order, frame, m_clrLastKey);
    else
      std::memcpy(frame, level, kLevelFrameLen);
  }
  if (bRgb && g_nDebug == 3) {
    LOG("-----");
    LogHexSpaced(nullptr, frame, kFrameDumpLen, 30, 3);
  }
  if (!dev || !RealTimeOn() || dev->m_bBusy) return;
  const int len = bRgb ? kColourFrameLen : kLevelFrameLen;
  if (dev->m_nFW == 0) {
    if (!dev->SetRealData(frame, len, bRgb ? 1 : 0, 10)) LOG("Set real data, err=0x%x", unsigned(errno));
    return;
  }
  const CDevRef via = dev->DelegateRef();
  if (via && via->m_bBT) return;
  if (dev->GetHandle() && dev->m_nFW != 3) {
    if (!dev->SetRealData(frame, len, 0, 10)) LOG("Set real data failed");
    return;
  }
  uint8_t list[kGroupListMax];
  int n = 3;
  if (bRgb)
    n = BuildColourGroupList(m_clrLastKey, rgb, keys, order, list);
  else
    std::memset(list, 0, 3);
  // A lit group takes at least 5 bytes, so a length of 3 means nothing is lit; that case is sent
  // with index 2, others with 1.
  const int index = n == 3 && !list[0] && !list[1] && !list[2] ? 2 : 1;
  if (dev->m_nFW == 2) {
    dev->SetRealData(list, n, index, gVar.nPackageTime);
    return;
  }
  // Behind a receiver the list goes through the receiver; a wired keyboard of type 3 speaks the receiver's
  // protocol on its own cable, so its own handle carries the list.
  int sleep = 0;
  if (via) {
    if (!via->GetHandle()) return;
    sleep = dev->IsWireless() ? via->m_bSleep.load() : 0;
  } else if (!dev->GetHandle()) {
    return;
  }
  const int wasAsleep = m_bLastSleep;
  // Nothing is sent to a sleeping keyboard, and the first list after it wakes is held back by
  // kWakeResendMs.
  m_bLastSleep = sleep;
  if (sleep) return;
  if (wasAsleep) plat::DelayMs(kWakeResendMs);
  dev->SetRealData(list, n, index, gVar.nPackageTime);
}

void CCustomPlayer::WriterMain() {
  LOG("WriterThread Start...");
  std::memset(m_byLastFrame, 0, sizeof m_byLastFrame);
  std::memset(m_clrLastKey, 0, sizeof m_clrLastKey);
  m_bLastSleep = 0;
  if (PauseUnlessStopped(kWriterStartMs)) g_bCustomRun = 1;
  // Signalled even when stopping, or the player could wait for ever and Stop could not join it.
  m_hWriterReady.Set();
  for (;;) {
    if (!m_bStop) m_pSem->Wait(plat::kWaitInfinite);
    if (m_bStop || g_bCustomRun == 0) break;
    CDevRef dev = CDevRef::Current();
    if (!dev || AudioLoad(g_AudioDct.bMusicOff) == 0) continue;
    WriteOne(dev.get());
  }
  LOG("WriterThread Exit...");
}

void CCustomPlayer::PlayerMain() {
  // Waits for the writer because the loop ends as soon as it sees g_bCustomRun at 0, its value
  // until the writer is ready.
  if (PauseUnlessStopped(kPlayerStartMs)) m_hWriterReady.Wait(plat::kWaitInfinite);
  for (;;) {
    if (m_bStop || g_bCustomRun == 0) break;
    if (!RealTimeOn()) {
      plat::DelayMs(200);
      continue;
    }
    const int inter = gVar.nRealInter ? gVar.nRealInter : 20;
    plat::DelayMs(inter);
    m_nElapsed += inter;
    if (!g_pCurEffect) {
      plat::DelayMs(100);
      continue;
    }
    // At 20 ms a pass, an unchanged picture is sent again after 30 passes.
    Tick(600, 20);
  }
  LOG("PlayThread Exit...");
}
