/*
 * Lets device tests run the program's real discovery code against a simulated bus in place of
 * hardware. A test derives from SimTest, plugs devices into sims and calls Scan, which fills the
 * global lists that Online and Offline turn into short strings for comparison. The program's state
 * is global, so SetUp zeroes or refills it before each test, and TearDown empties the lists while
 * the simulated bus is still the backend. Pointers taken from the lists are good only until
 * ClearLists runs.
 */
#pragma once
// Simulated keyboards as the HID backend with short transport waits, clean device lists, and a
// one-line summary of each listed device.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/dev3632.h"
#include "device/devinfo.h"
#include "device/devt8kb.h"
#include "device/devzykb.h"
#include "device/discovery.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/devnode.h"
#include "sim/simulate.h"
#include "tests/common/seam.h"

namespace disc {

// Polls on the calling thread and runs Qt events between polls, so work queued to this thread can
// make the predicate true. The predicate is tested before the deadline, so it runs at least once
// even with ms = 0.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// "5005:T8/2.4G", "5006:T8/BT", "5002:T8/USB", "5001:ZY/USB", "5004:3632/USB", "6461:other".
inline std::string Describe(CHidDev* d) {
  if (!d) return "empty";
  char buf[64];
  // This test comes before the class casts, so a device with the flag set gets neither class nor
  // transport in its text.
  if (d->m_bOtherKB) {
    std::snprintf(buf, sizeof buf, "%04X:other", unsigned(d->m_nPID));
    return buf;
  }
  const char* cls = dynamic_cast<CDevT8KB*>(d)   ? "T8"
                    : dynamic_cast<CDev3632*>(d) ? "3632"
                    : dynamic_cast<CDevZYKB*>(d) ? "ZY"
                                                 : "bare";
  const char* via = "USB";
  // An own handle means cable. Without one the delegate decides: a 0x5005 keyboard with no handle
  // and a delegate whose m_bBT is 0 reads "5005:T8/2.4G".
  if (!d->GetHandle()) via = !d->m_pDelegate ? "none" : d->m_pDelegate->m_bBT ? "BT" : "2.4G";
  std::snprintf(buf, sizeof buf, "%04X:%s/%s", unsigned(d->m_nPID), cls, via);
  return buf;
}

inline std::vector<std::string> Online() {
  std::vector<std::string> v;
  for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext) v.push_back(Describe(static_cast<DEVCELL*>(n->pData)->pHidDev));
  return v;
}

// "off:2.4G" / "off:BT" per offline receiver entry.
inline std::vector<std::string> Offline() {
  std::vector<std::string> v;
  for (LISTNODE* n = g_lstOffline.m_pHead; n; n = n->pNext) {
    CHidDev* d = static_cast<DEVCELL*>(n->pData)->pHidDev;
    // "?" marks an entry with no device or without the offline flag, so a wrongly listed device
    // shows up in the comparison.
    v.push_back(d && d->m_bOffline ? (d->m_bBT ? "off:BT" : "off:2.4G") : "?");
  }
  return v;
}

inline DEVNODE MakeNode(uint16_t pid, uint8_t fw, uint8_t wired, std::initializer_list<uint8_t> psd,
                        uint16_t recvPid = 0, uint8_t screen = 0) {
  DEVNODE n{};
  n.VID = 0x1209;
  n.PID = pid;
  int i = 0;
  // Bytes fill Psd from the front and the rest stays zero; the caller keeps the list no longer
  // than Psd.
  for (uint8_t b : psd) n.Psd[i++] = b;
  n.Fw = fw;
  n.Wired = wired;
  n.ShowScreen = screen;
  if (recvPid) {
    n.VID_Wireless = 0x1209;
    n.PID_Wireless = recvPid;
  }
  return n;
}

// The seven example models as their descriptions give them.
inline void ExampleNodes() {
  // Clearing the whole table first leaves the slots after the seven models zero, whatever an
  // earlier test put there.
  std::memset(g_DevNode, 0, sizeof g_DevNode);
  g_DevNode[0] = MakeNode(0x5001, 0, 1, {});
  g_DevNode[1] = MakeNode(0x5002, 1, 1, {0x5A, 0x21, 0x32, 0x43, 0x54, 0x65});
  g_DevNode[2] = MakeNode(0x5003, 2, 1, {0x5A, 0x31, 0x42, 0x53, 0x64, 0x75}, 0, 1);
  g_DevNode[3] = MakeNode(0x5004, 3, 1, {0x5A, 0x41, 0x52, 0x63, 0x74, 0x85});
  g_DevNode[4] = MakeNode(0x5005, 1, 0, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x50A0);
  g_DevNode[5] = MakeNode(0x5006, 2, 0, {0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA}, 0xFA07);
  g_DevNode[6] = MakeNode(0x5007, 2, 1, {0x5A, 0x71, 0x82, 0x93, 0xA4, 0xB5}, 0, 1);
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dev3632Timing t;
    t.nWriteRetryMs = 0;
    t.nReadMs = 40;
    t.nEchoMs = 300;
    t.nReplyMs = 300;
    t.nLeakMs = 0;
    t.nMacroBlockMs = 0;
    t.nNoHandleMs = 5;
    t.nApplyStartMs = 0;
    t.nApplyEndMs = 0;
    t.nGaoshouMs = 0;
    t.nPausePercent = 0;
    SetDev3632Timing(t);
    // The wipe has to come before wVID is set, or it would take the vendor id with it.
    std::memset(&gVar, 0, sizeof gVar);
    gVar.wVID = 0x1209;
    ExampleNodes();
    ClearLists();
    plat::SetHidBackend(&sims.Bus());
  }
  void TearDown() override {
    ClearLists();
    plat::SetHidBackend(nullptr);
  }
  static void ClearLists() {
    g_lstDev.RemoveAll();
    g_lstOffline.RemoveAll();
    // The current cell is one of the list's entries, so it must not outlive them.
    g_pCurDevCell = nullptr;
  }
  // The interface table as the program refreshes it, then a full discovery.
  int Scan(plat::HWND owner = 0) {
    RefreshHidTable();
    return FindDevice(owner);
  }
  // Discovery lists exactly one keyboard; it becomes current with its description read. Its pid, or 0.
  int MakeOnlyKeyboardCurrent() {
    if (Scan() != 1) return 0;
    g_pCurDevCell = GetDevByIndex(0);
    const int pid = g_pCurDevCell->pHidDev->m_nPID;
    const DEVNODE* node = FindDevNode(pid);
    if (!node) return 0;
    // InitKBSeting gets a copy, so nothing it does through the pointer reaches the table entry.
    DEVNODE n = *node;
    InitKBSeting(pid, &n);
    return pid;
  }

  sim::SimulatedKeyboards sims;

 private:
  testutil::ScopedSeam<T8Timing, T8Timing> m_t8Timing{&SetT8Timing,
                                                      {.nPausePercent = 0, .nAckWaitMs = 300, .nIdlePollMs = 5}};
  // Installs the values already in force, so construction changes no wait; the short ones come
  // later, from SetUp.
  testutil::ScopedSeam<Dev3632Timing, Dev3632Timing> m_3632Timing{&SetDev3632Timing, CurrentDev3632Timing()};
};

}  // namespace disc
