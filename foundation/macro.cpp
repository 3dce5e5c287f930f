#include "foundation/macro.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/profile.h"

CMyList g_lstMacro;

namespace {

struct OwnMacroList {
  OwnMacroList() { g_lstMacro.m_nOwnFlag = kListOwnsPayload; }
} g_ownMacroList;

// Set once "mac.dct" was read (or found missing): only then may an empty list replace the store.
bool g_bMacroStoreLoaded = false;

std::filesystem::path MacroStorePath() { return g_szDataDir / "mac.dct"; }

}  // namespace

int NewMacro(const char16_t* name, MACRO* out) {
  if (!name || !out) return 0;
  std::memset(out, 0, sizeof *out);
  out->dwMagicNumber = kMacroMagic;
  out->dwID = MakeRecordId();
  out->dwDelayMode = 0x00000A00;
  out->nPlayMode = 0;
  size_t i = 0;
  for (; i < 39 && name[i]; ++i) out->szName[i] = name[i];
  out->nDevSlot = 0;
  out->wRepeat = 1;
  return 1;
}

int AddMacro(const MACRO* m) { return AddRecordCopy(g_lstMacro, m) ? 1 : 0; }

void RemoveMacro(uint32_t id) { g_lstMacro.RemoveNode(FindRecordNode<MACRO>(g_lstMacro, id)); }

MACRO* FindMacro(uint32_t id) {
  LISTNODE* n = FindRecordNode<MACRO>(g_lstMacro, id);
  return n ? static_cast<MACRO*>(n->pData) : nullptr;
}

int GetFreeMacroSlot() {
  const int slots = gVar.nMacroBufferNum;
  if (slots <= 0) return -1;
  int slot = 1;
  for (LISTNODE* n = g_lstMacro.m_pHead; n && slot <= slots;) {
    const auto* m = static_cast<const MACRO*>(n->pData);
    if (m && m->nDevSlot == slot) {
      ++slot;
      n = g_lstMacro.m_pHead;  // rescan for the next number
    } else {
      n = n->pNext;
    }
  }
  return slot <= slots ? slot : -1;
}

int MacroEventCount(const MACRO& m) {
  int n = 0;
  while (n < kMacroEventCount && m.Events[n].wVk != 0) ++n;
  return n;
}

void SanitizeMacro(MACRO* m) {
  if (!m) return;
  m->szName[39] = 0;
  if (m->nPlayMode < 0 || m->nPlayMode > 3) m->nPlayMode = 0;
  if ((m->dwDelayMode & 0xFF) > 2) m->dwDelayMode &= ~0xFFu;
  if (m->wRepeat == 0) m->wRepeat = 1;
  if (m->nDevSlot < 0 || m->nDevSlot > 255) m->nDevSlot = 0;
}

void LoadMacros() {
  const std::filesystem::path store = MacroStorePath();
  recstore::RemoveStaleTemporaries(store);
  std::vector<uint8_t> data;
  int err = 0;
  const recstore::ReadResult r = recstore::ReadWholeFile(store, data, &err);
  if (r == recstore::kOpenFailed) LOG("Open file err=%d", err);
  MACRO row;
  bool any = false;
  for (size_t off = 0; !any && off + sizeof row <= data.size(); off += sizeof row) {
    std::memcpy(&row, data.data() + off, sizeof row);
    any = row.dwID != 0;
  }
  switch (recstore::OutcomeOf(r, err, any, data.size())) {
    case recstore::kMissing:
      g_lstMacro.RemoveAll();
      g_bMacroStoreLoaded = true;
      return;
    case recstore::kUnloadable:
      // Set aside, an empty list may be saved; kept in place, nothing may replace it.
      g_bMacroStoreLoaded = recstore::SetAside(store);
      if (g_bMacroStoreLoaded) g_lstMacro.RemoveAll();
      return;
    case recstore::kLoaded:
      break;
  }
  g_lstMacro.RemoveAll();
  g_bMacroStoreLoaded = true;
  for (size_t off = 0; off + sizeof row <= data.size(); off += sizeof row) {
    std::memcpy(&row, data.data() + off, sizeof row);
    if (row.dwID == 0) continue;
    SanitizeMacro(&row);
    AddMacro(&row);
  }
}

void SaveMacros() {
  if (!g_lstMacro.m_pHead && !g_bMacroStoreLoaded) return;
  const std::filesystem::path store = MacroStorePath();
  recstore::AtomicFile file;
  int err = 0;
  if (!file.Create(store, &err)) {
    LOG("Save macro: CreateFile err=%d", err);
    recstore::ReportSaveFailure(store, err);
    return;
  }
  bool ok = true;
  for (const LISTNODE* n = g_lstMacro.m_pHead; n; n = n->pNext) {
    const auto* m = static_cast<const MACRO*>(n->pData);
    if (!m || m->dwID == 0 || m->Events[0].wVk == 0) continue;
    if (!file.Write(m, sizeof *m, &err)) {
      LOG("Save macro: WriteFile err=%d", err);
      ok = false;
    }
  }
  if (ok && file.Commit(&err)) {
    g_bMacroStoreLoaded = true;
    return;
  }
  if (ok) LOG("Save macro: rename err=%d", err);
  recstore::ReportSaveFailure(store, err);  // the old store stays
}
