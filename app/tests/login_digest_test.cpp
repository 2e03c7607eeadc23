// The digest the login window hands over: MD5 of the password's first 16 GBK bytes.
#include <gtest/gtest.h>

#include <string>

#include "app/login_digest.h"
#include "foundation/md5.h"

namespace {

// Uses the same MD5 as the program, so the table checks only the conversion and the cut; the
// literal digest at the end checks the MD5 itself.
std::array<uint8_t, 16> Md5(const std::string& bytes) {
  std::array<uint8_t, 16> digest{};
  Md5Digest(bytes.data(), bytes.size(), digest.data());
  return digest;
}

TEST(LoginDigest, GbkBytesCutAtSixteen) {
  struct Case {
    const char* name;
    std::wstring password;
    std::string gbk;  // the expected bytes before the cut
  };
  // The names give the byte counts: nine Chinese characters make eighteen bytes, and the cut at
  // sixteen keeps eight whole ones. PasswordToGbk returns all the bytes; only the digest is cut.
  const Case cases[] = {
      {"ascii", L"secret", "secret"},
      {"chinese at two bytes each", L"\u5bc6\u7801", "\xc3\xdc\xc2\xeb"},
      {"ascii then chinese", L"ab\u5bc6", "ab\xc3\xdc"},
      {"ascii longer than sixteen", L"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
      {"chinese longer than sixteen bytes", std::wstring(9, L'\u5bc6'),
       [] {
         std::string s;
         for (int i = 0; i < 9; ++i) s += "\xc3\xdc";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.gbk, PasswordToGbk(c.password));
    EXPECT_EQ(Md5(c.gbk.substr(0, 16)), LoginPasswordDigest(c.password));
  }
  // The well-known digest of "secret".
  const std::array<uint8_t, 16> secret = {0x5e, 0xbe, 0x22, 0x94, 0xec, 0xd0, 0xe0, 0xf0,
                                          0x8e, 0xab, 0x76, 0x90, 0xd2, 0xa6, 0xee, 0x69};
  EXPECT_EQ(secret, LoginPasswordDigest(L"secret"));
}

}  // namespace
