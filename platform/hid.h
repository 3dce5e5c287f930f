#pragma once
// HID access for the device objects: a backend lists one entry per top-level collection of every HID
// interface and opens them for feature, output and input transfers. Buffers and lengths always count
// the report-id byte in byte 0 (0 when the device does not number its reports).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

inline constexpr uint16_t kHidBusUsb = 0x03;        // bus numbers as the kernel gives them
inline constexpr uint16_t kHidBusBluetooth = 0x05;

struct HidInterfaceInfo {
  std::string path;          // node of the interface; the collections of one interface share it
  int collection = 0;        // index of the top-level collection in the interface's descriptor
  uint16_t vid = 0, pid = 0;
  uint16_t version = 0;      // device release number
  uint16_t bus = 0;
  uint16_t usage_page = 0, usage = 0;
  uint32_t input_len = 0, output_len = 0, feature_len = 0;  // largest report + 1, 0 when none
  uint8_t report_id = 0;     // first capability's report id (feature, input, output), 0 when none
  std::vector<uint8_t> input_ids, output_ids, feature_ids;
  bool uses_report_ids = false;
  int open_error = 0;        // 0 when the node opens for reading and writing, else errno (EACCES)
};

// Transfer results beside a positive byte count.
inline constexpr int kHidTimeout = 0;
inline constexpr int kHidError = -1;
inline constexpr int kHidGone = -2;       // the device was unplugged
inline constexpr int kHidCancelled = -3;  // Cancel() was called
inline constexpr int kHidWriteTimeoutMs = 500;  // longest wait of Write for the interface to take a report

// errno of the last failed HID call on this thread, 0 after a successful one. A report id that the
// interface does not have fails with EPIPE (the device refuses it).
int HidLastError();
void SetHidLastError(int err);

class HidHandle {
 public:
  virtual ~HidHandle() = default;
  // data[0] is the report id. Return len (bytes) on success, kHidError or kHidGone. Write waits at most
  // kHidWriteTimeoutMs for the interface to take the report; kHidError with ETIMEDOUT when it does not.
  virtual int SetFeature(const uint8_t* data, size_t len) = 0;
  virtual int GetFeature(uint8_t* data, size_t len) = 0;
  virtual int Write(const uint8_t* data, size_t len) = 0;
  // Next input report of this collection into buf (report id in byte 0, zero-padded to the input length
  // and cut to len). Returns bytes, kHidTimeout, kHidError, kHidGone or kHidCancelled.
  // timeout_ms < 0 waits without limit.
  virtual int Read(uint8_t* buf, size_t len, int timeout_ms) = 0;
  // Wakes a Read blocked on another thread; Reads keep returning kHidCancelled until ResetCancel.
  virtual void Cancel() = 0;
  virtual void ResetCancel() = 0;
  // The device behind the handle is still present.
  virtual bool IsAlive() = 0;
  // Opened for reading and writing (false: opened without access, only IsAlive and Info work).
  virtual bool HasAccess() const = 0;
  virtual const HidInterfaceInfo& Info() const = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every top-level collection of every present interface, except the system's keyboards and mice.
  virtual std::vector<HidInterfaceInfo> Enumerate() = 0;
  // Opens one collection of the interface at path (collection < 0: the whole interface, no filtering of
  // input reports). access false opens without access rights. nullptr on failure with errno in *err.
  virtual std::unique_ptr<HidHandle> Open(const std::string& path, int collection, bool access, int* err) = 0;

  std::unique_ptr<HidHandle> Open(const HidInterfaceInfo& info, bool access, int* err) {
    return Open(info.path, info.collection, access, err);
  }
};

// The process-wide backend: the hidraw backend unless another one was set. Set it before any device is
// opened; nullptr restores the hidraw backend. The caller keeps ownership of what it sets. Returns the
// backend set before (nullptr for the hidraw one).
HidBackend* SetHidBackend(HidBackend* backend);
HidBackend& GetHidBackend();
bool IsHidrawBackend(const HidBackend& backend);

struct HidDescriptorInfo;
// Helpers shared by the backends. FillCollection copies collection `index` of a parsed descriptor into
// info (false when there is no such collection); CollectionEntries gives the listed entries of one node
// whose path, ids, version, bus and open_error are already in `node`.
bool FillCollection(const HidDescriptorInfo& desc, int index, HidInterfaceInfo* info);
std::vector<HidInterfaceInfo> CollectionEntries(const HidInterfaceInfo& node, const HidDescriptorInfo& desc);
// Shapes one input report the way a reader of collection `info` gets it: reports of other collections
// of the node are dropped (false), the rest copied to out with the id byte first, zero-padded to the
// input length and cut to outLen; *n receives the byte count. `report` starts with the id byte.
bool ShapeInputReport(const HidInterfaceInfo& info, bool wholeNode, const uint8_t* report, size_t len,
                      uint8_t* out, size_t outLen, size_t* n);

// A device arrival or removal, from udev or from the simulated bus.
struct HidNotice {
  enum Action { kAdd, kRemove };
  enum Kind { kUsbDevice, kHidInterface };
  Action action = kAdd;
  Kind kind = kUsbDevice;
  uint16_t vid = 0, pid = 0;
  uint16_t bus = 0;
  std::string path;
};

}  // namespace plat
