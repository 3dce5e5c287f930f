#pragma once
// Shared pieces of the 20-byte and 65-byte transport tests: a simulated bus as the HID backend with
// short waits, a log recorder and a message target that records keyboard events.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/dev3632.h"
#include "device/devt8kb.h"
#include "foundation/log.h"
#include "platform/hid_simbus.h"
#include "platform/msgtarget.h"
#include "sim/sim_3632.h"
#include "tests/common/log_lines.h"
#include "tests/common/seam.h"
#include "tests/common/wait.h"

namespace t3632 {

// Every LOG line while alive, matched whole or by prefix.
using LogRecorder = testutil::LogLines;

// Records WM_DEVICE_EVENT wParams.
class EventWindow : public plat::MsgObject {
 public:
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM w, plat::LPARAM) override {
    if (msg == plat::WM_DEVICE_EVENT) events.push_back(w);
    return 0;
  }
  std::vector<plat::WPARAM> events;
};

inline bool WaitFor(const std::function<bool()>& pred, int ms = 3000) { return testutil::WaitUntil(pred, ms); }

inline Dev3632Timing FastTiming() {
  Dev3632Timing t;
  t.nWriteRetryMs = 0;
  t.nReadMs = 200;
  t.nEchoMs = 200;
  t.nReplyMs = 200;
  t.nLeakMs = 0;
  t.nMacroBlockMs = 0;
  t.nNoHandleMs = 10;
  t.nApplyStartMs = 0;
  t.nApplyEndMs = 0;
  t.nGaoshouMs = 0;
  t.nPausePercent = 0;
  return t;
}

// The simulated bus as HID backend, with short waits.
class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetHidBackend(&bus);
  }
  void TearDown() override {
    plat::SetHidBackend(nullptr);
  }

  // Opens the vendor interface of a simulated device the way discovery hands a receiver over.
  std::unique_ptr<CDev3632> Open(sim::Sim3632& s, bool bService = true) {
    for (const plat::HidInterfaceInfo& i : bus.Enumerate()) {
      if (i.path != s.VendorPath() || i.usage_page != 0xFF02) continue;
      int err = 0;
      std::shared_ptr<plat::HidHandle> h = bus.Open(i, true, &err);
      if (!h) return nullptr;
      auto d = std::make_unique<CDev3632>();
      d->m_hDev = h;
      d->SetPath(i.path);
      d->m_nVID = i.vid;
      d->m_nPID = i.pid;
      d->m_bBT = s.Config().kind == sim::Sim3632Kind::kReceiverBT;
      d->m_bPlugOut = 0;
      if (bService) d->InitialDriver(0);
      return d;
    }
    return nullptr;
  }
  // A raw handle on the vendor interface, without service thread.
  std::shared_ptr<plat::HidHandle> RawHandle(sim::Sim3632& s) {
    for (const plat::HidInterfaceInfo& i : bus.Enumerate())
      if (i.path == s.VendorPath() && i.usage_page == 0xFF02) {
        int err = 0;
        return bus.Open(i, true, &err);
      }
    return nullptr;
  }

  plat::SimHidBus bus;

 private:
  testutil::ScopedSeam<Dev3632Timing, Dev3632Timing> m_timing{&SetDev3632Timing, FastTiming()};
  testutil::ScopedSeam<T8Timing, T8Timing> m_t8Timing{&SetT8Timing,
                                                      {.nPausePercent = 0, .nAckWaitMs = 200, .nIdlePollMs = 10}};
};

inline std::vector<uint8_t> Pattern(int n, int seed = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(i * 13 + seed);
  return v;
}

}  // namespace t3632
