/*
 * Turns the bytes of an XML file into UTF-16 text and that text into a flat array of elements,
 * then answers lookups through a cursor on the tree. Load goes through ReadTextFile and
 * DecodeText, which settles the encoding, and on to Parse, which runs the Tokenizer and links the
 * elements by index under entry 0, the document itself. Elements hold offsets into m_strDoc
 * instead of strings, so names, texts and attributes are cut out and decoded when asked for, and
 * the string and the array must change together. The Find methods move forward from the cursor,
 * and GetText and GetAttribute read the child they stopped on.
 */
#include "foundation/xml.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/log.h"
#include "platform/text.h"

namespace {

// Files above this size are refused: offsets are 32-bit and a text table never comes near it.
constexpr uint64_t kMaxFileBytes = 256u << 20;

// The name must be stored in lower case: XmlEncodingCodePage lowers what it is given and then
// compares for equality. It walks the table from the top, so the order of rows is free.
struct NameCodePage {
  const char16_t* name;
  int cp;
};

// Encoding names (lower case) and their Windows code pages.
constexpr NameCodePage kEncodingNames[] = {
    {u"ebcdic-cp-us", 37}, {u"x-ebcdic-arabic", 420}, {u"437", 437}, {u"codepage437", 437}, {u"cp437", 437},
    {u"cspc8", 437}, {u"ibm437", 437}, {u"asmo-708", 708}, {u"dos-720", 720}, {u"ibm737", 737},
    {u"cp500", 775}, {u"ibm775", 775}, {u"ibm850", 850}, {u"cp852", 852}, {u"ibm852", 852}, {u"ibm857", 857},
    {u"ibm861", 861}, {u"dos-862", 862}, {u"cp866", 866}, {u"ibm866", 866}, {u"ibm869", 869}, {u"cp870", 870},
    {u"dos-874", 874}, {u"iso-8859-11", 874}, {u"tis-620", 874}, {u"windows-874", 874},
    {u"x-ebcdic-greekmodern", 875}, {u"csshiftjis", 932}, {u"cswindows31j", 932}, {u"ms_kanji", 932},
    {u"shift-jis", 932}, {u"shift_jis", 932}, {u"x-ms-cp932", 932}, {u"x-sjis", 932}, {u"chinese", 936},
    {u"cn-gb", 936}, {u"csgb2312", 936}, {u"csgb231280", 936}, {u"csiso58gb231280", 936}, {u"gb2312", 936},
    {u"gb2312-80", 936}, {u"gb231280", 936}, {u"gb_2312-80", 936}, {u"gbk", 936}, {u"iso-ir-58", 936},
    {u"csksc56011987", 949}, {u"euc-kr", 949}, {u"iso-ir-149", 949}, {u"korean", 949}, {u"ks_c_5601", 949},
    {u"ks_c_5601-1987", 949}, {u"ks_c_5601-1989", 949}, {u"ks_c_5601_1987", 949}, {u"ksc5601", 949},
    {u"ksc_5601", 949}, {u"big5", 950}, {u"cn-big5", 950}, {u"csbig5", 950}, {u"x-x-big5", 950},
    {u"cp1026", 1026}, {u"x-ebcdic-cp-us-euro", 1140}, {u"x-ebcdic-denmarknorway-euro", 1142},
    {u"x-ebcdic-finlandsweden-euro", 1143}, {u"x-ebcdic-france", 1143}, {u"x-ebcdic-germany-euro", 1143},
    {u"x-ebcdic-italy-euro", 1144}, {u"x-ebcdic-spain-euro", 1145}, {u"x-ebcdic-uk-euro", 1146},
    {u"x-ebcdic-france-euro", 1147}, {u"x-ebcdic-international-euro", 1148},
    {u"x-ebcdic-icelandic-euro", 1149}, {u"unicode", 1200}, {u"utf-16", 1200}, {u"unicodefffe", 1201},
    {u"windows-1250", 1250}, {u"x-cp1250", 1250}, {u"windows-1251", 1251}, {u"x-cp1251", 1251},
    {u"iso-ir-6", 1252}, {u"us", 1252}, {u"windows-1252", 1252}, {u"x-ansi", 1252}, {u"windows-1253", 1253},
    {u"windows-1254", 1254}, {u"iso_8859-8-i", 1255}, {u"windows-1255", 1255}, {u"cp1256", 1256},
    {u"windows-1256", 1256}, {u"windows-1257", 1257}, {u"windows-1258", 1258}, {u"johab", 1361},
    {u"macintosh", 10000}, {u"x-mac-japanese", 10001}, {u"x-mac-chinesetrad", 10002},
    {u"x-mac-korean", 10003}, {u"x-mac-arabic", 10004}, {u"x-mac-hebrew", 10005}, {u"x-mac-greek", 10006},
    {u"x-mac-cyrillic", 10007}, {u"x-mac-chinesesimp", 10008}, {u"x-mac-ce", 10029},
    {u"x-mac-icelandic", 10079}, {u"x-mac-turkish", 10081}, {u"x-chinese-cns", 20000},
    {u"x-chinese-eten", 20002}, {u"x-ia5", 20105}, {u"x-ia5-german", 20106}, {u"x-ia5-swedish", 20107},
    {u"x-ia5-norwegian", 20108}, {u"ansi_x3.4-1968", 20127}, {u"ansi_x3.4-1986", 20127}, {u"ascii", 20127},
    {u"cp367", 20127}, {u"csascii", 20127}, {u"ibm367", 20127}, {u"iso-ir-6us", 20127}, {u"iso646-us", 20127},
    {u"iso_646.irv:1991", 20127}, {u"us-ascii", 20127}, {u"x-ebcdic-germany", 20273},
    {u"x-ebcdic-denmarknorway", 20277}, {u"x-ebcdic-finlandsweden", 20278}, {u"x-ebcdic-italy", 20280},
    {u"x-ebcdic-spain", 20284}, {u"x-ebcdic-uk", 20285}, {u"x-ebcdic-japanesekatakana", 20290},
    {u"x-ebcdic-greek", 20423}, {u"x-ebcdic-hebrew", 20424}, {u"x-ebcdic-koreanextended", 20833},
    {u"x-ebcdic-thai", 20838}, {u"cskoi8r", 20866}, {u"koi", 20866}, {u"koi8", 20866}, {u"koi8-r", 20866},
    {u"koi8r", 20866}, {u"x-ebcdic-icelandic", 20873}, {u"x-ebcdic-cyrillicrussian", 20880},
    {u"x-ebcdic-turkish", 20905}, {u"x-ebcdic-cyrillicserbianbulgarian", 21025}, {u"koi8-ru", 21866},
    {u"koi8-u", 21866}, {u"cp819", 28591}, {u"ibm819", 28591}, {u"iso-8859-1", 28591}, {u"iso-ir-100", 28591},
    {u"iso8859-1", 28591}, {u"iso_8859-1", 28591}, {u"iso_8859-1:1987", 28591}, {u"l1", 28591},
    {u"latin1", 28591}, {u"csisolatin2", 28592}, {u"iso-8859-2", 28592}, {u"iso-ir-101", 28592},
    {u"iso8859-2", 28592}, {u"iso_8859-2", 28592}, {u"iso_8859-2:1987", 28592}, {u"l2", 28592},
    {u"latin2", 28592}, {u"csiso", 28593}, {u"iso-8859-3", 28593}, {u"iso-ir-109", 28593},
    {u"iso_8859-3", 28593}, {u"iso_8859-3:1988", 28593}, {u"l3", 28593}, {u"latin3", 28593},
    {u"csisolatin4", 28594}, {u"iso-8859-4", 28594}, {u"iso-ir-110", 28594}, {u"iso_8859-4", 28594},
    {u"iso_8859-4:1988", 28594}, {u"l4", 28594}, {u"latin4", 28594}, {u"csisolatin5", 28595},
    {u"csisolatincyrillic", 28595}, {u"cyrillic", 28595}, {u"iso-8859-5", 28595}, {u"iso-ir-144", 28595},
    {u"iso_8859-5", 28595}, {u"iso_8859-5:1988", 28595}, {u"l5", 28595}, {u"arabic", 28596},
    {u"csisolatinarabic", 28596}, {u"ecma-114", 28596}, {u"iso-8859-6", 28596}, {u"iso-ir-127", 28596},
    {u"iso_8859-6", 28596}, {u"iso_8859-6:1987", 28596}, {u"csisolatingreek", 28597}, {u"ecma-118", 28597},
    {u"elot_928", 28597}, {u"greek", 28597}, {u"greek8", 28597}, {u"iso-8859-7", 28597},
    {u"iso-ir-126", 28597}, {u"iso_8859-7", 28597}, {u"iso_8859-7:1987", 28597}, {u"csisolatinhebrew", 28598},
    {u"hebrew", 28598}, {u"iso-8859-8", 28598}, {u"iso-ir-138", 28598}, {u"iso_8859-8", 28598},
    {u"iso_8859-8:1988", 28598}, {u"visual", 28598}, {u"iso-8859-9", 28599}, {u"iso-ir-148", 28599},
    {u"iso_8859-9", 28599}, {u"iso_8859-9:1989", 28599}, {u"latin5", 28599}, {u"iso-8859-15", 28605},
    {u"iso_8859-15", 28605}, {u"l9", 28605}, {u"latin9", 28605}, {u"x-europa", 29001},
    {u"iso-8859-8-i", 38598}, {u"logical", 38598}, {u"iso-2022-jp", 50220}, {u"_iso-2022-jp", 50221},
    {u"csiso2022jp", 50221}, {u"_iso-2022-jp$sio", 50222}, {u"csiso2022kr", 50225}, {u"iso-2022-kr", 50225},
    {u"x-ebcdic-japaneseandkana", 50930}, {u"x-ebcdic-japaneseanduscanada", 50933},
    {u"x-ebcdic-koreanandkoreanextended", 50933}, {u"x-ebcdic-simplifiedchinese", 50935},
    {u"x-ebcdic-traditionalchinese", 50937}, {u"x-ebcdic-japaneseandjapaneselatin", 50939},
    {u"cseucpkdfmtjapanese", 51932}, {u"euc-jp", 51932},
    {u"extended_unix_code_packed_format_for_japanese", 51932}, {u"x-euc", 51932}, {u"x-euc-jp", 51932},
    {u"euc-cn", 51936}, {u"x-euc-cn", 51936}, {u"cseuckr", 51949}, {u"hz-gb-2312", 52936},
    {u"x-iscii-de", 57002}, {u"x-iscii-be", 57003}, {u"x-iscii-ta", 57004}, {u"x-iscii-te", 57005},
    {u"x-iscii-as", 57006}, {u"x-iscii-or", 57007}, {u"x-iscii-ka", 57008}, {u"x-iscii-ma", 57009},
    {u"x-iscii-gu", 57010}, {u"x-iscii-pa", 57011}, {u"csunicode11utf7", 65000},
    {u"unicode-1-1-utf-7", 65000}, {u"utf-7", 65000}, {u"x-unicode-2-0-utf-7", 65000},
    {u"unicode-1-1-utf-8", 65001}, {u"unicode-2-0-utf-8", 65001}, {u"utf-8", 65001},
    {u"x-unicode-2-0-utf-8", 65001},
};

// Name without '&' and ';'. XmlDecodeRefs finds it by binary search, so the table must stay
// ordered by code unit, capitals before small letters; a row out of place can make itself or
// others unfindable. Case tells entries apart: Eta is 919, eta is 951.
struct Entity {
  const char16_t* name;
  uint32_t cp;
};

// The character entities of HTML 4.01 and apos, sorted by name.
constexpr Entity kEntities[] = {
    {u"AElig", 198}, {u"Aacute", 193}, {u"Acirc", 194}, {u"Agrave", 192}, {u"Alpha", 913}, {u"Aring", 197},
    {u"Atilde", 195}, {u"Auml", 196}, {u"Beta", 914}, {u"Ccedil", 199}, {u"Chi", 935}, {u"Dagger", 8225},
    {u"Delta", 916}, {u"ETH", 208}, {u"Eacute", 201}, {u"Ecirc", 202}, {u"Egrave", 200}, {u"Epsilon", 917},
    {u"Eta", 919}, {u"Euml", 203}, {u"Gamma", 915}, {u"Iacute", 205}, {u"Icirc", 206}, {u"Igrave", 204},
    {u"Iota", 921}, {u"Iuml", 207}, {u"Kappa", 922}, {u"Lambda", 923}, {u"Mu", 924}, {u"Ntilde", 209},
    {u"Nu", 925}, {u"OElig", 338}, {u"Oacute", 211}, {u"Ocirc", 212}, {u"Ograve", 210}, {u"Omega", 937},
    {u"Omicron", 927}, {u"Oslash", 216}, {u"Otilde", 213}, {u"Ouml", 214}, {u"Phi", 934}, {u"Pi", 928},
    {u"Prime", 8243}, {u"Psi", 936}, {u"Rho", 929}, {u"Scaron", 352}, {u"Sigma", 931}, {u"THORN", 222},
    {u"Tau", 932}, {u"Theta", 920}, {u"Uacute", 218}, {u"Ucirc", 219}, {u"Ugrave", 217}, {u"Upsilon", 933},
    {u"Uuml", 220}, {u"Xi", 926}, {u"Yacute", 221}, {u"Yuml", 376}, {u"Zeta", 918}, {u"aacute", 225},
    {u"acirc", 226}, {u"acute", 180}, {u"aelig", 230}, {u"agrave", 224}, {u"alefsym", 8501}, {u"alpha", 945},
    {u"amp", 38}, {u"and", 8743}, {u"ang", 8736}, {u"apos", 39}, {u"aring", 229}, {u"asymp", 8776},
    {u"atilde", 227}, {u"auml", 228}, {u"bdquo", 8222}, {u"beta", 946}, {u"brvbar", 166}, {u"bull", 8226},
    {u"cap", 8745}, {u"ccedil", 231}, {u"cedil", 184}, {u"cent", 162}, {u"chi", 967}, {u"circ", 710},
    {u"clubs", 9827}, {u"cong", 8773}, {u"copy", 169}, {u"crarr", 8629}, {u"cup", 8746}, {u"curren", 164},
    {u"dArr", 8659}, {u"dagger", 8224}, {u"darr", 8595}, {u"deg", 176}, {u"delta", 948}, {u"diams", 9830},
    {u"divide", 247}, {u"eacute", 233}, {u"ecirc", 234}, {u"egrave", 232}, {u"empty", 8709}, {u"emsp", 8195},
    {u"ensp", 8194}, {u"epsilon", 949}, {u"equiv", 8801}, {u"eta", 951}, {u"eth", 240}, {u"euml", 235},
    {u"euro", 8364}, {u"exist", 8707}, {u"fnof", 402}, {u"forall", 8704}, {u"frac12", 189}, {u"frac14", 188},
    {u"frac34", 190}, {u"frasl", 8260}, {u"gamma", 947}, {u"ge", 8805}, {u"gt", 62}, {u"hArr", 8660},
    {u"harr", 8596}, {u"hearts", 9829}, {u"hellip", 8230}, {u"iacute", 237}, {u"icirc", 238}, {u"iexcl", 161},
    {u"igrave", 236}, {u"image", 8465}, {u"infin", 8734}, {u"int", 8747}, {u"iota", 953}, {u"iquest", 191},
    {u"isin", 8712}, {u"iuml", 239}, {u"kappa", 954}, {u"lArr", 8656}, {u"lambda", 955}, {u"lang", 9001},
    {u"laquo", 171}, {u"larr", 8592}, {u"lceil", 8968}, {u"ldquo", 8220}, {u"le", 8804}, {u"lfloor", 8970},
    {u"lowast", 8727}, {u"loz", 9674}, {u"lrm", 8206}, {u"lsaquo", 8249}, {u"lsquo", 8216}, {u"lt", 60},
    {u"macr", 175}, {u"mdash", 8212}, {u"micro", 181}, {u"middot", 183}, {u"minus", 8722}, {u"mu", 956},
    {u"nabla", 8711}, {u"nbsp", 160}, {u"ndash", 8211}, {u"ne", 8800}, {u"ni", 8715}, {u"not", 172},
    {u"notin", 8713}, {u"nsub", 8836}, {u"ntilde", 241}, {u"nu", 957}, {u"oacute", 243}, {u"ocirc", 244},
    {u"oelig", 339}, {u"ograve", 242}, {u"oline", 8254}, {u"omega", 969}, {u"omicron", 959}, {u"oplus", 8853},
    {u"or", 8744}, {u"ordf", 170}, {u"ordm", 186}, {u"oslash", 248}, {u"otilde", 245}, {u"otimes", 8855},
    {u"ouml", 246}, {u"para", 182}, {u"part", 8706}, {u"permil", 8240}, {u"perp", 8869}, {u"phi", 966},
    {u"pi", 960}, {u"piv", 982}, {u"plusmn", 177}, {u"pound", 163}, {u"prime", 8242}, {u"prod", 8719},
    {u"prop", 8733}, {u"psi", 968}, {u"quot", 34}, {u"rArr", 8658}, {u"radic", 8730}, {u"rang", 9002},
    {u"raquo", 187}, {u"rarr", 8594}, {u"rceil", 8969}, {u"rdquo", 8221}, {u"real", 8476}, {u"reg", 174},
    {u"rfloor", 8971}, {u"rho", 961}, {u"rlm", 8207}, {u"rsaquo", 8250}, {u"rsquo", 8217}, {u"sbquo", 8218},
    {u"scaron", 353}, {u"sdot", 8901}, {u"sect", 167}, {u"shy", 173}, {u"sigma", 963}, {u"sigmaf", 962},
    {u"sim", 8764}, {u"spades", 9824}, {u"sub", 8834}, {u"sube", 8838}, {u"sum", 8721}, {u"sup", 8835},
    {u"sup1", 185}, {u"sup2", 178}, {u"sup3", 179}, {u"supe", 8839}, {u"szlig", 223}, {u"tau", 964},
    {u"there4", 8756}, {u"theta", 952}, {u"thetasym", 977}, {u"thinsp", 8201}, {u"thorn", 254},
    {u"tilde", 732}, {u"times", 215}, {u"trade", 8482}, {u"uArr", 8657}, {u"uacute", 250}, {u"uarr", 8593},
    {u"ucirc", 251}, {u"ugrave", 249}, {u"uml", 168}, {u"upsih", 978}, {u"upsilon", 965}, {u"uuml", 252},
    {u"weierp", 8472}, {u"xi", 958}, {u"yacute", 253}, {u"yen", 165}, {u"yuml", 255}, {u"zeta", 950},
    {u"zwj", 8205}, {u"zwnj", 8204},
};

// ---- Tokenizer -------------------------------------------------------------------------------------

constexpr bool IsWs(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
constexpr bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }
// ':' or '_' or any character from 'A' up other than [ \ ] ^ and the grave accent.
constexpr bool IsNameStart(char16_t c) {
  // '_' lies between '[' and the grave accent, so it has to be admitted on its own before that
  // range is cut out. Digits, '-' and '.' sort below 'A' and cannot start a name.
  return c == u':' || c == u'_' || (c >= u'A' && !(c >= u'[' && c <= u'`'));
}

// Parse acts on start tags, end tags, errors and the end, and passes over the rest.
// XmlDeclaredEncoding also looks at processing instructions, and ElementText at text and CDATA.
enum class NodeKind { kEnd, kText, kWhitespace, kStartTag, kEndTag, kPI, kComment, kCData, kDocType, kDecl, kError };

// Offsets count from the start of the whole text, also when the tokenizer runs over a part of it.
// Kinds without a name leave both name offsets at 0, so cutting out the name gives an empty view.
struct Node {
  NodeKind kind = NodeKind::kEnd;
  int begin = 0;
  int end = 0;        // one past the node; always > begin unless kEnd
  int nameBegin = 0;  // tag name (start and end tags, PI target)
  int nameEnd = 0;
  bool empty = false;  // start tag closed by "/>"
};

// Splits [begin, end) into nodes that follow each other without gaps: each starts where the one
// before ended. It keeps a bare pointer to the text, which must stay alive and unchanged while the
// tokenizer is used.
class Tokenizer {
 public:
  Tokenizer(std::u16string_view text, int begin, int end) : t_(text.data()), pos_(begin), end_(end) {}

  // An error is a node like the others and moves the position on, so a caller can carry on after
  // it. Once the end is reached, further calls keep returning kEnd.
  Node Next() {
    Node n = Scan(pos_);
    pos_ = n.end;
    return n;
  }

 private:
  // The start may lie past the end, as p + 4 does for a text that stops after "<!-"; the loop then
  // does not run and the answer is -1.
  int Find(int from, std::u16string_view what) const {
    if (from < 0) from = 0;
    for (int i = from; i + int(what.size()) <= end_; ++i)
      if (std::u16string_view(t_ + i, what.size()) == what) return i;
    return -1;
  }
  int FindChar(int from, char16_t c) const {
    for (int i = from; i < end_; ++i)
      if (t_[i] == c) return i;
    return -1;
  }
  // Gives 0 past the end, which equals none of the markup characters compared with it, so Scan can
  // look ahead without testing the bounds first.
  char16_t At(int i) const { return i < end_ ? t_[i] : char16_t(0); }
  // TagName stops at the same three kinds of character; keep both in step, or a name matched while
  // parsing would differ from the one found later.
  int NameEnd(int from) const {
    int i = from;
    while (i < end_ && !IsWs(t_[i]) && t_[i] != u'/' && t_[i] != u'>') ++i;
    return i;
  }
  Node Make(NodeKind k, int b, int e) const {
    Node n;
    n.kind = k;
    n.begin = b;
    n.end = e;
    return n;
  }
  // Stopping before a '<' saves the tag that follows the bad one: "<1a<b>" gives the error "<1a"
  // and then the start tag "<b>".
  Node Error(int p) const {
    // Up to and including the next '>', or up to the next '<'.
    for (int i = p + 1; i < end_; ++i) {
      if (t_[i] == u'>') return Make(NodeKind::kError, p, i + 1);
      if (t_[i] == u'<') return Make(NodeKind::kError, p, i);
    }
    return Make(NodeKind::kError, p, end_);
  }
  // Takes in the whole rest of the text, so the next node is kEnd and Parse treats the elements
  // still open as not ended.
  Node Unclosed(int p) const { return Make(NodeKind::kError, p, end_); }
  // End of a declaration: the first '>' outside a quoted string; -1 when none.
  int DeclEnd(int from) const {
    for (int i = from; i < end_; ++i) {
      if (IsQuote(t_[i])) {
        // Jumps to the matching quote, so that the '>' inside <!ENTITY a ">"> does not end the
        // declaration. The other quote character may stand inside the value, and the loop's own
        // step moves past the closing one.
        const int q = FindChar(i + 1, t_[i]);
        if (q < 0) return -1;
        i = q;
      } else if (t_[i] == u'>') {
        return i + 1;
      }
    }
    return -1;
  }

  // Picks the kind from the first characters after '<' and then looks for the terminator of that
  // kind. It does not move the position; Next does that with the end of the node returned.
  Node Scan(int p) const {
    if (p >= end_) return Make(NodeKind::kEnd, end_, end_);
    const char16_t c = t_[p];
    if (c != u'<') {
      // A single character that is not white space makes the whole run text, and its leading and
      // trailing blanks stay part of the node.
      bool text = !IsWs(c);
      int q = p;
      while (q < end_ && t_[q] != u'<') {
        if (!IsWs(t_[q])) text = true;
        ++q;
      }
      return Make(text ? NodeKind::kText : NodeKind::kWhitespace, p, q);
    }
    if (p + 1 >= end_) return Unclosed(p);
    const char16_t n = t_[p + 1];
    if (n == u'/') {
      // End tags hold no quoted values, so the first '>' closes them.
      const int gt = FindChar(p + 2, u'>');
      if (gt < 0) return Unclosed(p);
      Node r = Make(NodeKind::kEndTag, p, gt + 1);
      r.nameBegin = p + 2;
      r.nameEnd = NameEnd(p + 2);
      return r;
    }
    if (n == u'?') {
      const int q = Find(p + 2, u"?>");
      if (q < 0) return Unclosed(p);
      Node r = Make(NodeKind::kPI, p, q + 2);
      // The target is bounded by the "?>" already found and not by NameEnd, which does not stop at
      // '?': in "<?xml?>" the name is "xml".
      r.nameBegin = p + 2;
      int e = p + 2;
      while (e < q && !IsWs(t_[e])) ++e;
      r.nameEnd = e;
      return r;
    }
    if (n == u'!') {
      const char16_t c2 = At(p + 2);
      if (c2 == u'-') {
        if (At(p + 3) != u'-') return Error(p);
        // The search starts behind the opening dashes, so "<!-->" is not taken for a complete
        // comment.
        const int q = Find(p + 4, u"-->");
        return q < 0 ? Unclosed(p) : Make(NodeKind::kComment, p, q + 3);
      }
      if (c2 == u'[') {
        // One letter after the bracket is enough to choose this kind, so the node can be shorter
        // than a full "<![CDATA[" and "]]>". ElementText therefore checks the length before it
        // cuts the two off.
        if (At(p + 3) != u'C') return Error(p);
        const int q = Find(p + 3, u"]]>");
        return q < 0 ? Unclosed(p) : Make(NodeKind::kCData, p, q + 3);
      }
      if (c2 == u'D') {
        // The '>' of a declaration or comment in the internal subset must not end the document
        // type. In <!DOCTYPE r [<!ENTITY a "x">]> the entity is skipped as a whole and the last
        // '>' ends the node.
        for (int i = p + 2; i < end_; ++i) {
          if (t_[i] == u'>') return Make(NodeKind::kDocType, p, i + 1);
          if (t_[i] == u'<' && At(i + 1) == u'!') {
            const char16_t k = At(i + 2);
            if (k == u'-' && At(i + 3) == u'-') {
              const int q = Find(i + 4, u"-->");
              if (q < 0) return Unclosed(p);
              // Leaves i on the '>' of the comment; the loop's step then goes past it. The q - 1
              // below does the same for a declaration, since DeclEnd returns one past the '>'.
              i = q + 2;
            } else if (k == u'E' || k == u'A' || k == u'N') {
              const int q = DeclEnd(i + 2);
              if (q < 0) return Unclosed(p);
              i = q - 1;
            }
          }
        }
        return Unclosed(p);
      }
      // The first letters of ELEMENT, ENTITY, ATTLIST and NOTATION, here standing outside a
      // document type.
      if (c2 == u'E' || c2 == u'A' || c2 == u'N') {
        const int q = DeclEnd(p + 2);
        return q < 0 ? Unclosed(p) : Make(NodeKind::kDecl, p, q);
      }
      return Error(p);
    }
    // A bare '<', as in "a < b", ends up here and makes the document not well formed.
    if (!IsNameStart(n)) return Error(p);
    // Start tag: ends at the first '>' outside a quoted value.
    const int nameEnd = NameEnd(p + 1);
    int q = p + 1;
    while (q < end_) {
      const char16_t ch = t_[q];
      if (ch == u'>') break;
      if (ch == u'=') {
        ++q;
        while (q < end_ && IsWs(t_[q])) ++q;
        // A quote opens a value only right after '=' and blanks, so <a b="x>y"> is one tag, while
        // an apostrophe elsewhere in the tag is an ordinary character and swallows nothing.
        if (q < end_ && IsQuote(t_[q])) {
          const int close = FindChar(q + 1, t_[q]);
          if (close < 0) return Unclosed(p);
          q = close + 1;
        }
        // q already stands on a character not yet looked at, perhaps the closing '>', so the step
        // at the bottom of the loop must be skipped.
        continue;
      }
      ++q;
    }
    if (q >= end_) return Unclosed(p);
    Node r = Make(NodeKind::kStartTag, p, q + 1);
    r.nameBegin = p + 1;
    r.nameEnd = nameEnd;
    if (t_[q - 1] == u'/' && q - 1 > p + 1) {
      const char16_t before = t_[q - 2];
      // The slash closes the element after the name, a blank or a quote: <a/>, <a /> and <a
      // b="c"/> are empty. In <a b=c/> it belongs to the unquoted value, as in ScanAttribute, and
      // the element stays open.
      r.empty = q - 1 == nameEnd || IsWs(before) || IsQuote(before);
    }
    return r;
  }

  const char16_t* t_;
  int pos_;
  int end_;
};

// ---- Attributes ------------------------------------------------------------------------------------

// Scans "name attr=value ..." in [from, to): the first token is the tag name (or PI target), then
// attribute names, each optionally followed by '=' and a value. The raw value of the first attribute
// named `name` goes to *value; false when it is absent.
bool ScanAttribute(std::u16string_view t, int from, int to, std::u16string_view name, bool noCase,
                   std::u16string_view* value) {
  // Offsets run over the whole of t, and *value becomes a view into t, so it lives no longer than
  // that text. When the attribute is absent *value is not written.
  int i = from;
  auto skipWs = [&] {
    while (i < to && IsWs(t[i])) ++i;
  };
  // A quoted token comes back without its quotes and may hold anything else; when the closing
  // quote is lacking it runs to the end of the range. An empty view means there was nothing to
  // read at this place.
  auto token = [&](bool valuePlace) -> std::u16string_view {
    if (i < to && IsQuote(t[i])) {
      const char16_t q = t[i];
      const int b = ++i;
      while (i < to && t[i] != q) ++i;
      const std::u16string_view r = t.substr(size_t(b), size_t(i - b));
      if (i < to) ++i;  // closing quote
      return r;
    }
    const int b = i;
    while (i < to) {
      const char16_t c = t[i];
      if (IsWs(c) || c == u'>') break;
      // In a value '=', '/' and '?' are ordinary characters, so an unquoted a/b=c is kept whole;
      // in a name they end the token.
      if (!valuePlace && (c == u'=' || c == u'/' || c == u'?')) break;
      ++i;
    }
    return t.substr(size_t(b), size_t(i - b));
  };
  skipWs();
  token(false);  // tag name
  for (;;) {
    skipWs();
    if (i >= to) return false;
    const char16_t c = t[i];
    if (c == u'/' || c == u'>' || c == u'?') return false;
    const int before = i;
    const std::u16string_view attr = token(false);
    skipWs();
    std::u16string_view v;
    // The value is read whether or not the name matches, which keeps words inside a value from
    // being taken for attribute names. An attribute without '=' is found with an empty value.
    if (i < to && t[i] == u'=') {
      ++i;
      skipWs();
      v = token(true);
    }
    if (noCase ? plat::EqualsNoCaseAscii(attr, name) : attr == name) {
      *value = v;
      return true;
    }
    if (i == before) ++i;  // cannot happen by the token rules; guards the loop all the same
  }
}

}  // namespace

// ---- References ------------------------------------------------------------------------------------

int XmlEntityCount() { return int(std::size(kEntities)); }

// Replaces references in one pass and does not look at its own output again, so "&amp;lt;" becomes
// "&lt;" and not "<". For something that is not a known reference just the '&' is copied; the
// characters after it go through the loop as usual, so a reference further on is still found.
std::u16string XmlDecodeRefs(std::u16string_view t) {
  std::u16string out;
  out.reserve(t.size());
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = t[i];
    if (c != u'&') {
      out.push_back(c);
      continue;
    }
    // Up to 9 ASCII characters and a ';'.
    size_t semi = 0;
    // The ';' may stand at most 10 places after the '&', which leaves 9 characters for the name
    // and keeps a lone '&' from scanning the rest of the text. With so few digits the number below
    // cannot overflow. semi can use 0 for "none" because a real one is at least 1.
    for (size_t j = i + 1; j < n && j <= i + 10; ++j) {
      if (t[j] == u';') {
        semi = j;
        break;
      }
      if (t[j] >= 0x80) break;
    }
    if (!semi) {
      out.push_back(c);
      continue;
    }
    const std::u16string_view name = t.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    if (!name.empty() && name[0] == u'#') {
      uint64_t v = 0;
      size_t k = 1;
      if (k < name.size() && (name[k] == u'x' || name[k] == u'X')) {
        for (++k; k < name.size(); ++k) {
          const char16_t d = name[k];
          int dv;
          if (d >= u'0' && d <= u'9') dv = d - u'0';
          else if (d >= u'a' && d <= u'f') dv = d - u'a' + 10;
          else if (d >= u'A' && d <= u'F') dv = d - u'A' + 10;
          else break;
          v = v * 16 + uint64_t(dv);
        }
      } else {
        // Reading stops at the first character that is not a digit and the rest up to the ';' is
        // dropped with the reference: "&#65x;" gives "A".
        for (; k < name.size() && name[k] >= u'0' && name[k] <= u'9'; ++k) v = v * 10 + uint64_t(name[k] - u'0');
      }
      // Zero means "&#0;" or no digits at all, as in "&#;". Both stay as plain text, so a
      // reference never puts a zero character into the result.
      if (v == 0) {
        out.push_back(c);
        continue;
      }
      // Surrogates and values past U+10FFFF name no character.
      cp = (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? plat::kReplacementChar : uint32_t(v);
    } else {
      const auto* e = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                       [](const Entity& a, std::u16string_view b) { return a.name < b; });
      // lower_bound gives the first name not less than the one sought, so an unknown name lands on
      // a neighbour or on the end; both have to be ruled out.
      if (e == std::end(kEntities) || name != e->name) {
        out.push_back(c);
        continue;
      }
      cp = e->cp;
    }
    // Characters above U+FFFF need two code units: for "&#x1F600;" the rest is 0xF600, its upper
    // part 0x3D gives 0xD83D and its lower ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    // Puts i on the ';' so that the loop goes on behind the reference.
    i = semi;
  }
  return out;
}

// ---- Encodings -------------------------------------------------------------------------------------

int XmlEncodingCodePage(std::u16string_view name) {
  // No name means that nothing was declared. DecodeText relies on this for bytes that do not look
  // like UTF-8.
  if (name.empty()) return plat::kAnsiCodePage;
  // Tested on the name as written, before it is lowered, and by its beginning, so that forms such
  // as UTF-32LE are covered too.
  if (name.substr(0, 6) == u"UTF-32") return kXmlCodePageUtf32;
  if (name.size() >= 100) return kXmlCodePageUnknown;
  const std::u16string lower = plat::ToLowerAscii(name);
  for (const auto& e : kEncodingNames)
    if (lower == e.name) return e.cp;
  return kXmlCodePageUnknown;
}

// Looks for the encoding in an XML declaration or, for HTML, in a meta element of type
// Content-Type; empty when neither names one. The head may be cut off in the middle of a tag,
// which reads as an error and ends the search. The result is a copy because the caller may pass a
// temporary string, as DecodeText does.
std::u16string XmlDeclaredEncoding(std::u16string_view head) {
  Tokenizer tok(head, 0, int(head.size()));
  bool examined = false;  // a start tag, end tag or processing instruction was seen
  bool inHtml = false;
  std::u16string_view v;
  for (;;) {
    const Node n = tok.Next();
    const std::u16string_view name = head.substr(size_t(n.nameBegin), size_t(n.nameEnd - n.nameBegin));
    switch (n.kind) {
      case NodeKind::kEnd:
      case NodeKind::kError:
        return {};
      case NodeKind::kPI:
        // The declaration counts while no tag and no other processing instruction has come before
        // it; text and comments do not matter. One without an encoding ends the search with
        // nothing.
        if (!examined) {
          if (plat::EqualsNoCaseAscii(name, u"xml")) {
            // The end is moved back by 2 to leave out the "?>".
            if (ScanAttribute(head, n.nameBegin, n.end - 2, u"encoding", true, &v)) return std::u16string(v);
            return {};
          }
        }
        examined = true;
        break;
      case NodeKind::kStartTag:
        if (!inHtml) {
          // The first start tag decides: if it is not html this is ordinary XML and no meta
          // element is looked for, so the search stops at the root element.
          if (!plat::EqualsNoCaseAscii(name, u"html")) return {};
          inHtml = true;
        } else if (plat::EqualsNoCaseAscii(name, u"meta") &&
                   ScanAttribute(head, n.nameBegin, n.end, u"http-equiv", true, &v) &&
                   plat::EqualsNoCaseAscii(v, u"Content-Type")) {
          std::u16string_view content;
          if (!ScanAttribute(head, n.nameBegin, n.end, u"content", true, &content)) return {};
          // Tokens: runs of other characters; each of < > = \ / ? ! ; and the quotes stands alone.
          std::vector<std::u16string_view> toks;
          // "text/html; charset=utf-8" becomes text, /, html, ;, charset, = and utf-8. The loop
          // below finds charset at 4 and "=" at 5 and returns token 6.
          const std::u16string_view singles = u"<>=\\/?!;\"'";
          for (size_t i = 0; i < content.size();) {
            if (IsWs(content[i])) {
              ++i;
            } else if (singles.find(content[i]) != std::u16string_view::npos) {
              toks.push_back(content.substr(i, 1));
              ++i;
            } else {
              const size_t b = i;
              while (i < content.size() && !IsWs(content[i]) && singles.find(content[i]) == std::u16string_view::npos) ++i;
              toks.push_back(content.substr(b, i - b));
            }
          }
          for (size_t k = 0; k + 2 < toks.size(); ++k)
            if (plat::EqualsNoCaseAscii(toks[k], u"charset") && toks[k + 1] == u"=") return std::u16string(toks[k + 2]);
          // The first Content-Type element decides, even when it names no charset.
          return {};
        }
        examined = true;
        break;
      case NodeKind::kEndTag:
        if (plat::EqualsNoCaseAscii(name, u"head")) return {};
        examined = true;
        break;
      default:
        break;
    }
  }
}

// Guesses whether bytes are UTF-8 from the lead bytes and the high bit of the bytes after them; it
// is not a full validation. Plain ASCII and empty input pass. A zero byte ends the test with true,
// which is why DecodeText removes zeros first.
bool XmlLooksUtf8(std::string_view b) {
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = uint8_t(b[i]);
    if (c == 0) break;
    if (c < 0x80) continue;
    int follow;
    // The bits below the top two tell how many bytes follow: 0xC3 has 0x20 clear and takes one.
    // 0xE4 has 0x20 set and 0x10 clear and takes two, so an ANSI 0xE4 followed by a plain letter
    // fails.
    if (!(c & 0x20)) follow = 1;
    else if (!(c & 0x10)) follow = 2;
    else if (!(c & 0x08)) follow = 3;
    else return false;
    for (int k = 0; k < follow; ++k) {
      ++i;
      // A sequence cut off by the end of the input fails as well.
      if (i >= n || !(uint8_t(b[i]) & 0x80)) return false;
    }
  }
  return true;
}

// ---- Reading ---------------------------------------------------------------------------------------

bool CXmlDoc::DecodeText(std::string_view bytes, std::u16string& text, uint32_t& flags) {
  // A byte order mark decides the encoding first, then a declared name, then a leading '<', and
  // last the look of the bytes. Each way ends in true, since an encoding that cannot be used falls
  // back to the ANSI code page.
  text.clear();
  if (bytes.empty()) return true;
  // A declaration beyond the first 1024 bytes is not seen, which bounds the search in large files.
  const std::string_view head = bytes.substr(0, std::min<size_t>(bytes.size(), 1024));
  // Every mark flag is cleared, so a flag of an earlier file never decides how this one is read.
  flags &= ~(kXmlFlagUtf16Le | kXmlFlagUtf8Bom | kXmlFlagUtf16Be);
  std::u16string encoding;
  size_t skip = 0;
  if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = u"UTF-8";
    flags |= kXmlFlagUtf8Bom;
    skip = 3;
  } else if (head.size() >= 2 && head.substr(0, 2) == "\xFF\xFE") {
    flags |= kXmlFlagUtf16Le;
    skip = 2;
  } else if (head.size() >= 2 && head.substr(0, 2) == "\xFE\xFF") {
    flags |= kXmlFlagUtf16Be;
    skip = 2;
  } else {
    // Read as UTF-8 just to find the name; the markup searched for is ASCII, so it is recognised
    // whichever ASCII-based encoding the rest is in.
    encoding = XmlDeclaredEncoding(plat::Utf8ToUtf16(head));
    // Markup that names no encoding is UTF-8, the default of XML. The guess by XmlLooksUtf8
    // further down is thus left for text that does not begin with '<'.
    if (encoding.empty() && head[0] == '<') encoding = u"UTF-8";
  }
  const std::string_view content = bytes.substr(skip);

  if (flags & (kXmlFlagUtf16Le | kXmlFlagUtf16Be)) {
    const bool be = flags & kXmlFlagUtf16Be;
    text.reserve(content.size() / 2);
    // Joins two bytes to a code unit: after the mark FF FE, the bytes 41 00 give 0x0041. An odd
    // last byte and zero units are dropped; surrogate pairs pass through unchanged.
    for (size_t i = 0; i + 1 < content.size(); i += 2) {
      const uint8_t a = uint8_t(content[i]), b = uint8_t(content[i + 1]);
      const char16_t u = be ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
      if (u) text.push_back(u);
    }
    return true;
  }

  // Zero bytes are taken out before the encoding is tested and converted, because XmlLooksUtf8
  // would stop at the first one and leave the rest unchecked.
  std::string bytes8;
  bytes8.reserve(content.size());
  for (char c : content)
    if (c) bytes8.push_back(c);
  if (encoding.empty() && XmlLooksUtf8(bytes8)) encoding = u"UTF-8";
  int cp = XmlEncodingCodePage(encoding);
  if (cp == kXmlCodePageUtf32 || cp == 1200 || cp == 1201) {
    // A declared UTF-16/32 form without a mark cannot be what the bytes are (zero bytes are gone):
    // read it as an undeclared byte file.
    LOG("xml: declared wide encoding without mark, read as bytes");
    cp = XmlLooksUtf8(bytes8) ? plat::kUtf8CodePage : plat::kAnsiCodePage;
  }
  if (cp == kXmlCodePageUnknown) cp = plat::kAnsiCodePage;
  if (!plat::CodePageToUtf16(cp, bytes8, text)) {
    LOG("xml: code page %d not available, read as ANSI", cp);
    plat::CodePageToUtf16(plat::kAnsiCodePage, bytes8, text);
  }
  return true;
}

// On failure the text is empty and the flags keep their old value, because DecodeText runs only
// after the whole file was read.
bool CXmlDoc::ReadTextFile(const std::filesystem::path& path, std::u16string& text, uint32_t& flags) {
  text.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  bool ok = true;
  char buf[65536];
  for (;;) {
    const size_t got = std::fread(buf, 1, sizeof buf, f);
    bytes.append(buf, got);
    // Checked after each block, so at most one block more than the limit is held in memory.
    if (bytes.size() > kMaxFileBytes) {
      LOG("xml: %s is too large", path.c_str());
      ok = false;
      break;
    }
    // A short block means the end of the file or a read error, and ferror tells them apart;
    // without it a file read halfway would be parsed as if complete.
    if (got < sizeof buf) {
      if (std::ferror(f)) ok = false;
      break;
    }
  }
  std::fclose(f);
  if (!ok) return false;
  return DecodeText(bytes, text, flags);
}

// ---- Document --------------------------------------------------------------------------------------

CXmlDoc::CXmlDoc() { m_aElem.resize(1); }

// A plain copy of the members is enough: elements refer to each other by index and to the text by
// offset, so nothing points back into the other document and the cursor stands at the same place.
CXmlDoc::CXmlDoc(const CXmlDoc& other) { CopyFrom(other); }

CXmlDoc& CXmlDoc::operator=(const CXmlDoc& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

void CXmlDoc::CopyFrom(const CXmlDoc& o) {
  m_strDoc = o.m_strDoc;
  m_iPosParent = o.m_iPosParent;
  m_iPos = o.m_iPos;
  m_iPosChild = o.m_iPosChild;
  m_iPosFree = o.m_iPosFree;
  m_nNodeType = o.m_nNodeType;
  m_dwDocFlags = o.m_dwDocFlags;
  m_aElem = o.m_aElem;
  // Entry 0 must exist at all times, since Parse writes its flags and links without a check.
  if (m_aElem.empty()) m_aElem.resize(1);
}

// Drops the tree and the cursor but leaves m_strDoc alone, because Parse calls it with the new
// text already in place. The array is emptied before it is sized so that entry 0 starts afresh;
// resizing alone would keep its old flags and links.
void CXmlDoc::Clear() {
  m_aElem.clear();
  m_aElem.resize(1);
  m_iPosFree = 1;
  ResetPos();
}

// The former document is gone also when reading fails. False can mean an unreadable file or a text
// that did not parse cleanly; in the second case the elements found can still be visited.
bool CXmlDoc::Load(const std::filesystem::path& path) {
  if (!ReadTextFile(path, m_strDoc, m_dwDocFlags)) {
    m_strDoc.clear();
    Clear();
    return false;
  }
  return Parse();
}

bool CXmlDoc::ParseText(std::u16string text) {
  m_strDoc = std::move(text);
  return Parse();
}

// Builds the tree in one pass with a stack of open elements. Damaged markup does not stop it: the
// fault is noted on entry 0 and the tree kept. The result is true for a clean text with exactly
// one top element; two top elements give false without setting kXmlDocNotWellFormed.
bool CXmlDoc::Parse() {
  Clear();
  if (m_strDoc.empty()) return false;
  // Positions are held in 32-bit signed integers, and half their range leaves room for sums of
  // offsets and lengths.
  if (m_strDoc.size() > size_t(INT32_MAX / 2)) {
    m_aElem[0].dwFlags |= kXmlDocNotWellFormed;
    return false;
  }
  const std::u16string_view t = m_strDoc;
  bool marked = false;

  // The iPrev of a first child points to the last child, so appending needs no walk along the row.
  // For children 2, 5 and 7, element 2 has iPrev 7, 5 has 2, 7 has 5, and the iNext of 7 is 0.
  // Index 0 can stand for "none" because the document is nobody's child.
  auto append = [&](int parent, int child) {
    XMLELEM& p = m_aElem[size_t(parent)];
    XMLELEM& c = m_aElem[size_t(child)];
    c.iParent = parent;
    c.iNext = 0;
    if (!p.iFirstChild) {
      p.iFirstChild = child;
      c.iPrev = child;
      c.dwFlags |= kXmlElemFirstChild;
    } else {
      XMLELEM& first = m_aElem[size_t(p.iFirstChild)];
      const int last = first.iPrev;
      m_aElem[size_t(last)].iNext = child;
      c.iPrev = last;
      first.iPrev = child;
    }
  };
  // An element without end tag: its children, with their descendants, follow it as siblings under its
  // own parent. Taken from the outermost of a run of open elements inward, which gives the same tree
  // as innermost first while moving each child only once.
  auto notEnded = [&](int idx) {
    marked = true;
    XMLELEM& e = m_aElem[size_t(idx)];
    e.nLength = int32_t(e.nStartTagLen);
    e.nEndTagLen = 0;
    e.dwFlags |= kXmlElemNotEnded;
    const int first = e.iFirstChild;
    if (!first) return;
    const int parent = e.iParent;
    // Must be read before iPrev of the first child is overwritten below; after that the last child
    // could be found only by walking the row.
    const int last = m_aElem[size_t(first)].iPrev;
    for (int c = first; c; c = m_aElem[size_t(c)].iNext) m_aElem[size_t(c)].iParent = parent;
    m_aElem[size_t(first)].dwFlags &= ~kXmlElemFirstChild;
    // The moved children go between this element and its former next sibling, so that link has to
    // be saved before iNext is replaced.
    const int after = e.iNext;
    e.iFirstChild = 0;
    e.iNext = first;
    m_aElem[size_t(first)].iPrev = idx;
    m_aElem[size_t(last)].iNext = after;
    // When nothing follows, the last moved child is now the last of the parent's row, and the
    // iPrev of the parent's first child must say so or the next append would link to the wrong
    // element.
    XMLELEM& pfirst = m_aElem[size_t(m_aElem[size_t(parent)].iFirstChild)];
    if (after) m_aElem[size_t(after)].iPrev = last;
    else pfirst.iPrev = last;
  };

  // The name is kept as a place in the text, so an end tag is compared without copying strings.
  struct Open {
    int idx;
    int nameBegin;
    int nameLen;
  };
  std::vector<Open> stack;
  stack.reserve(6);
  Tokenizer tok(t, 0, int(t.size()));
  for (;;) {
    const Node n = tok.Next();
    if (n.kind == NodeKind::kEnd) break;
    if (n.kind == NodeKind::kStartTag) {
      // Equals the size of the array before the new entry is added; both start at 1 after Clear
      // and grow together.
      const int idx = m_iPosFree++;
      m_aElem.emplace_back();
      // This reference holds until the next emplace_back. append and notEnded do not grow the
      // array, and the stack keeps indexes, so nothing outlives a reallocation.
      XMLELEM& e = m_aElem.back();
      e.nStart = n.begin;
      e.nStartTagLen = uint32_t(n.end - n.begin);
      // The number of elements open when the start tag was read; notEnded does not change it when
      // it moves an element up.
      e.nLevel = int32_t(stack.size());
      append(stack.empty() ? 0 : stack.back().idx, idx);
      if (n.empty) {
        e.nLength = int32_t(e.nStartTagLen);
      } else {
        if (stack.size() == stack.capacity()) stack.reserve(stack.capacity() * 2 + 6);
        stack.push_back({idx, n.nameBegin, n.nameEnd - n.nameBegin});
      }
    } else if (n.kind == NodeKind::kEndTag) {
      const std::u16string_view name = t.substr(size_t(n.nameBegin), size_t(n.nameEnd - n.nameBegin));
      // Searches from the innermost open element outward, with case counting. k is one past the
      // match, so 0 means none. For <a><b></a> the stack is a, b: k goes from 2 to 1, b is marked
      // as not ended and the stack is left empty.
      size_t k = stack.size();
      while (k > 0) {
        const Open& o = stack[k - 1];
        if (t.substr(size_t(o.nameBegin), size_t(o.nameLen)) == name) break;
        --k;
      }
      if (k == 0) {
        marked = true;  // stray end tag, ignored
      } else {
        XMLELEM& e = m_aElem[size_t(stack[k - 1].idx)];
        // The length runs from the '<' of the start tag to the end of the end tag. For <a>hi</a>
        // at 0 it is 9, with tags of 3 and 4, so ElementText finds the content in [3, 5).
        e.nLength = n.end - e.nStart;
        e.nEndTagLen = uint32_t(n.end - n.begin);
        for (size_t j = k; j < stack.size(); ++j) notEnded(stack[j].idx);
        stack.resize(k - 1);
      }
    } else if (n.kind == NodeKind::kError) {
      marked = true;
    }
  }
  // Whatever is still open at the end of the text, again from the outermost inward as notEnded
  // needs it.
  for (const Open& o : stack) notEnded(o.idx);

  if (marked) m_aElem[0].dwFlags |= kXmlDocNotWellFormed;
  const int root = m_aElem[0].iFirstChild;
  ResetPos();
  return !marked && root && !m_aElem[size_t(root)].iNext;
}

// ---- Navigation ------------------------------------------------------------------------------------

void CXmlDoc::ResetPos() {
  m_iPosParent = 0;
  m_iPos = 0;
  m_iPosChild = 0;
  m_nNodeType = 0;
}

// Also accepts 0, the document entry, whose flags tell whether the text was well formed. The
// pointer leads into the array and is void after the next Parse or Clear.
const XMLELEM* CXmlDoc::Element(int index) const {
  return index >= 0 && index < int(m_aElem.size()) ? &m_aElem[size_t(index)] : nullptr;
}

// Reads the name from the text again, starting behind the '<'. The view points into m_strDoc and
// must not be kept across a change of the document.
std::u16string_view CXmlDoc::TagName(int index) const {
  if (!ValidIndex(index)) return {};
  const XMLELEM& e = m_aElem[size_t(index)];
  const size_t b = size_t(e.nStart) + 1;
  const size_t end = std::min(m_strDoc.size(), size_t(e.nStart) + e.nStartTagLen);
  size_t i = b;
  while (i < end && !IsWs(m_strDoc[i]) && m_strDoc[i] != u'/' && m_strDoc[i] != u'>') ++i;
  return b <= i ? std::u16string_view(m_strDoc).substr(b, i - b) : std::u16string_view();
}

// A null pointer matches any element; otherwise the name must be equal, including case.
bool CXmlDoc::NameMatches(int index, const std::u16string_view* name) const {
  return !name || TagName(index) == *name;
}

bool CXmlDoc::FindElement(const char16_t* name) {
  if (!name) return FindElementImpl(nullptr);
  const std::u16string_view v(name);
  return FindElementImpl(&v);
}

bool CXmlDoc::FindChildElement(const char16_t* name) {
  if (!name) return FindChildElementImpl(nullptr);
  const std::u16string_view v(name);
  return FindChildElementImpl(&v);
}

// Goes forward along the siblings from the current element, or from the parent's first child when
// there is none. When nothing matches the cursor stays where it was, so an element that lies
// before it is not found until ResetPos.
bool CXmlDoc::FindElementImpl(const std::u16string_view* name) {
  int i;
  if (ValidIndex(m_iPos)) i = m_aElem[size_t(m_iPos)].iNext;
  else if (m_iPosParent >= 0 && m_iPosParent < int(m_aElem.size())) i = m_aElem[size_t(m_iPosParent)].iFirstChild;
  else return false;
  for (; ValidIndex(i); i = m_aElem[size_t(i)].iNext) {
    if (NameMatches(i, name)) {
      m_iPos = i;
      m_iPosParent = m_aElem[size_t(i)].iParent;
      // The child belonged to the former element; kept, it would make FindChildElement go on in
      // the wrong row.
      m_iPosChild = 0;
      m_nNodeType = 1;
      return true;
    }
  }
  return false;
}

bool CXmlDoc::FindChildElementImpl(const std::u16string_view* name) {
  // Without a current element the next one is taken first, so right after ResetPos a child search
  // looks directly under the top element. That step stays in effect even if no child is then
  // found.
  if (!ValidIndex(m_iPos) && !FindElementImpl(nullptr)) return false;
  // Goes on behind the child found last, so repeated calls with one name visit the matching
  // children in turn. Looking for names in another order than that of the text passes over the
  // earlier ones.
  int i = ValidIndex(m_iPosChild) ? m_aElem[size_t(m_iPosChild)].iNext : m_aElem[size_t(m_iPos)].iFirstChild;
  for (; ValidIndex(i); i = m_aElem[size_t(i)].iNext) {
    if (NameMatches(i, name)) {
      m_iPosChild = i;
      m_iPosParent = m_aElem[size_t(m_iPos)].iParent;
      m_nNodeType = 1;
      return true;
    }
  }
  return false;
}

// Makes the chosen child the current element. With no child chosen there is no current element
// afterwards, and the next FindElement starts at the first child of the element entered; a second
// call then does nothing, because the node type is 0.
void CXmlDoc::IntoElement() {
  if (!ValidIndex(m_iPos) || m_nNodeType != 1) return;
  m_iPosParent = m_iPos;
  m_iPos = m_iPosChild;
  m_iPosChild = 0;
  m_nNodeType = m_iPos ? 1 : 0;
}

// The text of the child found last and not of the current element; empty when no child is chosen.
std::u16string CXmlDoc::GetText() const { return ElementText(m_iPosChild); }

// Gives text just for an element with its own end tag and no child elements; mixed content, <a/>
// and elements not ended give an empty string.
std::u16string CXmlDoc::ElementText(int index) const {
  if (!ValidIndex(index)) return {};
  const XMLELEM& e = m_aElem[size_t(index)];
  if (e.iFirstChild || e.nEndTagLen == 0 || (e.dwFlags & kXmlElemNotEnded)) return {};
  // Reckoned in 64 bits so that the sums cannot overflow before they are compared with the size of
  // the text.
  const int64_t b = int64_t(e.nStart) + e.nStartTagLen;
  const int64_t end = int64_t(e.nStart) + e.nLength - e.nEndTagLen;
  if (b < 0 || end < b || end > int64_t(m_strDoc.size())) return {};
  const std::u16string_view content = std::u16string_view(m_strDoc).substr(size_t(b), size_t(end - b));
  // Without a '<' there is no comment or CDATA section to take out. White space alone is kept on
  // this path, whereas the loop below drops nodes that are nothing but white space.
  if (content.find(u'<') == std::u16string_view::npos) return XmlDecodeRefs(content);
  std::u16string out;
  Tokenizer tok(m_strDoc, int(b), int(end));
  for (;;) {
    const Node n = tok.Next();
    if (n.kind == NodeKind::kEnd) break;
    const std::u16string_view piece = std::u16string_view(m_strDoc).substr(size_t(n.begin), size_t(n.end - n.begin));
    // References are decoded in text, while CDATA is taken as it stands, less the 9 characters in
    // front and the 3 behind. Comments and other nodes add nothing, so the parts around them are
    // joined.
    if (n.kind == NodeKind::kText) out += XmlDecodeRefs(piece);
    else if (n.kind == NodeKind::kCData && piece.size() >= 12) out += piece.substr(9, piece.size() - 12);
  }
  return out;
}

// Looks at the child found last. An absent attribute and an empty one both give an empty string,
// so callers cannot tell them apart here.
std::u16string CXmlDoc::GetAttribute(std::u16string_view name) const {
  if (!ValidIndex(m_iPosChild)) return {};
  const XMLELEM& e = m_aElem[size_t(m_iPosChild)];
  // Starts behind the '<', because ScanAttribute takes the first token for the tag name and skips
  // it.
  const int from = e.nStart + 1;
  const int64_t to = std::min<int64_t>(int64_t(e.nStart) + e.nStartTagLen, int64_t(m_strDoc.size()));
  if (from < 0 || from > to) return {};
  std::u16string_view v;
  if (!ScanAttribute(m_strDoc, from, int(to), name, false, &v)) return {};
  // Decoded after the value was cut out, so that a "&quot;" inside it cannot be taken for the
  // closing quote.
  return XmlDecodeRefs(v);
}
