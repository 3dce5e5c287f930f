#pragma once
// Read-only XML reader: a whole file decoded to UTF-16 and an index of its elements as offsets into
// that text. Tolerant: a damaged document still yields an index that can be walked; only the parse
// verdict tells that something was wrong. Names, attributes and texts are read from the text on demand.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

// Document flags set by reading a file: the byte-order mark it began with.
inline constexpr uint32_t kXmlFlagUtf16Le = 0x01;
inline constexpr uint32_t kXmlFlagUtf8Bom = 0x04;
inline constexpr uint32_t kXmlFlagUtf16Be = 0x80;

// Element flags.
inline constexpr uint32_t kXmlElemFirstChild = 0x80000;
inline constexpr uint32_t kXmlElemNotEnded = 0x100000;
inline constexpr uint32_t kXmlDocNotWellFormed = 0x800000;  // on record 0 only

// One element of the index. Record 0 stands for the document; its first child is the root element.
// Tag lengths and the level are kept at full width, so long tags and deep nesting cannot wrap.
struct XMLELEM {
  int32_t nStart = 0;         // offset of the element's '<'
  int32_t nLength = 0;        // '<' of the start tag through '>' of the end tag (start tag only when none)
  uint32_t nStartTagLen = 0;
  uint32_t nEndTagLen = 0;    // 0 when there is no end tag
  uint32_t dwFlags = 0;
  int32_t nLevel = 0;         // nesting level, root element 0
  int32_t iParent = 0;        // 0 = the document
  int32_t iFirstChild = 0;
  int32_t iNext = 0;
  int32_t iPrev = 0;          // for a first child: its parent's last child
};

class CXmlDoc {
 public:
  CXmlDoc();
  CXmlDoc(const CXmlDoc& other);
  CXmlDoc& operator=(const CXmlDoc& other);
  ~CXmlDoc() = default;

  // An independent duplicate of text, positions, flags and element table.
  void CopyFrom(const CXmlDoc& other);

  // Reads and decodes a whole file (byte-order mark, declared encoding, UTF-8 test, else the ANSI
  // code page). False when the file cannot be opened or read; the text is then empty.
  static bool ReadTextFile(const std::filesystem::path& path, std::u16string& text, uint32_t& flags);
  // The decoding half of ReadTextFile, on bytes already in memory.
  static bool DecodeText(std::string_view bytes, std::u16string& text, uint32_t& flags);

  // Indexes the document text and resets the positions; true when the document is well-formed.
  bool Parse();
  // ReadTextFile into the document, then Parse. A failed read leaves the document empty.
  bool Load(const std::filesystem::path& path);
  // Takes the text as the document's and parses it (for text that does not come from a file).
  bool ParseText(std::u16string text);

  void ResetPos();
  // Next sibling of the current element with that name (any name when null), or, without a current
  // element, the first such child of the parent position. Nothing changes on failure.
  bool FindElement(const char16_t* name = nullptr);
  bool FindElement(std::u16string_view name) { return FindElementImpl(&name); }
  // Next child of the current element after the child position with that name (any when null);
  // without a current element, first selects the root element.
  bool FindChildElement(const char16_t* name = nullptr);
  bool FindChildElement(std::u16string_view name) { return FindChildElementImpl(&name); }
  // Makes the child position the current element.
  void IntoElement();
  // Text of the child-position element: references decoded, CDATA as it stands, markup dropped;
  // empty for an element with children, an empty element and one not ended.
  std::u16string GetText() const;
  // GetText of the element at index (empty when out of range).
  std::u16string ElementText(int index) const;
  // Value of the named attribute of the child-position element; empty when absent.
  std::u16string GetAttribute(std::u16string_view name) const;

  // ---- Inspection -----------------------------------------------------------------------------------
  const std::u16string& DocText() const { return m_strDoc; }
  uint32_t DocFlags() const { return m_dwDocFlags; }
  int ElementCount() const { return int(m_aElem.size()); }  // including record 0
  // The record at index, or null when out of range.
  const XMLELEM* Element(int index) const;
  // Tag name of the element at index (empty for record 0 or an index out of range).
  std::u16string_view TagName(int index) const;
  int ParentPos() const { return m_iPosParent; }
  int CurrentPos() const { return m_iPos; }
  int ChildPos() const { return m_iPosChild; }

 private:
  bool FindElementImpl(const std::u16string_view* name);
  bool FindChildElementImpl(const std::u16string_view* name);
  bool NameMatches(int index, const std::u16string_view* name) const;
  bool ValidIndex(int index) const { return index > 0 && index < int(m_aElem.size()); }
  void Clear();

  std::u16string m_strDoc;
  int32_t m_iPosParent = 0;
  int32_t m_iPos = 0;
  int32_t m_iPosChild = 0;
  int32_t m_iPosFree = 1;
  int32_t m_nNodeType = 0;  // 1 when a position designates an element
  uint32_t m_dwDocFlags = 0;
  std::deque<XMLELEM> m_aElem;  // growing never moves a record
};

// ---- Pieces of the reader, usable on their own ----------------------------------------------------

inline constexpr int kXmlCodePageUnknown = -1;
inline constexpr int kXmlCodePageUtf32 = -2;
// Code page of an encoding name: the ANSI code page for an empty name, kXmlCodePageUtf32 for a name
// beginning "UTF-32", kXmlCodePageUnknown for a name not in the table (ASCII case ignored).
int XmlEncodingCodePage(std::u16string_view name);
// The encoding declared in the head of a document (XML declaration, or a meta Content-Type of an
// HTML head); empty when none.
std::u16string XmlDeclaredEncoding(std::u16string_view head);
// The lenient UTF-8 test: lead bytes announce 1 to 3 continuation bytes with the top bit set.
bool XmlLooksUtf8(std::string_view bytes);
// Character and entity references decoded; invalid numeric references give U+FFFD.
std::u16string XmlDecodeRefs(std::u16string_view text);
// Number of named character entities known to XmlDecodeRefs.
int XmlEntityCount();
