#pragma once
// Keyboards of the 520-byte family (firmware types 1 and 2): commands go out as 520-byte feature
// reports {id, command, value, 0, packages, index, u16 length, 512 data bytes}; reads fetch the
// answer with a feature read. The keyboard's 8-byte input reports carry acknowledgements (queued in
// m_Ring for WaitData) and events (posted to the main window).
//
// The keyboard holds the link it was found on (device/t8link.h): its own feature reports, or, for a
// keyboard reached through a receiver, the receiver's 20-byte transport, picked once by SwapReceiver.
// Every operation of the command set goes over that link. The apply sequence is in device/t8apply.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/hiddev.h"
#include "device/t8link.h"
#include "foundation/ringbuffer.h"

// A handle as the log lines print it (its low address bits).
inline unsigned HandleBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
inline unsigned HandleBits(const HidHandlePtr& h) { return HandleBits(h.get()); }

class CDev3632;

// Kinds of the keyboards' event reports (the low byte of WM_DEVICE_EVENT's wParam).
inline constexpr int DEVEVT_LINK = 2;
inline constexpr int DEVEVT_POWER = 5;
inline constexpr int DEVEVT_ACK = 6;
inline constexpr int DEVEVT_CUSTOMKEY = 8;

// Pauses and waits of the 520-byte transport and its apply. Tests shorten them; the program keeps
// the defaults. Every pause is scaled by nPausePercent.
struct T8Timing {
  int nPausePercent = 100;  // 0 makes every pause 0
  int nAckWaitMs = 8000;    // WaitData
  int nIdlePollMs = 200;    // service thread without handle
};
// The timing in force; the setter returns the previous one.
const T8Timing& CurrentT8Timing();
T8Timing SetT8Timing(T8Timing t);
// A pause of ms (busy wait) or a sleep of ms, both scaled by the timing's nPausePercent.
void T8Delay(int ms);
void T8Sleep(int ms);

// The skinned message box over the main window (the keyboard is asleep). The shell sets it; the
// default shows the system box.
using DevMsgBoxFn = void (*)(plat::HWND hOwner, const std::u16string& text);
// Replaces it (null shows nothing) and returns the previous one.
DevMsgBoxFn SetDevMsgBox(DevMsgBoxFn fn);
// The box of SetDevMsgBox through ShowDeviceBox.
void ShowAsleepBox(plat::HWND hOwner, const std::u16string& text);

inline constexpr int kT8ReportLen = 520;
inline constexpr int kT8PackageData = 512;
inline constexpr uint8_t kT8ScreenReportId = 9;
inline constexpr int kT8RingSize = 160;

// Results of CDevT8KB::WaitData.
inline constexpr int kWaitOk = 0;        // an acknowledgement
inline constexpr int kWaitForeign = -1;  // three reports that were not acknowledgements
inline constexpr int kWaitTimeout = -2;
inline constexpr int kWaitNoBuffer = -3;
inline constexpr int kWaitGone = -4;     // the device is gone
inline constexpr int kWaitStopped = -5;  // the caller's stop condition held (a cancelled transfer)

class CDevT8KB : public CHidDev {
 public:
  CDevT8KB();
  ~CDevT8KB() override;

  int FindHIDDevice(const DEVNODE* pNode) override;
  int InitialDriver(plat::HWND hOwner) override;
  int UnInitialDriver() override;
  HidHandlePtr GetHandle() override;
  void CloseDevice() override;
  int GetMacroSize(const MACRO* pMacro) override;
  int IsConnected() override;
  int IsMatch(int nVid, int nPid) override;
  int IsWireless() override;
  int GetOnline() override;
  int GetPower(int* pLevel, int* pState) override;
  int GetPassword(uint8_t* pBuf, int nLen) override;
  int ResetDevice() override;
  int ApplySetting(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag,
                   int nData) override;
  int ApplySettingWith(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag, int nData,
                       CMacroSet& macros) override;
  int SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs) override;
  int ExitGaoshouMode(int nUnused) override;
  int SetScreenParam(const uint8_t* pData, int nLen) override;
  uint32_t keyinfo_to_hardware_code(const PROFILE* pProfile, const KEYINFO* pKey) override;
  int StMacro_To_HdMacro(const MACRO* pMacro, uint8_t* pOut) override;
  int GetRealData(uint8_t* pBuf, int nLen) override;
  // Screen transfers (device/t8screen.cpp).
  int WriteBitmap(const uint8_t* pData, int nLen, int nFrame, const BitmapProgressFn& pfnProgress) override;
  int SetGIFParam(int nGifIndex, int nFrameNum, int nGifDelay, int nMode) override;
  bool OwnsDelegate() const override { return m_bOwnDelegate != 0; }

  // One transfer: nOper 1 writes nLen bytes of pBuffer, nOper 2 sends request reports and reads nLen
  // bytes into pBuffer. Packages of 512 bytes, nPauseMs before each. 1 or 0.
  int AccessData(uint8_t* pBuffer, const HidHandlePtr& hDev, uint8_t nReportId, int nOper, uint8_t nCmd, int nLen,
                 int nPauseMs, uint8_t nValue);
  // Next acknowledgement into out8: one of the kWait* results. With stop, the wait ends early with
  // kWaitStopped once stop() holds (checked every few milliseconds).
  int WaitData(uint8_t* pOut8);
  int WaitData(uint8_t* pOut8, const std::function<bool()>& stop);
  // One screen frame in pages of nPageSize bytes on hDev (the screen interface or the keyboard's own),
  // each page acknowledged and sent again until it is; a cancel ends it after the current package with 1.
  // 1 or 0.
  int AccessData_Page(const uint8_t* pData, const HidHandlePtr& hDev, int nLen, int nPageSize, int nFrame,
                      const BitmapProgressFn& pfnProgress);

  // The link of one operation, with a hold on the receiver it talks through (none for the keyboard's
  // own interface). A receiver that is no longer the delegate leaves the keyboard its own interface.
  struct Route {
    CDevRef hold;                  // released after the link
    std::shared_ptr<CT8Link> link;
    CT8Link* operator->() const { return link.get(); }
  };
  Route Link();
  // UI thread: makes pNew (or none) the delegate, as SwapDelegate does, and picks the link with it:
  // the receiver's (KeyboardLink) when the keyboard has no interface of its own, else its own feature
  // reports. Returns the old delegate once nothing uses it (the caller deletes it when OwnsDelegate).
  CHidDev* SwapReceiver(CHidDev* pNew) override;

  int SetMatrix(const uint8_t* pData, int nLayer, int nLen);
  int SetLED(const uint8_t* pBlock);
  int GetLED(uint8_t* pBlock);
  int SetLedRgbTab(const uint8_t* pData, int nLen);
  int SendWeb(const char* pszText, int nLen);
  int SetMacroData(const uint8_t* pData, int nLen);
  int SetGroupColor(const uint8_t* pPlanes, int nLen, int nGroup);

  CRingBuffer m_Ring;
  int32_t m_bInPOP = 0;
  uint8_t m_RID = 0;
  int32_t m_bOwnDelegate = 1;
  int32_t m_nMatrixLen = 126;
  int32_t m_nLedNum = 126;

 private:
  int FindScreen(const uint8_t* pKbPsd);
  void ServiceThread(HidHandlePtr hDev, bool bScreen);
  void HandleReport(const uint8_t* pReport, int n);
  void QueuePlugOut();
  // The announcement on one interface and its acknowledgement (device/t8screen.cpp).
  int AnnounceOn(const uint8_t* pParam, bool bScreen);
  // A page ended by a cancel after its last package: its acknowledgement (report id m_nOwedAckRid) may
  // still come, and is taken before the next announcement waits for its own. Burn thread only.
  bool m_bAckOwed = false;
  uint8_t m_nOwedAckRid = 0;
  // Steps of ApplySetting over one link (device/t8apply.cpp).
  int ApplyKeys(CT8Link& link, PROFILE* p, const CMacroSet& macros, int nFlag);
  int ApplyLed(CT8Link& link, PROFILE* p, plat::HWND hWnd, unsigned nMsg, int nFlag);
  int ApplyGroups(CT8Link& link, PROFILE* p);

  const std::shared_ptr<CT8Link> m_pOwnLink;  // the keyboard's own feature reports
  std::mutex m_LinkMutex;                     // m_pLink against Link on other threads
  std::shared_ptr<CT8Link> m_pLink;           // picked by SwapReceiver

  std::thread m_tService;
  std::thread m_tScreen;
  std::atomic<bool> m_bExit{false};
};

// 1 when the error of a failed HID call means the report id is wrong (the device refuses it).
bool IsInvalidFunctionError(int err);

// One feature report written with up to kWriteTries tries, nRetryMs (T8Delay) apart. A device gone or a
// wrong report id ends the tries at once. The last system error goes to pErr.
inline constexpr int kWriteTries = 3;
enum { kTryOk, kTryGone, kTryWrongId, kTryFailed };
int WriteReportTries(plat::HidHandle& h, const uint8_t* pReport, int nLen, int nRetryMs, int* pErr);
