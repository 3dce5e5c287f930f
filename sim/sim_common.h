#pragma once
// Pieces shared by the simulated keyboards: report descriptors of the collections they expose.
#include <cstdint>
#include <vector>

namespace sim {

// One vendor-defined application collection: usage page (0xFF00..0xFFFF), usage, report id (0: none)
// and the byte lengths of its input, output and feature reports without the id byte (0: none).
void AppendVendorCollection(std::vector<uint8_t>& desc, uint16_t usagePage, uint8_t usage, uint8_t reportId,
                            uint16_t inputBytes, uint16_t outputBytes, uint16_t featureBytes);
// Consumer control (page 0x0C, usage 1): one 16-bit usage with the given report id.
void AppendConsumerControl(std::vector<uint8_t>& desc, uint8_t reportId);
// Boot keyboard (page 1, usage 6) without report id: modifiers, reserved byte, six key usages.
void AppendBootKeyboard(std::vector<uint8_t>& desc);

}  // namespace sim
