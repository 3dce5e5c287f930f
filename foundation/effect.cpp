#include "foundation/effect.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "foundation/profile.h"

CMyList g_lstEffect;
CUSTOMEFFECT* g_pCurEffect = nullptr;

namespace {

struct OwnEffectList {
  OwnEffectList() { g_lstEffect.m_nOwnFlag = kListOwnsPayload; }
} g_ownEffectList;

constexpr int kMaxKeyUnit = 9;  // the unit list's last entry ("no unit") stands for type 9

}  // namespace

void NewEffect(CUSTOMEFFECT* out, const char16_t* name) {
  if (!out || !name) return;
  std::memset(out, 0, sizeof *out);
  out->dwMagicNumber = kEffectMagic;
  out->dwID = MakeRecordId();
  for (size_t i = 0; i < 19 && name[i]; ++i) out->szName[i] = name[i];
  for (auto& row : out->UnitParam) {
    row[0] = 3;
    row[1] = 4;
    row[2] = 0xFFFFFF;
    row[3] = 0;
  }
}

CUSTOMEFFECT* AddEffect(const CUSTOMEFFECT* e) { return AddRecordCopy(g_lstEffect, e); }

void RemoveEffect(uint32_t id) {
  LISTNODE* n = FindRecordNode<CUSTOMEFFECT>(g_lstEffect, id);
  if (!n) return;
  if (g_pCurEffect == n->pData) g_pCurEffect = nullptr;
  g_lstEffect.RemoveNode(n);
}

void SanitizeEffect(CUSTOMEFFECT* e) {
  if (!e) return;
  e->szName[19] = 0;
  for (int32_t& u : e->nKeyUnit)
    if (u < 0 || u > kMaxKeyUnit) u = 0;
}

int LoadEffects(int pid) {
  const std::filesystem::path store = ProductStorePath(pid, "effect.dse");
  recstore::RemoveStaleTemporaries(store);
  std::vector<uint8_t> data;
  int err = 0;
  const recstore::ReadResult r = recstore::ReadWholeFile(store, data, &err);
  if (r == recstore::kOpenFailed) LOG("Open pro file err=%d", err);
  CUSTOMEFFECT row;
  auto rowAt = [&](size_t off) -> bool {
    std::memcpy(&row, data.data() + off, sizeof row);
    return row.dwID != 0 && row.dwMagicNumber == kEffectMagic;
  };
  bool any = false;
  for (size_t off = 4; !any && off + sizeof row <= data.size(); off += sizeof row) any = rowAt(off);
  // A store of the leading id alone holds no effect: an empty list, not a damaged store.
  switch (recstore::OutcomeOf(r, err, any || data.size() == 4, data.size())) {
    case recstore::kMissing: return 0;
    case recstore::kUnloadable: recstore::SetAside(store); return 0;
    case recstore::kLoaded: break;
  }
  uint32_t curId;
  std::memcpy(&curId, data.data(), sizeof curId);
  g_pCurEffect = nullptr;
  g_lstEffect.RemoveAll();
  int added = 0;
  for (size_t off = 4; off + sizeof row <= data.size(); off += sizeof row) {
    if (!rowAt(off)) continue;
    SanitizeEffect(&row);
    CUSTOMEFFECT* rec = AddEffect(&row);
    if (!rec) continue;
    ++added;
    if (rec->dwID == curId) g_pCurEffect = rec;
  }
  return added;
}

void SaveEffects(int pid) {
  if (!g_lstEffect.m_pHead) return;
  const std::filesystem::path store = ProductStorePath(pid, "effect.dse");
  recstore::AtomicFile file;
  int err = 0;
  if (!file.Create(store, &err)) {
    LOG("Save pro: CreateFile err=%d", err);
    recstore::ReportSaveFailure(store, err);
    return;
  }
  const uint32_t curId = g_pCurEffect ? g_pCurEffect->dwID : 0;
  bool ok = file.Write(&curId, sizeof curId, &err);
  if (!ok) LOG("Save pro: WriteFile err=%d", err);
  for (const LISTNODE* n = g_lstEffect.m_pHead; ok && n; n = n->pNext) {
    const auto* e = static_cast<const CUSTOMEFFECT*>(n->pData);
    if (!e || e->dwID == 0) continue;
    if (!file.Write(e, sizeof *e, &err)) {
      LOG("Save pro: WriteFile err=%d", err);
      ok = false;
    }
  }
  if (ok && file.Commit(&err)) return;
  if (ok) LOG("Save pro: rename err=%d", err);
  recstore::ReportSaveFailure(store, err);  // the old store stays
}
