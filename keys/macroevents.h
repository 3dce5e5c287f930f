#pragma once
// The macro editor's event list as data: recording key presses into events, inserting events, merging
// delays, the conversion between the list and a macro record, and the size rules of the keyboard's macro
// buffer. The macro page mirrors this list in its tree list; nothing here touches a window.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/macro.h"

enum MacroItemType : int { kItemKeyUp = 0, kItemKeyDown = 1, kItemDelay = 2 };

struct MacroItem {
  int type;        // MacroItemType
  uint32_t value;  // key code, or milliseconds of a delay
  bool merged = false;  // a delay made of several: shown as "%d ms"
  bool operator==(const MacroItem&) const = default;
};
using MacroItems = std::vector<MacroItem>;

inline constexpr int kDelayRecorded = 0;
inline constexpr int kDelayNone = 1;
inline constexpr int kDelayFixed = 2;
inline constexpr uint32_t kMaxFixedDelay = 0xFFFFF;
inline constexpr int kInsertedClickDelay = 30;
// Mouse codes of macro events: 0xF0 + n needs bit n of gVar.bMacroHasMsKey.
inline constexpr uint32_t kMouseFirst = 0xF0;
inline constexpr uint32_t kMouseLast = 0xF6;

inline int DelayModeOf(uint32_t delayWord) { return int(delayWord & 0xFF); }
inline uint32_t FixedDelayOf(uint32_t delayWord) { return delayWord >> 8; }

// The text of an item as the list shows it.
std::u16string MacroItemText(const MacroItem& item);

// Size rules. Key items cost 3 bytes of the keyboard's buffer (delays are free); the list is full when the
// total reaches gVar.nMacroBufferSize, or when it holds as many key items as a record has events.
int MacroListKeyItems(const MacroItems& list);
bool IsMacroBufferOut(const MacroItems& list);
// Bytes a macro takes in a keyboard's buffer: 4, 2 per event, 4 more per event with a delay above 127 ms
// that another event follows.
int GetMacroDeviceSize(const MACRO& m);
bool IsMacroTooLarge(const MACRO& m);
// True when an event plays a mouse code whose bit is missing from mask.
bool HasUnsupportedKey(const MACRO& m, int mask);

// Recording state; the last code, direction and time are kept from one recording to the next.
class CMacroRecorder {
 public:
  enum Result { kRepeat = 0, kAdded = 1, kFull = 2 };
  // Appends the key event (code, direction 0x80 up / 0 down) that happened at timeMs (the event's own
  // timestamp), with the delay before it that delayWord gives. A repeat of the last event adds nothing;
  // a full list adds nothing and says so (the page then stops recording).
  Result OnRecordKey(MacroItems& list, uint32_t code, int direction, int64_t timeMs, uint32_t delayWord);

 private:
  uint32_t m_lastCode = 0;
  int m_lastDir = -1;
  int64_t m_lastTime = 0;
};

// Inserts a key or mouse button (down, a 30 ms delay, up) or a delay (kind 1 key, 2 mouse, 3 delay) before
// or after item sel (appended when sel is outside the list). Returns the number of items inserted: 0 for a
// value of 0 or when the list is full (full is set then).
int InsertMacroEvents(MacroItems& list, int kind, uint32_t value, int sel, bool before, bool* full = nullptr);

// Deletes items before the first key-down, sums adjacent delays and drops a key item that repeats the
// key item before it.
void MergeDelays(MacroItems& list);
// Writes the list (merged first) into the record's events; a key item followed by another key item gets
// gVar.nDefDelay, the last event 0. At most 91 events are written; the number written is returned.
int EventsFromList(MacroItems& list, MACRO* m);
// The list of a record: a key item per event and, unless delays are off, the delay after every event but
// the last.
MacroItems FillEventList(const MACRO& m);
