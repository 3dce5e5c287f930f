#pragma once
// In-process HID bus: firmware models of simulated keyboards plug their interfaces in here, and the bus,
// set as the HID backend, lists and opens them like real interfaces. Reports keep the backend's shape:
// the id byte first, lengths counting it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace plat {

struct SimHidDeviceDesc {
  std::string path;    // unique among the plugged interfaces
  std::string device;  // the physical device; interfaces of one keyboard share it (empty: the path)
  uint16_t vid = 0, pid = 0, version = 0;
  uint16_t bus = kHidBusUsb;
  std::vector<uint8_t> descriptor;  // report descriptor
};

// The firmware side of one interface. Calls come on the program's transfer thread, one at a time per
// interface, with no bus lock held, so a model may push input reports from inside a call.
// Each returns the byte count (>= 0) or -errno; a report id the interface lacks never reaches it.
class SimHidModel {
 public:
  virtual ~SimHidModel() = default;
  virtual int OnSetFeature(const uint8_t* data, size_t len);
  // Fills the report whose id is in data[0]; 0 means the whole buffer was filled.
  virtual int OnGetFeature(uint8_t* data, size_t len);
  virtual int OnOutput(const uint8_t* data, size_t len);
};

class SimHidBus : public HidBackend {
 public:
  SimHidBus();
  ~SimHidBus() override;
  SimHidBus(const SimHidBus&) = delete;
  SimHidBus& operator=(const SimHidBus&) = delete;

  // Plugs one interface in; returns its id (> 0), or 0 for an empty or taken path, an unreadable
  // descriptor or no model. Sends the arrival notices.
  int Plug(const SimHidDeviceDesc& desc, std::shared_ptr<SimHidModel> model);
  // Pulls the interface out: open handles see kHidGone at once, a blocked Read wakes. Removal notices.
  bool Unplug(int id);
  bool IsPlugged(int id) const;
  // Delivers an input report (id byte first) to every reader of the collection it belongs to.
  bool PushInput(int id, const uint8_t* data, size_t len);
  // Opening the interface for reading and writing fails with err (EACCES) until set back to 0.
  bool SetAccessError(int id, int err);

  // Arrival and removal notices, called on the thread that plugs or unplugs. After RemoveListener
  // returns the listener is no longer running or called.
  using Listener = std::function<void(const HidNotice&)>;
  int AddListener(Listener listener);
  void RemoveListener(int token);

  std::vector<HidInterfaceInfo> Enumerate() override;
  using HidBackend::Open;
  std::unique_ptr<HidHandle> Open(const std::string& path, int collection, bool access, int* err) override;

  struct Node;

 private:
  void Notify(const std::vector<HidNotice>& notices);

  mutable std::mutex m_mutex;
  std::map<int, std::shared_ptr<Node>> m_nodes;
  int m_nNextId = 1;

  std::mutex m_listenMutex;
  std::map<int, Listener> m_listeners;
  int m_nNextToken = 1;
};

}  // namespace plat
