#pragma once
// An opened HID interface that accepts every report and never answers: for keyboard doubles that need
// a handle but no transport.
#include "platform/hid.h"

namespace testcommon {

class NullHidHandle : public plat::HidHandle {
 public:
  int SetFeature(const uint8_t*, size_t len) override { return int(len); }
  int GetFeature(uint8_t*, size_t len) override { return int(len); }
  int Write(const uint8_t*, size_t len) override { return int(len); }
  int Read(uint8_t*, size_t, int) override { return plat::kHidTimeout; }
  void Cancel() override {}
  void ResetCancel() override {}
  bool IsAlive() override { return true; }
  bool HasAccess() const override { return true; }
  const plat::HidInterfaceInfo& Info() const override { return info; }
  plat::HidInterfaceInfo info;
};

}  // namespace testcommon
