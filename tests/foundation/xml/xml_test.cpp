#include "foundation/xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Utf16Bytes(std::u16string_view s, bool bigEndian) {
  std::string b;
  for (char16_t c : s) {
    const char lo = char(c & 0xFF), hi = char(c >> 8);
    b.push_back(bigEndian ? hi : lo);
    b.push_back(bigEndian ? lo : hi);
  }
  return b;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kbc_xml_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path Write(const std::string& name, const std::string& bytes) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Selects the first element named `name` among the children of the root (as the update check does).
bool SelectRootChild(CXmlDoc& doc, const char16_t* name) {
  doc.ResetPos();
  return doc.FindChildElement(name);
}

// ---- Decoding ----------------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;
  uint32_t flags;
};

TEST(XmlDecode, EncodingIsChosenFromMarkDeclarationAndContent) {
  const std::string gb = "\xC4\xE3\xBA\xC3";  // two Chinese characters in GBK
  const DecodeCase cases[] = {
      {"UTF-8 mark beats the declaration", "\xEF\xBB\xBF<?xml version='1.0' encoding='iso-8859-1'?><a>\xC3\xA9</a>",
       u"<?xml version='1.0' encoding='iso-8859-1'?><a>\u00E9</a>", kXmlFlagUtf8Bom},
      {"UTF-16LE mark", "\xFF\xFE" + Utf16Bytes(u"<a>\u4F60</a>", false), u"<a>\u4F60</a>", kXmlFlagUtf16Le},
      {"UTF-16BE mark", "\xFE\xFF" + Utf16Bytes(u"<a>\u4F60</a>", true), u"<a>\u4F60</a>", kXmlFlagUtf16Be},
      {"UTF-16BE odd trailing byte dropped", "\xFE\xFF" + Utf16Bytes(u"<a/>", true) + "x", u"<a/>", kXmlFlagUtf16Be},
      {"declared GB2312", "<?xml version='1.0' encoding='GB2312'?><a>" + gb + "</a>",
       u"<?xml version='1.0' encoding='GB2312'?><a>\u4F60\u597D</a>", 0},
      {"declaration after a comment still counts", "<!-- c --><?xml version=\"1.0\" encoding=\"gb2312\"?><a>" + gb + "</a>",
       u"<!-- c --><?xml version=\"1.0\" encoding=\"gb2312\"?><a>\u4F60\u597D</a>", 0},
      {"declaration after an element does not count", "<a/><?xml version='1.0' encoding='GB2312'?>\xE9",
       u"<a/><?xml version='1.0' encoding='GB2312'?>\uFFFD", 0},
      {"first byte '<' is read as UTF-8 untested", "<a>caf\xE9</a>", u"<a>caf\uFFFD</a>", 0},
      {"leading blank line, failing UTF-8 test gives ANSI", "\n<a>caf\xE9t</a>", u"\n<a>caf\u00E9t</a>", 0},
      {"leading blank line, passing UTF-8 test", "\r\n<a>caf\xC3\xA9</a>", u"\r\n<a>caf\u00E9</a>", 0},
      {"UTF-16LE without mark, ASCII only", Utf16Bytes(u"<a>ok</a>", false), u"<a>ok</a>", 0},
      {"declared windows-1252", "<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>",
       u"<?xml version='1.0' encoding='windows-1252'?><a>\u20AC</a>", 0},
      {"unknown name gives ANSI", "<?xml version='1.0' encoding='no-such'?><a>\xE9</a>",
       u"<?xml version='1.0' encoding='no-such'?><a>\u00E9</a>", 0},
      {"declared UTF-16 without mark read as bytes", "<?xml version='1.0' encoding='UTF-16'?><a>\xC3\xA9</a>",
       u"<?xml version='1.0' encoding='UTF-16'?><a>\u00E9</a>", 0},
      {"meta charset of an HTML head",
       "<html><head><meta http-equiv='content-type' content='text/html; charset=windows-1251'></head>\xC0</html>",
       u"<html><head><meta http-equiv='content-type' content='text/html; charset=windows-1251'></head>\u0410</html>", 0},
      {"meta after the head end is ignored",
       " <html><head></head><meta http-equiv='Content-Type' content='text/html;charset=windows-1251'>\xC0</html>",
       u" <html><head></head><meta http-equiv='Content-Type' content='text/html;charset=windows-1251'>\u00C0</html>", 0},
      {"zero bytes of a byte file are removed", std::string("<a>x\0y</a>", 10), u"<a>xy</a>", 0},
  };
  for (const auto& c : cases) {
    std::u16string text;
    uint32_t flags = 0;
    ASSERT_TRUE(CXmlDoc::DecodeText(c.bytes, text, flags)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

TEST(XmlDecode, EmptyInputReadsAsEmptyText) {
  std::u16string text = u"old";
  uint32_t flags = 0;
  EXPECT_TRUE(CXmlDoc::DecodeText("", text, flags));
  EXPECT_TRUE(text.empty());
}

TEST(XmlDecode, MarkFlagOfAnEarlierFileDoesNotDecideTheNext) {
  TempDir dir;
  CXmlDoc doc;
  ASSERT_TRUE(doc.Load(dir.Write("be.xml", "\xFE\xFF" + Utf16Bytes(u"<r><v>1</v></r>", true))));
  EXPECT_EQ(doc.DocFlags(), kXmlFlagUtf16Be);
  // The same document then loads a plain UTF-8 file; it must not be taken for big-endian UTF-16.
  ASSERT_TRUE(doc.Load(dir.Write("u8.xml", "<r><v>2</v></r>")));
  EXPECT_EQ(doc.DocFlags(), 0u);
  ASSERT_TRUE(SelectRootChild(doc, u"v"));
  EXPECT_EQ(doc.GetText(), u"2");
}

TEST(XmlDecode, FixtureFilesReadFromDisk) {
  const fs::path dir = fs::path(KBC_FIXTURES) / "foundation_xml";
  const struct {
    const char* file;
    uint32_t flags;
    std::u16string text;
  } files[] = {{"utf16le_bom.xml", kXmlFlagUtf16Le, u"K\u00F6ln \u4F60\u597D"},
               {"utf16be_bom.xml", kXmlFlagUtf16Be, u"K\u00F6ln \u4F60\u597D"},
               {"utf8_bom.xml", kXmlFlagUtf8Bom, u"K\u00F6ln \u4F60\u597D"},
               {"cp1252_declared.xml", 0, u"K\u00F6ln & Co"},
               {"gbk_declared.xml", 0, u"\u4F60\u597D"}};
  for (const auto& f : files) {
    CXmlDoc doc;
    EXPECT_TRUE(doc.Load(dir / f.file)) << f.file;
    EXPECT_EQ(doc.DocFlags(), f.flags) << f.file;
    ASSERT_TRUE(SelectRootChild(doc, u"t")) << f.file;
    EXPECT_EQ(doc.GetText(), f.text) << f.file;
  }
}

TEST(XmlDecode, UnreadableFileLeavesTheDocumentEmpty) {
  TempDir dir;
  CXmlDoc doc;
  ASSERT_TRUE(doc.Load(dir.Write("a.xml", "<r><v>1</v></r>")));
  ASSERT_GT(doc.ElementCount(), 1);
  EXPECT_FALSE(doc.Load(dir.path() / "missing.xml"));
  EXPECT_TRUE(doc.DocText().empty());
  EXPECT_EQ(doc.ElementCount(), 1);
  EXPECT_FALSE(SelectRootChild(doc, u"v"));
  EXPECT_EQ(doc.GetText(), u"");
  // A folder opens but cannot be read.
  EXPECT_FALSE(doc.Load(dir.path()));
  // An empty file reads, but parses as not well-formed and yields nothing.
  EXPECT_FALSE(doc.Load(dir.Write("empty.xml", "")));
  EXPECT_FALSE(SelectRootChild(doc, nullptr));
}

struct CodePageCase {
  std::u16string name;
  int cp;
};

TEST(XmlDecode, EncodingNamesMapToCodePages) {
  const CodePageCase cases[] = {
      {u"", 1252},          {u"GB2312", 936},         {u"gbk", 936},       {u"UTF-8", 65001},
      {u"Latin1", 28591},   {u"ISO-8859-15", 28605},  {u"x-ansi", 1252},   {u"Shift_JIS", 932},
      {u"cp500", 775},      {u"utf-16", 1200},        {u"unicodeFFFE", 1201}, {u"koi8-r", 20866},
      {u"UTF-32LE", kXmlCodePageUtf32},  {u"UTF-32", kXmlCodePageUtf32},
      {u"utf-32", kXmlCodePageUnknown},  // only the exact spelling stands for UTF-32
      {u"utf8", kXmlCodePageUnknown},    {u"windows-1252 ", kXmlCodePageUnknown},
      {std::u16string(100, u'a'), kXmlCodePageUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XmlEncodingCodePage(c.name), c.cp) << std::string(c.name.begin(), c.name.end());
}

TEST(XmlDecode, LenientUtf8Test) {
  const struct {
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"plain", true},         {"\xC3\xA9", true},        {"\xE2\x82\xAC", true},     {"\xF0\x9F\x98\x80", true},
      {"\xE9t", false},        {"\xC3", false},           {"\xF8\x80\x80\x80", false}, {"\xC0\xFF", true},
      {"\x80\x80", true},      {"\xE2\x82", false},       {std::string("a\0\xE9", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlLooksUtf8(c.bytes), c.utf8) << c.bytes;
}

// ---- References ------------------------------------------------------------------------------------

TEST(XmlRefs, ReferencesDecodeOrStayAsWritten) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"&lt;&gt;&amp;&quot;&apos;", u"<>&\"'"},
      {u"&#65;&#x41;&#X41;", u"AAA"},
      {u"&#0;", u"&#0;"},
      {u"&#x;", u"&#x;"},
      {u"&#-5;", u"&#-5;"},
      {u"&#65abc;", u"A"},
      {u"&unknown;", u"&unknown;"},
      {u"&amp", u"&amp"},
      {u"a & b", u"a & b"},
      {u"&aaaaaaaaaa;", u"&aaaaaaaaaa;"},
      {u"&ouml;&Ouml;", u"\u00F6\u00D6"},
      {u"&AMP;", u"&AMP;"},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&euro;&nbsp;&hearts;", u"\u20AC\u00A0\u2665"},
      {u"&#x\u00E9;", u"&#x\u00E9;"},
      {u"&&lt;", u"&<"},
      {u"&#xD800;&#55296;", u"\uFFFD\uFFFD"},
      {u"&#x110000;&#xFFFFFF;", u"\uFFFD\uFFFD"},
      {u"&#xFFFFFFFF;", u"&#xFFFFFFFF;"},  // ten characters: too long for a reference
      {u"&#9999999;", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlDecodeRefs(c.in), c.out) << std::string(c.in.begin(), c.in.end());
  EXPECT_EQ(XmlEntityCount(), 253);
}

// ---- Structure and queries --------------------------------------------------------------------------

struct TextCase {
  const char* doc;
  bool wellFormed;
  std::vector<const char16_t*> path;  // element names from the root's children down
  std::u16string text;
};

// Walks `path` below the root: FindChildElement for each name, IntoElement between them.
bool Walk(CXmlDoc& doc, const std::vector<const char16_t*>& path) {
  doc.ResetPos();
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) doc.IntoElement();
    if (!doc.FindChildElement(path[i])) return false;
  }
  return true;
}

TEST(XmlParse, TextsOfElements) {
  const TextCase cases[] = {
      {"<r><a>plain &amp; simple</a></r>", true, {u"a"}, u"plain & simple"},
      {"<r><a>1 <!-- c --> 2</a></r>", true, {u"a"}, u"1  2"},
      {"<r><a><![CDATA[x<y &amp;]]></a></r>", true, {u"a"}, u"x<y &amp;"},
      {"<r><a> x <![CDATA[<b>]]> <?pi?> y </a></r>", true, {u"a"}, u" x <b> y "},
      {"<r><a>  <![CDATA[c]]>  </a></r>", true, {u"a"}, u"c"},
      {"<r><a><b/>t</a></r>", true, {u"a"}, u""},
      {"<r><a/></r>", true, {u"a"}, u""},
      {"<r><a></a></r>", true, {u"a"}, u""},
      {"<r><a>x</b></a></r>", false, {u"a"}, u"x"},
      {"<root><config><a>x</config></root>", false, {u"config", u"a"}, u""},
      {"<r><A>upper</A><a>lower</a></r>", true, {u"a"}, u"lower"},
      {"<r><a b='>'>q</a></r>", true, {u"a"}, u"q"},
      {"<r><a>x</a ></r>", true, {u"a"}, u"x"},
      {"<r><!DOCTYPE r [<!ENTITY e '>'><!-- > -->]><a>d</a></r>", true, {u"a"}, u"d"},
      {"<r><!-- <a>no</a> --><a>yes</a></r>", true, {u"a"}, u"yes"},
      {"<r><![CDATA[<a>no</a>]]><a>yes</a></r>", true, {u"a"}, u"yes"},
      {"<r><a>x<1>y</a></r>", false, {u"a"}, u"xy"},
      {"<r><a>x<!y>z</a></r>", false, {u"a"}, u"xz"},
      {"<r><x:a>ns</x:a></r>", true, {u"x:a"}, u"ns"},
      {"<r><_a>u</_a></r>", true, {u"_a"}, u"u"},
      {"<r><a>\u00E9\u4F60</a></r>", true, {u"a"}, u"\u00E9\u4F60"},
      {"<r><a><![CDATA[]]></a><b><![CDAT]]></b></r>", true, {u"b"}, u""},
  };
  for (const auto& c : cases) {
    CXmlDoc doc;
    std::u16string text;
    uint32_t flags = 0;
    CXmlDoc::DecodeText(c.doc, text, flags);
    EXPECT_EQ(doc.ParseText(text), c.wellFormed) << c.doc;
    ASSERT_TRUE(Walk(doc, c.path)) << c.doc;
    EXPECT_EQ(doc.GetText(), c.text) << c.doc;
  }
}

TEST(XmlParse, AttributeValues) {
  const struct {
    const char16_t* doc;
    const char16_t* attr;
    std::u16string value;
  } cases[] = {
      {u"<r><e v = 'q'/></r>", u"v", u"q"},
      {u"<r><e v='a&amp;b'></e></r>", u"v", u"a&b"},
      {u"<r><e v=\"x 'y'\"/></r>", u"v", u"x 'y'"},
      {u"<r><e a=1 v=2/></r>", u"v", u"2/"},
      {u"<r><e a='1' v='2'/></r>", u"w", u""},
      {u"<r><e a v='3'/></r>", u"v", u"3"},
      {u"<r><e a v='3'/></r>", u"a", u""},
      {u"<r><e V='x' v='y'/></r>", u"v", u"y"},
      {u"<r><e v='1' v='2'/></r>", u"v", u"1"},
      {u"<r><e v='a>b'/></r>", u"v", u"a>b"},
      {u"<r><e/><f/></r>", u"e", u""},
      {u"<r><e name='n' version=\"1.2\" url='http://h/a?b=1&amp;c=2'/></r>", u"url", u"http://h/a?b=1&c=2"},
  };
  for (const auto& c : cases) {
    CXmlDoc doc;
    doc.ParseText(c.doc);
    ASSERT_TRUE(SelectRootChild(doc, nullptr));
    EXPECT_EQ(doc.GetAttribute(c.attr), c.value) << std::string(c.doc, c.doc + std::char_traits<char16_t>::length(c.doc));
  }
}

TEST(XmlParse, EmptyTagRule) {
  const struct {
    const char16_t* doc;
    bool empty;
  } cases[] = {
      {u"<r><a/></r>", true},        {u"<r><a /></r>", true},      {u"<r><a b='1'/></r>", true},
      {u"<r><a b=\"1\"/></r>", true}, {u"<r><a b=1/></a></r>", false}, {u"<r><a b=1 /></r>", true},
  };
  for (const auto& c : cases) {
    CXmlDoc doc;
    EXPECT_TRUE(doc.ParseText(c.doc));
    ASSERT_TRUE(SelectRootChild(doc, u"a"));
    const XMLELEM* e = doc.Element(doc.ChildPos());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->nEndTagLen == 0, c.empty) << std::string(c.doc, c.doc + std::char_traits<char16_t>::length(c.doc));
  }
}

TEST(XmlParse, WellFormedVerdict) {
  const struct {
    const char16_t* doc;
    bool ok;
    bool marked;  // errors seen (a missing or second root alone does not mark the document)
  } cases[] = {
      {u"<?xml version='1.0'?>\n<!DOCTYPE r>\n<r a='1'><b/></r>\n", true, false},
      {u"<a/><b/>", false, false},
      {u"", false, false},
      {u"just text", false, false},
      {u"<r>", false, true},
      {u"<r></r></r>", false, true},
      {u"<r><a b='1></r>", false, true},
      {u"<r><!-- open</r>", false, true},
      {u"<r></r><", false, true},
      {u"<r><!-x></r>", false, true},
      {u"<r><![x]></r>", false, true},
      {u"<r><!Q></r>", false, true},
      {u"<r><[a></r>", false, true},
      {u"<r><\u00E9l\u00E8ve/></r>", true, false},
  };
  for (const auto& c : cases) {
    CXmlDoc doc;
    const std::string name(c.doc, c.doc + std::char_traits<char16_t>::length(c.doc));
    EXPECT_EQ(doc.ParseText(c.doc), c.ok) << name;
    EXPECT_EQ((doc.Element(0)->dwFlags & kXmlDocNotWellFormed) != 0, c.marked) << name;
  }
}

TEST(XmlParse, TwoTopLevelElementsStillSelectTheFirst) {
  CXmlDoc doc;
  EXPECT_FALSE(doc.ParseText(u"<a>1</a><b>2</b>"));
  ASSERT_TRUE(doc.FindElement());
  EXPECT_EQ(doc.TagName(doc.CurrentPos()), u"a");
  ASSERT_TRUE(doc.FindElement(u"b"));
  EXPECT_EQ(doc.TagName(doc.CurrentPos()), u"b");
}

TEST(XmlParse, ElementsNotEndedHandTheirChildrenToTheirParent) {
  CXmlDoc doc;
  EXPECT_FALSE(doc.ParseText(u"<r><a><b/><c>t</c></r>"));
  // r: children a, b, c in order; a is not ended and has no children.
  std::vector<std::u16string> names;
  ASSERT_TRUE(doc.FindElement(u"r"));
  while (doc.FindChildElement()) names.emplace_back(doc.TagName(doc.ChildPos()));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"c"}));
  const XMLELEM* a = doc.Element(2);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->dwFlags & kXmlElemNotEnded);
  EXPECT_EQ(a->iFirstChild, 0);
  EXPECT_EQ(a->nLength, int(a->nStartTagLen));
  // The first child's previous link names the last child.
  EXPECT_EQ(doc.Element(a->iPrev)->iNext, 0);
  ASSERT_TRUE(Walk(doc, {u"c"}));
  EXPECT_EQ(doc.GetText(), u"t");

  // A run of open elements at the end of the text ends up flat under the document.
  EXPECT_FALSE(doc.ParseText(u"<x><y><z>"));
  names.clear();
  doc.ResetPos();
  while (doc.FindElement()) names.emplace_back(doc.TagName(doc.CurrentPos()));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"x", u"y", u"z"}));
}

TEST(XmlNav, PositionsMoveOnlyOnSuccess) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.ParseText(u"<r><a><x/><y/></a><b/><a/></r>"));
  EXPECT_FALSE(doc.FindChildElement(u"zz"));  // selects the root first, then finds nothing
  EXPECT_EQ(doc.TagName(doc.CurrentPos()), u"r");
  EXPECT_EQ(doc.ChildPos(), 0);
  ASSERT_TRUE(doc.FindChildElement(u"a"));
  const int firstA = doc.ChildPos();
  ASSERT_TRUE(doc.FindChildElement(u"a"));  // the next a after the child position
  EXPECT_NE(doc.ChildPos(), firstA);
  EXPECT_FALSE(doc.FindChildElement(u"a"));
  EXPECT_EQ(doc.TagName(doc.ChildPos()), u"a");

  doc.ResetPos();
  ASSERT_TRUE(doc.FindChildElement(u"a"));
  doc.IntoElement();
  EXPECT_EQ(doc.TagName(doc.CurrentPos()), u"a");
  EXPECT_EQ(doc.TagName(doc.ParentPos()), u"r");
  ASSERT_TRUE(doc.FindChildElement(u"y"));
  EXPECT_EQ(doc.TagName(doc.ChildPos()), u"y");
  ASSERT_TRUE(doc.FindElement(u"b"));  // a sibling of the current element
  EXPECT_EQ(doc.ChildPos(), 0);
  EXPECT_EQ(doc.TagName(doc.ParentPos()), u"r");
  const int before = doc.CurrentPos();
  EXPECT_FALSE(doc.FindElement(u"b"));
  EXPECT_EQ(doc.CurrentPos(), before);

  // IntoElement without a child: the current position becomes none, the next find starts at the
  // first child of the old current element.
  doc.ResetPos();
  ASSERT_TRUE(doc.FindChildElement(u"b"));
  doc.IntoElement();  // b becomes current
  doc.IntoElement();  // b has no child position: current becomes none, b the parent
  EXPECT_EQ(doc.CurrentPos(), 0);
  EXPECT_EQ(doc.TagName(doc.ParentPos()), u"b");
  EXPECT_FALSE(doc.FindChildElement());
  EXPECT_EQ(doc.GetText(), u"");
  EXPECT_EQ(doc.GetAttribute(u"v"), u"");
}

TEST(XmlNav, CopyIsIndependent) {
  CXmlDoc a;
  ASSERT_TRUE(a.ParseText(u"<r><v>1</v></r>"));
  ASSERT_TRUE(SelectRootChild(a, u"v"));
  CXmlDoc b(a);
  EXPECT_EQ(b.GetText(), u"1");  // positions are copied too
  a.ParseText(u"<r><v>2</v></r>");
  EXPECT_EQ(b.GetText(), u"1");
  b = a;
  ASSERT_TRUE(SelectRootChild(b, u"v"));
  EXPECT_EQ(b.GetText(), u"2");
}

// ---- Limits ------------------------------------------------------------------------------------------

TEST(XmlLimits, LongTagsKeepTheirFullLengths) {
  // A start tag longer than 22 bits and an end tag longer than 10 bits can hold.
  const std::u16string longValue(5'000'000, u'v');
  const std::u16string longName = u"n" + std::u16string(2000, u'x');
  const std::u16string text = u"<r><a v='" + longValue + u"'>inner</a><" + longName + u">named</" + longName + u"></r>";
  CXmlDoc doc;
  ASSERT_TRUE(doc.ParseText(text));
  ASSERT_TRUE(SelectRootChild(doc, u"a"));
  EXPECT_EQ(doc.GetText(), u"inner");
  EXPECT_EQ(doc.GetAttribute(u"v").size(), longValue.size());
  ASSERT_TRUE(doc.FindChildElement(longName));
  EXPECT_EQ(doc.GetText(), u"named");
}

// Its time is measured by bench/bench_records (BM_XmlDeepNesting).
TEST(XmlLimits, DeepNestingNeitherOverflowsNorCrawls) {
  const int depth = 200'000;
  std::u16string closed, open;
  for (int i = 0; i < depth; ++i) closed += u"<a>";
  open = closed;
  closed += u"x";
  for (int i = 0; i < depth; ++i) closed += u"</a>";

  CXmlDoc doc;
  ASSERT_TRUE(doc.ParseText(closed));
  EXPECT_EQ(doc.ElementCount(), depth + 1);
  EXPECT_EQ(doc.Element(depth)->nLevel, depth - 1);
  // Unclosed: every element is not ended and all of them end up as top-level siblings.
  EXPECT_FALSE(doc.ParseText(open));
  int n = 0;
  doc.ResetPos();
  while (doc.FindElement()) ++n;
  EXPECT_EQ(n, depth);
  // A stray close in the middle of a deep run.
  EXPECT_FALSE(doc.ParseText(u"<r>" + open + u"</r>"));
}

}  // namespace
