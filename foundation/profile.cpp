#include "foundation/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "foundation/config.h"
#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "platform/sync.h"

CMyList g_lstProfile;
PROFILE* g_pCurProfile = nullptr;

namespace {

// The stores allocate their records with malloc, so their lists own and free them from the start.
struct OwnStoreLists {
  OwnStoreLists() {
    g_lstProfile.m_nOwnFlag = kListOwnsPayload;
  }
} g_ownStoreLists;

const COLORREF kDefColors[7] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
const COLORREF kGroupColors[8] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0xFFFFFF, 0x0080FF};

RecordIdTime SystemNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

// Through the pause clock, so that the pause shows with the others.
void SystemSleep(int ms) { plat::DelayMs(ms); }

RecordIdClock& Clock() {
  static RecordIdClock clock{&SystemNow, &SystemSleep};
  return clock;
}

// Every stored record kind keeps its id at offset 4.
uint32_t RecordIdOf(const void* record) {
  uint32_t id;
  std::memcpy(&id, static_cast<const uint8_t*>(record) + 4, sizeof id);
  return id;
}

// The ids a store list holds, kept beside it: records appended since the last look are taken from the
// tail; any other change to the list reads it again.
class ListIds {
 public:
  explicit ListIds(const CMyList& list) : m_list(list) {}
  bool Holds(uint32_t id) {
    Sync();
    return m_ids.count(id) > 0;
  }

 private:
  void Sync() {
    const int count = m_list.m_nCount;
    if (m_bSynced && m_nEdits == m_list.m_nEdits && count >= m_nCount) {
      const LISTNODE* n = m_list.m_pTail;
      for (int i = count - m_nCount; n && i > 1; --i) n = n->pPrev;
      for (; n && count > m_nCount; n = n->pNext) Add(n);
    } else {
      m_ids.clear();
      for (const LISTNODE* n = m_list.m_pHead; n; n = n->pNext) Add(n);
    }
    m_nEdits = m_list.m_nEdits;
    m_nCount = count;
    m_bSynced = true;
  }
  void Add(const LISTNODE* n) {
    if (n->pData) m_ids.insert(RecordIdOf(n->pData));
  }

  const CMyList& m_list;
  std::unordered_set<uint32_t> m_ids;
  uint64_t m_nEdits = 0;
  int m_nCount = 0;
  bool m_bSynced = false;
};

bool IdTaken(uint32_t id, const std::function<bool(uint32_t)>& isUsed) {
  static ListIds profiles(g_lstProfile), macros(g_lstMacro), effects(g_lstEffect);
  return id == 0 || profiles.Holds(id) || macros.Holds(id) || effects.Holds(id) || (isUsed && isUsed(id));
}

template <size_t N>
void CopyName(char16_t (&dst)[N], const char16_t* src) {
  size_t i = 0;
  for (; src && i < N - 1 && src[i]; ++i) dst[i] = src[i];
  for (; i < N; ++i) dst[i] = 0;
}

}  // namespace

// ---- Record ids ------------------------------------------------------------------------------------

RecordIdClock SetRecordIdClock(RecordIdClock clock) {
  RecordIdClock old = Clock();
  Clock().now = clock.now ? std::move(clock.now) : std::function<RecordIdTime()>(&SystemNow);
  Clock().sleep = clock.sleep ? std::move(clock.sleep) : std::function<void(int)>(&SystemSleep);
  return old;
}

uint32_t RecordIdFromTime(const RecordIdTime& t) {
  const uint32_t hms = (uint32_t(t.hour) & 15) << 12 | (uint32_t(t.minute) & 63) << 6 | (uint32_t(t.second) & 63);
  return hms << 8 | (uint32_t(t.millisecond) & 255);
}

uint32_t MakeRecordId(const std::function<bool(uint32_t)>& isUsed) {
  constexpr int kDraws = 50;
  uint32_t id = 0;
  for (int i = 0; i < kDraws; ++i) {
    Clock().sleep(20);
    id = RecordIdFromTime(Clock().now());
    if (!IdTaken(id, isUsed)) return id;
  }
  // The clock keeps giving taken ids: walk on to the next free 24-bit id.
  for (uint32_t n = 0; n < 0xFFFFFF; ++n) {
    id = id % 0xFFFFFF + 1;
    if (!IdTaken(id, isUsed)) return id;
  }
  return id;
}

// ---- Profiles --------------------------------------------------------------------------------------

void NewProfile(const char16_t* name, PROFILE* out) {
  if (!name || !out) return;
  std::memset(out, 0, sizeof *out);
  out->dwMagicNumber = kProfileMagic;
  out->dwID = MakeRecordId();
  InitProfile(out);
  CopyName(out->szName, name);
}

void InitProfile(PROFILE* p) {
  if (!p) return;
  p->dwDirtyLayer = 15;
  p->nCurLayer = 0;
  static_assert(sizeof p->KeyInfo == sizeof gVar.KeyInfo);
  std::memcpy(p->KeyInfo, gVar.KeyInfo, sizeof p->KeyInfo);
  FillProfileLighting(p);
  std::memset(p->szWebUrl, 0, sizeof p->szWebUrl);
  for (size_t i = 0; i < sizeof p->szWebUrl - 1 && i < sizeof gVar.szTouchWeb && gVar.szTouchWeb[i]; ++i)
    p->szWebUrl[i] = gVar.szTouchWeb[i];
  p->byTouchKey = static_cast<uint8_t>(gVar.nTsDefault);
  p->nSleepTime = 2;
  if (CUSTOMEFFECT* e = g_pCurEffect) {
    e->dwTypeMask = 0;
    std::memset(e->nKeyUnit, 0, sizeof e->nKeyUnit);
    std::memset(e->clrKey, 0, sizeof e->clrKey);
    for (auto& row : e->UnitParam) {
      row[0] = 3;
      row[1] = 5;
      row[2] = 0xFFFFFF;
    }
  }
}

void FillProfileLighting(PROFILE* p) {
  if (!p) return;
  uint8_t* base = reinterpret_cast<uint8_t*>(p);
  std::memset(base + offsetof(PROFILE, bRealTime), 0, offsetof(PROFILE, bUserNamed) - offsetof(PROFILE, bRealTime));

  p->wCfgOption = 1;
  p->byDebounce = static_cast<uint8_t>(gVar.nDefDebounce & 0xFF);
  p->byHourFormat = 1;
  p->bTapOff = 1;
  p->nTap = (gVar.nTapRange >> 16) & 0xFF;
  p->reserved3 = 0;
  p->reserved4 = 60;

  for (int i = 0; i < kLedModeCount; ++i) {
    LEDMODE& m = p->LedMode[i];
    const auto& row = gVar.LedOpt[i];
    m.bySpeed = static_cast<uint8_t>((gVar.nSpeedParam >> 16) & 0xFF);
    m.byBright = static_cast<uint8_t>(gVar.nDefBri & 0xFF);
    std::memcpy(m.clr, kDefColors, sizeof m.clr);
    m.byColor = 0;
    m.byOption = row[5] != 2;
    int colours = 0;
    for (int w = 7; w <= 13; ++w) colours += row[w] != 0;
    for (int c = 0; c < colours; ++c) m.clr[c] = static_cast<COLORREF>(row[7 + c]);
    if (row[4] == 1 || row[4] == 2) m.byDirect = static_cast<uint8_t>(row[4]);
  }
  for (int i = 0; i < kSideLedCount; ++i) {
    SIDELED& s = p->SideLed[i];
    s.bySpeed = static_cast<uint8_t>(gVar.nSideSpeed & 0xFF);
    s.byBright = static_cast<uint8_t>(gVar.nSideBri & 0xFF);
    s.byDirect = 0;
    s.nColor = 0;
    s.byOption = gVar.SideLedOpt[i][5] != 2;
  }
  p->nSideLedIndex = gVar.nDefSideLedIndex;
  p->nLedIndex = gVar.nDefLedIndex;
  for (CUSTOMROW& r : p->CustomRow) {
    r.byLevel = 3;
    r.byParam = 5;
    std::memcpy(r.clr, kDefColors, sizeof r.clr);
    r.byOption = 1;
  }
  p->nCustomUnitItem = 0;

  const unsigned groups = gVar.nGaoshouGroupNum;
  p->dwGroupMask = groups < 32 ? ~(1u << groups) : ~0u;
  for (unsigned g = 0; g < groups && g < unsigned(kGroupCount); ++g) {
    bool cleared = false;
    for (int j = 0; j < kKeyCount; ++j) {
      const uint8_t vk = gVar.byGaoshouKey[g][j];
      if (!vk) continue;
      if (!cleared) {
        std::memset(p->GroupColor[g], 0, sizeof p->GroupColor[g]);
        cleared = true;
      }
      const int k = GetKeySlotByVk(int(vk));
      if (k < 0) {
        LOG("Error Value: GaoshouKey[%d][%d]=0x%x", int(g), j, unsigned(vk));
        continue;
      }
      const uint8_t c = gVar.byGaoshouKeyColor[g][j];
      p->GroupColor[g][k] = (c >= 1 && c <= 8) ? kGroupColors[c - 1] : gVar.clrGaoshou;
    }
  }
}

PROFILE* AddProfile(const PROFILE* p) { return AddRecordCopy(g_lstProfile, p); }

void RemoveProfile(uint32_t id) {
  LISTNODE* n = FindRecordNode<PROFILE>(g_lstProfile, id);
  if (!n) return;
  if (g_pCurProfile == n->pData) g_pCurProfile = nullptr;
  g_lstProfile.RemoveNode(n);
}

void SanitizeProfile(PROFILE* p) {
  if (!p) return;
  p->szName[19] = 0;
  p->szWebUrl[80] = 0;
  p->dwDirtyLayer &= 15;
  if (p->nCurLayer < 0 || p->nCurLayer >= kLayerCount) p->nCurLayer = 0;
  if ((p->nLedIndex < 0 || p->nLedIndex >= kLedModeCount) && p->nLedIndex != kMusicLedIndex)
    p->nLedIndex = gVar.nDefLedIndex < kLedModeCount ? gVar.nDefLedIndex : 0;
  const int lastBright = LastBrightIndex();
  for (LEDMODE& m : p->LedMode)
    if (m.byBright > lastBright) m.byBright = static_cast<uint8_t>(lastBright);
  if (p->nCurGroup >= kGroupCount) p->nCurGroup = 0;
  if (p->nCustomUnitItem < 0 || p->nCustomUnitItem > 8) p->nCustomUnitItem = 0;
  if (p->byDebounce >= sizeof gVar.byDebounceHW)
    p->byDebounce = (gVar.nDefDebounce & 0xFF) < int(sizeof gVar.byDebounceHW) ? gVar.nDefDebounce & 0xFF : 0;
  if (p->nSideLedIndex < 0 || p->nSideLedIndex >= kSideLedCount)
    p->nSideLedIndex = gVar.nDefSideLedIndex < kSideLedCount ? gVar.nDefSideLedIndex : 0;
  for (SIDELED& s : p->SideLed)
    if (s.nColor < 0 || s.nColor > 6) s.nColor = 0;
  if (p->nSleepTime < 1 || p->nSleepTime > 5) p->nSleepTime = 2;
}

std::filesystem::path ProductStorePath(int pid, const char* name) {
  char folder[8];
  std::snprintf(folder, sizeof folder, "%04X", static_cast<unsigned>(pid) & 0xFFFF);
  return g_szDataDir / folder / name;
}

int LoadProfiles(int pid) {
  const std::filesystem::path store = ProductStorePath(pid, "pro.dct");
  recstore::RemoveStaleTemporaries(store);
  std::vector<uint8_t> data;
  int err = 0;
  const recstore::ReadResult r = recstore::ReadWholeFile(store, data, &err);
  if (r == recstore::kOpenFailed) LOG("Open pro file err=%d", err);
  PROFILE row;
  auto rowAt = [&](size_t off) -> bool {
    std::memcpy(&row, data.data() + off, sizeof row);
    return row.dwID != 0 && row.dwMagicNumber == kProfileMagic;
  };
  bool any = false;
  for (size_t off = 0; !any && off + sizeof row <= data.size(); off += sizeof row) any = rowAt(off);
  switch (recstore::OutcomeOf(r, err, any, data.size())) {
    case recstore::kMissing: return 0;
    case recstore::kUnloadable: recstore::SetAside(store); return 0;
    case recstore::kLoaded: break;
  }
  g_pCurProfile = nullptr;
  g_lstProfile.RemoveAll();
  int added = 0;
  for (size_t off = 0; off + sizeof row <= data.size(); off += sizeof row) {
    if (!rowAt(off)) continue;
    SanitizeProfile(&row);
    if (AddProfile(&row)) ++added;
  }
  return added;
}

void SaveProfiles(int pid) {
  bool any = false;
  for (const LISTNODE* n = g_lstProfile.m_pHead; n && !any; n = n->pNext)
    any = n->pData && static_cast<const PROFILE*>(n->pData)->dwID != 0;
  if (!any) return;
  const std::filesystem::path store = ProductStorePath(pid, "pro.dct");
  recstore::AtomicFile file;
  int err = 0;
  if (!file.Create(store, &err)) {
    LOG("Save pro: CreateFile err=%d", err);
    recstore::ReportSaveFailure(store, err);
    return;
  }
  bool ok = true;
  for (const LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext) {
    auto* p = static_cast<PROFILE*>(n->pData);
    if (!p || p->dwID == 0) continue;
    if (p->nLedIndex == kMusicLedIndex) p->nLedIndex = gVar.nDefLedIndex;
    if (!file.Write(p, sizeof *p, &err)) {
      LOG("Save pro: WriteFile err=%d", err);
      ok = false;
    }
  }
  if (ok && file.Commit(&err)) return;
  if (ok) LOG("Save pro: rename err=%d", err);
  recstore::ReportSaveFailure(store, err);  // the old store stays; the temporary file is discarded
}

void SaveCurProfileId(int pid) {
  if (!g_pCurProfile) return;
  recstore::AtomicFile file;
  int err = 0;
  const uint32_t id = g_pCurProfile->dwID;
  if (file.Create(ProductStorePath(pid, "curid.dct"), &err) && file.Write(&id, sizeof id, &err)) file.Commit(&err);
}

uint32_t LoadCurProfileId(int pid) {
  std::vector<uint8_t> data;
  int err = 0;
  if (recstore::ReadWholeFile(ProductStorePath(pid, "curid.dct"), data, &err) != recstore::kReadOk || data.size() < 4)
    return 0;
  uint32_t id;
  std::memcpy(&id, data.data(), sizeof id);
  return id;
}
