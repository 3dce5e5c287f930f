// The simulated keyboards the program and the shell's tests plug in: token lists, plug and unplug,
// notices, and the HID backend switch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/sim_3632.h"
#include "sim/sim_t8kb.h"
#include "tests/device/discovery/sim_fixture.h"

namespace {

using Strings = std::vector<std::string>;

TEST(Simulate, TokenListsPlugWhatTheyName) {
  // "all" stands for seven devices: the two receivers are in it, but not the cabled 5005 and 5006.
  // Case, blanks around a token and a 0x prefix make no difference.
  const struct {
    const char* list;
    Strings plugged;
  } cases[] = {
      {"", {}},
      {"all", {"5001", "5002", "5003", "5004", "5007", "50A0", "FA07"}},
      {"ALL, other", {"5001", "5002", "5003", "5004", "5007", "50A0", "FA07", "other"}},
      {" 5002 ,50a0", {"5002", "50A0"}},
      {"0x5004,oldfw", {"5004", "oldfw"}},
      {"5005,5006,5007", {"5005", "5006", "5007"}},
      {"5002,5002", {"5002"}},        // one device per token
      {"1234,xyz,,5003", {"5003"}},   // unknown pieces are skipped
      {"all,5002", {"5001", "5002", "5003", "5004", "5007", "50A0", "FA07"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    sim::SimulatedKeyboards sims;
    // The result counts devices plugged, not tokens read: "5002,5002" gives 1 and "all,5002" gives
    // 7.
    EXPECT_EQ(sims.PlugList(c.list), int(c.plugged.size()));
    EXPECT_EQ(sims.Plugged(), c.plugged);
  }
}

TEST(Simulate, UnplugAndPlugAgainKeepTheKeyboard) {
  std::vector<plat::HidNotice> notices;  // outlives the devices, which send removal notices as they go
  sim::SimulatedKeyboards sims;
  // The listener goes in before the first plug, so the notices cover every step of the test.
  sims.Bus().AddListener([&](const plat::HidNotice& n) { notices.push_back(n); });
  ASSERT_TRUE(sims.Plug(0x50A0));
  EXPECT_FALSE(sims.Plug(0x50A0));
  sim::Sim3632* recv = sims.S3632(0x50A0);
  ASSERT_NE(recv, nullptr);
  const uint8_t psd[6] = {1, 2, 3, 4, 5, 6};
  // These bytes serve as a marker: finding psd[0] still 1 after the second plug shows that the
  // keyboard kept its state.
  recv->SetPsd(psd);

  EXPECT_TRUE(sims.Unplug("50a0"));
  EXPECT_FALSE(sims.IsPlugged(0x50A0));
  EXPECT_FALSE(sims.Unplug(0x50A0));
  for (const plat::HidInterfaceInfo& i : sims.Bus().Enumerate()) EXPECT_NE(i.pid, 0x50A0);

  EXPECT_TRUE(sims.Plug(0x50A0));
  EXPECT_EQ(sims.S3632(0x50A0), recv);
  EXPECT_EQ(recv->Config().psd[0], 1);

  bool added = false, removed = false;
  for (const plat::HidNotice& n : notices) {
    added |= n.action == plat::HidNotice::kAdd && n.pid == 0x50A0;
    removed |= n.action == plat::HidNotice::kRemove && n.pid == 0x50A0;
  }
  EXPECT_TRUE(added);
  EXPECT_TRUE(removed);
  // Lookups go by kind as well as id: 50A0 is plugged, but as a Sim3632, so the T8 lookup finds
  // nothing.
  EXPECT_EQ(sims.T8(0x50A0), nullptr);
  EXPECT_FALSE(sims.Plug("nonsense"));
}

TEST(Simulate, EnvironmentInstallsTheBusAsBackend) {
  ::unsetenv("KBCONFIG_SIMULATE");
  EXPECT_EQ(sim::StartSimulationFromEnv(), nullptr);
  EXPECT_TRUE(plat::IsHidrawBackend(plat::GetHidBackend()));

  ::setenv("KBCONFIG_SIMULATE", "5002,FA07", 1);
  plat::SimHidBus* bus = sim::StartSimulationFromEnv();
  ASSERT_NE(bus, nullptr);
  // The bus pointer is cast to its base so that both sides are HidBackend addresses and identity
  // is compared.
  EXPECT_EQ(&plat::GetHidBackend(), static_cast<plat::HidBackend*>(bus));
  ASSERT_NE(sim::ActiveSimulation(), nullptr);
  EXPECT_EQ(sim::ActiveSimulation()->Plugged(), (Strings{"5002", "FA07"}));
  // Stopping ends the active simulation and makes the hidraw backend current again, as the two
  // checks below expect.
  sim::StopSimulation();
  ::unsetenv("KBCONFIG_SIMULATE");
  EXPECT_EQ(sim::ActiveSimulation(), nullptr);
  EXPECT_TRUE(plat::IsHidrawBackend(plat::GetHidBackend()));
}

class SimulatedUnplug : public disc::SimTest {};

TEST_F(SimulatedUnplug, UnpluggedKeyboardIsNoLongerConnectedAndComesBack) {
  sims.PlugList("5002,50A0");
  ASSERT_EQ(Scan(), 2);
  // Both pointers belong to the device lists, so they may be used only up to the ClearLists call
  // below.
  CHidDev* wired = GetDevByIndex(0)->pHidDev;
  CHidDev* viaRecv = GetDevByIndex(1)->pHidDev;
  EXPECT_EQ(wired->IsConnected(), 1);
  EXPECT_EQ(viaRecv->IsConnected(), 1);
  sims.Unplug(0x5002);
  sims.Unplug(0x50A0);
  // No new scan is needed for this: each device notices by itself that its bus entry is gone, and
  // the keyboard behind the receiver goes with the receiver.
  EXPECT_EQ(wired->IsConnected(), 0);
  EXPECT_EQ(viaRecv->IsConnected(), 0);
  // Emptying the lists makes the second scan find both devices anew.
  ClearLists();
  sims.Plug(0x5002);
  sims.Plug(0x50A0);
  EXPECT_EQ(Scan(), 2);
}

}  // namespace
