// The live custom effect per frame on the largest example model (104 keys, RGB): one player tick with
// all eight unit types in use, and the writer's conversion of a frame into the colour frame and the
// colour-group list.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_common.h"
#include "foundation/config.h"
#include "foundation/effect.h"
#include "foundation/profile.h"
#include "lighting/customplay.h"
#include "lighting/effectunit.h"
#include "lighting/kbkeys.h"

namespace {

constexpr int kKeys = 104;  // model 5004
const char kCodes[] = "\x1b\x70\x71\x72\x73\x74\x75\x76\x77\x78\x79\x7a\x7b"
                      "1234567890QWERTYUIOPASDFGHJKLZXCVBNM";

struct Model {
  Model() {
    bench::SilenceLog();
    std::memset(&gVar, 0, sizeof gVar);
    gVar.nUIKeyNum = kKeys;
    gVar.bRGBKb = 1;
    gVar.nLayoutKeyNum = 104;
    gVar.byRGBIndex[0] = 0, gVar.byRGBIndex[1] = 1, gVar.byRGBIndex[2] = 2;
    for (int i = 0; i < kKeys; ++i) {
      gVar.KeyInfo[0][i].byRGB = uint8_t(i);
      view.m_Keys[i].nCode = i < int(sizeof kCodes - 1) ? uint8_t(kCodes[i]) : uint32_t(0x60 + i % 32);
    }
    BuildEffectUnits(&view);
    NewEffect(&effect, u"bench");
    for (int i = 0; i < kKeys; ++i) {
      effect.nKeyUnit[i] = 1 + i % 8;
      effect.clrKey[i] = 0x10000u * uint32_t(i) + 0x00FF40;
    }
    effect.dwTypeMask = 0xFF;
    g_pCurEffect = &effect;
  }
  CKbKeyMap view;
  CUSTOMEFFECT effect;
};

void BM_PlayerTick(benchmark::State& state) {
  Model m;
  CCustomPlayer player;  // no threads: the tick alone
  for (auto _ : state) {
    player.m_nElapsed = 3;
    player.Tick(50, 3);
    player.ClearQueue();
  }
  g_pCurEffect = nullptr;
}
BENCHMARK(BM_PlayerTick);

void BM_WriterConversion(benchmark::State& state) {
  Model m;
  uint8_t level[kRealFrameLen];
  for (int i = 0; i < kRealFrameLen; ++i) level[i] = uint8_t(i * 7);
  uint8_t rgb[kKeyCount];
  for (int i = 0; i < kKeyCount; ++i) rgb[i] = gVar.KeyInfo[0][i].byRGB;
  int order[3];
  RealChannelOrder(order);
  uint8_t frame[kColourFrameLen], list[kGroupListMax];
  COLORREF keyClr[kKeyCount];
  for (auto _ : state) {
    BuildColourFrame(level, m.effect.clrKey, rgb, kKeys, order, frame, keyClr);
    benchmark::DoNotOptimize(BuildColourGroupList(keyClr, rgb, kKeys, order, list));
    benchmark::ClobberMemory();
  }
  g_pCurEffect = nullptr;
}
BENCHMARK(BM_WriterConversion);

}  // namespace

BENCHMARK_MAIN();
