#pragma once
// HID report-descriptor parser: the top-level collections of one interface with their report lengths
// counted the way the device objects expect them (largest report of a kind in bytes, plus one byte for
// the report id whether or not the device numbers its reports).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

struct HidCollectionCaps {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  // Largest report of each kind in bytes + 1; 0 when the collection has no report of that kind.
  uint32_t input_len = 0;
  uint32_t output_len = 0;
  uint32_t feature_len = 0;
  // Report ids used by each kind, in order of first appearance; empty when the descriptor has no ids.
  std::vector<uint8_t> input_ids;
  std::vector<uint8_t> output_ids;
  std::vector<uint8_t> feature_ids;
  // Report id of the first capability found probing feature, input, output in that order; within a
  // kind a button field (array, or one-bit variable) wins over a value field. 0 when there is none.
  uint8_t report_id = 0;
};

struct HidDescriptorInfo {
  std::vector<HidCollectionCaps> collections;
  bool uses_report_ids = false;
};

// Longest report the parser accepts, in bytes without the id byte.
inline constexpr uint32_t kHidMaxReportBytes = 0xFFFE;

// Parses a report descriptor. Returns false (out cleared) on a truncated item, unbalanced collections,
// a pop without push, too deep nesting, report id 0 or a report longer than kHidMaxReportBytes.
bool ParseHidDescriptor(const uint8_t* data, size_t len, HidDescriptorInfo* out);

// Collections the system keeps for itself (mouse, keyboard, keypad); they are not listed.
inline bool IsSystemReservedCollection(uint16_t usagePage, uint16_t usage) {
  return usagePage == 0x01 && (usage == 0x02 || usage == 0x06 || usage == 0x07);
}

}  // namespace plat
