// Record and parser costs: stores of 1,000 profiles and 10,000 macros loaded and saved, a new record id
// among 10,000 records, a deeply nested XML text, and how late a ring-buffer wait ends.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_common.h"
#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "foundation/ringbuffer.h"
#include "foundation/xml.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPid = 0x5002;

// A private data folder for the stores, removed at exit.
struct DataDir {
  DataDir() {
    // mkdtemp writes the generated name over the X's, so the template has to be a writable array
    // rather than a pointer to a string literal.
    char tmpl[] = "/tmp/kbc_bench_XXXXXX";
    path = mkdtemp(tmpl);
    g_szDataDir = path;
    bench::SilenceLog();
  }
  ~DataDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, which a
    // destructor run at exit must not do.
    fs::remove_all(path, ec);
  }
  fs::path path;
};
// Built on the first call, so the benchmarks that use the stores call it before anything else:
// from then on g_szDataDir names the private folder. A run filtered down to the XML or ring-buffer
// benchmark creates no folder.
DataDir& Dir() {
  static DataDir d;
  return d;
}

void FillProfiles(int count) {
  // Cleared before the list is emptied, so that it cannot go on pointing at a record taken out of
  // the list.
  g_pCurProfile = nullptr;
  g_lstProfile.RemoveAll();
  PROFILE p{};
  p.dwMagicNumber = kProfileMagic;
  for (int i = 0; i < count; ++i) {
    // Profile ids count up from 0x800000, macro ids from 0x900000 and effect ids from 0xA00000.
    // The ranges lie 1,048,576 apart, so the counts used here never give two records the same id:
    // 3,000 profiles end at 0x800BB7.
    p.dwID = uint32_t(0x800000 + i);
    p.szName[0] = u'P';
    AddProfile(&p);
  }
}

void FillMacros(int count) {
  g_lstMacro.RemoveAll();
  MACRO m{};
  m.dwMagicNumber = kMacroMagic;
  m.wRepeat = 1;
  m.szName[0] = u'M';
  m.Events[0] = {65, 1, 10};
  m.Events[1] = {65, 0, 10};
  for (int i = 0; i < count; ++i) {
    m.dwID = uint32_t(0x900000 + i);
    AddMacro(&m);
  }
}

void BM_ProfileStore(benchmark::State& state) {
  Dir();
  const bool save = state.range(0) == 1;
  FillProfiles(1000);
  // One save outside the timed loop gives the load variant a store to read and lets the save
  // variant start with a store already written.
  SaveProfiles(kPid);
  int loaded = 0;
  for (auto _ : state) {
    if (save)
      SaveProfiles(kPid);
    else
      loaded = LoadProfiles(kPid);
  }
  if (!save) state.counters["loaded"] = loaded;
  state.SetLabel(save ? "save 1000 profiles" : "load 1000 profiles");
  g_lstProfile.RemoveAll();
}
BENCHMARK(BM_ProfileStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MacroStore(benchmark::State& state) {
  Dir();
  const bool save = state.range(0) == 1;
  FillMacros(10000);
  SaveMacros();
  for (auto _ : state) {
    if (save)
      SaveMacros();
    else
      LoadMacros();
  }
  // Read after the loop, so in the load variant it is the count the last LoadMacros left in the
  // list.
  state.counters["records"] = g_lstMacro.m_nCount;
  state.SetLabel(save ? "save 10000 macros" : "load 10000 macros");
  g_lstMacro.RemoveAll();
}
BENCHMARK(BM_MacroStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A new id among 3,000 profiles, 6,000 macros and 1,000 effects, with a clock that never waits and
// never gives a taken id.
void BM_MakeRecordId(benchmark::State& state) {
  Dir();
  FillProfiles(3000);
  FillMacros(6000);
  g_lstEffect.RemoveAll();
  CUSTOMEFFECT e{};
  for (int i = 0; i < 1000; ++i) {
    e.dwID = uint32_t(0xA00000 + i);
    AddEffect(&e);
  }
  // Static, so the count carries on when the library calls this function again with more
  // iterations.
  static uint32_t tick = 0;
  const RecordIdClock saved = SetRecordIdClock({[] {
                                                  ++tick;
                                                  // Each reading is one millisecond after the last:
                                                  // tick 61,005 gives hour 0, minute 1, second 1,
                                                  // millisecond 5. The hour wraps to 0 after 15.
                                                  return RecordIdTime{int(tick / 3600000 % 16), int(tick / 60000 % 60),
                                                                      int(tick / 1000 % 60), int(tick % 1000)};
                                                },
                                                [](int) {}});
  for (auto _ : state) benchmark::DoNotOptimize(MakeRecordId());
  // The replaced clock is put back so that it does not outlast this benchmark.
  SetRecordIdClock(saved);
  g_lstProfile.RemoveAll();
  g_lstMacro.RemoveAll();
  g_lstEffect.RemoveAll();
}
BENCHMARK(BM_MakeRecordId)->Unit(benchmark::kMicrosecond);

// 200,000 nested elements, closed and not closed.
void BM_XmlDeepNesting(benchmark::State& state) {
  const int depth = 200'000;
  std::u16string closed, open;
  for (int i = 0; i < depth; ++i) closed += u"<a>";
  // Copied before the text and end tags are added: open stays at 600,000 characters of start tags,
  // while closed grows to 1,400,001.
  open = closed;
  closed += u"x";
  for (int i = 0; i < depth; ++i) closed += u"</a>";
  for (auto _ : state) {
    CXmlDoc doc;
    benchmark::DoNotOptimize(doc.ParseText(closed));
    benchmark::DoNotOptimize(doc.ParseText(open));
  }
}
BENCHMARK(BM_XmlDeepNesting)->Unit(benchmark::kMillisecond);

// How much later than asked a 100-ms read without a writer gives up.
void BM_RingBufferTimeout(benchmark::State& state) {
  CRingBuffer rb;
  // Nothing writes to this buffer, so the 4-byte read below can only end by its timeout.
  rb.Init(16);
  uint8_t out[4];
  double late = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rb.Read(out, 4, 100));
    // Only the excess over the 100 ms is summed: a wait of 103 ms adds 3, and one that ended early
    // would subtract.
    late += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() - 100;
  }
  state.counters["late_ms"] = late / double(state.iterations());
}
// Real time is reported because a waiting thread uses hardly any processor time.
BENCHMARK(BM_RingBufferTimeout)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
