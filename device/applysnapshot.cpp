/*
 * Copies the macros a profile's keys play and, after an apply, decides which of its results may go
 * back into the live records. CMacroSet::Of collects the copies through Add, which stores each
 * macro and the slot it had in two vectors that run in step by index. The slot methods compare the
 * copies with those stored slots, while WriteBackApplyMarks compares the live profile and macros
 * with what was written. Nothing here takes a lock, so every call that reads the live records
 * belongs on the thread that edits them.
 */
#include "device/applysnapshot.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "foundation/config.h"
#include "foundation/profile.h"

namespace {

// What a keyboard gets of a macro: play mode and name, then repeat count and events (the record is
// packed, so the parts are compared as bytes).
bool SamePlay(const MACRO& a, const MACRO& b) {
  const auto* pa = reinterpret_cast<const unsigned char*>(&a);
  const auto* pb = reinterpret_cast<const unsigned char*>(&b);
  // The compared spans leave out the bytes from nDevSlot up to wRepeat, so a slot number assigned
  // by an apply does not make a macro look edited.
  constexpr size_t kHead = offsetof(MACRO, nPlayMode), kHeadEnd = offsetof(MACRO, nDevSlot);
  constexpr size_t kTail = offsetof(MACRO, wRepeat);
  return std::memcmp(pa + kHead, pb + kHead, kHeadEnd - kHead) == 0 &&
         std::memcmp(pa + kTail, pb + kTail, sizeof(MACRO) - kTail) == 0;
}

// The layer's key records and the macros they play are in cur what the apply wrote.
bool LayerAsWritten(const PROFILE& cur, const PROFILE& before, int layer, const CMacroSet& macros) {
  if (std::memcmp(cur.KeyInfo[layer], before.KeyInfo[layer], sizeof before.KeyInfo[layer]) != 0) return false;
  for (const KEYINFO& ki : before.KeyInfo[layer])
    if (KeyFuncType(ki.dwFunc) == kKeyFuncMacro && !macros.UnchangedInList(KeyMacroId(ki))) return false;
  return true;
}

}  // namespace

CMacroSet CMacroSet::Of(const PROFILE* pProfile) {
  CMacroSet s;
  if (!pProfile) return s;
  for (const auto& layer : pProfile->KeyInfo)
    for (const KEYINFO& ki : layer)
      if (KeyFuncType(ki.dwFunc) == kKeyFuncMacro) s.Add(KeyMacroId(ki));
  return s;
}

CMacroSet CMacroSet::Of(const KEYINFO& ki) {
  CMacroSet s;
  if (KeyFuncType(ki.dwFunc) == kKeyFuncMacro) s.Add(KeyMacroId(ki));
  return s;
}

void CMacroSet::Add(uint32_t id) {
  // Keys that share a macro share one copy, and an id missing from the list adds nothing, so Find
  // later returns null for it.
  if (Find(id)) return;
  const MACRO* m = FindMacro(id);
  if (!m) return;
  m_macros.push_back(*m);
  m_copiedSlots.push_back(m->nDevSlot);
}

const MACRO* CMacroSet::Find(uint32_t id) const {
  for (const MACRO& m : m_macros)
    if (m.dwID == id) return &m;
  return nullptr;
}

MACRO* CMacroSet::Find(uint32_t id) { return const_cast<MACRO*>(static_cast<const CMacroSet*>(this)->Find(id)); }

int CMacroSet::FreeSlot() const {
  const int slots = gVar.nMacroBufferNum;
  if (slots <= 0) return -1;
  // With 4 slots and copies carrying 1, 2 and 4 the answer is 3. Slot 0 is not offered, because
  // ResetSlots uses it for no slot.
  for (int slot = 1; slot <= slots; ++slot)
    if (std::none_of(m_macros.begin(), m_macros.end(), [slot](const MACRO& m) { return m.nDevSlot == slot; }))
      return slot;
  return -1;
}

void CMacroSet::ResetSlots() {
  for (MACRO& m : m_macros) m.nDevSlot = 0;
}

bool CMacroSet::SlotsChanged() const {
  for (size_t i = 0; i < m_macros.size(); ++i)
    if (m_macros[i].nDevSlot != m_copiedSlots[i]) return true;
  return false;
}

void CMacroSet::WriteBackSlots() const {
  for (size_t i = 0; i < m_macros.size(); ++i) {
    const int32_t slot = m_macros[i].nDevSlot;
    if (slot == m_copiedSlots[i]) continue;
    MACRO* m = FindMacro(m_macros[i].dwID);
    if (m && m->nDevSlot == m_copiedSlots[i]) m->nDevSlot = slot;
  }
}

bool CMacroSet::UnchangedInList(uint32_t id) const {
  const MACRO* copy = Find(id);
  const MACRO* now = FindMacro(id);
  if (!copy || !now) return !copy && !now;
  return SamePlay(*copy, *now);
}

void WriteBackApplyMarks(PROFILE* cur, const PROFILE& before, const PROFILE& after, const CMacroSet& macros) {
  if (!cur) return;
  // Marks 0110 before and 0100 after leave 0010, so only layer 1 is considered. Bits from
  // kLayerCount up have no key records to compare and are cleared directly, which also keeps the
  // layer index in range.
  const uint32_t layers = before.dwDirtyLayer & ~after.dwDirtyLayer;
  for (int bit = 0; bit < 32; ++bit)
    if ((layers >> bit & 1) && (bit >= kLayerCount || LayerAsWritten(*cur, before, bit, macros)))
      cur->dwDirtyLayer &= ~(1u << bit);
  const uint32_t groups = before.dwGroupMask & ~after.dwGroupMask;
  for (int bit = 0; bit < 32; ++bit)
    if ((groups >> bit & 1) &&
        (bit >= kGroupCount ||
         std::memcmp(cur->GroupColor[bit], before.GroupColor[bit], sizeof before.GroupColor[bit]) == 0))
      cur->dwGroupMask &= ~(1u << bit);
}
