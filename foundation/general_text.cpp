// Code-page conversions (the pure text helpers are in text_helpers.cpp).
#include "foundation/general.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Two passes: the first call only measures, the second fills the buffer. Length -1 makes the count
// include the terminating zero, so an empty text needs 1 and succeeds with an empty result. A null
// text or a failed measurement returns false with the output untouched.
bool MultiByteToWideString(const char* text, std::wstring& out, UINT codePage) {
  if (text == nullptr) return false;
  int needed = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (needed <= 0) return false;
  std::vector<wchar_t> buf(static_cast<size_t>(needed) + 1, L'\0');
  int done = MultiByteToWideChar(codePage, 0, text, -1, buf.data(), needed);
  out.assign(buf.data());
  return done == needed;
}

// The reverse of MultiByteToWideString under the same rules; for CP_UTF8 the API requires the last
// two arguments to be null.
bool WideToMultiByteString(const wchar_t* text, std::string& out, UINT codePage) {
  if (text == nullptr) return false;
  int needed = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  std::vector<char> buf(static_cast<size_t>(needed) + 1, '\0');
  int done = WideCharToMultiByte(codePage, 0, text, -1, buf.data(), needed, nullptr, nullptr);
  out.assign(buf.data());
  return done == needed;
}

bool Utf8ToAnsi(std::string& text) {
  std::wstring wide;
  if (!MultiByteToWideString(text.c_str(), wide, CP_UTF8)) return false;
  std::string ansi;
  if (!WideToMultiByteString(wide.c_str(), ansi, CP_ACP)) return false;
  // Swapped in only after both steps succeed, so a failure leaves the caller's text as it was.
  text.swap(ansi);
  return true;
}

std::string CStringToUtf8(const std::wstring& text) {
  std::string out;
  WideToMultiByteString(text.c_str(), out, CP_UTF8);
  return out;
}

std::string CStringToAnsi(const std::wstring& text) {
  // The API treats a zero length as an error, so empty text is answered here.
  if (text.empty()) return std::string();
  int len = static_cast<int>(text.size());
  // The explicit length counts no terminator and carries inner zeros along, whereas CStringToUtf8
  // stops at the first one.
  int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  int done = WideCharToMultiByte(CP_ACP, 0, text.data(), len, &out[0], needed, nullptr, nullptr);
  out.resize(done > 0 ? static_cast<size_t>(done) : 0);
  return out;
}

std::wstring AnsiToCString(const std::string& text) {
  if (text.empty()) return std::wstring();
  int len = static_cast<int>(text.size());
  // Counts wide characters, not bytes: a two-byte character of a double-byte code page needs 1.
  int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), len, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(needed), L'\0');
  int done = MultiByteToWideChar(CP_ACP, 0, text.data(), len, &out[0], needed);
  out.resize(done > 0 ? static_cast<size_t>(done) : 0);
  return out;
}
