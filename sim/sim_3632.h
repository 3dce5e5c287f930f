#pragma once
// Firmware models of the 20-byte transport: the 2.4 GHz receiver (0x1209:0x50A0), the Bluetooth
// receiver (0x1209:0xFA07) and the wired keyboard of firmware type 3 (0x1209:0x5004).
//
// Each plugs a vendor interface (page 0xFF02 usage 2, report id 0x13, 19-byte input and output reports)
// and a boot keyboard interface. Reports are {0x13, command, package count, package index,
// value * 16 | data bytes, 14 data bytes, checksum}. Every written package is echoed (not those of
// commands with bit 7 and command 6); read requests (5 psd, 7 online, 0x44 configuration block,
// 0x4A battery) are answered with reply packages. A receiver forwards to the keyboard behind it, whose
// state it holds the way a wired keyboard holds its own; while that keyboard is off or asleep, writes
// and keyboard reads are not answered.
//
// Tests read the keyboard state decoded from what arrived, push events, and inject faults.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_simbus.h"
#include "sim/sim_common.h"

namespace sim {

enum class Sim3632Kind { kReceiver24, kReceiverBT, kWired };

struct Sim3632Config {
  Sim3632Kind kind = Sim3632Kind::kReceiver24;
  uint16_t vid = 0x1209, pid = 0x50A0, version = 0x0110;
  uint8_t psd[6] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55};  // of the keyboard (behind the receiver)
  bool bKeyboardOn = true;     // the keyboard answers (a wired one always does)
  bool bPaddedReplies = true;  // every reply package announces 14 bytes; false: the last one its true length
  std::string path;            // prefix of the interface paths; empty: one made from the ids
};
Sim3632Config Receiver24Config();  // 0x50A0 serving keyboard 5005
Sim3632Config ReceiverBTConfig();  // 0xFA07 serving keyboard 5006
Sim3632Config Wired5004Config();   // keyboard 5004 on its cable

// Faults the next exchanges meet. Counters count down as they strike.
struct Sim3632Faults {
  int nNoEcho = 0;          // written packages not echoed
  int nCrcEcho = 0;         // echoes with the checksum flag (bit 7 of byte 2)
  int nWriteTimeout = 0;    // output writes that time out
  int nForeign = 0;         // foreign reports sent before each of the next echoes and replies
  int nForeignTimes = 0;    // ... that many times
  int nDuplicate = 0;       // reply packages sent twice (the first package of the next replies)
  int nLeak = 0;            // replies whose first package is lost (replies of two packages or more)
  int nReverse = 0;         // replies sent last package first
  int nNoReply = 0;         // read requests not answered
  int nCrcReply = 0;        // replies flagged as checksum errors (bit 7 of bytes 1 and 2)
  int nUnplugAfter = 0;     // pulled out right after this many further packages arrived (0: never)
};

class Sim3632 {
 public:
  explicit Sim3632(plat::SimHidBus& bus, Sim3632Config cfg = {});
  ~Sim3632();
  Sim3632(const Sim3632&) = delete;
  Sim3632& operator=(const Sim3632&) = delete;

  bool Plug();
  void Unplug();
  bool IsPlugged() const;
  const Sim3632Config& Config() const { return m_cfg; }
  std::string VendorPath() const;

  // Event report {0x13, 0x0A, 0, 0, 0, kind, data lo, data hi}.
  void PostEvent(uint8_t kind, uint16_t data);
  // Turns the keyboard behind the receiver on or off; with bEvent also posts the link event (data 1/0).
  void SetKeyboardOn(bool on, bool bEvent);
  bool KeyboardOn() const;
  // An input report of the vendor interface as it stands (id byte first).
  void PushRaw(const std::vector<uint8_t>& report);

  void SetFaults(const Sim3632Faults& f);
  void SetPaddedReplies(bool padded);
  void SetBattery(uint8_t level, uint8_t state);
  void SetPsd(const uint8_t psd[6]);
  // Factory state of the keyboard: empty layers, macros and tables, default configuration block.
  void ResetState();

  // ---- Keyboard state as received ----
  uint32_t MatrixCode(int layer, int pos) const;
  std::vector<uint8_t> Matrix(int layer) const;  // 504 bytes as received
  std::vector<uint8_t> MacroBuffer() const;
  std::vector<uint8_t> Cfg() const;  // 128 bytes
  void SetCfg(const std::vector<uint8_t>& block);
  std::vector<uint8_t> RgbTab() const;
  // The three planes of a key group as received (empty when not received).
  std::vector<uint8_t> Planes(int group) const;
  std::vector<uint8_t> RealData() const;
  // Every real-time frame taken, in order.
  std::vector<std::vector<uint8_t>> RealFrames() const;
  // The lights each real-time frame left on the keyboard, in order: 126 slots of 3 colour bytes in wire
  // order. Frame index 1 is a colour-group list (entries of 3 colour bytes, a count and that many slot
  // numbers; the slots not named are dark), index 2 one colour for every slot.
  std::vector<std::vector<uint8_t>> RealLights() const;
  int RealIndex() const;
  std::vector<uint8_t> ScreenParam() const;
  std::string WebText() const;
  int ResetCount() const;
  // Transfers taken whole, by command.
  int Transfers(uint8_t cmd) const;
  // Every report that arrived, in order.
  std::vector<std::array<uint8_t, 20>> Received() const;
  void ClearLog();

 private:
  class Iface;
  friend class Iface;
  int OnOutput(const uint8_t* data, size_t len);
  void Take(uint8_t cmd, uint8_t value, const std::vector<uint8_t>& data);
  // Reply data of a read request; false when it goes unanswered.
  bool ReplyData(uint8_t cmd, uint8_t value, std::vector<uint8_t>* out) const;
  void QueueForeign(std::vector<std::array<uint8_t, 20>>* out);
  bool KeyboardReachable() const;

  plat::SimHidBus& m_bus;
  Sim3632Config m_cfg;
  SimInterfaces m_ifaces{m_bus};

  mutable std::mutex m_mutex;
  Sim3632Faults m_faults;
  bool m_bOn = true;
  uint32_t m_matrix[4][126] = {};
  std::vector<uint8_t> m_matrixRaw[4];
  std::vector<uint8_t> m_macro, m_rgbTab, m_real, m_sysParam;
  uint8_t m_cfgBlock[128] = {};
  std::map<int, std::vector<uint8_t>> m_planes;
  std::string m_web;
  int m_nRealIndex = -1;
  std::vector<std::vector<uint8_t>> m_realFrames;
  std::vector<int> m_realIndexes;
  uint8_t m_battery[2] = {90, 0};
  int m_nResets = 0;
  std::map<int, int> m_transfers;
  std::vector<std::array<uint8_t, 20>> m_log;
  // Write transfer being assembled.
  struct Pending {
    int cmd = -1, value = 0, count = 0;
    std::vector<bool> got;
    std::vector<int> lens;
    std::vector<uint8_t> data;
  } m_pending;
};

// Checksum of bytes 0..18 of a 20-byte report, as the firmware computes it.
uint8_t Sim3632Checksum(const uint8_t* report);

}  // namespace sim
