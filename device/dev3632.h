#pragma once
// The 20-byte vendor transport of the 2.4 GHz and Bluetooth receivers (usage page 0xFF02, usage 2) and of
// the wired keyboards of firmware type 3, which speak it over their cable.
//
// Report (both directions): {0x13, command, package count, package index, value * 16 | data bytes (writes)
// or the request's value (reads), 14 data bytes, checksum = sum of bytes 0..18}. Written packages are
// acknowledged by an echo of their command; read requests are answered by one or more reply packages.
// Input reports with command 0x0A are keyboard events {kind at byte 5, data at bytes 6..7}.
//
// A keyboard of the 520-byte family behind a receiver speaks its command set through C3632Link.
//
// One service thread per object reads the interface, queues every reply in m_Ring and posts events to
// m_pOwner. Transfers run on the caller's thread under m_TransferLock and empty m_Ring first.
#include <atomic>
#include <cstdint>
#include <thread>

#include "device/hiddev.h"
#include "device/t8link.h"
#include "foundation/ringbuffer.h"

inline constexpr uint8_t k3632ReportId = 0x13;
inline constexpr int k3632ReportLen = 20;
inline constexpr int k3632DataLen = 14;       // data bytes of one package
inline constexpr int k3632MaxTransfer = 512;  // bytes of one transfer (package count fits in 7 bits)
inline constexpr int k3632RingSize = 2000;
inline constexpr uint8_t k3632Event = 0x0A;   // command byte of an event report
inline constexpr uint8_t k3632Gone = 0xFF;    // byte 0 of the marker the service thread queues on unplug

// Commands of the transport.
enum : uint8_t {
  CMD3632_MATRIX = 1,      // key matrix of a layer (value = layer)
  CMD3632_GROUP = 2,       // key-group colour planes (value = group)
  CMD3632_MACRO = 3,       // macro buffer, 512-byte blocks (value = block)
  CMD3632_CFG = 4,         // 128-byte configuration block
  CMD3632_PSD = 5,         // read the psd (value = length)
  CMD3632_RESET = 6,       // no reply
  CMD3632_ONLINE = 7,      // read the online byte
  CMD3632_RGBTAB = 9,      // colour table of the effects (value = 512-byte block)
  CMD3632_SYSPARAM = 11,   // 14-byte system packet
  CMD3632_WEB = 18,        // web key address
  CMD3632_GETCFG = 0x44,   // read the 128-byte configuration block
  CMD3632_POWER = 0x4A,    // read battery level and state
  CMD3632_REALTIME = 0x88, // real-time frame (value = frame index), no echo
};

// Event kind of a link change (byte 6 = 0: the keyboard sleeps or is off).
inline constexpr int k3632EvtLink = 2;

// Results of GetData_3632.
inline constexpr int kGet3632Ok = 0;
inline constexpr int kGet3632Timeout = 0xFE;
inline constexpr int kGet3632Gone = 0xFD;
inline constexpr int kGet3632Error = 0xFF;

// Waits and pauses of the transport, in milliseconds. Tests shorten them.
struct Dev3632Timing {
  int nWriteRetryMs = 10;     // before another write after a timed-out one
  int nReadMs = 1000;         // one read of GetData_3632
  int nEchoMs = 4000;         // echo of a written package
  int nReplyMs = 3000;        // one reply package of a read request
  int nLeakMs = 100;          // before a read request is sent again
  int nMacroBlockMs = 100;    // after each macro block
  int nNoHandleMs = 200;      // service thread waiting for a handle
  int nApplyStartMs = 200;    // before and after the apply through the encoder
  int nApplyEndMs = 50;
  int nGaoshouMs = 30;        // around the configuration read-back of ExitGaoshouMode
  int nPausePercent = 100;    // scale of the callers' pauses between packages
};
// The timing in force; the setter returns the previous one.
const Dev3632Timing& CurrentDev3632Timing();
Dev3632Timing SetDev3632Timing(Dev3632Timing t);

// Checksum of bytes 0..18 of a report.
uint8_t Checksum3632(const uint8_t* report);
// Builds a report: header, up to 14 data bytes (rest 0), checksum.
void Build3632Report(uint8_t* out20, uint8_t cmd, uint8_t count, uint8_t index, uint8_t byte4, const uint8_t* data,
                     int nData);

// Writes one 20-byte report; a timed-out write is tried again, 4 writes in all. 1 / 0.
int SendData_3632(plat::HidHandle* hDev, const uint8_t* report);
// Reads one 20-byte report into out (zero-padded): kGet3632Ok, kGet3632Timeout, kGet3632Gone, kGet3632Error.
int GetData_3632(plat::HidHandle* hDev, uint8_t* out20);
// A read request on a handle without service thread: collects nLen bytes of the reply into pOut.
// 1, 0 failure, -2 time-out after nRetries resends.
int SendCMD_3632(plat::HidHandle* hDev, int nCmd, int nValue, uint8_t* pOut, int nLen, int nRetries);
// The online byte (command 7, 5 time-out retries), or -1.
int GetOnline_3632(plat::HidHandle* hDev);

class CDev3632;
// Next report of the command from the device's ring: 0 (report in out20), -1 after twenty foreign
// reports, -2 time-out, -3 checksum flag or no buffer, -4 device gone.
int WaitReply3632(CDev3632* pDev, int nMs, uint8_t* out20, int nCmd);
// Writes the macro buffer in 512-byte blocks (command 3, value = block). 1, or the failing block's result.
int WriteMacroData(int nLen, CDev3632* pDev, const uint8_t* pData);

class CDev3632 : public CHidDev {
 public:
  CDev3632();
  ~CDev3632() override;

  int FindHIDDevice(const DEVNODE* pNode) override;
  int InitialDriver(plat::HWND hOwner) override;
  int UnInitialDriver() override;
  HidHandlePtr GetHandle() override { return m_hDev; }
  void CloseDevice() override;
  int IsConnected() override;
  int GetOnline() override;
  int GetPower(int* pLevel, int* pState) override;
  int GetPassword(uint8_t* pBuf, int nLen) override;
  int ResetDevice() override;
  int ApplySetting(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag, int nData) override;
  int ApplySettingWith(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag, int nData,
                       CMacroSet& macros) override;
  int SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs) override;
  int ExitGaoshouMode(int nUnused) override;
  int SetScreenParam(const uint8_t* pData, int nLen) override;
  std::shared_ptr<CT8Link> KeyboardLink() override;

  // Writes nLen bytes as packages of 14, waiting for each package's echo (not for commands with bit 7
  // and command 6). A timed-out or checksum-flagged echo resends the package up to 5 times when bResend.
  // hDev none means m_hDev. A length above 512 goes out as 512-byte transfers with value + block index.
  // 1 / 0.
  int AccessData(const uint8_t* pData, plat::HidHandle* hDev, int nCmd, int nValue, int nLen, int bResend,
                 int nPauseMs);
  // A read request with value 0: collects nLen bytes of the reply packages into pOut (none: the first
  // reply is enough). 1 / 0.
  int SendCMD(int nCmd, uint8_t* pOut, int nLen);
  // The same with the request's value in byte 4.
  int SendCMDValue(int nCmd, int nValue, uint8_t* pOut, int nLen);

  // The 128-byte configuration block: write (command 4, resend on, 15 ms) and read (command 0x44).
  int SetLED(const uint8_t* pBlock);
  int GetLED(uint8_t* pBlock);

  bool ServiceRunning() const { return m_Service.joinable(); }

  CRingBuffer m_Ring;
  // Set by the service thread when the interface went away; a transfer waiting on the ring then ends.
  std::atomic<int32_t> m_bGone{0};

 private:
  void ServiceThread_3632();
  void QueueGoneMarker();

  std::thread m_Service;
};

// The 520-byte command set through a receiver: each command goes out as its receiver command
// (CMD3632_*) with this transport's pauses and resends. Screen parameters, reset, battery and
// real-time frames are the receiver's own operations; the psd and real-time reads are not offered.
class C3632Link : public CT8Link {
 public:
  explicit C3632Link(CDev3632& rx) : m_rx(rx) {}
  int Write(uint8_t nCmd, int nValue, const uint8_t* pData, int nLen, int nPauseMs = 0) override;
  int Read(uint8_t nCmd, uint8_t* pOut, int nLen) override;
  bool IsOpen() override;
  int IsConnected() override;
  int GetOnline() override;
  CHidDev* Receiver() const override;

 private:
  CDev3632& m_rx;
};
