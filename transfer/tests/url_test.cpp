// Ondrel::Url: the parser, the written forms, percent-encoding and -decoding.
#include "transfer/ondrel/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ondrel::Url;

// One input text with the value expected in each field of the parsed Url. Port 0 stands for no
// port in the text.
struct ParseCase {
  const char* text;
  const char* scheme;
  const char* host;
  int port;
  // The path is decoded and starts with a slash even where the text has none, while rawPath keeps
  // the escapes as written.
  const char* path;
  const char* rawPath;
  // Items are split at "&" but not decoded, so "q=%41" stays as it is. Empty items in the middle
  // are kept: "a&&b" gives three.
  std::vector<std::string> query;
  const char* rawQuery;
  // Set to 1 when the query ends in "&". The item list alone would lose that: "x=1&y=2" and
  // "x=1&y=2&" both give two items, and the written forms need the flag to put the last "&" back.
  int trailingAmpersand;
  const char* fragment;
  const char* user;
  const char* password;
  // Expected as 0 when the path, query or fragment holds an escape, a blank or a high byte.
  // Escapes in the user, password or host leave it at 1.
  int plain;
};

// The rows also fix where the text is split. The password starts after the first colon, so
// "user:pa:ss" gives "pa:ss", and the fragment starts at the first "#". A colon with no digits
// after it stays in the host. Escapes are decoded until none is left, so "%2541" becomes "%41" and
// then "A". In the last row 65616 - 65536 leaves port 80.
const ParseCase kParseCases[] = {
    // Upper-case scheme, port, escaped blank, two items, trailing "&", fragment.
    {"HTTP://Example.com:8080/a%20b/c.apk?x=1&y=2&#frag", "http", "Example.com", 8080,
     "/a b/c.apk", "/a%20b/c.apk", {"x=1", "y=2"}, "x=1&y=2&", 1, "frag", "", "", 0},
    // A name, a colon and digits without "//" read as a scheme and a path.
    {"host:8080", "host", "", 0, "/8080", "/8080", {}, "", 0, "", "", "", 1},
    {"http:/only/path", "http", "", 0, "/only/path", "/only/path", {}, "", 0, "", "", "", 1},
    {"ftp://user:pa:ss@server/d/f.bin", "ftp", "server", 0, "/d/f.bin", "/d/f.bin", {}, "", 0,
     "", "user", "pa:ss", 1},
    {"ftp://us%40er:p%3Aw@h:21/x", "ftp", "h", 21, "/x", "/x", {}, "", 0, "", "us@er", "p:w", 1},
    {"http://u@h:81/", "http", "h", 81, "/", "/", {}, "", 0, "", "u", "", 1},
    {"http://host:/x", "http", "host:", 0, "/x", "/x", {}, "", 0, "", "", "", 1},
    {"http://host:abc/x", "http", "host:abc", 0, "/x", "/x", {}, "", 0, "", "", "", 1},
    {"http://host", "http", "host", 0, "/", "/", {}, "", 0, "", "", "", 1},
    {"http://host?x", "http", "host", 0, "/", "/", {"x"}, "x", 0, "", "", "", 1},
    {"http://h/p?a&&b", "http", "h", 0, "/p", "/p", {"a", "", "b"}, "a&&b", 0, "", "", "", 1},
    {"http://h/p?", "http", "h", 0, "/p", "/p", {}, "", 0, "", "", "", 1},
    {"http://h/p?&", "http", "h", 0, "/p", "/p", {""}, "&", 1, "", "", "", 1},
    {"http://h/p?q=%41", "http", "h", 0, "/p", "/p", {"q=%41"}, "q=%41", 0, "", "", "", 0},
    {"http://h/%2541", "http", "h", 0, "/A", "/%2541", {}, "", 0, "", "", "", 0},
    {"http://h/a#b#c", "http", "h", 0, "/a", "/a", {}, "", 0, "b#c", "", "", 1},
    {"http://h/a?b#c?d", "http", "h", 0, "/a", "/a", {"b"}, "b", 0, "c?d", "", "", 1},
    {"http://h/x#a%20b", "http", "h", 0, "/x", "/x", {}, "", 0, "a b", "", "", 0},
    {"http://h%2Ex/", "http", "h.x", 0, "/", "/", {}, "", 0, "", "", "", 1},
    {"http://h/\xD6\xD0.apk", "http", "h", 0, "/\xD6\xD0.apk", "/\xD6\xD0.apk", {}, "", 0, "",
     "", "", 0},
    {"http://h/a b", "http", "h", 0, "/a b", "/a b", {}, "", 0, "", "", "", 0},
    {"a/b", "", "", 0, "/a/b", "/a/b", {}, "", 0, "", "", "", 1},
    {"//host/x", "", "host", 0, "/x", "/x", {}, "", 0, "", "", "", 1},
    {"http://", "http", "", 0, "//", "//", {}, "", 0, "", "", "", 1},
    {"mailto:x@y", "mailto", "", 0, "/x@y", "/x@y", {}, "", 0, "", "", "", 1},
    {"", "", "", 0, "/", "/", {}, "", 0, "", "", "", 1},
    // Only the low 16 bits of a port fit (such a text is not valid, see below).
    {"http://h:65616/", "http", "h", 80, "/", "/", {}, "", 0, "", "", "", 1},
};

TEST(UrlTest, ParseTable) {
  for (const ParseCase& c : kParseCases) {
    // Adds the input text to any failure below, since the line number is the same for every row.
    SCOPED_TRACE(c.text);
    Url url(c.text);
    EXPECT_EQ(url.text, c.text);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.rawPath, c.rawPath);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.rawQuery, c.rawQuery);
    EXPECT_EQ(url.trailingAmpersand, c.trailingAmpersand);
    EXPECT_EQ(url.fragment, c.fragment);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.password, c.password);
    EXPECT_EQ(url.plain, c.plain);
  }
}

TEST(UrlTest, Validity) {
  // Only the http and ftp schemes pass, in either case, and an empty host does not fail the check.
  // A blank is accepted in the path but not in the host. Control bytes fail in every part tried
  // here, whether written raw or as escapes.
  struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"http://h/x", true},
      {"HTTP://h/x", true},
      {"ftp://h/", true},
      {"http:", true},
      {"https://h/x", false},
      {"mms://h/x", false},
      {"h/x", false},
      {"http://h:65535/", true},
      {"http://h/%E4%B8%AD.apk", true},
      {"http://h/a b", true},
      // Bytes that would end a request line or an FTP command, raw or decoded.
      {"http://h/a\r\nb", false},
      {"http://h/x?a=\n", false},
      {"http://h/a%0D%0AX-Injected:%201", false},
      {"http://h/a%09b", false},
      {"http://h/a%7F", false},
      {"http://h%0d%0aX:1/x", false},
      {"http://h%20x/", false},
      {"ftp://u%0aDELE%20x:p@h/", false},
      {"ftp://u:p%0d@h/", false},
      {"http://h/x#%0a", false},
      // Ports that do not fit.
      {"http://h:65536/", false},
      {"http://h:65616/", false},
      {"http://h:-1/", false},
      {"http://h:99999999999/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Url(c.text).isValid(), c.valid) << c.text;
  EXPECT_FALSE(Url("mms://h/%0a").isSafe());
  EXPECT_TRUE(Url("mms://h/x").isSafe());
}

TEST(UrlTest, FileNameAndBaseText) {
  std::string name = "untouched";
  EXPECT_TRUE(Url("http://h/d/game%20one.apk?x=1").fileName(name));
  EXPECT_EQ(name, "game one.apk");
  // A path that ends in a slash succeeds with an empty name, so a true result does not promise a
  // usable file name.
  EXPECT_TRUE(Url("http://h/").fileName(name));
  EXPECT_EQ(name, "");
  Url noSlash("http://h/x");
  // The parser puts a slash in front of the path, so the field is overwritten by hand to reach the
  // failing case. On failure the output string must keep its old value.
  noSlash.path = "x";
  name = "untouched";
  EXPECT_FALSE(noSlash.fileName(name));
  EXPECT_EQ(name, "untouched");

  // The base text keeps the scheme in lower case and the port, ends in a slash, and leaves out the
  // user, password, path and query.
  EXPECT_EQ(Url("HTTP://h:81/a/b?c").baseText(), "http://h:81/");
  EXPECT_EQ(Url("ftp://u:p@h/a").baseText(), "ftp://h/");
}

TEST(UrlTest, FullAndEncodedText) {
  // The argument of both written forms decides whether user and password appear. fullText writes
  // the decoded parts, so its "us@er" can no longer be told apart from a host separator;
  // encodedText escapes them again and can be parsed back.
  Url url("http://us%40er:p%20w@h:81/a%20b/%D6%D0?q=a b&x=1&#f%20g");
  EXPECT_EQ(url.fullText(true), "http://us@er:p w@h:81/a b/\xD6\xD0?q=a b&x=1&#f g");
  EXPECT_EQ(url.fullText(false), "http://h:81/a b/\xD6\xD0?q=a b&x=1&#f g");
  EXPECT_EQ(url.encodedText(true), "http://us%40er:p%20w@h:81/a%20b/%D6%D0?q=a%20b&x=1&#f%20g");
  EXPECT_EQ(url.encodedText(false), "http://h:81/a%20b/%D6%D0?q=a%20b&x=1&#f%20g");

  Url plain("http://h/");
  EXPECT_EQ(plain.fullText(true), "http://h/");
  EXPECT_EQ(plain.encodedText(true), "http://h/");

  // A user without a password; a domain user keeps its backslash.
  EXPECT_EQ(Url("ftp://jo@h/").fullText(true), "ftp://jo@h/");
  // "%5C" is decoded to a backslash and then written bare, while the text on both sides of it is
  // still escaped.
  EXPECT_EQ(Url("ftp://DOM%5Cjo%20e:pw@h/").encodedText(true), "ftp://DOM\\jo%20e:pw@h/");
  EXPECT_EQ(Url("ftp://D%20M%5Cjo:pw@h/").encodedText(true), "ftp://D%20M\\jo:pw@h/");
}

TEST(UrlTest, Encode) {
  using Ondrel::urlEncode;
  // The mode selects which characters survive. Modes 1, 2 and 7 escape "@" and ":", mode 5 keeps
  // "/" and "@" for paths, and mode 6 changes only the blank in these rows, so a "%" already in a
  // query item is not escaped twice.
  struct {
    const char* text;
    int mode;
    const char* encoded;
  } cases[] = {
      {"aZ09", 1, "aZ09"},
      {"$-_.+!*'(),/", 3, "$-_.+!*'(),/"},
      {"a b~%@:", 1, "a%20b%7E%25%40%3A"},
      {"a b~%@:", 2, "a%20b%7E%25%40%3A"},
      {"a b~%@:", 7, "a%20b%7E%25%40%3A"},
      {"/a@b/c d", 5, "/a@b/c%20d"},
      {"a=b c&d%", 6, "a=b%20c&d%"},
      // GBK: a lead byte above 0x9F forces the byte after it to be escaped, letter or not.
      {"\xD6\xD0\xCE\xC4", 5, "%D6%D0%CE%C4"},
      {"\xAA\x41", 5, "%AA%41"},
      {"\xB0" "A1", 1, "%B0%411"},
      {"\xA0/", 5, "%A0%2F"},
      {"\x81\x41", 5, "%81A"},
      {"\x9F" "a", 5, "%9Fa"},
      // Query items keep their bytes, double-byte ones too.
      {"\xD6\xD0=\xAA\x41", 6, "\xD6\xD0=\xAA\x41"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(urlEncode(c.text, c.mode), c.encoded) << c.text << " mode " << c.mode;
  // The explicit length carries the zero byte into the string; encoding must go by the size and
  // not stop at the zero.
  EXPECT_EQ(urlEncode(std::string("a\0b", 3), 1), "a%00b");
}

TEST(UrlTest, EncodeWide) {
  using Ondrel::urlEncodeWide;
  EXPECT_EQ(urlEncodeWide(L"a/b c"), "a/b c");
  // Wide characters such as these are turned into UTF-8 and each byte is escaped, three per
  // character here.
  EXPECT_EQ(urlEncodeWide(L"\x4E2D\x6587.apk"), "%E4%B8%AD%E6%96%87.apk");
  // U+00E9 comes out as one raw byte, neither UTF-8 nor escaped.
  EXPECT_EQ(urlEncodeWide(L"\xE9"), "\xE9");
  // The surrogate pair must be joined before encoding: D83D DE00 is U+1F600, which takes four
  // UTF-8 bytes.
  EXPECT_EQ(urlEncodeWide(L"x\xD83D\xDE00y"), "x%F0%9F%98%80y");
  EXPECT_EQ(urlEncodeWide(L""), "");
}

TEST(UrlTest, Decode) {
  // A decoded character can form a new escape with what follows: "%252541" becomes "%2541", then
  // "%41", then "A". An escape with a wrong digit stays as text, but one cut short by the end of
  // the string is dropped, so "a%252" becomes "a%2" and then "a". A plus sign is not turned into a
  // blank.
  struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"%2541", "A"},     {"%4g", "%4g"},     {"a%20b", "a b"},   {"%%41", "%A"},
      {"%zz", "%zz"},     {"%41%42", "AB"},   {"+", "+"},         {"%d6%D0", "\xD6\xD0"},
      {"%252541", "A"},   {"100%", "100"},    {"%4", ""},         {"a%252", "a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ondrel::urlDecode(c.text), c.decoded) << c.text;
  // Compared with a string of length one, because a plain literal would end at the zero byte and
  // compare as empty.
  EXPECT_EQ(Ondrel::urlDecode("%00"), std::string(1, '\0'));
  std::string inPlace = "a%2Fb";
  Ondrel::urlDecodeInPlace(inPlace);
  EXPECT_EQ(inPlace, "a/b");
}

TEST(UrlTest, SmallHelpers) {
  EXPECT_TRUE(Ondrel::isHexDigit('f'));
  EXPECT_TRUE(Ondrel::isHexDigit('F'));
  EXPECT_FALSE(Ondrel::isHexDigit('g'));
  EXPECT_EQ(Ondrel::hexValue('b'), 11);
  // A character that is not a hex digit also gives 0, so callers have to ask isHexDigit first.
  EXPECT_EQ(Ondrel::hexValue('x'), 0);
  EXPECT_EQ(Ondrel::hexPairToByte('4', '1'), 'A');
  // Where char is signed this byte is negative, and without the cast it would not equal 0xD6.
  EXPECT_EQ(static_cast<unsigned char>(Ondrel::hexPairToByte('d', '6')), 0xD6);
  EXPECT_TRUE(Ondrel::isAsciiAlnum('q'));
  EXPECT_FALSE(Ondrel::isAsciiAlnum('-'));
  EXPECT_FALSE(Ondrel::isAsciiAlnum('\xD6'));

  const std::string s = "a,b,c,d";
  const char* first = s.data();
  const char* last = s.data() + s.size();
  EXPECT_EQ(Ondrel::findNth(first, last, ',', 1, 0) - first, 1);
  EXPECT_EQ(Ondrel::findNth(first, last, ',', 2, 0) - first, 3);
  // The last argument is the offset where the search starts. From offset 2 the first comma is the
  // one at index 3, and the result still points into the whole range.
  EXPECT_EQ(Ondrel::findNth(first, last, ',', 1, 2) - first, 3);
  // There are only three commas, so asking for a fourth gives the end pointer, as does a start
  // offset beyond the end.
  EXPECT_EQ(Ondrel::findNth(first, last, ',', 4, 0), last);
  EXPECT_EQ(Ondrel::findNth(first, last, ',', 1, 99), last);
}

}  // namespace
