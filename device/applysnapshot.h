#pragma once
// What one apply works on: copies of the profile and of the macros its keys play, taken on the thread
// that edits the records (the UI thread), so that the apply never reads a record a page is changing.
// What the apply changes in its copies goes back to the records on that thread afterwards, where no
// edit made meanwhile changed the part it stands for.
#include <cstdint>
#include <vector>

#include "foundation/keyinfo.h"
#include "foundation/macro.h"

struct PROFILE;

// The macros of one apply, each copied once from g_lstMacro. The encoders look them up by id; the
// 65-byte family numbers its device slots in the copies.
class CMacroSet {
 public:
  // The macros the profile's keys play on any layer (none for a null profile). The list's thread.
  static CMacroSet Of(const PROFILE* pProfile);
  // The macro one key plays, when it plays one. The list's thread.
  static CMacroSet Of(const KEYINFO& ki);

  const MACRO* Find(uint32_t id) const;
  MACRO* Find(uint32_t id);
  // The lowest slot 1..gVar.nMacroBufferNum that no copy carries, or -1 (as GetFreeMacroSlot).
  int FreeSlot() const;
  // Clears every copy's device slot.
  void ResetSlots();

  // True when a copy's device slot is no longer the one its macro had when it was copied.
  bool SlotsChanged() const;
  // The list's thread: each changed slot goes into the list's macro of that id, unless that macro's
  // slot was changed meanwhile too.
  void WriteBackSlots() const;
  // The list's thread: the macro of that id plays in the list what its copy plays (name, play mode,
  // repeat count, events); a macro in neither counts as unchanged.
  bool UnchangedInList(uint32_t id) const;

 private:
  void Add(uint32_t id);
  std::vector<MACRO> m_macros;
  std::vector<int32_t> m_copiedSlots;  // each copy's slot when it was taken
};

// The list's thread, after an apply of a copy of cur: before is that copy as it was taken, after as the
// apply left it, macros what it played. The dirty layer and key-group marks the apply cleared (set in
// before, clear in after) are cleared in cur where cur still holds what was written: the layer's key
// records and the macros they play, the group's colours. Marks of parts edited meanwhile stay, and
// nothing else of cur changes.
void WriteBackApplyMarks(PROFILE* cur, const PROFILE& before, const PROFILE& after, const CMacroSet& macros);
