// Helpers of the tests of the tagged encoding: bytes written as a list, bytes shown in hex and
// the kind and text of a decode failure.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "protocol/yvo.h"

namespace codectest {

inline ramo::YvoBytes H(std::initializer_list<int> bytes) {
  ramo::YvoBytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// "0A FF ..."
inline std::string Hex(const ramo::YvoBytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t x : b) {
    if (!out.empty()) out += ' ';
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

// "class: text" of what f throws, "" when it returns.
inline std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const ramo::YvoDecodeMismatch& e) {
    return std::string("Mismatch: ") + e.what();
  } catch (const ramo::YvoDecodeRequireNotExist& e) {
    return std::string("RequireNotExist: ") + e.what();
  } catch (const ramo::YvoDecodeInvalidValue& e) {
    return std::string("InvalidValue: ") + e.what();
  } catch (const ramo::YvoDecodeException& e) {
    return std::string("Decode: ") + e.what();
  }
  return "";
}

}  // namespace codectest
