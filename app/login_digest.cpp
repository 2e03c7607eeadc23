/*
 * Turns a typed password into a digest of fixed size: the text becomes GBK bytes, the leading ones
 * go to a stack buffer, and MD5 runs over that copy.
 */
#include "app/login_digest.h"

#include <windows.h>

#include "foundation/md5.h"

namespace {

constexpr UINT kGbkCodePage = 936;
// The component takes at most this many bytes of a password.
constexpr size_t kPasswordBytes = 16;

}  // namespace

std::string PasswordToGbk(const std::wstring& password) {
  std::string out;
  size_t i = 0;
  for (; i < password.size() && password[i] <= 127; ++i) out += static_cast<char>(password[i]);
  if (i == password.size()) return out;
  const wchar_t* rest = password.c_str() + i;
  int restLength = static_cast<int>(password.size() - i);
  // The first call only measures; the second must write exactly that many bytes, or its output is
  // dropped.
  int size = WideCharToMultiByte(kGbkCodePage, 0, rest, restLength, nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    std::string converted(size, '\0');
    if (WideCharToMultiByte(kGbkCodePage, 0, rest, restLength, &converted[0], size, nullptr,
                            nullptr) == size) {
      out += converted;
      SecureZeroMemory(&converted[0], converted.size());
      return out;
    }
    SecureZeroMemory(&converted[0], converted.size());
  }
  // i still stands at the first character above 127, so the ASCII start already in out is not
  // added twice.
  for (; i < password.size(); ++i) out += password[i] < 128 ? static_cast<char>(password[i]) : '?';
  return out;
}

std::array<uint8_t, 16> LoginPasswordDigest(const std::wstring& password) {
  std::string gbk = PasswordToGbk(password);
  uint8_t taken[kPasswordBytes] = {};
  size_t count = gbk.size() < kPasswordBytes ? gbk.size() : kPasswordBytes;
  memcpy(taken, gbk.data(), count);
  SecureZeroMemory(&gbk[0], gbk.size());
  std::array<uint8_t, 16> digest{};
  // Hashes count bytes, not the whole buffer: a six-byte password is hashed as six bytes, without
  // the zeros behind it.
  Md5Digest(taken, count, digest.data());
  SecureZeroMemory(taken, sizeof taken);
  return digest;
}
