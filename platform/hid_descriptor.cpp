#include "platform/hid_descriptor.h"

#include <algorithm>

namespace plat {
namespace {

constexpr int kMaxDepth = 64;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum GlobalTag : uint8_t { kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };
enum LocalTag : uint8_t { kUsage = 0x0 };

struct Globals {
  uint32_t usagePage = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint32_t reportId = 0;
};

// Bits per report id of one kind inside one top-level collection.
struct KindState {
  std::vector<std::pair<uint8_t, uint64_t>> bits;  // (report id, bits) in order of first appearance
  bool hasButton = false, hasValue = false;
  uint8_t buttonId = 0, valueId = 0;

  bool Add(uint8_t id, uint64_t n) {
    auto it = std::find_if(bits.begin(), bits.end(), [id](const auto& p) { return p.first == id; });
    if (it == bits.end()) {
      bits.emplace_back(id, 0);
      it = bits.end() - 1;
    }
    it->second += n;
    return it->second <= uint64_t{kHidMaxReportBytes} * 8;
  }
  uint32_t Length() const {
    uint64_t most = 0;
    for (const auto& p : bits) most = std::max(most, (p.second + 7) / 8);
    return bits.empty() ? 0 : static_cast<uint32_t>(most + 1);
  }
  std::vector<uint8_t> Ids(bool usesIds) const {
    std::vector<uint8_t> ids;
    if (!usesIds) return ids;
    for (const auto& p : bits)
      if (p.first != 0) ids.push_back(p.first);
    return ids;
  }
  // The first capability of this kind: a button field if any, else a value field.
  bool Probe(uint8_t* id) const {
    if (hasButton) { *id = buttonId; return true; }
    if (hasValue) { *id = valueId; return true; }
    return false;
  }
};

struct Collection {
  uint16_t usagePage = 0, usage = 0;
  KindState kinds[3];  // input, output, feature
};

}  // namespace

bool ParseHidDescriptor(const uint8_t* data, size_t len, HidDescriptorInfo* out) {
  if (!out) return false;
  *out = HidDescriptorInfo{};
  if (!data && len) return false;

  Globals g;
  std::vector<Globals> stack;
  bool haveUsage = false;
  uint32_t firstUsage = 0;
  bool firstUsageExtended = false;
  int depth = 0;
  bool usesIds = false;
  std::vector<Collection> tlcs;

  size_t pos = 0;
  while (pos < len) {
    const uint8_t prefix = data[pos];
    if (prefix == 0xFE) {  // long item: size, tag, data; carries nothing we need
      if (len - pos < 3) return false;
      const size_t size = data[pos + 1];
      if (len - pos - 3 < size) return false;
      pos += 3 + size;
      continue;
    }
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    if (len - pos - 1 < size) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint32_t{data[pos + 1 + i]} << (8 * i);
    pos += 1 + size;

    if (type == kGlobal) {
      switch (tag) {
        case kUsagePage: g.usagePage = value; break;
        case kReportSize: g.reportSize = value; break;
        case kReportCount: g.reportCount = value; break;
        case kReportId:
          if (value == 0 || value > 0xFF) return false;
          g.reportId = value;
          usesIds = true;
          break;
        case kPush:
          if (stack.size() >= kMaxDepth) return false;
          stack.push_back(g);
          break;
        case kPop:
          if (stack.empty()) return false;
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == kLocal) {
      if (tag == kUsage && !haveUsage) {
        haveUsage = true;
        firstUsage = value;
        firstUsageExtended = size == 4;
      }
    } else if (type == kMain) {
      if (tag == kCollection) {
        if (depth >= kMaxDepth) return false;
        if (depth == 0) {
          Collection c;
          c.usagePage = static_cast<uint16_t>(firstUsageExtended ? firstUsage >> 16 : g.usagePage);
          c.usage = static_cast<uint16_t>(haveUsage ? firstUsage : 0);
          tlcs.push_back(std::move(c));
        }
        ++depth;
      } else if (tag == kEndCollection) {
        if (depth == 0) return false;
        --depth;
      } else if (tag == kInput || tag == kOutput || tag == kFeature) {
        const uint64_t bits = uint64_t{g.reportSize} * g.reportCount;
        if (bits > uint64_t{kHidMaxReportBytes} * 8) return false;
        if (depth > 0) {
          KindState& k = tlcs.back().kinds[tag == kInput ? 0 : tag == kOutput ? 1 : 2];
          const uint8_t id = static_cast<uint8_t>(g.reportId);
          if (!k.Add(id, bits)) return false;
          const bool constant = value & 1;
          const bool variable = value & 2;
          if (!constant && bits > 0) {
            if (!variable || g.reportSize == 1) {
              if (!k.hasButton) { k.hasButton = true; k.buttonId = id; }
            } else if (!k.hasValue) {
              k.hasValue = true;
              k.valueId = id;
            }
          }
        }
      }
      // Every main item ends the local state.
      haveUsage = false;
      firstUsage = 0;
      firstUsageExtended = false;
    }
  }
  if (depth != 0) return false;

  out->uses_report_ids = usesIds;
  for (const Collection& c : tlcs) {
    HidCollectionCaps caps;
    caps.usage_page = c.usagePage;
    caps.usage = c.usage;
    caps.input_len = c.kinds[0].Length();
    caps.output_len = c.kinds[1].Length();
    caps.feature_len = c.kinds[2].Length();
    caps.input_ids = c.kinds[0].Ids(usesIds);
    caps.output_ids = c.kinds[1].Ids(usesIds);
    caps.feature_ids = c.kinds[2].Ids(usesIds);
    uint8_t id = 0;
    if (c.kinds[2].Probe(&id) || c.kinds[0].Probe(&id) || c.kinds[1].Probe(&id)) caps.report_id = id;
    out->collections.push_back(std::move(caps));
  }
  return true;
}

}  // namespace plat
