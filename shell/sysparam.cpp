/*
 * Samples the computer's state at a fixed interval and sends it to a keyboard, with one thread per
 * device. StartSysParamThread makes the device's event and then the thread; SysParam_Thread uses
 * that event both as its timer and as its stop signal; StopSysParamThread signals, joins and frees
 * it, in that order. g_threads is shared under g_threadMutex and the value sources under
 * g_srcMutex.
 */
#include "shell/sysparam.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/log.h"
#include "platform/audio_volume.h"

namespace {

// Limits before narrowing: 300 would otherwise wrap to 44 in a byte.
uint8_t Percent(int v) { return uint8_t(v < 0 ? 0 : (v > 100 ? 100 : v)); }

void FillTime(SYSPARAMPKT& p, const std::tm& t) {
  // tm counts years from 1900 and months from 0. The year is split low byte first: 2025 is 0x07E9,
  // so 0xE9 and then 0x07.
  const int year = t.tm_year + 1900;
  p.byYearLo = uint8_t(year & 0xFF);
  p.byYearHi = uint8_t((year >> 8) & 0xFF);
  p.byMonth = uint8_t(t.tm_mon + 1);
  p.byDay = uint8_t(t.tm_mday);
  p.byHour = uint8_t(t.tm_hour);
  p.byMinute = uint8_t(t.tm_min);
  p.bySecond = uint8_t(t.tm_sec);
  p.byWeekDay = uint8_t(t.tm_wday);
}

void LocalNow(std::tm& out) {
  std::time_t now = std::time(nullptr);
  // The _r form writes to the caller's buffer, so the threads of several devices do not share one.
  localtime_r(&now, &out);
}

int RealMem() { return plat::GetMemoryLoad(); }

std::mutex g_srcMutex;
SysParamSources g_src;

// Answers a copy with the gaps filled, so callers use it without holding the lock.
SysParamSources Sources() {
  std::lock_guard<std::mutex> lk(g_srcMutex);
  SysParamSources s = g_src;
  if (!s.pfnVolume) s.pfnVolume = &get_system_volume;
  if (!s.pfnCpu) s.pfnCpu = &GetCpuUsage;
  if (!s.pfnMem) s.pfnMem = &RealMem;
  if (!s.pfnNow) s.pfnNow = &LocalNow;
  return s;
}

std::mutex g_threadMutex;
std::map<CHidDev*, std::thread> g_threads;

}  // namespace

SYSPARAMPKT BuildSysParamPacket(int nMask, int nVolume, int nCpu, int nMem, const std::tm& tmLocal) {
  SYSPARAMPKT p{};
  // The packet starts as zeros and groups are filled by mask bit: mask 5 fills volume and time and
  // leaves both loads 0.
  if (nMask & kSysParamVolume) p.byVolume = Percent(nVolume);
  if (nMask & kSysParamLoad) {
    p.byCpu = Percent(nCpu);
    p.byMem = Percent(nMem);
  }
  if (nMask & kSysParamTime) FillTime(p, tmLocal);
  return p;
}

SYSPARAMPKT BuildTimePacket(const std::tm& tmLocal) {
  SYSPARAMPKT p{};
  FillTime(p, tmLocal);
  return p;
}

// The load is the difference between two samples, so the first call only stores a starting point.
// A failed read leaves the state as it was, and the next good one is measured from the last good
// sample.
int GetCpuUsage(CPUUSAGESTATE& state) {
  plat::CpuTimes cur;
  if (!plat::ReadCpuTimes(cur)) return 0;  // nothing to compare against next time either
  int load = 0;
  if (state.bFirst) state.bFirst = false;
  else load = plat::CpuLoadPercent(state.prev, cur);
  state.prev = cur;
  return load;
}

int get_system_volume(int* pVolume) {
  int v = 0;
  int r = plat::GetDefaultSinkVolumePercent(&v);
  if (r == 0) {
    LOG("CoCreateInstance Err, hr=%x", 0x80004005u);
    return 0;
  }
  // No sound device still counts as an answered query: *pVolume is left alone, so SysParam_Thread
  // goes on with its 0.
  if (r < 0) {
    LOG("get_system_volume Err, hr=%x(no sound device), pDevice=%x", 0x80070490u, 0u);
    return 1;
  }
  if (pVolume) *pVolume = v;
  return 1;
}

SysParamSources SetSysParamSources(const SysParamSources& src) {
  std::lock_guard<std::mutex> lk(g_srcMutex);
  return std::exchange(g_src, src);
}

int SysParam_Thread(CHidDev* pDev) {
  if (!pDev || !pDev->m_hSysParamEvent) return 0;
  // Read once, so a changed interval needs a restarted thread; the mask is read again each round.
  const int nTimer = gVar.nSendSysParam;
  LOG("SysParam_Thread start, nPID=0x%04x, nTimer=%d", unsigned(pDev->m_nPID), nTimer);
  if (nTimer <= 0) {
    LOG("SysParam_Thread exit");
    return 0;
  }
  const SysParamSources src = Sources();
  CPUUSAGESTATE cpu;
  int nLastVolume = 0;
  for (;;) {
    // True means the stop signal and false a time-out, so the first packet goes out one interval
    // after the start.
    if (pDev->m_hSysParamEvent->Wait(nTimer)) break;
    const int nMask = gVar.nSysParamMask;
    // Sampled each round, even when the packet is not sent, so the load covers the latest
    // interval.
    const int nCpu = src.pfnCpu(cpu);
    int nVolume = 0;
    src.pfnVolume(&nVolume);
    const int nMem = src.pfnMem();
    std::tm now{};
    src.pfnNow(now);
    const SYSPARAMPKT pkt = BuildSysParamPacket(nMask, nVolume, nCpu, nMem, now);
    if (gVar.bSendOnlyDataChanged) {
      // Only the volume counts as a change; a new time or load alone sends nothing.
      if (nVolume == nLastVolume) continue;
      nLastVolume = nVolume;
    }
    // A skipped packet is not queued; the next round builds one with new values.
    if (pDev->m_bBusy == 0 && (!pDev->IsWireless() || gVar.bNoSyncTimeForWireless == 0))
      pDev->SetScreenParam(reinterpret_cast<const uint8_t*>(&pkt), int(sizeof pkt));
  }
  LOG("SysParam_Thread exit");
  return 0;
}

int StartSysParamThread(DEVCELL* pCell) {
  // Under the list lock: the cell's device cannot go before the thread holds it.
  std::lock_guard<std::recursive_mutex> listLock(g_DevListLock);
  CHidDev* pDev = pCell ? pCell->pHidDev : nullptr;
  // An existing event marks the device as already served.
  if (!pDev || gVar.nSendSysParam <= 0 || pDev->m_hSysParamEvent) return 0;
  // The thread holds its device; deleting the device ends the thread first.
  SetDevRetireHook(StopSysParamThread);
  CDevRef ref(pDev);
  std::lock_guard<std::mutex> lk(g_threadMutex);
  // A thread that was signalled elsewhere but never stopped is finished off first.
  auto old = g_threads.find(pDev);
  if (old != g_threads.end()) {
    if (old->second.joinable()) old->second.join();
    g_threads.erase(old);
  }
  // Made before the thread, which leaves at once when it finds no event.
  pDev->m_hSysParamEvent = std::make_unique<plat::Event>(false, false);
  g_threads.emplace(pDev, std::thread([ref = std::move(ref)] { SysParam_Thread(ref.get()); }));
  return 1;
}

void StopSysParamThread(CHidDev* pDev) {
  if (!pDev) return;
  // The thread is taken out of the map under the lock but joined after its release, so other
  // devices are not held up. The event is freed last, since the thread waits on it until it ends.
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(g_threadMutex);
    auto it = g_threads.find(pDev);
    if (it != g_threads.end()) {
      t = std::move(it->second);
      g_threads.erase(it);
    }
  }
  if (pDev->m_hSysParamEvent) pDev->m_hSysParamEvent->Set();
  if (t.joinable()) t.join();
  pDev->m_hSysParamEvent.reset();
}

void StopAllSysParamThreads() {
  // The keys are copied first because StopSysParamThread takes the same mutex and erases from the
  // map.
  std::vector<CHidDev*> devs;
  {
    std::lock_guard<std::mutex> lk(g_threadMutex);
    for (auto& [dev, t] : g_threads) devs.push_back(dev);
  }
  for (CHidDev* d : devs) StopSysParamThread(d);
}

bool HasSysParamThread(CHidDev* pDev) {
  std::lock_guard<std::mutex> lk(g_threadMutex);
  return g_threads.count(pDev) != 0;
}
