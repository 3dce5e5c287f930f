#pragma once
// Table of the HID interfaces present at the last refresh, one entry per top-level collection, with
// the capabilities that decide which protocol an interface speaks. Discovery and the device objects
// pick their interfaces from here; the table is rebuilt as a whole on the UI thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hid.h"

struct DEVINFO {
  char16_t szPath[260];  // interface path, at most 259 units; empty marks a free entry
  int32_t nReportId;     // probed report id, 0 when none
  int32_t nInputLen;     // report lengths in bytes, report id included; 0 when none
  int32_t nOutputLen;
  int32_t nFeatureLen;
  int32_t nUsagePage;    // usage page and usage of the top-level collection
  int32_t nUsage;
  int32_t nVID;
  int32_t nPID;
  int32_t bUsed;         // set by the keyboard objects that opened the entry
  int32_t nCollection;   // index of the collection in its interface (several share one path here)
  int32_t bPsdRead;      // a screen interface's pairing id was read since the refresh, into Psd
  uint8_t Psd[6];
};

inline constexpr int kDevInfoCount = 80;
extern DEVINFO DevInfo[kDevInfoCount];

// Clears all entries, lists the present interfaces and logs every filled entry.
void RefreshHidTable();
// Adds one entry per present interface that opens for reading and writing; the rest are skipped.
void EnumHidInterfaces();
// The step for one interface: 1 when it was listed.
int OpenDeviceInterface(const plat::HidInterfaceInfo& info);
// First free entry, nullptr when all are taken.
DEVINFO* GetFreeDevInfo();
// 1 with the device's release number in *pOut, 0 when pOut is missing or the device cannot be asked.
int GetHidVersion(plat::HidHandle* hDev, uint16_t* pOut);

// Report id of an interface: the first capability of feature, then input, then output reports
// (as the descriptor parser probes it); when that gives none but the interface numbers its reports,
// the first id of those kinds in the same order.
int ProbeReportId(const plat::HidInterfaceInfo& info);

// The entry's path as UTF-8.
std::string DevInfoPath(const DEVINFO& e);
// Opens the entry's collection through the HID backend (access false: without access rights).
std::shared_ptr<plat::HidHandle> OpenDevInfo(const DEVINFO& e, bool access, int* pErr = nullptr);
