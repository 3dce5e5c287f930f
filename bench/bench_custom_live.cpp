// The live custom effect against a simulated wired keyboard (5002, 104 keys, RGB) for a while (60 s
// unless the first argument gives seconds): frames per second the keyboard took, the frames left in the
// ring at the end, and the process's CPU (player, writer, and the simulated keyboard itself) in % of one
// core. Once with the 10-ms timer player (driven from this thread), once with the player thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/bench_common.h"
#include "device/devinfo.h"
#include "device/discovery.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "foundation/profile.h"
#include "lighting/audiodct.h"
#include "lighting/customplay.h"
#include "lighting/effectunit.h"
#include "lighting/kbkeys.h"
#include "platform/msgbox.h"
#include "sim/sim_t8kb.h"
#include "sim/simulate.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures one player for the given seconds. With realTy 0 nothing else ticks the player, so this
// thread calls OnTimer itself; with 1 it only sleeps while the player's own thread works. Both
// runs use the same keyboard, so frames are counted as differences from a starting size.
void Run(sim::SimT8Kb* kb, const CKbKeyMap& view, int realTy, int seconds) {
  kb->ClearLog();
  const size_t before = kb->RealFrames().size();
  CCustomPlayer player;
  player.Start(&view, realTy, 0);
  while (g_bCustomRun.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken only once g_bCustomRun reads 1, so frames sent during start-up stay out of the rate;
  // they are printed as start - before.
  const size_t start = kb->RealFrames().size();
  const double cpu0 = bench::ProcessCpuMs();
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  auto next = t0;
  while (Clock::now() < end) {
    if (realTy == 0) {
      player.OnTimer();
      // The due time moves on from the last due time, not from now, so a late tick does not shift
      // the later ones: when behind, sleep_until returns at once and the loop catches up.
      next += std::chrono::milliseconds(kTimerCustomMs);
      std::this_thread::sleep_until(next);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double cpu = bench::ProcessCpuMs() - cpu0;
  const size_t frames = kb->RealFrames().size() - start;
  // Read before Stop, while the queue still shows how far the writer lagged.
  const int backlog = player.QueuedFrames();
  player.Stop();
  // 3000 frames in a wall time of 60000 ms print as 50.0 frames/s.
  std::printf("%-14s %8.1f frames/s  %5d frames queued at the end  CPU %5.2f %% of one core  (%zu frames before)\n",
              realTy ? "player thread" : "10-ms timer", frames * 1000.0 / wall, backlog, cpu * 100.0 / wall,
              start - before);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 from atoi and so runs for 1 s, not for the default 60.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  g_szAppDir = std::filesystem::path(KBC_SOURCE_DIR) / "data";
  ReadCfgIni();
  bench::SilenceLog();
  InitDevIniNode();
  plat::SetMessageBoxHandler([](const plat::MessageBoxCall&) { return plat::IDOK; });
  sim::SimulatedKeyboards sims;
  // The bus must be in place and the keyboard plugged in before RefreshHidTable, or FindDevice has
  // nothing to find.
  plat::SetHidBackend(&sims.Bus());
  sims.Plug("5002");
  RefreshHidTable();
  if (FindDevice(0) != 1) {
    std::fprintf(stderr, "no simulated keyboard\n");
    return 1;
  }
  g_pCurDevCell = GetDevByIndex(0);
  const int pid = g_pCurDevCell->pHidDev->m_nPID;
  DEVNODE node = *FindDevNode(pid);
  InitKBSeting(pid, &node);
  PROFILE p;
  NewProfile(u"Bench", &p);
  g_pCurProfile = AddProfile(&p);
  // Set through the pointer AddProfile returned, which is the current profile, not on the local p.
  g_pCurProfile->bRealTime = 1;
  SetMusicOff(1);

  CKbKeyMap view;
  for (int i = 0; i < kKeyCount; ++i) view.m_Keys[i].nCode = CKbKeyMap::CodeOfDefault(gVar.KeyInfo[0][i]);
  BuildEffectUnits(&view);
  CUSTOMEFFECT e;
  NewEffect(&e, u"bench");
  for (int i = 0; i < gVar.nUIKeyNum; ++i) {
    e.nKeyUnit[i] = 1 + i % kEffectUnitTypes;
    // The key index fills the third byte, so no two keys share a colour: key 1 gets 0x01FF40, key
    // 103 gets 0x67FF40.
    e.clrKey[i] = 0x10000u * uint32_t(i) + 0x00FF40;
  }
  e.dwTypeMask = 0xFF;
  g_pCurEffect = AddEffect(&e);
  std::printf("live custom effect, %d keys, %d s per run, nRealInter %d ms\n", gVar.nUIKeyNum, seconds,
              gVar.nRealInter ? int(gVar.nRealInter) : 20);
  Run(sims.T8("5002"), view, 0, seconds);
  Run(sims.T8("5002"), view, 1, seconds);
  // Dropped before the effect list is emptied, so it never points at a removed entry.
  g_pCurEffect = nullptr;
  g_lstEffect.RemoveAll();
  g_lstEffectUnit.RemoveAll();
  g_lstDev.RemoveAll();
  g_pCurDevCell = nullptr;
  plat::SetHidBackend(nullptr);
  return 0;
}
