#pragma once
// The Linux HID backend: /dev/hidraw* nodes found through libudev. Ids come from the hid parent's HID_ID
// (bus, vendor, product) or HIDIOCGRAWINFO, the release number from the usb_device parent's bcdDevice,
// the report descriptor from sysfs or HIDIOCGRDESC. Devices without numbered reports get the 0 id byte
// added to what they send, so buffers look the same for every device.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid.h"

namespace plat {

class HidrawBackend : public HidBackend {
 public:
  std::vector<HidInterfaceInfo> Enumerate() override;
  using HidBackend::Open;
  std::unique_ptr<HidHandle> Open(const std::string& path, int collection, bool access, int* err) override;
};

// One output report written to fd once it takes it within timeout_ms (poll for writability, then
// write): 0, or -1 with errno (ETIMEDOUT when the time ran out, ENODEV when the node hung up).
int WriteBounded(int fd, const uint8_t* data, size_t len, int timeout_ms);

// Parsers of the udev and sysfs texts; false when the text does not have the form.
// HID_ID: "BBBB:VVVVVVVV:PPPPPPPP" in hex, for example "0003:00001209:00005001".
bool ParseHidIdProperty(std::string_view text, uint16_t* bus, uint16_t* vid, uint16_t* pid);
// PRODUCT of a usb_device uevent: "vid/pid/bcd" in hex without leading zeros, for example "1209/5001/100".
bool ParseUsbProductProperty(std::string_view text, uint16_t* vid, uint16_t* pid, uint16_t* bcd);
// A sysfs hex attribute such as idVendor or bcdDevice ("1209\n"): 1 to 4 hex digits, trailing white space.
bool ParseHexAttribute(std::string_view text, uint16_t* value);

}  // namespace plat
