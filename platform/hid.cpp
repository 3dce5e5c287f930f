#include "platform/hid.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/hid_descriptor.h"
#include "platform/hid_hidraw.h"

namespace plat {
namespace {

thread_local int t_lastError = 0;
std::atomic<HidBackend*> g_backend{nullptr};

HidrawBackend& DefaultBackend() {
  static HidrawBackend backend;
  return backend;
}

}  // namespace

int HidLastError() { return t_lastError; }
void SetHidLastError(int err) { t_lastError = err; }

HidBackend* SetHidBackend(HidBackend* backend) { return g_backend.exchange(backend); }

HidBackend& GetHidBackend() {
  HidBackend* b = g_backend.load();
  return b ? *b : DefaultBackend();
}

bool IsHidrawBackend(const HidBackend& backend) { return dynamic_cast<const HidrawBackend*>(&backend) != nullptr; }

bool FillCollection(const HidDescriptorInfo& desc, int index, HidInterfaceInfo* info) {
  if (index < 0 || static_cast<size_t>(index) >= desc.collections.size()) return false;
  const HidCollectionCaps& c = desc.collections[index];
  info->collection = index;
  info->usage_page = c.usage_page;
  info->usage = c.usage;
  info->input_len = c.input_len;
  info->output_len = c.output_len;
  info->feature_len = c.feature_len;
  info->report_id = c.report_id;
  info->input_ids = c.input_ids;
  info->output_ids = c.output_ids;
  info->feature_ids = c.feature_ids;
  info->uses_report_ids = desc.uses_report_ids;
  return true;
}

std::vector<HidInterfaceInfo> CollectionEntries(const HidInterfaceInfo& node, const HidDescriptorInfo& desc) {
  std::vector<HidInterfaceInfo> out;
  for (size_t i = 0; i < desc.collections.size(); ++i) {
    if (IsSystemReservedCollection(desc.collections[i].usage_page, desc.collections[i].usage)) continue;
    HidInterfaceInfo e = node;
    FillCollection(desc, static_cast<int>(i), &e);
    out.push_back(std::move(e));
  }
  return out;
}

bool ShapeInputReport(const HidInterfaceInfo& info, bool wholeNode, const uint8_t* report, size_t len,
                      uint8_t* out, size_t outLen, size_t* n) {
  *n = 0;
  if (!report || len == 0) return false;
  if (!wholeNode && info.uses_report_ids &&
      std::find(info.input_ids.begin(), info.input_ids.end(), report[0]) == info.input_ids.end())
    return false;
  const size_t copy = std::min(len, outLen);
  if (copy) std::memcpy(out, report, copy);
  size_t total = copy;
  const size_t padTo = std::min<size_t>(info.input_len, outLen);
  if (total < padTo) {
    std::memset(out + total, 0, padTo - total);
    total = padTo;
  }
  *n = total;
  return true;
}

}  // namespace plat
