/*
 * Turns the text that adb prints into verdicts and figures by searching for marker words and
 * counting whitespace-separated words. The device list is read line by line, the storage listing
 * by column position, and the hall and broadcast answers by lower-casing them and looking for
 * fixed phrases. The functions share no state and keep nothing between calls, so they can be
 * called in any order. Output that fits no expected form yields a defined verdict or an unset
 * result rather than an exception of its own.
 */
#include "phone/hall_bringup_parse.h"

#include <cctype>
#include <cstdlib>

#include "foundation/general.h"
#include "phone/hall_app.h"

namespace {

bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// Leading whitespace, an optional sign and decimal digits, like atol; a negative figure counts
// as 0, since no size is below zero.
int64_t LeadingNumber(const std::string& text) {
  // strtoll stops at the first character that is no digit, so "1000000k" gives 1000000 and "9.3g"
  // gives 9.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value < 0 ? 0 : static_cast<int64_t>(value);
}

// Runs of whitespace, line breaks included, count as one separator, which lets callers address a
// multi-line listing by word index. The casts to unsigned char matter because isspace is undefined
// for negative values, which ANSI bytes above 127 may have.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t start = i;
    while (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))) i++;
    // Trailing whitespace ends the text with start equal to i; the test keeps an empty word out of
    // the list.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

int IndexOfWordContaining(const std::vector<std::string>& tokens, const char* word) {
  for (size_t i = 0; i < tokens.size(); i++) {
    if (Contains(tokens[i], word)) return static_cast<int>(i);
  }
  return -1;
}

const char kDeviceListHeader[] = "List of devices attached";

}  // namespace

DeviceListResult ParseDeviceList(const std::string& output) {
  DeviceListResult result;
  if (output.empty()) return result;

  // adb heads its listing with a line that itself holds the word "devices"; it names no phone
  // and is passed over.
  std::string text;
  std::string deviceLine;
  bool haveDeviceLine = false;
  size_t start = 0;
  // With a final newline the last round sees an empty line: for "ab\n" start becomes 3, equal to
  // the size, and then 4, which ends the loop.
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (line.compare(0, sizeof(kDeviceListHeader) - 1, kDeviceListHeader) != 0) {
      text += line + "\n";
      if (!haveDeviceLine && Contains(line, "device")) {
        deviceLine = line;
        haveDeviceLine = true;
      }
    }
    start = end + 1;
  }
  // A device line outranks the others: "A1\toffline\nB2\tdevice" gives serial B2. Without one, all
  // lines but the header stay in the text for the offline test below.
  if (haveDeviceLine) text = deviceLine;

  if (Contains(text, "device")) {
    // The serial ends at the first space, or at the first tab when the line has no space. A line
    // that starts with the separator has no serial and stays kFailed.
    size_t cut = text.find(' ');
    if (cut == std::string::npos) cut = text.find('\t');
    if (cut == std::string::npos || cut == 0) return result;
    result.verdict = DeviceListVerdict::kReady;
    result.serial = text.substr(0, cut);
    return result;
  }
  if (Contains(text, "offline") || Contains(text, "recovery")) {
    result.verdict = DeviceListVerdict::kOffline;
  }
  return result;
}

std::string StorageTextPrefix() { return CStringToAnsi(L"\u5269\u4f59"); }

StorageResult ParseStorageListing(const std::string& output, StorageKind kind) {
  StorageResult result;
  if (output.empty()) {
    result.failed = true;
    return result;
  }
  const bool internal = kind == StorageKind::kInternal;
  const char* pathWord = internal ? "/data" : "/sdcard";

  std::string text = output;
  MakeLower(text);
  Trim(text, " \t\r\n");
  if (text.empty() || !Contains(text, pathWord) || !Contains(text, "size") ||
      (!Contains(text, "free") && !Contains(text, "available"))) {
    return result;
  }

  result.tokens = SplitWords(text);
  const std::vector<std::string>& tokens = result.tokens;
  const int count = static_cast<int>(tokens.size());
  // Two layouts are read. With headings "filesystem size used free blksize" the column is the
  // heading's own index. In "/data: 1000000k total, 600000k used, 400000k available" each figure
  // stands before its label, hence the minus 1.
  int sizeColumn = Contains(text, "total") ? IndexOfWordContaining(tokens, "total") - 1
                                           : IndexOfWordContaining(tokens, "size");
  int freeColumn = Contains(text, "free") ? IndexOfWordContaining(tokens, "free")
                                          : IndexOfWordContaining(tokens, "available") - 1;
  int row = IndexOfWordContaining(tokens, pathWord);
  if (sizeColumn < 0 || freeColumn < 0 || row < 0) return result;
  // The row's first word plus the column gives the figure: with those five headings, /data is word
  // 5 and its free figure word 5 + 3 = 8. A listing cut short would put that index past the end.
  if (row + sizeColumn >= count || row + freeColumn >= count) return result;

  result.found = true;
  result.figure = tokens[row + freeColumn];
  const int64_t number = LeadingNumber(result.figure);
  const bool kilobytes = Contains(result.figure, "k");
  // Kilobytes become whole megabytes by dropping ten bits: 1000000 >> 10 is 976, shown as "976M".
  const std::string megabytes = std::to_string(number >> 10) + "M";
  if (internal) {
    if (kilobytes) {
      result.text = megabytes;
      result.freeBytes = static_cast<uint64_t>(number) << 10;
    } else {
      result.text = StorageTextPrefix() + result.figure;
      // A figure with "g" is shifted by 30 bits and any other by 20, as megabytes: "512m" gives
      // 536870912 bytes.
      result.freeBytes = static_cast<uint64_t>(number) << (Contains(result.figure, "g") ? 30 : 20);
    }
  } else {
    result.text = StorageTextPrefix() + (kilobytes ? megabytes : result.figure);
  }
  return result;
}

HallCheckVerdict ParseHallCheck(const std::string& output) {
  std::string text = output;
  MakeLower(text);
  // Tested first because this error says nothing about whether the hall is there; the caller can
  // ask again instead of taking it for absent.
  if (Contains(text, "could not access the package manager")) {
    return HallCheckVerdict::kPackageManagerDown;
  }
  if (!text.empty() && Contains(text, kHallPackage) && Contains(text, kHallInstrumentation)) {
    return HallCheckVerdict::kPresent;
  }
  return HallCheckVerdict::kAbsent;
}

bool BroadcastAccepted(const std::string& output) {
  std::string text = output;
  MakeLower(text);
  // Only the refusal text counts, so an empty output passes as accepted.
  return !Contains(text, "cannot broadcast before boot completed");
}

int64_t RequiredHallVersion(const std::string& text) {
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

bool HallNeedsUpdate(int64_t phoneVersion, const std::string& requiredText,
                     bool installedThisConnection) {
  // Version 120 against "130" needs the update; an unknown version 0 does not, nor does an empty
  // text, which reads as 0. The last condition keeps a hall just installed from being updated
  // again on the same connection.
  return phoneVersion > 0 && phoneVersion < RequiredHallVersion(requiredText) &&
         !installedThisConnection;
}
