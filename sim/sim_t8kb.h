#pragma once
// Firmware model of a wired keyboard of the 520-byte family (firmware types 1 and 2): a vendor
// interface (page 0xFF00 usage 1, one feature report of 519 bytes + id, 8-byte input reports) with a
// consumer-control collection, a boot keyboard interface, and optionally a separate LCD screen
// interface (page 0xFF03 usage 2, report id 9) that answers with its own psd.
//
// Commands arrive as feature reports {id, command, value, 0, packages, index, u16 length, data}; a
// transfer of several packages is taken when its last package arrived. Read commands prepare the
// answer that the next feature read returns. Screen pages and animation announcements are
// acknowledged with 8-byte input reports {id, 0x0A, 6, status, package number, checksum, 0, 0}.
// Tests read the keyboard's state, decoded from the bytes it received, and inject faults.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid_simbus.h"
#include "sim/sim_common.h"

namespace sim {

struct T8KbConfig {
  uint16_t vid = 0x1209, pid = 0x5002, version = 0x0105;
  int nFwType = 1;               // 1 or 2: layout of the configuration block
  uint8_t reportId = 6;          // report id of the vendor interface
  int featureBytes = 519;        // feature report without id; 1024 plays the old firmware
  bool bInputReports = true;     // the vendor interface has 8-byte input reports
  bool bScreenInterface = false; // separate LCD screen interface
  uint8_t psd[6] = {0x5A, 0x31, 0x42, 0x53, 0x64, 0x75};
  uint8_t screenPsd[6] = {0x5A, 0x31, 0x42, 0x53, 0x64, 0x75};
  uint16_t screenPid = 0;        // product id of the screen interface; 0: the keyboard's
  int screenPageSize = 512;      // bytes acknowledged at once by a screen page
  bool bScreenCRC = true;        // acknowledgements carry the checksum of the page's last package
  int screenW = 0, screenH = 0;  // LCD size; a frame of W x H x 2 bytes ends with a page (0: not known)
  uint8_t rgbOrder[3] = {0, 1, 2};   // positions of red, green, blue in a colour-table triple
  uint8_t planeOrder[3] = {0, 1, 2}; // planes of red, green, blue of the key-group colours
  std::string path;              // prefix of the interface paths; empty: "sim-t8/<pid>"
};

// Faults the next transfers meet. Counters count down as they strike.
struct T8KbFaults {
  int nNoAck = 0;           // acknowledgements not sent
  int nRefuseAck = 0;       // acknowledgements with status 0
  int nLateAckMs = 0;       // acknowledgements sent this much later, from another thread
  int nWrongCmdReply = 0;   // feature reads answered with another command in byte 1
  int nFailWrite = 0;       // feature writes that fail with an I/O error
  int nInvalidFunction = 0; // feature writes refused as for a wrong report id
  int nFailRead = 0;        // feature reads that fail
  int nBadTrailer = 0;      // configuration block reads without the 0x5A 0xA5 trailer
  int nUnplugAfter = 0;     // pulled out when this many further packages arrived (0: never)
};

// One received package, as the keyboard saw its header.
struct T8Package {
  bool bScreen;  // arrived on the screen interface
  uint8_t reportId, cmd, value, b3, count, index;
  uint16_t len;
};

// A decoded hardware key code.
struct T8HwCode {
  uint8_t kind, b1, b2, b3;
};
inline T8HwCode DecodeHwCode(uint32_t c) {
  return {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
}

struct T8MacroEvent {
  int kind;        // 0 key, 1 modifier, 2 mouse button, 3 and 4 mouse amounts, 5 wheel
  bool bRelease;
  uint32_t delay;  // ms
  uint8_t code;
  bool operator==(const T8MacroEvent&) const = default;
};
struct T8Macro {
  std::u16string name;
  std::vector<T8MacroEvent> events;
};

// One animation announcement (command 13) as received.
struct T8GifParam {
  bool bScreen;  // arrived on the screen interface
  int index;     // bits 0-5 of byte 0
  int mode;      // bits 6-7: 1 starts an animation, 0 ends it, 2 ends a cancelled one
  int frames, delay;
  bool operator==(const T8GifParam&) const = default;
};

// The animation the screen holds, decoded from what it received.
struct T8ScreenState {
  std::vector<T8GifParam> params;  // every announcement since the animation began, in order
  int index = -1, mode = -1;       // of the last announcement (-1: none)
  int frameCount = 0;              // announced frame count
  int startDelay = 0;              // delay of the starting announcement (mode 1)
  int delay = 0;                   // delay of the last announcement
  bool bFinished = false;          // a closing announcement (mode 0 or 2) came after the start
  // Frames by index as RGB565 pixels (high byte first on the wire), rows top to bottom.
  std::map<int, std::vector<uint16_t>> frames;
  // Complete frames: all W x H pixels arrived (every received frame when the size is not known).
  int CompleteFrames() const;
  int w = 0, h = 0;
};

struct T8ModeSetting {
  uint8_t bright, speed, colour;
};

class SimT8Kb {
 public:
  explicit SimT8Kb(plat::SimHidBus& bus, T8KbConfig cfg = {});
  ~SimT8Kb();
  SimT8Kb(const SimT8Kb&) = delete;
  SimT8Kb& operator=(const SimT8Kb&) = delete;

  // Interfaces in and out of the bus (Plug is done by the constructor).
  bool Plug();
  void Unplug();
  bool IsPlugged() const;
  const T8KbConfig& Config() const { return m_cfg; }
  std::string VendorPath() const;
  std::string ScreenPath() const;

  // Keyboard events: 8-byte input report {id, 0x0A, kind, data lo, data hi, 0, 0, 0}.
  void PostEvent(uint8_t kind, uint16_t data);
  // An input report of the vendor interface as it stands (id byte first).
  void PushRaw(const std::vector<uint8_t>& report);

  void SetFaults(const T8KbFaults& f);
  void SetBattery(uint8_t level, uint8_t state);
  void SetPsd(const uint8_t psd[6]);
  // Factory state: empty layers and macro buffer, default configuration block, tables cleared.
  void ResetState();

  // ---- State as received ----
  uint32_t MatrixCode(int layer, int pos) const;
  T8HwCode Key(int layer, int pos) const { return DecodeHwCode(MatrixCode(layer, pos)); }
  std::vector<uint8_t> MacroBuffer() const;
  // Macros of the buffer in table order; empty when the table is malformed.
  std::vector<T8Macro> Macros() const;
  // The macro a macro key of that position plays (byte 3 of its code); false when none.
  bool MacroOfKey(int layer, int pos, T8Macro* out) const;
  std::vector<uint8_t> Cfg() const;  // 128 bytes
  void SetCfg(const std::vector<uint8_t>& block);
  // Effect mode, settings of mode m (type 1: bytes 56 + 2m, type 2: 83 + 2m), device settings.
  int EffectMode() const;
  T8ModeSetting Mode(int m) const;
  int SleepByte() const;
  int TapByte() const;
  int DebounceByte() const;
  // Colour c (0..6) of colour-table entry e as 0x00BBGGRR; 0 when not received.
  uint32_t TableColour(int e, int c) const;
  std::vector<uint8_t> RgbTab() const;
  // Key-group colour of LED l as 0x00BBGGRR, and whether the group was received.
  uint32_t GroupColour(int group, int led) const;
  bool HasGroup(int group) const;
  std::vector<uint8_t> RealData() const;
  // Every real-time frame taken, in order.
  std::vector<std::vector<uint8_t>> RealFrames() const;
  std::vector<uint8_t> ScreenParam() const;
  std::string WebText() const;
  std::vector<uint8_t> GifParam() const;
  // Screen frame data as received, by frame index.
  std::vector<uint8_t> ScreenFrame(int frame) const;
  // The screen's animation: announcements and frames decoded.
  T8ScreenState Screen() const;
  int ResetCount() const;
  // Transfers taken, by command (all packages arrived).
  int Transfers(uint8_t cmd) const;
  std::vector<T8Package> Packages() const;
  // Feature writes refused by an injected fault.
  int RefusedWrites() const;
  void ClearLog();

 private:
  class Iface;
  struct Link;
  friend class Iface;
  int OnSetFeature(bool screen, const uint8_t* data, size_t len);
  int OnGetFeature(bool screen, uint8_t* data, size_t len);
  void Take(bool screen, uint8_t cmd, uint8_t value, const std::vector<uint8_t>& data);
  void PrepareAnswer(bool screen, uint8_t cmd, uint8_t value, int len);
  void ScreenPackage(const uint8_t* data, size_t len, std::vector<std::vector<uint8_t>>* pushes);
  std::vector<uint8_t> Ack(bool screen, uint8_t status, uint8_t number, uint8_t crc);
  void Send(bool screen, std::vector<uint8_t> report);  // with the ack faults
  void Push(bool screen, const std::vector<uint8_t>& report);
  void DelayThread();
  int ReportLen() const { return m_cfg.featureBytes + 1; }

  plat::SimHidBus& m_bus;
  T8KbConfig m_cfg;
  std::shared_ptr<Link> m_link;
  SimInterfaces m_ifaces{m_bus};

  mutable std::mutex m_mutex;
  T8KbFaults m_faults;
  uint32_t m_matrix[4][126] = {};
  std::vector<uint8_t> m_macro;
  uint8_t m_cfgBlock[128] = {};
  std::vector<uint8_t> m_rgbTab;
  std::map<int, std::vector<uint8_t>> m_planes;
  std::vector<uint8_t> m_real, m_screenParam, m_gifParam;
  std::vector<std::vector<uint8_t>> m_realFrames;
  std::string m_web;
  std::map<int, std::vector<uint8_t>> m_frames;
  std::vector<T8GifParam> m_gifLog;  // since the last starting announcement
  uint8_t m_battery[2] = {80, 0};
  int m_nResets = 0;
  int m_nRefused = 0;
  std::map<int, int> m_transfers;
  std::vector<T8Package> m_log;
  // Transfer being assembled per interface: command, value, data.
  struct Pending {
    int cmd = -1;
    uint8_t value = 0;
    int count = 0, next = 0;
    std::vector<uint8_t> data;
  } m_pending[2];
  std::vector<uint8_t> m_answer[2];  // answer of the last read request per interface
  // Package numbers of a frame wrap at 256; a resend repeats a few numbers of the same round.
  struct Round {
    int wraps = 0, last = -1;
    std::vector<size_t> ends;  // end offset of each package, by its number counted over the wraps
  };
  std::map<int, Round> m_rounds;

  // Late acknowledgements.
  std::mutex m_delayMutex;
  std::condition_variable m_delayCv;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::pair<bool, std::vector<uint8_t>>>> m_delayed;
  bool m_bStop = false;
  std::thread m_delayThread;
};

}  // namespace sim
