#pragma once
// Firmware model of the older keyboard of firmware type 0 (0x1209:0x5001): a vendor interface (page
// 0xFF00 usage 1, one 64-byte feature report with id 10) beside a consumer-control collection, and a
// boot keyboard interface. It only takes writes: reports {10, package count, package index from 1,
// 62 data bytes}; a stream is taken when its last package arrived, and decoded by its first bytes.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_simbus.h"
#include "sim/sim_common.h"

namespace sim {

struct ZyKbConfig {
  uint16_t vid = 0x1209, pid = 0x5001, version = 0x0102;
  int nSlotSize = 192;  // bytes of one macro slot
  std::string path;     // prefix of the interface paths; empty: one made from the ids
};

struct ZyKbFaults {
  int nFailWrite = 0;    // feature writes that fail with an I/O error
  int nUnplugAfter = 0;  // pulled out when this many further reports arrived (0: never)
};

// The lighting stream as received.
struct ZyLight {
  int effect = -1;  // effect number (byte 2 - 1)
  uint8_t speed = 0, bright = 0, option = 0, sleep = 0;
  uint8_t rgb[3] = {};  // bytes 6..8 as they stand
};

// One slot event decoded.
struct ZyMacroEvent {
  bool bRelease;
  uint32_t delay;  // ms (10-ms units)
  bool bModifier;
  uint8_t code;
  bool operator==(const ZyMacroEvent&) const = default;
};

class SimZyKb {
 public:
  explicit SimZyKb(plat::SimHidBus& bus, ZyKbConfig cfg = {});
  ~SimZyKb();
  SimZyKb(const SimZyKb&) = delete;
  SimZyKb& operator=(const SimZyKb&) = delete;

  bool Plug();
  void Unplug();
  bool IsPlugged() const;
  std::string VendorPath() const;
  const ZyKbConfig& Config() const { return m_cfg; }

  void SetFaults(const ZyKbFaults& f);

  // ---- State as received ----
  uint32_t MatrixCode(bool bFnLayer, int pos) const;  // positions 0..125
  ZyLight Light() const;
  int GroupNumber() const;  // byte 2 of the last key-group stream, -1 before one
  bool GroupIsRgb() const;  // the last key-group stream carried colour triples
  // LED l of the last key-group stream: the triple as it stands (RGB), or the flag byte in [0].
  std::array<uint8_t, 3> GroupLed(int led) const;
  std::vector<uint8_t> SlotArea() const;  // 1920 bytes
  // Events of slot s (1-based) up to the first empty triple.
  std::vector<ZyMacroEvent> SlotEvents(int slot) const;
  std::vector<uint8_t> MusicFrame() const;  // without its header
  // Every music or real-time frame taken, in order (without headers).
  std::vector<std::vector<uint8_t>> MusicFrames() const;
  bool MusicHasColour() const;
  // Streams taken, by their first byte (1 matrix, 0x10 Fn matrix, 2 light, 3 colours, 4 macros,
  // 6 and 0 music).
  int Streams(uint8_t first) const;
  // Every report that arrived, in order.
  std::vector<std::array<uint8_t, 65>> Received() const;
  void ClearLog();

 private:
  class Iface;
  int OnSetFeature(const uint8_t* data, size_t len);
  void Take(const std::vector<uint8_t>& s, int packages);

  plat::SimHidBus& m_bus;
  ZyKbConfig m_cfg;
  SimInterfaces m_ifaces{m_bus};

  mutable std::mutex m_mutex;
  ZyKbFaults m_faults;
  uint32_t m_matrix[2][126] = {};
  ZyLight m_light;
  int m_nGroup = -1;
  bool m_bGroupRgb = false;
  std::vector<uint8_t> m_group;
  std::vector<uint8_t> m_slots = std::vector<uint8_t>(1920, 0);
  std::vector<uint8_t> m_music;
  std::vector<std::vector<uint8_t>> m_musicFrames;
  bool m_bMusicRgb = false;
  std::map<int, int> m_streams;
  std::vector<std::array<uint8_t, 65>> m_log;
  std::vector<uint8_t> m_pending;
  int m_nPendingCount = 0, m_nNext = 1;
};

}  // namespace sim
