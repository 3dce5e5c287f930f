#pragma once
// Base of every device object (keyboard, receiver, foreign keyboard) and the two device lists.
//
// The pages reach a keyboard only through the virtual operations below, on the device of
// g_pCurDevCell. The operations keep their slot order; slots 2, 9 and 17 are never called but stay
// so that the later ones keep their places.
//
// Thread rules:
// - The lists and g_pCurDevCell are changed on the UI thread, under g_DevListLock.
// - A thread other than the UI thread that uses a device holds it by a CDevRef (see below); a device
//   is deleted only through DeleteDevice (the lists' delete callback does it), which first ends the
//   threads that hold it for their whole life (the retire hook) and then waits until no CDevRef holds it.
// - A keyboard behind a receiver reaches its receiver transport (m_pDelegate) from other threads only
//   through DelegateRef, and the UI thread replaces or drops it only through SwapDelegate, which waits
//   for the old transport's users.
// - Each device serialises its multi-report transfers with m_TransferLock (recursive: a transfer may
//   call another one of the same device). A thread holding it never waits for the UI thread: message
//   boxes asked for meanwhile are shown once the outermost transfer lock is released (CTransferLock).
// - m_bBusy set means "leave this device alone": the real-time senders and the system-parameter
//   thread skip the device while an apply or a screen burn runs.
// - m_hDev and m_hScreen are set when the device is opened, before its service threads start, and
//   cleared after they ended (or under m_TransferLock). m_pOwner is set before the service threads
//   start; they read it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/keyinfo.h"
#include "foundation/mylist.h"
#include "platform/hid.h"
#include "platform/msg.h"
#include "platform/sync.h"

struct DEVINFO;
class CT8Link;

struct DEVNODE;
class CMacroSet;
struct MACRO;
struct PROFILE;

// Handle of an opened HID interface; none is nullptr.
using HidHandlePtr = std::shared_ptr<plat::HidHandle>;

inline constexpr int kDevPathLen = 260;  // UTF-16 units of an interface path, NUL included
inline constexpr int kPsdLen = 6;

// Progress of a frame transfer: (frame index, frame length, bytes sent so far), after every package.
using BitmapProgressFn = std::function<void(int nFrame, int nFrameLen, int nSent)>;

class CDevRef;

class CHidDev {
 public:
  CHidDev();
  CHidDev(const CHidDev&) = delete;
  CHidDev& operator=(const CHidDev&) = delete;

  // slot 0
  virtual ~CHidDev();
  // slot 1: opens the vendor interface of the description node; 1 opened, 0 not found.
  virtual int FindHIDDevice(const DEVNODE* pNode);
  // slot 2: never called.
  virtual int Reserved();
  // slot 3: starts the service threads; the owner is unused.
  virtual int InitialDriver(plat::HWND hOwner);
  // slot 4: ends the service threads.
  virtual int UnInitialDriver();
  // slot 5
  virtual HidHandlePtr GetHandle();
  // slot 6
  virtual void CloseDevice();
  // slot 7: byte length of the macro's device form.
  virtual int GetMacroSize(const MACRO* pMacro);
  // slot 8
  virtual int IsConnected();
  // slot 9: never called.
  virtual int IsMatch(int nVid, int nPid);
  // slot 10: a keyboard reached through a receiver.
  virtual int IsWireless();
  // slot 11: 1 online, 0 asleep, -1 failure.
  virtual int GetOnline();
  // slot 12
  virtual int GetPower(int* pLevel, int* pState);
  // slot 13
  virtual int GetPassword(uint8_t* pBuf, int nLen);
  // slot 14
  virtual int ResetDevice();
  // slot 15: writes the parts of the profile that nFlag names (APPLY_* in device/apply.h). A keyboard
  // that plays macros takes them from the macro list: the caller is the thread that owns the list.
  virtual int ApplySetting(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag,
                           int nData);
  // The same with the macros the apply worker copied: keyboards that play macros read no other, and
  // number their device slots in the copies. The default is ApplySetting.
  virtual int ApplySettingWith(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag,
                               int nData, CMacroSet& macros);
  // slot 16
  virtual int SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs);
  // slot 17: never called.
  virtual int ExitGaoshouMode(int nUnused);
  // slot 18
  virtual int SetScreenParam(const uint8_t* pData, int nLen);
  // slot 19
  virtual int WriteBitmap(const uint8_t* pData, int nLen, int nFrame, const BitmapProgressFn& pfnProgress);
  // slot 20: 1 accepted, 0 failed or refused, -1 no acknowledgement.
  virtual int SetGIFParam(int nGifIndex, int nFrameNum, int nGifDelay, int nMode);
  // slot 21: requests a cancel of the running transfer (only when a transfer window is set).
  virtual void Cancel();
  // slot 22
  virtual void ResetCancel();
  // slot 23
  virtual int IsCancelled();
  // slot 24
  virtual uint32_t keyinfo_to_hardware_code(const PROFILE* pProfile, const KEYINFO* pKey);
  // slot 25: byte length of the macro's device form, written to pOut when given.
  virtual int StMacro_To_HdMacro(const MACRO* pMacro, uint8_t* pOut);
  // slot 26
  virtual int GetRealData(uint8_t* pBuf, int nLen);

  // Not slots.
  // Whether the device deletes its delegate when it lets it go (a keyboard found behind a receiver).
  virtual bool OwnsDelegate() const;
  // UI thread: makes pNew (or none) the receiver the device is reached through, as SwapDelegate does
  // (a keyboard of the 520-byte family picks its link with it). Returns the old one once unused.
  virtual CHidDev* SwapReceiver(CHidDev* pNew);
  // The 520-byte command link that a keyboard behind this receiver talks through; none when the
  // device is no receiver of that family.
  virtual std::shared_ptr<CT8Link> KeyboardLink();

  // Path helpers: m_szPath as UTF-8 for the HID backend; SetPath copies at most kDevPathLen - 1 units.
  std::string PathUtf8() const;
  void SetPath(const char16_t* pszPath);
  void SetPath(const std::string& utf8);
  void ClearPath() { m_szPath[0] = 0; }
  // Takes an opened interface table entry as this object's own: handle, path, ids; the device is present.
  void TakeInterface(const DEVINFO& e, HidHandlePtr h);
  // Reads the firmware version into m_nVer and logs it ("GetVersionNumber failed!" when it cannot).
  void ReadFwVersion();
  bool HasPath() const { return m_szPath[0] != 0; }

  HidHandlePtr m_hDev;
  HidHandlePtr m_hScreen;
  uint8_t m_Psd[kPsdLen] = {};
  char16_t m_szPath[kDevPathLen] = {};
  std::atomic<plat::HWND> m_pOwner{0};
  int32_t m_nVer = 0;
  std::atomic<int32_t> m_bBusy{0};
  uint16_t m_nVID = 0;
  uint16_t m_nPID = 0;
  int32_t m_nFW = 0;
  CHidDev* m_pDelegate = nullptr;
  int32_t m_bOffline = 0;
  int32_t m_bBT = 0;
  std::unique_ptr<plat::Event> m_hSysParamEvent;
  std::atomic<int32_t> m_bSleep{0};
  std::atomic<int32_t> m_bPlugOut{1};
  int32_t m_bOtherKB = 0;
  std::unique_ptr<plat::Event> m_hReadEvent;
  std::unique_ptr<plat::Event> m_hExitEvent;
  std::unique_ptr<plat::Event> m_hScreenReadEvent;
  std::atomic<plat::HWND> m_hCancelWnd{0};
  std::atomic<int32_t> m_bCancel{0};

  // Held by a transport around one whole multi-report transfer.
  std::recursive_mutex m_TransferLock;

  // The receiver transport held for the caller's operation; none when there is none.
  CDevRef DelegateRef();
  // UI thread: makes pNew the delegate and returns the old one once nothing uses it any more (the
  // caller deletes it when the keyboard owned it). Events keep being handled while it waits.
  CHidDev* SwapDelegate(CHidDev* pNew);

  // Users outside the UI thread (see CDevRef). DeleteDevice waits until there are none.
  void AddUse();
  void ReleaseUse();
  int UseCount() const;
  // Waits until no CDevRef holds the device; on the UI thread, events keep being handled meanwhile
  // so that a user waiting for the UI can finish.
  void WaitUnused();

 protected:
  // SwapDelegate in its two steps, for a keyboard that picks its link together with the delegate:
  // the exchange, then the wait for the old delegate's users (made outside any lock they may need).
  CHidDev* ExchangeDelegate(CHidDev* pNew);
  static void WaitDelegateUnused(CHidDev* pOld);
  // ApplySetting of a keyboard that implements ApplySettingWith: the macros copied from the list, and
  // the device slots the apply left in the copies put back into the list.
  int ApplyWithListMacros(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag, int nData);

 private:
  std::mutex m_DelegateMutex;  // m_pDelegate against DelegateRef on other threads
  mutable std::mutex m_UseMutex;
  std::condition_variable m_UseCv;
  int m_nUse = 0;
};

// A small heap record in a device list.
struct DEVCELL {
  CHidDev* pHidDev;
};

extern CMyList g_lstDev;      // online devices
extern CMyList g_lstOffline;  // receivers whose keyboard is not online
extern DEVCELL* g_pCurDevCell;
// Guards g_pCurDevCell and the lists against a thread that takes a CDevRef while the UI thread
// deletes a cell.
extern std::recursive_mutex g_DevListLock;

// Holds the current device (or a given one) against deletion for its lifetime.
class CDevRef {
 public:
  CDevRef() = default;
  // The device of g_pCurDevCell, or none.
  static CDevRef Current();
  explicit CDevRef(CHidDev* pDev);
  CDevRef(CDevRef&& o) noexcept : m_pDev(o.m_pDev) { o.m_pDev = nullptr; }
  CDevRef& operator=(CDevRef&& o) noexcept;
  CDevRef(const CDevRef&) = delete;
  CDevRef& operator=(const CDevRef&) = delete;
  ~CDevRef();

  CHidDev* get() const { return m_pDev; }
  CHidDev* operator->() const { return m_pDev; }
  explicit operator bool() const { return m_pDev != nullptr; }
  void reset();

 private:
  CHidDev* m_pDev = nullptr;
};

// Serialises one device's transfers (m_TransferLock). While a thread holds one, the message boxes it
// asks for through ShowDeviceBox wait until its outermost lock is released.
class CTransferLock {
 public:
  explicit CTransferLock(CHidDev* pDev);
  ~CTransferLock();
  CTransferLock(const CTransferLock&) = delete;
  CTransferLock& operator=(const CTransferLock&) = delete;

 private:
  CHidDev* m_pDev;
};
// Shows a box through fn now, or, while this thread holds a transfer lock, when it lets go of the last.
void ShowDeviceBox(std::function<void()> fn);

// Called on the UI thread before a device is deleted, to end the threads that hold it for their whole
// life. One hook; nullptr removes it. Returns the previous hook.
using DevRetireFn = void (*)(CHidDev* pDev);
DevRetireFn SetDevRetireHook(DevRetireFn fn);
// Runs the retire hook, waits until no CDevRef holds the device and deletes it.
void DeleteDevice(CHidDev* pDev);

// Appends a cell holding the device to g_lstDev; the cell, or nullptr.
DEVCELL* AddDevToList(CHidDev* pDev);
// Delete callback of both lists: deletes the cell's device (DeleteDevice) and the cell; a current cell
// that is deleted stops being current.
void DeleteDevCell(void* pCell);
// Unlinks the node from the list (g_lstDev or g_lstOffline) under g_DevListLock, then deletes its
// device and cell outside the lock, so that the list is whole again before anything waits.
void RemoveDevNode(CMyList& list, LISTNODE* pNode);
// Unlinks every node of the list, then deletes their devices as RemoveDevNode does.
void RemoveAllDevNodes(CMyList& list);

// Device-list changes on the UI thread (removals, discovery) mark themselves while they run. A change
// may handle events while it waits; a hot-plug notice that arrives then is deferred by its receiver
// until DevListChanging() is false again.
class CDevListChange {
 public:
  CDevListChange();
  ~CDevListChange();
  CDevListChange(const CDevListChange&) = delete;
  CDevListChange& operator=(const CDevListChange&) = delete;
};
bool DevListChanging();
DEVCELL* GetDevByIndex(int nIndex);
DEVCELL* FindDevById(int nVid, int nPid);
DEVCELL* FindOpenDevById(int nVid, int nPid);
DEVCELL* FindDevByReceiver(int nVid, int nPid);
void RemoveOffline(CHidDev* pDev);
void DumpDevList();

// Sets the ownership word and delete callback of both lists (done at start-up; also by tests).
void InitDevLists();

using plat::DelayMs;
