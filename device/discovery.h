#pragma once
// Discovery: turns the HID interface table (DevInfo) into device objects in g_lstDev and g_lstOffline.
//
// Wired keyboards are found through the description nodes and get the object class of their protocol
// type; keyboards behind a 2.4 GHz or Bluetooth receiver are found by asking each known receiver for the
// pairing identity (psd) of its keyboard and matching it against the nodes; a receiver whose keyboard is
// off becomes an offline entry; a foreign keyboard becomes a bare entry its own configurator serves.
// Everything here runs on the UI thread. Discovery keeps no state of its own.
#include <cstdint>
#include <vector>

#include "device/hiddev.h"
#include "platform/hid.h"

struct DEVNODE;

// Errors of ProcessOnLineDev.
inline constexpr int kOnlineStop = -3;     // the keyboard is already served (by cable or another receiver)
inline constexpr int kOnlineNoMatch = -4;  // no description node has this psd
inline constexpr int kOnlineReplaced = 1;  // a listed keyboard took this receiver in place of its Bluetooth one

// Product id of the Bluetooth receiver.
inline constexpr uint16_t kBTReceiverPid = 0xFA07;

// Foreign keyboard that its own configurator serves.
inline constexpr uint16_t kOtherKbVid = 0x1480, kOtherKbPid = 0x6461;

// Every discovery step: wired keyboards, foreign keyboards (with gVar.bSupportOutDev), keyboards behind
// receivers. Returns the number of keyboards newly listed. *pRefused (when given) counts the configured
// keyboards whose vendor interface is present but may not be opened (EACCES): the caller tells the user
// about the shipped udev rule; every other keyboard is listed all the same.
int FindDevice(plat::HWND hOwner, int* pRefused = nullptr);

// Wired keyboards of the description nodes, in node order. Count of newly listed keyboards; *pRefused
// as for FindDevice.
int FindWired(plat::HWND hOwner, int* pRefused = nullptr);

// Keyboards behind the known receivers; rebuilds g_lstOffline. Count of newly listed keyboards.
int FindWireless(plat::HWND hOwner);

// Closes the handle of every listed keyboard (or of its receiver) whose device is gone although it may
// have come back on the same path: the device check then removes it and the next scan opens it again.
// Returns the number of handles closed.
int CloseDeadHandles();

// Foreign keyboards not yet listed. Count of newly listed ones.
int FindOtherKB();

// Table index of the node's vendor interface for its protocol type, or -1. *pFlag (when given) is set
// when the interface was found, or when the backend lists it (in pPresent, else a fresh enumeration)
// but opening it is refused (EACCES/EPERM), and cleared otherwise.
int SearchWiredDevice(const DEVNODE* pNode, int* pFlag,
                      const std::vector<plat::HidInterfaceInfo>* pPresent = nullptr);

// Matches a receiver's psd against the nodes and lists the keyboard behind it. With a cell the
// receiver's handle belongs to the keyboard's delegate (started, owner hOwner) and *pErr is 0 for a
// newly listed keyboard, kOnlineReplaced for a listed one that moved from Bluetooth to this 2.4 GHz
// receiver. Otherwise nullptr with *pErr kOnlineStop or kOnlineNoMatch; the handle then stays with the
// caller (dropping it closes it).
DEVCELL* ProcessOnLineDev(const HidHandlePtr& hRecv, int bBT, const uint8_t* pPsd, const char16_t* pszPath,
                          int* pErr, plat::HWND hOwner = 0);

// Appends a bare offline entry for a receiver whose keyboard is not online.
void AddOfflineDongle(int bBT, const char16_t* pszPath);

// Kind of a vendor and product id: 1 and 2 receivers (2 includes the description nodes' own receivers),
// 3 the foreign keyboard (only with gVar.bSupportOutDev), 0 everything else.
int IsKnownDevice(int nVid, int nPid);

// The keyboard behind an offline receiver entry, asked again. 1 when a keyboard came online (listed in
// g_lstDev, owner set), 2 when it is already listed through another path; in both cases the offline
// entry is removed (and deleted). 0 when the receiver cannot be opened, its keyboard is still off, it
// does not answer or its psd matches no node: the entry stays.
int ReconnectOfflineDongle(CHidDev* pOffline, plat::HWND hOwner);
