#include "sim/sim_common.h"

namespace sim {

namespace {

void Count(std::vector<uint8_t>& d, uint16_t n) {
  if (n < 256) {
    d.insert(d.end(), {0x95, uint8_t(n)});
  } else {
    d.insert(d.end(), {0x96, uint8_t(n & 0xFF), uint8_t(n >> 8)});
  }
}

}  // namespace

void AppendVendorCollection(std::vector<uint8_t>& d, uint16_t usagePage, uint8_t usage, uint8_t reportId,
                            uint16_t inputBytes, uint16_t outputBytes, uint16_t featureBytes) {
  d.insert(d.end(), {0x06, uint8_t(usagePage & 0xFF), uint8_t(usagePage >> 8), 0x09, usage, 0xA1, 0x01});
  if (reportId) d.insert(d.end(), {0x85, reportId});
  d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
  if (inputBytes) {
    d.insert(d.end(), {0x09, 0x02});
    Count(d, inputBytes);
    d.insert(d.end(), {0x81, 0x02});
  }
  if (outputBytes) {
    d.insert(d.end(), {0x09, 0x03});
    Count(d, outputBytes);
    d.insert(d.end(), {0x91, 0x02});
  }
  if (featureBytes) {
    d.insert(d.end(), {0x09, 0x04});
    Count(d, featureBytes);
    d.insert(d.end(), {0xB1, 0x02});
  }
  d.push_back(0xC0);
}

void AppendConsumerControl(std::vector<uint8_t>& d, uint8_t reportId) {
  d.insert(d.end(), {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, reportId, 0x15, 0x00, 0x26, 0xFF, 0x02, 0x19, 0x00,
                     0x2A, 0xFF, 0x02, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0});
}

void AppendBootKeyboard(std::vector<uint8_t>& d) {
  d.insert(d.end(), {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
                     0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
                     0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65,
                     0x81, 0x00, 0xC0});
}

plat::SimHidDeviceDesc InterfaceDesc(std::string path, std::string device, uint16_t vid, uint16_t pid,
                                     uint16_t version) {
  plat::SimHidDeviceDesc d;
  d.path = std::move(path);
  d.device = std::move(device);
  d.vid = vid;
  d.pid = pid;
  d.version = version;
  return d;
}

plat::SimHidDeviceDesc BootKeyboardDesc(const plat::SimHidDeviceDesc& like, std::string path) {
  plat::SimHidDeviceDesc b = like;
  b.path = std::move(path);
  b.descriptor.clear();
  AppendBootKeyboard(b.descriptor);
  return b;
}

int SimInterfaces::Plug(int slot, const plat::SimHidDeviceDesc& desc, std::shared_ptr<plat::SimHidModel> model) {
  if (slot < 0 || slot >= kSlots) return 0;
  const int id = m_bus.Plug(desc, std::move(model));
  std::lock_guard<std::mutex> lk(m_mutex);
  m_ids[slot] = id;
  return id;
}

void SimInterfaces::Unplug() {
  int ids[kSlots];
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (int i = 0; i < kSlots; ++i) {
      ids[i] = m_ids[i];
      m_ids[i] = 0;
    }
  }
  for (int i = kSlots - 1; i >= 0; --i)
    if (ids[i]) m_bus.Unplug(ids[i]);
}

bool SimInterfaces::IsPlugged() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_ids[kVendorSlot] != 0 && m_bus.IsPlugged(m_ids[kVendorSlot]);
}

int SimInterfaces::Id(int slot) const {
  if (slot < 0 || slot >= kSlots) return 0;
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_ids[slot];
}

}  // namespace sim
