/*
 * Turns recorded or inserted input into a list of key and delay items, and converts that list to
 * and from a macro record. Recording and insertion both ask IsMacroBufferOut before they grow the
 * list. EventsFromList first runs MergeDelays, which leaves at most one delay after a key item,
 * and then folds that delay into the key's event. FillEventList goes the other way. The size
 * checks on a record count its events, not list items.
 */
#include "keys/macroevents.h"

#include <cstring>

#include "foundation/config.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

bool IsKeyItem(const MacroItem& it) { return it.type == kItemKeyUp || it.type == kItemKeyDown; }

const std::u16string* MouseText(uint32_t code) {
  switch (code) {
    case 0xF0: return &tc_click;
    case 0xF1: return &tc_menu;
    case 0xF2: return &tc_middle;
    case 0xF3: return &tc_forward;
    case 0xF4: return &tc_back;
    case 0xF5: return &tc_scrollup;
    case 0xF6: return &tc_scrolldown;
    default: return nullptr;
  }
}

}  // namespace

std::u16string MacroItemText(const MacroItem& item) {
  if (item.type == kItemDelay)
    return plat::Utf8ToUtf16(std::to_string(item.value) + (item.merged ? " ms" : ""));
  // Mouse codes are tried before key names, so 0xF0 to 0xF6 show their mouse text whatever
  // VkToKeyName knows.
  if (const std::u16string* t = MouseText(item.value)) return *t;
  std::u16string name = VkToKeyName(item.value);
  // A code without a name is shown in hex, at least two digits wide: 7 becomes 0x07.
  if (name.empty()) name = plat::Utf8ToUtf16("0x" + [](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return std::string(b);
  }(item.value));
  return name;
}

int MacroListKeyItems(const MacroItems& list) {
  int n = 0;
  for (const MacroItem& it : list) n += IsKeyItem(it);
  return n;
}

bool IsMacroBufferOut(const MacroItems& list) {
  const int keys = MacroListKeyItems(list);
  const int total = 3 * keys;
  // Reaching the limit already counts as full: with a buffer of 99, 32 key items (96) leave room
  // and 33 (99) do not.
  if (total >= gVar.nMacroBufferSize || keys >= kMacroEventCount) {
    LOG("is_macro_buffer_out: %d", total);
    return true;
  }
  return false;
}

// Three events with delays 200, 50 and 500 take 4 + 6 + 4 = 14 bytes: 50 fits without extra bytes
// and the last delay is not counted.
int GetMacroDeviceSize(const MACRO& m) {
  const int n = MacroEventCount(m);
  int size = 4 + 2 * n;
  for (int i = 0; i + 1 < n; ++i) {
    uint32_t delay;
    // Copying the bytes reads the delay correctly whatever its alignment inside the record.
    std::memcpy(&delay, reinterpret_cast<const uint8_t*>(&m.Events[i]) + offsetof(MACROEVENT, dwDelay), 4);
    if (delay > 127) size += 4;
  }
  return size;
}

bool IsMacroTooLarge(const MACRO& m) { return GetMacroDeviceSize(m) >= gVar.nMacroBufferSize; }

bool HasUnsupportedKey(const MACRO& m, int mask) {
  const int n = MacroEventCount(m);
  for (int i = 0; i < n; ++i) {
    const uint16_t vk = m.Events[i].wVk;
    // The bit number is the distance from 0xF0: code 0xF5 needs bit 5, so a mask of 0x1F reports
    // it as unsupported.
    if (vk >= kMouseFirst && vk <= kMouseLast && !(mask & (1 << (vk - kMouseFirst)))) return true;
  }
  return false;
}

CMacroRecorder::Result CMacroRecorder::OnRecordKey(MacroItems& list, uint32_t code, int direction, int64_t timeMs,
                                                   uint32_t delayWord) {
  const int dir = direction ? 0x80 : 0;
  // A held key sends the same code and direction again and again; only the first is recorded. The
  // state changes only when an event is added, so neither a repeat nor a full list moves
  // m_lastTime.
  if (code == m_lastCode && dir == m_lastDir) return kRepeat;
  if (IsMacroBufferOut(list)) {
    LOG("macro_buffer_out");
    return kFull;
  }
  const int mode = DelayModeOf(delayWord);
  if (mode != kDelayNone && !list.empty()) {
    // A delay word of 0x6402 has mode 2 and gives a fixed 100 ms. Otherwise the gap since the last
    // added event counts: 1000 then 1150 gives 150. A gap of zero or less adds no delay item.
    const int64_t delay = mode == kDelayFixed ? int64_t(FixedDelayOf(delayWord)) : timeMs - m_lastTime;
    if (delay > 0) list.push_back({kItemDelay, uint32_t(std::min<int64_t>(delay, UINT32_MAX))});
  }
  list.push_back({dir ? kItemKeyUp : kItemKeyDown, code & 0xFF});
  m_lastCode = code;
  m_lastDir = dir;
  m_lastTime = timeMs;
  return kAdded;
}

int InsertMacroEvents(MacroItems& list, int kind, uint32_t value, int sel, bool before, bool* full) {
  if (full) *full = false;
  if (value == 0) return 0;
  if (IsMacroBufferOut(list)) {
    if (full) *full = true;
    return 0;
  }
  size_t at = list.size();
  // With sel 2, before inserts at index 2 and after at index 3; a sel of -1 keeps the end of the
  // list.
  if (sel >= 0 && size_t(sel) < list.size()) at = before ? size_t(sel) : size_t(sel) + 1;
  if (kind == 3) {
    list.insert(list.begin() + at, MacroItem{kItemDelay, value});
    return 1;
  }
  const MacroItem items[] = {{kItemKeyDown, value}, {kItemDelay, kInsertedClickDelay}, {kItemKeyUp, value}};
  list.insert(list.begin() + at, std::begin(items), std::end(items));
  return 3;
}

void MergeDelays(MacroItems& list) {
  // A list without a key-down item is emptied completely, since first then runs to the end.
  size_t first = 0;
  while (first < list.size() && list[first].type != kItemKeyDown) ++first;
  list.erase(list.begin(), list.begin() + first);
  MacroItems out;
  out.reserve(list.size());
  for (const MacroItem& it : list) {
    if (!out.empty()) {
      // Comparing with the last item kept, not the last one read, lets whole runs collapse: delays
      // 10, 20 and 30 become one merged 60. Two equal key items with a delay between them both
      // stay.
      MacroItem& prev = out.back();
      if (it.type == kItemDelay && prev.type == kItemDelay) {
        prev.value += it.value;
        prev.merged = true;
        continue;
      }
      if (IsKeyItem(it) && it.type == prev.type && it.value == prev.value) continue;
    }
    out.push_back(it);
  }
  list.swap(out);
}

// The caller's list is itself changed by the merge. Down A, 50, up A becomes two events, the first
// with delay 50 and the last with 0.
int EventsFromList(MacroItems& list, MACRO* m) {
  MergeDelays(list);
  std::memset(m->Events, 0, sizeof m->Events);
  int n = 0;
  for (size_t i = 0; i < list.size() && n < kMacroEventCount; ++i) {
    const MacroItem& it = list[i];
    if (!IsKeyItem(it)) continue;
    MACROEVENT ev{};
    ev.wVk = uint16_t(it.value & 0xFF);
    ev.wDown = it.type == kItemKeyDown ? 1 : 0;
    if (i + 1 < list.size() && list[i + 1].type == kItemDelay) {
      ev.dwDelay = list[i + 1].value;
      // The delay now belongs to this event, so the loop steps over it.
      ++i;
    } else if (i + 1 < list.size()) {
      ev.dwDelay = uint32_t(gVar.nDefDelay);
    }
    if (ev.wVk == 0) {
      LOG("Capture keycode=0");
      if (g_nDebug) plat::SystemMessageBox(u"Capture keycode=0", u"Warning");
    }
    std::memcpy(&m->Events[n++], &ev, sizeof ev);
  }
  // This also covers a list cut off at kMacroEventCount, where the last event written may have
  // taken a delay from the list.
  if (n > 0) {
    // The last event has no delay after it.
    const uint32_t zero = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(&m->Events[n - 1]) + offsetof(MACROEVENT, dwDelay), &zero, 4);
  }
  return n;
}

MacroItems FillEventList(const MACRO& m) {
  MacroItems list;
  const int n = MacroEventCount(m);
  const bool delays = DelayModeOf(m.dwDelayMode) != kDelayNone;
  for (int i = 0; i < n; ++i) {
    MACROEVENT ev;
    std::memcpy(&ev, &m.Events[i], sizeof ev);
    list.push_back({ev.wDown ? kItemKeyDown : kItemKeyUp, ev.wVk});
    // A zero delay gets no item, so writing the list back gives that event gVar.nDefDelay instead
    // of 0.
    if (ev.dwDelay && delays && i + 1 < n) list.push_back({kItemDelay, ev.dwDelay});
  }
  return list;
}
