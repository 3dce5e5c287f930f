#pragma once
// The test kit's HID handle: an opened interface that accepts every report and never answers, for
// keyboard doubles that need a handle but no transport. A test may unplug it (alive) or open it
// without read/write access; a double that answers overrides Read.
#include <atomic>
#include <utility>

#include "platform/hid.h"

namespace testcommon {

class NullHidHandle : public plat::HidHandle {
 public:
  explicit NullHidHandle(plat::HidInterfaceInfo i = {}, bool access = true) : info(std::move(i)), m_access(access) {}
  int SetFeature(const uint8_t*, size_t len) override { return int(len); }
  int GetFeature(uint8_t*, size_t len) override { return int(len); }
  int Write(const uint8_t*, size_t len) override { return int(len); }
  int Read(uint8_t*, size_t, int) override { return plat::kHidTimeout; }
  void Cancel() override {}
  void ResetCancel() override {}
  bool IsAlive() override { return alive; }
  bool HasAccess() const override { return m_access; }
  const plat::HidInterfaceInfo& Info() const override { return info; }
  plat::HidInterfaceInfo info;
  std::atomic<bool> alive{true};

 private:
  bool m_access;
};

}  // namespace testcommon
