/*
 * Checks the text and type number that the report records produce, and the packed bytes of the
 * ReportItem that carries them. Each record joins its fields with semicolons in a fixed order, so
 * a field's position is its only label, and an unset field must still leave its place. ReportItem
 * then packs the text with a length before it, followed by the type. The hall start text also
 * depends on the system's ANSI code page, so that test converts it back before comparing.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/tests/temp_folder.h"
#include "protocol/report_records.h"

namespace {

// Each item is built while the table is being initialised, so the records must be filled in before
// the table; later changes to them would not show.
struct TextCase {
  const char* name;
  ReportItem item;
  const char* text;
  int32_t type;
};

TEST(ReportRecords, TextFormsAndTypes) {
  DeviceInfoReport device;
  // Pairs are written as four lower-case hex digits each, with a comma inside a pair and a colon
  // between pairs. The leading zero of 0bb4 is kept.
  device.idPairs = {{0x18d1, 0x4ee2}, {0x0bb4, 0x0c02}};
  device.text1 = "Brand";
  device.text2 = "Model";
  device.text3 = "480_800";
  device.number = 2;
  device.text4 = "4.0";
  // One record type yields two items with the same field layout here; only the type tells them
  // apart, 5 for the description and 7 for the texts.
  DeviceInfoReport names;
  names.idPairs = {{0x18d1, 0x0001}};
  names.text1 = "first";
  names.text2 = "second";

  TimingReport timing;
  timing.flags[0] = true;
  timing.flags[3] = true;
  timing.duration1 = 12;
  timing.duration2 = -1;

  AppActionReport action;
  action.appId = (2ll << 32) + 7;
  action.action = 3;

  UsbCheckReport usb;
  usb.idPairs = {{0x18d1, 0x4ee2}, {0x0bb4, 0x0c02}};
  usb.a = true;
  usb.c = true;
  usb.text = "desc";
  usb.e = true;

  DownloadResultReport download;
  // The result is unsigned, so -1 is reported as 4294967295. The unset task key leaves an empty
  // place, seen as two semicolons in a row.
  download.result = static_cast<uint32_t>(-1);
  download.value = 0;
  download.kind = 2;
  download.id = 5;

  // The two -1 values in the expected text are defaults of fields not set here, while value2 and
  // value3 default to 0. The free text comes last, with no semicolon after it.
  InstallResultReport install;
  install.kind = 1;
  install.id = 42;
  install.name = "Game";
  install.step = 3;
  install.installType = 1;
  install.value2 = 200;
  install.value3 = -5;
  install.mainWindowHidden = true;
  install.hallFound = true;
  install.text = "Failure [X]";

  UIActionReport ui;
  ui.value = 900001;
  UsbConnectReport connect;
  connect.value = 1;
  StatusReport status;
  status.result = 1;
  status.code = 4097;

  const TextCase cases[] = {
      {"status", status.ToReportItem(), "1;4097", 4},
      {"phone description", device.ToPhoneDescriptionItem(),
       "18d1,4ee2:0bb4,0c02;Brand;Model;480_800;2;4.0;", 5},
      {"device texts", names.ToDeviceTextsItem(), "18d1,0001;first;second;;0;;", 7},
      {"no pairs", DeviceInfoReport().ToDeviceTextsItem(), ";;;;0;;", 7},
      {"ui action", ui.ToReportItem(), "900001;", 10},
      {"timing", timing.ToReportItem(), "1;0;0;1;12;-1", 12},
      {"app action", action.ToReportItem(), "8589934599;3", 14},
      {"usb check", usb.ToReportItem(), "1;0;1;18d1,4ee2:0bb4,0c02;desc;0;1;", 61},
      {"download result", download.ToReportItem(), "4294967295;;0;2;5", 62},
      {"install result", install.ToReportItem(), "1;42;Game;3;1;-1;-1;200;-5;1;1;Failure [X]", 63},
      {"install defaults", InstallResultReport().ToReportItem(), "0;0;;0;0;-1;-1;0;0;0;0;", 63},
      {"usb connect", connect.ToReportItem(), "1", 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.item.text, c.text) << c.name;
    EXPECT_EQ(c.item.type, c.type) << c.name;
  }
}

TEST(ReportRecords, PhoneInfoTextHas31FieldsAndEndsWithBraces) {
  PhoneInfoReport r;
  r.serverVendorId = 0x18d1;
  r.serverProductId = 0xFFFFFFFFu;
  // A different letter in each place makes a swapped or dropped text visible.
  for (int i = 0; i < 6; ++i) r.descriptionTexts[i] = std::string(1, static_cast<char>('a' + i));
  r.appId = -1;
  r.downloadError = 14;
  r.usbConnected = true;
  r.installResult = -1;
  r.mainWindowHidden = true;
  r.sourceTag = "src";
  r.phoneResult = 7;
  r.packageName = "com.x";
  r.installOutput = "out";
  r.phoneOutput = "phone";
  r.extraText = "";
  const ReportItem item = r.ToReportItem();
  EXPECT_EQ(item.type, 60);
  // Here the vendor id is decimal (0x18d1 is 6353), not hex as in the pair lists. The last three
  // texts are wrapped in braces, and an empty one still gives {}.
  EXPECT_EQ(r.ToText(),
            "6353;4294967295;a;b;c;d;e;f;-1;14;1;0;0;0;0;0;0;0;-1;0;0;0;1;src;0;0;7;com.x;"
            "{out};{phone};{};");
  EXPECT_EQ(item.text, r.ToText());
}

TEST(ReportRecords, HallStartUsesTheChineseDefaultInTheSystemCodePage) {
  HallStartReport flagged;
  flagged.flag = 1;
  const ReportItem item = flagged.ToReportItem();
  EXPECT_EQ(item.type, 9);
  wchar_t wide[16] = {};
  // A length of -1 makes the call convert up to and including the terminator; it returns 0 on
  // failure. The result needs seven of the sixteen places.
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, item.text.c_str(), -1, wide, 16), 0);
  EXPECT_EQ(std::wstring(wide), std::wstring(L"1;\x6E38\x620F\x5E73\x53F0"));
  // The exact bytes are known only for code page 936, where each of the four characters takes two
  // bytes.
  if (GetACP() == 936) {
    EXPECT_EQ(item.text, "1;\xD3\xCE\xCF\xB7\xC6\xBD\xCC\xA8");
  }

  // The flag also selects the type: 9 with flag 1 above, 8 with the default 0 here. A text set by
  // the caller replaces the Chinese default.
  HallStartReport plain;
  plain.text = "x";
  EXPECT_EQ(plain.ToReportItem().type, 8);
  EXPECT_EQ(plain.ToReportItem().text, "0;x");
}

TEST(ReportItem, PacksTextThenType) {
  StatusReport status;
  status.result = 1;
  status.code = 4097;
  ByteVector packed;
  status.ToReportItem().Serialize(packed);
  // A 16-bit length of 6, the text, then the type as 32 bits, both numbers high byte first. One
  // byte less cuts into the type, and reading must fail.
  EXPECT_EQ(Hex(packed), "00 06 31 3B 34 30 39 37 00 00 00 04");

  ReportItem back;
  ASSERT_TRUE(back.Deserialize(packed.data(), static_cast<uint32_t>(packed.size())));
  EXPECT_EQ(back, status.ToReportItem());
  EXPECT_FALSE(back.Deserialize(packed.data(), static_cast<uint32_t>(packed.size() - 1)));
}

// Length (2), text and type (4) may take 65536 bytes together, so 65530 is the longest text kept.
// Beyond that even the length is omitted and just the four type bytes remain.
TEST(ReportItem, TextThatCannotFitWithItsTypeIsLeftOut) {
  const size_t cases[] = {65530, 65531, 65534, 70000};
  for (size_t n : cases) {
    ByteVector packed;
    ReportItem(std::string(n, 'x'), 62).Serialize(packed);
    if (n <= 65530) {
      EXPECT_EQ(packed.size(), n + 6) << n;
    } else {
      EXPECT_EQ(Hex(packed), "00 00 00 3E") << n;  // the type alone
    }
  }
}

// IsSameTask ignores value but not the task key. Equality of UsbCheckReport, in contrast, notices
// both a swapped pair and a single changed flag.
TEST(ReportRecords, SameTaskAndUsbCheckEquality) {
  DownloadResultReport a;
  a.result = 0;
  a.taskKey = "k";
  a.value = 1;
  a.kind = 2;
  a.id = 5;
  DownloadResultReport b = a;
  b.value = 99;
  EXPECT_TRUE(a.IsSameTask(b));
  b.taskKey = "other";
  EXPECT_FALSE(a.IsSameTask(b));

  UsbCheckReport x;
  x.idPairs = {{1, 2}};
  UsbCheckReport y = x;
  EXPECT_TRUE(x == y);
  y.idPairs = {{2, 1}};
  EXPECT_TRUE(x != y);
  y = x;
  y.e = true;
  EXPECT_TRUE(x != y);
}

}  // namespace
