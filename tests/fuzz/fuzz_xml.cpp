// fuzz-deps: foundation
// Decodes arbitrary bytes as an XML file, indexes them and walks every element with all queries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  uint32_t flags = 0;
  CXmlDoc::DecodeText(std::string_view(reinterpret_cast<const char*>(data), size), text, flags);
  CXmlDoc doc;
  doc.ParseText(text);
  // Walk the tree depth-first through the navigation operations, bounded by the element count.
  int steps = 0;
  const int limit = doc.ElementCount() * 4 + 16;
  doc.ResetPos();
  while (doc.FindChildElement() && steps++ < limit) {
    doc.GetText();
    doc.GetAttribute(u"v");
    doc.GetAttribute(u"encoding");
    doc.IntoElement();
  }
  for (int i = 0; i < doc.ElementCount(); ++i) doc.TagName(i);
  CXmlDoc copy(doc);
  copy.ResetPos();
  for (int level = 0; level < 64 && copy.FindChildElement(u"config"); ++level) {
    copy.IntoElement();
    if (copy.FindChildElement(u"tc_ok")) copy.GetText();
  }
  XmlDecodeRefs(text);
  XmlDeclaredEncoding(std::u16string_view(text).substr(0, 1024));
  return 0;
}
