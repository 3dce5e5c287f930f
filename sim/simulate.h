#pragma once
// Simulated keyboards plugged into the running program (KBCONFIG_SIMULATE) or into a test.
//
// Devices are named by tokens:
//   5001 .. 5007  the example keyboard of that product id on its cable
//   50A0          the 2.4 GHz receiver with keyboard 5005 behind it
//   FA07          the Bluetooth receiver with keyboard 5006 behind it
//   other         the foreign keyboard 0x1480:0x6461
//   oldfw         keyboard 5002 with the old firmware (1025-byte feature report)
// "all" stands for 5001, 5002, 5003, 5004, 5007, 50A0 and FA07: one keyboard of each example model, the
// receiver keyboards behind their receivers. A value is a comma list of tokens (letter case and blanks
// ignored), for example "all,other" or "5002,50A0".
//
// A device keeps its state while it is unplugged; plugging it again brings the same keyboard back.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid_simbus.h"

namespace sim {

class SimT8Kb;
class Sim3632;
class SimZyKb;
class SimOtherKb;

class SimulatedKeyboards {
 public:
  SimulatedKeyboards();
  ~SimulatedKeyboards();
  SimulatedKeyboards(const SimulatedKeyboards&) = delete;
  SimulatedKeyboards& operator=(const SimulatedKeyboards&) = delete;

  plat::SimHidBus& Bus() { return m_bus; }

  // Plugs the device of a token in (made on first use, else plugged again). False for an unknown token
  // or a device already plugged.
  bool Plug(std::string_view token);
  bool Plug(uint16_t pid);
  // Pulls it out (open handles see the device gone); false when it is not plugged.
  bool Unplug(std::string_view token);
  bool Unplug(uint16_t pid);
  bool IsPlugged(std::string_view token) const;
  bool IsPlugged(uint16_t pid) const { return IsPlugged(PidToken(pid)); }
  // Plugs every device a comma list names; unknown tokens are skipped. Returns the devices plugged.
  int PlugList(std::string_view list);
  // Tokens of the devices plugged now, in the order they were made.
  std::vector<std::string> Plugged() const;

  // The firmware models, for tests (nullptr until the token's device was made).
  SimT8Kb* T8(std::string_view token) const;     // 5002, 5003, 5005, 5006, 5007, oldfw
  Sim3632* S3632(std::string_view token) const;  // 5004, 50A0, FA07
  SimZyKb* Zy(std::string_view token) const;     // 5001
  SimT8Kb* T8(uint16_t pid) const { return T8(PidToken(pid)); }
  Sim3632* S3632(uint16_t pid) const { return S3632(PidToken(pid)); }
  SimZyKb* Zy(uint16_t pid) const { return Zy(PidToken(pid)); }

  // The canonical token: upper-case hex for product ids, lower-case words; empty when unknown.
  static std::string Canonical(std::string_view token);
  static std::string PidToken(uint16_t pid);

 private:
  struct Device;
  Device* Find(const std::string& token) const;
  Device* Make(const std::string& token);

  plat::SimHidBus m_bus;
  std::vector<std::unique_ptr<Device>> m_devices;
};

// Starts the simulation the variable KBCONFIG_SIMULATE names: plugs the devices and installs the
// simulated bus as the HID backend (real hidraw nodes are then not used). Returns the bus, for the
// hot-plug monitor to attach to, or nullptr when the variable is unset or empty.
plat::SimHidBus* StartSimulationFromEnv();
// The same with the list given; an empty list still installs an empty bus.
plat::SimHidBus* StartSimulation(std::string_view list);
// The running simulation, nullptr when none.
SimulatedKeyboards* ActiveSimulation();
// Restores the hidraw backend and frees the simulated devices, which send their removal notices to the
// bus's listeners as they go. Call after the device lists are emptied and the hot-plug monitor was
// detached from the bus.
void StopSimulation();

}  // namespace sim
