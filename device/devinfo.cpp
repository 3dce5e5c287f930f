/*
 * Fills a fixed table with the HID collections that the backend reports and that open for reading
 * and writing, so that later searches walk the table instead of asking the backend again. A
 * refresh zeroes the table and then adds entries one by one; an entry is taken once its path is
 * non-empty. The handle opened as a test is dropped again when the entry is made, so a user
 * reopens the collection from the stored path and collection index.
 */
#include "device/devinfo.h"

#include <cstring>
#include <string>

#include "foundation/log.h"
#include "platform/text.h"

DEVINFO DevInfo[kDevInfoCount];

int ProbeReportId(const plat::HidInterfaceInfo& info) {
  if (info.report_id) return info.report_id;
  if (!info.uses_report_ids) return 0;
  for (const std::vector<uint8_t>* ids : {&info.feature_ids, &info.input_ids, &info.output_ids})
    if (!ids->empty()) return (*ids)[0];
  return 0;
}

// The path's first unit marks a free entry, so this call reserves nothing: two calls without a
// path written in between return the same entry.
DEVINFO* GetFreeDevInfo() {
  for (DEVINFO& e : DevInfo)
    if (e.szPath[0] == 0) return &e;
  return nullptr;
}

int OpenDeviceInterface(const plat::HidInterfaceInfo& info) {
  const std::u16string path = plat::Utf8ToUtf16(info.path);
  // A path that would not fit (or none at all) cannot be opened again from the table.
  if (path.empty() || path.size() >= std::size(DEVINFO{}.szPath)) return 0;
  int err = 0;
  std::unique_ptr<plat::HidHandle> h = plat::GetHidBackend().Open(info, true, &err);
  if (!h || !h->HasAccess()) return 0;
  DEVINFO* e = GetFreeDevInfo();
  if (!e) {
    LOG("OpenDeviceInterface: table full (%d entries), %s (%04X_%04X) not listed", kDevInfoCount,
        info.path.c_str(), unsigned(info.vid), unsigned(info.pid));
    return 0;
  }
  std::memcpy(e->szPath, path.data(), path.size() * sizeof(char16_t));
  // The length check above leaves room for this terminator: at most 259 units in 260.
  e->szPath[path.size()] = 0;
  e->nReportId = ProbeReportId(info);
  e->nInputLen = int32_t(info.input_len);
  e->nOutputLen = int32_t(info.output_len);
  e->nFeatureLen = int32_t(info.feature_len);
  e->nUsagePage = info.usage_page;
  e->nUsage = info.usage;
  e->nVID = info.vid;
  e->nPID = info.pid;
  e->bUsed = 0;
  e->nCollection = info.collection;
  return 1;
}

void EnumHidInterfaces() {
  for (const plat::HidInterfaceInfo& info : plat::GetHidBackend().Enumerate()) OpenDeviceInterface(info);
}

void RefreshHidTable() {
  // This also drops bUsed and the cached Psd, so claims and pairing ids of an earlier scan are
  // forgotten.
  std::memset(DevInfo, 0, sizeof(DevInfo));
  EnumHidInterfaces();
  for (int i = 0; i < kDevInfoCount; ++i) {
    const DEVINFO& e = DevInfo[i];
    if (!e.szPath[0]) continue;
    LOG("Dev[%02d]: ID=%04X_%04X, UP%xU%xF%dI%dO%dR%x", i, unsigned(e.nVID), unsigned(e.nPID),
        unsigned(e.nUsagePage), unsigned(e.nUsage), e.nFeatureLen, e.nInputLen, e.nOutputLen,
        unsigned(e.nReportId));
  }
}

int GetHidVersion(plat::HidHandle* hDev, uint16_t* pOut) {
  if (!pOut || !hDev || !hDev->IsAlive()) return 0;
  *pOut = hDev->Info().version;
  return 1;
}

std::string DevInfoPath(const DEVINFO& e) {
  size_t n = 0;
  while (n < std::size(e.szPath) && e.szPath[n]) ++n;
  return plat::Utf16ToUtf8(std::u16string_view(e.szPath, n));
}

std::shared_ptr<plat::HidHandle> OpenDevInfo(const DEVINFO& e, bool access, int* pErr) {
  int err = 0;
  std::shared_ptr<plat::HidHandle> h = plat::GetHidBackend().Open(DevInfoPath(e), e.nCollection, access, &err);
  if (pErr) *pErr = h ? 0 : err;
  return h;
}
