// What the hall bring-up reads out of adb's answers: the device list, the storage listings of
// " shell df", the hall's instrumentation listing, the service broadcast, and the hall version
// the server demands. Pure functions over the captured output text (ANSI code page).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- " devices" ----

enum class DeviceListVerdict {
  kReady,    // a device line with a serial
  kOffline,  // the phone is there but offline or in recovery mode
  kFailed,   // anything else, an empty output included
};

struct DeviceListResult {
  DeviceListVerdict verdict = DeviceListVerdict::kFailed;
  std::string serial;  // kReady only
};

DeviceListResult ParseDeviceList(const std::string& output);

// ---- " shell df" ----

enum class StorageKind { kInternal, kCard };

struct StorageResult {
  bool failed = false;      // an empty output: the step is retried
  bool found = false;       // a free figure was read; otherwise the texts stay as they are
  std::string figure;       // the free figure, lower-cased (for example "9.3g" or "1000000k")
  std::string text;         // the display text of the figure (memory or card text)
  uint64_t freeBytes = 0;   // internal storage only: the free figure in bytes
  std::vector<std::string> tokens;  // the whitespace-separated words of the listing
};

// The display prefix of a storage text, "剩余" (remaining) in the ANSI code page.
std::string StorageTextPrefix();

StorageResult ParseStorageListing(const std::string& output, StorageKind kind);

// ---- " shell pm list instrumentation" ----

enum class HallCheckVerdict {
  kPackageManagerDown,  // retried
  kPresent,
  kAbsent,
};

HallCheckVerdict ParseHallCheck(const std::string& output);

// ---- " shell am broadcast" ----

// False when the phone refused the broadcast because it has not finished booting.
bool BroadcastAccepted(const std::string& output);

// ---- hall version ----

// The decimal number at the start of the server's hall-version text, read like atol (0 when it
// starts with no digits).
int64_t RequiredHallVersion(const std::string& text);

// The hall on the phone must be updated: its version is known (above 0), below the required one,
// and no hall was installed during this connection.
bool HallNeedsUpdate(int64_t phoneVersion, const std::string& requiredText,
                     bool installedThisConnection);
