// The package-information object the page bridge holds and hands to the device helper; it only
// carries its two texts.
#pragma once

#include <string>
#include <utility>

class CApkInfoHelper {
 public:
  CApkInfoHelper() = default;
  CApkInfoHelper(std::string first, std::string second)
      : first_(std::move(first)), second_(std::move(second)) {}

  const std::string& First() const { return first_; }
  const std::string& Second() const { return second_; }

 private:
  std::string first_;
  std::string second_;
};
