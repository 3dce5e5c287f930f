// fuzz-deps: shell
// Version file of the update server: driver entry, firmware rows, numbers and download file names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/xml.h"
#include "shell/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text;
  uint32_t flags = 0;
  if (!CXmlDoc::DecodeText(bytes, text, flags)) return 0;
  (void)ParseHexValue(text);
  (void)FileNameFromUrl(text);
  CXmlDoc doc;
  doc.ParseText(text);
  int32_t ver = 0;
  std::u16string url;
  if (ReadDriverEntry(doc, ver, url)) {
    std::u16string name = FileNameFromUrl(url);
    if (name.find(u'/') != std::u16string::npos || name.find(u"..") != std::u16string::npos) __builtin_trap();
  }
  static FWUPDATEROW rows[kFwUpdateRows];
  int n = ReadFirmwareRows(doc, rows);
  if (n < 0 || n > kFwUpdateRows) __builtin_trap();
  for (int i = 0; i < n; ++i) {
    std::u16string u = rows[i].szUrl;
    if (u.size() > 259) __builtin_trap();
    (void)FileNameFromUrl(u);
  }
  int row = -1;
  (void)SelectFirmwareRow(rows, ver, false, true, 0, true, &row);
  return 0;
}
