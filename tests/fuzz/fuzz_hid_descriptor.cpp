// fuzz-deps: platform
// Report descriptors from devices: parsing must stay in bounds, and every result must be consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/hid.h"
#include "platform/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::HidDescriptorInfo info;
  if (!plat::ParseHidDescriptor(data, size, &info)) {
    if (!info.collections.empty()) std::abort();
    return 0;
  }
  for (const plat::HidCollectionCaps& c : info.collections) {
    for (uint32_t len : {c.input_len, c.output_len, c.feature_len})
      if (len > plat::kHidMaxReportBytes + 1) std::abort();
    if (!info.uses_report_ids && (!c.input_ids.empty() || !c.feature_ids.empty() || !c.output_ids.empty())) std::abort();
  }
  // Shape an input report for each collection the way readers get it.
  std::vector<uint8_t> out(64);
  plat::HidInterfaceInfo node;
  for (int i = 0; i < static_cast<int>(info.collections.size()) && i < 8; ++i) {
    plat::HidInterfaceInfo e = node;
    if (!plat::FillCollection(info, i, &e)) std::abort();
    size_t n = 0;
    if (size && plat::ShapeInputReport(e, false, data, size, out.data(), out.size(), &n) && n > out.size()) std::abort();
  }
  return 0;
}
