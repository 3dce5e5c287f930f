#pragma once
// Shared pieces of the 520-byte keyboard tests: captured log lines and message boxes, a clean
// keyboard description, macro records, and a simulated bus with a keyboard on it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/devinfo.h"
#include "device/devt8kb.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/log.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "platform/hid_simbus.h"
#include "platform/msgbox.h"
#include "sim/sim_t8kb.h"
#include "tests/common/log_lines.h"
#include "tests/common/macro_key.h"
#include "tests/common/seam.h"

namespace t8test {

// Every LOG line while a LogCapture lives (matched by a part of it: HasPart, CountPart).
using LogCapture = testutil::LogLines;

// Message boxes that would be shown.
struct BoxRecorder {
  BoxRecorder() {
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      std::lock_guard<std::mutex> lk(mutex);
      calls.push_back(c);
      return plat::IDOK;
    });
  }
  ~BoxRecorder() { plat::SetMessageBoxHandler(nullptr); }
  std::mutex mutex;
  std::vector<plat::MessageBoxCall> calls;
};

// gVar with only a plain keyboard part: key k at matrix position and LED k, a key function each.
inline void PlainDescription(int keys = 126) {
  std::memset(&gVar, 0, sizeof gVar);
  gVar.nUIKeyNum = keys;
  gVar.nLayerNum = 4;
  for (int k = 0; k < keys; ++k) {
    KEYINFO& d = gVar.KeyInfo[0][k];
    d.dwFunc = MakeKeyFunc(2, 0);
    d.byMatrix = uint8_t(k);
    d.byLed = uint8_t(k);
    d.byKey = 65;
  }
}

inline MACRO MakeMacro(uint32_t id, const char16_t* name, std::vector<MACROEVENT> events, int playMode = 0,
                       uint16_t repeat = 1) {
  MACRO m;
  std::memset(&m, 0, sizeof m);
  m.dwMagicNumber = kMacroMagic;
  m.dwID = id;
  m.nPlayMode = playMode;
  m.wRepeat = repeat;
  for (int i = 0; name[i] && i < 39; ++i) m.szName[i] = name[i];
  for (size_t i = 0; i < events.size() && i < 91; ++i) m.Events[i] = events[i];
  return m;
}

using testcommon::MacroKey;

inline KEYINFO ComboKey(uint8_t modifier, uint8_t key, uint8_t key2 = 0) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(2, 0);
  k.byModifier = modifier;
  k.byKey = key;
  k.byKey2 = key2;
  return k;
}

inline KEYINFO FuncKey(uint32_t type, uint32_t value, uint32_t extra = 0) {
  KEYINFO k{};
  k.dwFunc = MakeKeyFunc(type, value);
  k.dwExtra = extra;
  return k;
}

inline DEVNODE Node(uint16_t pid, uint8_t fw, uint8_t showScreen = 0) {
  DEVNODE n{};
  n.VID = 0x1209;
  n.PID = pid;
  n.Fw = fw;
  n.Wired = 1;
  n.ShowScreen = showScreen;
  return n;
}

// Waits until pred holds, handling UI events meanwhile.
template <class Pred>
bool WaitFor(Pred pred, int ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A simulated bus as the HID backend with fast transport timings.
class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetHidBackend(&bus);
    g_lstMacro.RemoveAll();
  }
  void TearDown() override {
    dev.reset();
    kbs.clear();
    plat::SetHidBackend(nullptr);
    g_lstMacro.RemoveAll();
  }
  sim::SimT8Kb& AddKb(sim::T8KbConfig cfg = {}) {
    kbs.push_back(std::make_unique<sim::SimT8Kb>(bus, cfg));
    return *kbs.back();
  }
  // Refreshes the interface table, finds and starts the keyboard of the node.
  bool OpenDev(const DEVNODE& node) {
    RefreshHidTable();
    dev = std::make_unique<CDevT8KB>();
    dev->m_nFW = node.Fw;
    if (!dev->FindHIDDevice(&node)) return false;
    dev->InitialDriver(0);
    return true;
  }

  plat::SimHidBus bus;
  std::vector<std::unique_ptr<sim::SimT8Kb>> kbs;
  std::unique_ptr<CDevT8KB> dev;

 private:
  testutil::ScopedSeam<T8Timing, T8Timing> m_timing{&SetT8Timing,
                                                    {.nPausePercent = 0, .nAckWaitMs = 300, .nIdlePollMs = 5}};
};

}  // namespace t8test
