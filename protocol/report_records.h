// Usage and diagnostic reports sent to the platform's server. Each record becomes one text line
// (fields joined by ";") paired with a report type; the server reads the fields by position, so
// the order of every text form here is fixed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/flat_record.h"

// One report as it travels: the text form and the report type.
struct ReportItem {
  std::string text;
  int32_t type = 0;

  ReportItem() = default;
  ReportItem(std::string t, int32_t ty) : text(std::move(t)), type(ty) {}

  // u16 text length, the text bytes, u32 type; a text that does not fit the 65536-byte scratch
  // buffer is left out and only the type is written.
  void Serialize(ByteVector& out) const;
  // The reverse (the form key 1 of a new-report command carries); false on a short buffer.
  bool Deserialize(const uint8_t* data, uint32_t length);
};

bool operator==(const ReportItem& a, const ReportItem& b);

// USB (vendor id, product id) pairs, written as 18d1,4ee2:0bb4,0c02.
using UsbIdPairList = std::vector<std::pair<uint16_t, uint16_t>>;

// The default text of the hall-start report, "游戏平台", in the system code page. Converted at run
// time so the bytes never depend on the compiler's source or execution character set.
const std::string& DefaultHallStartText();

// Type 4.
struct StatusReport {
  int32_t result = 0;
  int32_t code = 0;
  ReportItem ToReportItem() const;
};

// Types 5 and 7: the same record; type 5 carries the phone's description (brand, model, screen
// resolution, platform number, OS version), type 7 the two device texts (third and fourth texts
// empty, number 0).
struct DeviceInfoReport {
  UsbIdPairList idPairs;
  std::string text1;
  std::string text2;
  std::string text3;
  uint32_t number = 0;
  std::string text4;

  std::string ToText() const;
  ReportItem ToPhoneDescriptionItem() const;  // type 5
  ReportItem ToDeviceTextsItem() const;       // type 7
};

// Types 8 (flag 0) and 9 (flag non-zero).
struct HallStartReport {
  std::string text = DefaultHallStartText();
  int32_t flag = 0;
  ReportItem ToReportItem() const;
};

// Type 10: one user-interface action code.
struct UIActionReport {
  int32_t value = 0;
  ReportItem ToReportItem() const;
};

// Type 12.
struct TimingReport {
  bool flags[4] = {false, false, false, false};
  int32_t duration1 = 0;
  int32_t duration2 = 0;
  ReportItem ToReportItem() const;
};

// Type 14.
struct AppActionReport {
  int64_t appId = 0;
  int32_t action = 0;
  ReportItem ToReportItem() const;
};

// Type 60: the install report of a download-and-install task; 31 fields. The position of every
// field, and which value of the task or the logic window goes there, is the table in
// report_records.cpp (kPhoneInfoFields).
struct PhoneInfoReport {
  uint32_t serverVendorId = 0;         // 1
  uint32_t serverProductId = 0;        // 2
  std::string descriptionTexts[6];     // 3-8, three pairs
  int64_t appId = 0;                   // 9
  int32_t downloadError = 0;           // 10
  bool usbConnected = false;           // 11
  int32_t phoneUsable = 0;             // 12
  int32_t driverResult = 0;            // 13
  int32_t linkRestarted = 0;           // 14
  int32_t hallReady = 0;               // 15
  int32_t hallDownloadResult = 0;      // 16
  int32_t hallInstallCondition = 0;    // 17
  int32_t phoneCheck = 0;              // 18
  int32_t installResult = 0;           // 19
  int32_t hallUpdating = 0;            // 20
  int32_t wifiTask = 0;                // 21
  int32_t wifiReady = 0;               // 22
  bool mainWindowHidden = false;       // 23
  std::string sourceTag;               // 24
  int32_t rawState = 0;                // 25
  int32_t driverDownloadResult = 0;    // 26
  int32_t phoneResult = 0;             // 27
  std::string packageName;             // 28
  std::string installOutput;           // 29, braced
  std::string phoneOutput;             // 30, braced
  std::string extraText;               // 31, braced

  std::string ToText() const;
  ReportItem ToReportItem() const;
};

// Type 61. The sender keeps the last one sent and does not send an equal one again.
struct UsbCheckReport {
  UsbIdPairList idPairs;
  bool a = false;
  bool b = false;
  bool c = false;
  std::string text;
  bool d = false;
  bool e = false;
  ReportItem ToReportItem() const;
};

bool operator==(const UsbCheckReport& x, const UsbCheckReport& y);
inline bool operator!=(const UsbCheckReport& x, const UsbCheckReport& y) { return !(x == y); }

// Type 62. Result and value are shown unsigned (-1 as 4294967295).
struct DownloadResultReport {
  uint32_t result = 0;
  std::string taskKey;
  uint32_t value = 0;
  int32_t kind = 0;
  int32_t id = 0;

  // Same result, task key, kind and id; the value is not compared.
  bool IsSameTask(const DownloadResultReport& other) const;
  ReportItem ToReportItem() const;
};

// Type 63, in the order the server reads it.
struct InstallResultReport {
  int32_t kind = 0;
  int32_t id = 0;
  std::string name;
  int32_t step = 0;
  int32_t installType = 0;
  int32_t value = -1;
  int32_t phoneResult = -1;
  uint8_t value2 = 0;  // written as a number
  int32_t value3 = 0;
  bool mainWindowHidden = false;
  bool hallFound = false;
  std::string text;
  ReportItem ToReportItem() const;
};

// Type 64.
struct UsbConnectReport {
  int32_t value = 0;
  ReportItem ToReportItem() const;
};

// Report type numbers.
enum ReportType : int32_t {
  kReportStatus = 4,
  kReportPhoneDescription = 5,
  kReportDeviceTexts = 7,
  kReportHallStart = 8,
  kReportHallStartFlagged = 9,
  kReportUIAction = 10,
  kReportTiming = 12,
  kReportAppAction = 14,
  kReportPhoneInfo = 60,
  kReportUsbCheck = 61,
  kReportDownloadResult = 62,
  kReportInstallResult = 63,
  kReportUsbConnect = 64,
};
