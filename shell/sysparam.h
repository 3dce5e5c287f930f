#pragma once
// System-parameter thread: sends master volume, processor load, memory load and the local time to a
// keyboard that asks for them ("SendSysParam"), as a 14-byte packet through CHidDev::SetScreenParam.
#include <cstdint>
#include <ctime>
#include <cstddef>

#include "platform/sys.h"

class CHidDev;
struct DEVCELL;

// The packet; a field whose bit of gVar.nSysParamMask is clear is 0.
struct SYSPARAMPKT {
  uint8_t byVolume;   // 0x4: master volume, per cent
  uint8_t byCpu;      // 0x2: processor load, per cent
  uint8_t byMem;      // 0x2: memory load, per cent
  uint8_t byYearLo;   // 0x1 ...
  uint8_t byYearHi;
  uint8_t byMonth;    // 1..12
  uint8_t byDay;
  uint8_t byHour;     // 0..23
  uint8_t byMinute;
  uint8_t bySecond;
  uint8_t byWeekDay;  // 0 = Sunday
  uint8_t byReserved[3];
};
static_assert(sizeof(SYSPARAMPKT) == 14);
static_assert(offsetof(SYSPARAMPKT, byYearLo) == 3 && offsetof(SYSPARAMPKT, byWeekDay) == 10);

inline constexpr int kSysParamTime = 0x1;
inline constexpr int kSysParamLoad = 0x2;
inline constexpr int kSysParamVolume = 0x4;

// The packet for a mask, from the sampled values and a local time.
SYSPARAMPKT BuildSysParamPacket(int nMask, int nVolume, int nCpu, int nMem, const std::tm& tmLocal);
// Clock only, as sent once when a keyboard is chosen: bytes 0 to 2 are 0, the time fields always filled.
SYSPARAMPKT BuildTimePacket(const std::tm& tmLocal);

// Processor-load sampler of one thread.
struct CPUUSAGESTATE {
  bool bFirst = true;
  plat::CpuTimes prev;
};
// Processor load since the previous call, 0..100; 0 on the first call and when /proc/stat cannot be read.
int GetCpuUsage(CPUUSAGESTATE& state);

// Master volume of the default output device in per cent. 1 after the query was made (*pVolume stays as
// the caller set it when a step failed), 0 when no sound server could be reached.
int get_system_volume(int* pVolume);

// Sources of the sampled values, replaceable by tests. Null members use the real ones. The setter returns
// the previous sources.
struct SysParamSources {
  int (*pfnVolume)(int* pVolume) = nullptr;
  int (*pfnCpu)(CPUUSAGESTATE& state) = nullptr;
  int (*pfnMem)() = nullptr;
  void (*pfnNow)(std::tm& tmLocal) = nullptr;
};
SysParamSources SetSysParamSources(const SysParamSources& src);

// Thread body for one device; returns 0. Leaves when the device's m_hSysParamEvent is signalled.
int SysParam_Thread(CHidDev* pDev);

// Starts the thread for the cell's device when gVar.nSendSysParam > 0 and the device has no
// m_hSysParamEvent yet (the event is created here, auto-reset). 1 started, 0 not. The thread holds the
// device by a CDevRef; StopSysParamThread is the devices' retire hook (DeleteDevice calls it).
int StartSysParamThread(DEVCELL* pCell);
// Signals the device's event, waits for its thread to end and then frees the event. A device without a
// thread is fine. Any thread but the system-parameter one.
void StopSysParamThread(CHidDev* pDev);
// StopSysParamThread for every device that still has a thread (program exit).
void StopAllSysParamThreads();
// True while a thread for the device runs (or has ended but was not stopped yet).
bool HasSysParamThread(CHidDev* pDev);
