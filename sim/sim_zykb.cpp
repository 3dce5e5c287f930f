/*
 * Feature reports written to the vendor interface enter through the nested Iface, are checked and
 * logged by OnSetFeature, and are joined package by package into a stream that Take decodes into
 * stored state. The getters hand out copies of that state. One mutex guards the state, the fault
 * counters and the half-built stream, so a getter may run while reports arrive on another thread.
 * Plugging and unplugging leave the decoded state as it is.
 */
#include "sim/sim_zykb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>


namespace sim {

namespace {
constexpr uint8_t kId = 10;
constexpr int kLen = 65;
constexpr int kData = 62;
}  // namespace

class SimZyKb::Iface : public plat::SimHidModel {
 public:
  explicit Iface(SimZyKb* kb) : m_kb(kb) {}
  int OnSetFeature(const uint8_t* data, size_t len) override { return m_kb->OnSetFeature(data, len); }

 private:
  SimZyKb* m_kb;
};

SimZyKb::SimZyKb(plat::SimHidBus& bus, ZyKbConfig cfg) : m_bus(bus), m_cfg(std::move(cfg)) {
  if (m_cfg.path.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "sim-zykb/vid&%04x&pid&%04x", unsigned(m_cfg.vid), unsigned(m_cfg.pid));
    m_cfg.path = buf;
  }
  // Must come last: both interface paths are built from m_cfg.path, which has to be settled first.
  Plug();
}

SimZyKb::~SimZyKb() { Unplug(); }

std::string SimZyKb::VendorPath() const { return m_cfg.path + "/mi_01"; }

bool SimZyKb::Plug() {
  if (IsPlugged()) return true;
  plat::SimHidDeviceDesc v = InterfaceDesc(VendorPath(), m_cfg.path, m_cfg.vid, m_cfg.pid, m_cfg.version);
  // The descriptor counts the payload without the id byte, 64, while OnSetFeature expects the id
  // in front and so 65.
  AppendVendorCollection(v.descriptor, 0xFF00, 1, kId, 0, 0, kLen - 1);
  AppendConsumerControl(v.descriptor, 3);
  // The boot keyboard takes LED output reports.
  m_ifaces.Plug(kBootSlot, BootKeyboardDesc(v, m_cfg.path + "/mi_00"), std::make_shared<OutputSink>());
  // The vendor interface alone decides the result.
  return m_ifaces.Plug(kVendorSlot, v, std::make_shared<Iface>(this)) != 0;
}

void SimZyKb::Unplug() { m_ifaces.Unplug(); }

bool SimZyKb::IsPlugged() const { return m_ifaces.IsPlugged(); }

void SimZyKb::SetFaults(const ZyKbFaults& f) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_faults = f;
}

// Malformed reports are refused before anything is touched: they are not logged and use up no
// fault. An injected write failure is not logged either and does not advance the unplug countdown.
int SimZyKb::OnSetFeature(const uint8_t* data, size_t len) {
  if (!data || len < size_t(kLen) || data[0] != kId) return -EINVAL;
  bool unplug = false;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_faults.nFailWrite > 0) {
      --m_faults.nFailWrite;
      return -EIO;
    }
    std::array<uint8_t, 65> r;
    std::memcpy(r.data(), data, kLen);
    m_log.push_back(r);
    const int count = data[1], index = data[2];
    // Package 1 restarts the assembly whatever state it was in, so an unfinished stream is dropped
    // without a trace in the decoded state.
    if (index == 1) {
      m_pending.clear();
      m_nPendingCount = count;
      m_nNext = 1;
    }
    // A gap, a repeat or a changed count discards the stream. With count 3, packages 1 then 3
    // reset m_nPendingCount to 0, so a late package 2 no longer matches and nothing is accepted
    // until a new package 1.
    if (count == m_nPendingCount && index == m_nNext && count > 0) {
      m_pending.insert(m_pending.end(), data + 3, data + kLen);
      ++m_nNext;
      if (index == count) {
        Take(m_pending, count);
        m_pending.clear();
        m_nPendingCount = 0;
        m_nNext = 1;
      }
    } else {
      m_pending.clear();
      m_nPendingCount = 0;
      m_nNext = 1;
    }
    // Counted after the stream was handled: with nUnplugAfter 2 the second report is still logged
    // and decoded, yet its writer gets -ENODEV.
    if (m_faults.nUnplugAfter > 0 && --m_faults.nUnplugAfter == 0) unplug = true;
  }
  // Runs once the lock is released; m_mutex is not recursive, so a getter called from within
  // Unplug would otherwise deadlock.
  if (unplug) {
    Unplug();
    return -ENODEV;
  }
  return int(len);
}

// The caller holds m_mutex. Streams arrive as whole packages, so s has a multiple of 62 bytes,
// padding included, and the fixed offsets of the light branch fit even one package. An unknown
// head changes nothing and is not counted.
void SimZyKb::Take(const std::vector<uint8_t>& s, int packages) {
  if (s.size() < 2) return;
  // Little-endian, with bytes past the end read as zero: 04 00 01 00 gives 0x00010004.
  auto code = [&](size_t at) {
    uint32_t c = 0;
    for (int b = 0; b < 4; ++b)
      if (at + size_t(b) < s.size()) c |= uint32_t(s[at + size_t(b)]) << (8 * b);
    return c;
  };
  const uint8_t first = s[0];
  if ((first == 0x01 || first == 0x10) && s[1] == 0xF8) {
    // The full table ends at byte 2 + 4 * 126 = 506, which takes 9 packages; a shorter stream sets
    // the remaining positions to 0.
    for (int p = 0; p < 126; ++p) m_matrix[first == 0x10][p] = code(size_t(2 + 4 * p));
  } else if (first == 0x02 && s[1] == 0x29) {
    m_light.effect = int(s[2]) - 1;
    m_light.speed = s[4];
    m_light.bright = s[5];
    std::memcpy(m_light.rgb, s.data() + 6, 3);
    m_light.option = s[9];
    m_light.sleep = s[10];
  } else if (first == 0x03 && s[1] == 0x7E) {
    m_nGroup = s[2];
    // Only the length tells the two layouts apart: 381 bytes need 7 packages, 129 need 3.
    m_bGroupRgb = packages >= 7;  // 381 bytes of triples, 129 of flags
    m_group.assign(s.begin() + 3, s.end());
  } else if (first == 0x04 && s[1] == 0x00) {
    // 31 packages carry 1922 bytes, exactly the head and the whole area. A shorter stream
    // overwrites the beginning and keeps the rest.
    std::copy_n(s.begin() + 2, std::min<size_t>(1920, s.size() - 2), m_slots.begin());
  } else if (first == 0x06 && s[1] == 0x00) {
    m_music.assign(s.begin() + 2, s.end());
    m_musicFrames.push_back(m_music);
    m_bMusicRgb = true;
  } else if (first == 0x00) {
    m_music.assign(s.begin() + 1, s.end());
    m_musicFrames.push_back(m_music);
    m_bMusicRgb = false;
  } else {
    return;
  }
  ++m_streams[first];
}

uint32_t SimZyKb::MatrixCode(bool bFn, int pos) const {
  if (pos < 0 || pos >= 126) return 0;
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_matrix[bFn ? 1 : 0][pos];
}

ZyLight SimZyKb::Light() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_light;
}

int SimZyKb::GroupNumber() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_nGroup;
}

bool SimZyKb::GroupIsRgb() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_bGroupRgb;
}

std::array<uint8_t, 3> SimZyKb::GroupLed(int led) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::array<uint8_t, 3> t{};
  if (led < 0 || led >= 126) return t;
  if (m_bGroupRgb) {
    for (int i = 0; i < 3; ++i)
      if (size_t(3 * led + i) < m_group.size()) t[size_t(i)] = m_group[size_t(3 * led + i)];
  } else if (size_t(led) < m_group.size()) {
    t[0] = m_group[size_t(led)];
  }
  return t;
}

std::vector<uint8_t> SimZyKb::SlotArea() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_slots;
}

std::vector<ZyMacroEvent> SimZyKb::SlotEvents(int slot) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::vector<ZyMacroEvent> ev;
  const int size = m_cfg.nSlotSize;
  // With 192-byte slots this admits slots 1 to 10.
  if (slot < 1 || size <= 0 || slot * size > 1920) return ev;
  const uint8_t* p = m_slots.data() + (slot - 1) * size;
  for (int i = 0; i + 3 <= size; i += 3) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0) break;
    // The delay has 11 bits, the upper four from the second byte. 85 01 04 is a release of code 4
    // after 5 + 128 = 133 units, 1330 ms, with no modifier mark.
    const uint32_t units = uint32_t(p[i] & 0x7F) | uint32_t(p[i + 1] & 0x0F) << 7;
    ev.push_back({(p[i] & 0x80) != 0, units * 10, (p[i + 1] & 0xF0) == 0xF0, p[i + 2]});
  }
  return ev;
}

std::vector<uint8_t> SimZyKb::MusicFrame() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_music;
}

std::vector<std::vector<uint8_t>> SimZyKb::MusicFrames() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_musicFrames;
}

bool SimZyKb::MusicHasColour() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_bMusicRgb;
}

int SimZyKb::Streams(uint8_t first) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_streams.find(first);
  return it == m_streams.end() ? 0 : it->second;
}

std::vector<std::array<uint8_t, 65>> SimZyKb::Received() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_log;
}

void SimZyKb::ClearLog() {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_log.clear();
  m_streams.clear();
}

}  // namespace sim
