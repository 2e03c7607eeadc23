// The native build's code-page conversions over iconv, with GBK (code page 936) as the system
// code page, as on the target systems. Where Windows would replace a character that cannot be
// converted, these report failure: results that depend on the exact conversion stay with the
// Wine tests.
#include <errno.h>
#include <iconv.h>

#include <string>

#include "foundation/code_page.h"
#include "transfer/ondrel/charset.h"

namespace {

bool Convert(const char* to, const char* from, const void* data, size_t size, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  char* in = const_cast<char*>(static_cast<const char*>(data));
  size_t inLeft = size;
  char buffer[256];
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    result.append(buffer, sizeof(buffer) - outLeft);
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (ok) out.swap(result);
  return ok;
}

std::wstring ToWide(const char* from, const std::string& text) {
  std::string bytes;
  if (!Convert("WCHAR_T", from, text.data(), text.size(), bytes)) return std::wstring();
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string FromWide(const char* to, const std::wstring& text) {
  std::string out;
  Convert(to, "WCHAR_T", text.data(), text.size() * sizeof(wchar_t), out);
  return out;
}

}  // namespace

bool Utf8ToAnsi(std::string& text) {
  std::string ansi;
  if (!Convert("GBK", "UTF-8", text.data(), text.size(), ansi)) return false;
  text.swap(ansi);
  return true;
}

std::string CStringToUtf8(const std::wstring& text) { return FromWide("UTF-8", text); }
std::string CStringToAnsi(const std::wstring& text) { return FromWide("GBK", text); }
std::wstring AnsiToCString(const std::string& text) { return ToWide("GBK", text); }

namespace Ondrel {

void WideToUtf8(const std::wstring& wide, std::string& narrow) { narrow = CStringToUtf8(wide); }

}  // namespace Ondrel
