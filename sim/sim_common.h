#pragma once
// Pieces shared by the simulated keyboards: report descriptors of the collections they expose and the
// set of interfaces one keyboard keeps on the bus.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_simbus.h"

namespace sim {

// One vendor-defined application collection: usage page (0xFF00..0xFFFF), usage, report id (0: none)
// and the byte lengths of its input, output and feature reports without the id byte (0: none).
void AppendVendorCollection(std::vector<uint8_t>& desc, uint16_t usagePage, uint8_t usage, uint8_t reportId,
                            uint16_t inputBytes, uint16_t outputBytes, uint16_t featureBytes);
// Consumer control (page 0x0C, usage 1): one 16-bit usage with the given report id.
void AppendConsumerControl(std::vector<uint8_t>& desc, uint8_t reportId);
// Boot keyboard (page 1, usage 6) without report id: modifiers, reserved byte, six key usages.
void AppendBootKeyboard(std::vector<uint8_t>& desc);

// An interface of `device` with the given ids and no descriptor yet.
plat::SimHidDeviceDesc InterfaceDesc(std::string path, std::string device, uint16_t vid, uint16_t pid,
                                     uint16_t version);
// The boot keyboard interface of the device `like` belongs to: its ids, the given path.
plat::SimHidDeviceDesc BootKeyboardDesc(const plat::SimHidDeviceDesc& like, std::string path);

// An interface that takes every output report (LED reports, raw writes) and nothing else.
class OutputSink : public plat::SimHidModel {
 public:
  int OnOutput(const uint8_t*, size_t len) override { return int(len); }
};

// The interfaces of one simulated keyboard, each in its slot; the vendor interface tells whether the
// keyboard is plugged. Safe to call from any thread.
enum SimSlot { kBootSlot, kVendorSlot, kScreenSlot, kSlots };
class SimInterfaces {
 public:
  explicit SimInterfaces(plat::SimHidBus& bus) : m_bus(bus) {}
  // Plugs an interface in; the id it got (0: refused) takes the slot.
  int Plug(int slot, const plat::SimHidDeviceDesc& desc, std::shared_ptr<plat::SimHidModel> model);
  // Pulls every interface out, the highest slot first.
  void Unplug();
  bool IsPlugged() const;
  int Id(int slot) const;

 private:
  plat::SimHidBus& m_bus;
  mutable std::mutex m_mutex;
  int m_ids[kSlots] = {};
};

}  // namespace sim
