/*
 * Turns the program's report structures into the text lines the server receives. Each
 * ToReportItem() joins its members with ';' in a fixed order and pairs the text with a report
 * type, and ReportItem then packs the two into bytes or reads them back. Fields have no names in
 * the text, so their order and the separators are the format: a field added, dropped or moved
 * shifts all that follow. Some reports end with a ';' and others do not, and that difference
 * belongs to the format too.
 */
#include "protocol/report_records.h"

#include <iomanip>
#include <sstream>

#include "foundation/general.h"

namespace {

// Upper limit of one packed item, text and type together.
constexpr uint32_t kReportScratchSize = 65536;

// Writes ids as four-digit lower-case hex, for example 0012,abcd:0001,00ff for two pairs, and
// nothing for an empty list. The width applies to one number only and is set again for the second,
// while base and fill stick to the stream; they are put back so that numbers written afterwards
// come out in decimal.
void PutPairs(std::ostream& os, const UsbIdPairList& pairs) {
  bool first = true;
  for (const auto& p : pairs) {
    if (!first) os << ':';
    first = false;
    os << std::hex << std::nouppercase << std::setfill('0') << std::setw(4) << p.first << ','
       << std::setw(4) << p.second << std::dec << std::setfill(' ');
  }
}

int Flag(bool b) { return b ? 1 : 0; }

// Position, meaning and writer of each field of the install report (type 60). The server reads
// the fields by position; the meaning column says which value of the download-and-install task
// (T) or of the logic window when it sends the report (W) belongs there.
struct PhoneInfoField {
  // For the reader only: ToText() goes by the order of the rows and never looks at this number, so
  // a new or moved row must be placed where its position says.
  int position;
  const char* meaning;
  void (*put)(std::ostream&, const PhoneInfoReport&);
};

// Fields 29 to 31 are wrapped in braces, so an empty one appears as {} while other empty texts
// leave nothing between two separators.
const PhoneInfoField kPhoneInfoFields[] = {
    {1, "W: server's USB vendor id (driver flow)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.serverVendorId; }},
    {2, "W: server's USB product id (driver flow)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.serverProductId; }},
    {3, "W: phone description text (pair 1)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.descriptionTexts[0]; }},
    {4, "W: phone description text (pair 1)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.descriptionTexts[1]; }},
    {5, "W: phone description text (pair 2)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.descriptionTexts[2]; }},
    {6, "W: phone description text (pair 2)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.descriptionTexts[3]; }},
    {7, "W: memory label (pair 3)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.descriptionTexts[4]; }},
    {8, "W: memory label (pair 3)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.descriptionTexts[5]; }},
    {9, "T: extended id, or the game id", [](std::ostream& o, const PhoneInfoReport& r) { o << r.appId; }},
    {10, "T: error code of the last failed download", [](std::ostream& o, const PhoneInfoReport& r) { o << r.downloadError; }},
    {11, "W: USB connected", [](std::ostream& o, const PhoneInfoReport& r) { o << Flag(r.usbConnected); }},
    {12, "T: phone usable", [](std::ostream& o, const PhoneInfoReport& r) { o << r.phoneUsable; }},
    {13, "T: driver result", [](std::ostream& o, const PhoneInfoReport& r) { o << r.driverResult; }},
    {14, "T: phone link restarted (4098)", [](std::ostream& o, const PhoneInfoReport& r) { o << r.linkRestarted; }},
    {15, "T: hall ready", [](std::ostream& o, const PhoneInfoReport& r) { o << r.hallReady; }},
    {16, "T: hall download result", [](std::ostream& o, const PhoneInfoReport& r) { o << r.hallDownloadResult; }},
    {17, "T: hall install condition or result", [](std::ostream& o, const PhoneInfoReport& r) { o << r.hallInstallCondition; }},
    {18, "T: phone check", [](std::ostream& o, const PhoneInfoReport& r) { o << r.phoneCheck; }},
    {19, "T: install result code", [](std::ostream& o, const PhoneInfoReport& r) { o << r.installResult; }},
    {20, "T: hall updating", [](std::ostream& o, const PhoneInfoReport& r) { o << r.hallUpdating; }},
    {21, "T: Wi-Fi task", [](std::ostream& o, const PhoneInfoReport& r) { o << r.wifiTask; }},
    {22, "T: Wi-Fi ready", [](std::ostream& o, const PhoneInfoReport& r) { o << r.wifiReady; }},
    {23, "W: main window hidden", [](std::ostream& o, const PhoneInfoReport& r) { o << Flag(r.mainWindowHidden); }},
    {24, "T: source tag of the download record", [](std::ostream& o, const PhoneInfoReport& r) { o << r.sourceTag; }},
    {25, "T: raw state", [](std::ostream& o, const PhoneInfoReport& r) { o << r.rawState; }},
    {26, "T: driver download result", [](std::ostream& o, const PhoneInfoReport& r) { o << r.driverDownloadResult; }},
    {27, "W: phone result number", [](std::ostream& o, const PhoneInfoReport& r) { o << r.phoneResult; }},
    {28, "T: package name", [](std::ostream& o, const PhoneInfoReport& r) { o << r.packageName; }},
    {29, "T: output text of the failed install step", [](std::ostream& o, const PhoneInfoReport& r) { o << '{' << r.installOutput << '}'; }},
    {30, "W: phone output text", [](std::ostream& o, const PhoneInfoReport& r) { o << '{' << r.phoneOutput << '}'; }},
    {31, "W: a text of the sender's own", [](std::ostream& o, const PhoneInfoReport& r) { o << '{' << r.extraText << '}'; }},
};
// Catches a lost or extra row at compile time, but not two rows that changed places.
static_assert(sizeof(kPhoneInfoFields) / sizeof(kPhoneInfoFields[0]) == 31, "31 fields");

}  // namespace

// Converted on the first call and kept for the rest of the run, so the returned reference stays
// valid. A failed conversion is kept as well: later calls get the empty text and do not try again.
const std::string& DefaultHallStartText() {
  // U+6E38 U+620F U+5E73 U+53F0
  static const std::string text = [] {
    std::string narrow;
    if (!WideToMultiByteString(L"\x6E38\x620F\x5E73\x53F0", narrow, 0)) narrow.clear();
    return narrow;
  }();
  return text;
}

void ReportItem::Serialize(ByteVector& out) const {
  // The writer works inside a buffer of fixed size, so `out` is first grown to the limit; its
  // former content is lost.
  out.assign(kReportScratchSize, 0);
  PacketWriter w(out);
  // A text that cannot fit is left out whole (the writer never emits part of a field).
  if (text.size() + 2 <= kReportScratchSize - 4) w.WriteString(text);
  // The size test above holds back 4 bytes for this number, so it has room even after the longest
  // text: 65530 + 2 + 4 = 65536.
  w.WriteUInt32(static_cast<uint32_t>(type));
  // Cuts off the unused rest of the scratch buffer, which would otherwise be sent as zeros.
  out.resize(w.used);
}

bool ReportItem::Deserialize(const uint8_t* data, uint32_t length) {
  try {
    PacketReader r(data, length);
    std::string t;
    uint32_t ty = 0;
    // Same order as in Serialize(). Reading into locals means that a packet that ends too early
    // leaves the item as it was.
    r.ReadString(t).ReadUInt32(ty);
    text = std::move(t);
    // Reverses the cast made when writing, so a negative type survives: -1 travels as 4294967295
    // and comes back as -1.
    type = static_cast<int32_t>(ty);
    return true;
  } catch (const char*) {
    return false;
  }
}

bool operator==(const ReportItem& a, const ReportItem& b) {
  return a.type == b.type && a.text == b.text;
}

ReportItem StatusReport::ToReportItem() const {
  std::ostringstream os;
  os << result << ';' << code;
  return {os.str(), kReportStatus};
}

// One pair 0x12, 0xab with texts a, b, c, number 5 and text d gives 0012,00ab;a;b;c;5;d; with a
// separator at the end.
std::string DeviceInfoReport::ToText() const {
  std::ostringstream os;
  PutPairs(os, idPairs);
  os << ';' << text1 << ';' << text2 << ';' << text3 << ';' << number << ';' << text4 << ';';
  return os.str();
}

// The same text also goes out as the device-texts item; the type alone tells the two apart.
ReportItem DeviceInfoReport::ToPhoneDescriptionItem() const {
  return {ToText(), kReportPhoneDescription};
}

ReportItem DeviceInfoReport::ToDeviceTextsItem() const { return {ToText(), kReportDeviceTexts}; }

ReportItem HallStartReport::ToReportItem() const {
  std::ostringstream os;
  os << flag << ';' << text;
  // The flag counts twice, as the first field of the text and as the choice of type; any non-zero
  // value selects the flagged one.
  return {os.str(), flag != 0 ? kReportHallStartFlagged : kReportHallStart};
}

ReportItem UIActionReport::ToReportItem() const {
  std::ostringstream os;
  os << value << ';';
  return {os.str(), kReportUIAction};
}

ReportItem TimingReport::ToReportItem() const {
  std::ostringstream os;
  // Every flag brings its own ';', so the durations follow directly, and their position depends on
  // how many flags there are.
  for (bool f : flags) os << Flag(f) << ';';
  os << duration1 << ';' << duration2;
  return {os.str(), kReportTiming};
}

ReportItem AppActionReport::ToReportItem() const {
  std::ostringstream os;
  os << appId << ';' << action;
  return {os.str(), kReportAppAction};
}

// Each row adds its ';' even when its value is empty, which keeps later fields in place. The text
// thus ends with a separator.
std::string PhoneInfoReport::ToText() const {
  std::ostringstream os;
  for (const auto& field : kPhoneInfoFields) {
    field.put(os, *this);
    os << ';';
  }
  return os.str();
}

ReportItem PhoneInfoReport::ToReportItem() const { return {ToText(), kReportPhoneInfo}; }

ReportItem UsbCheckReport::ToReportItem() const {
  std::ostringstream os;
  os << Flag(a) << ';' << Flag(b) << ';' << Flag(c) << ';';
  // The whole pair list is one field, as its inner separators are ',' and ':'. No pairs leaves the
  // field empty but present.
  PutPairs(os, idPairs);
  os << ';' << text << ';' << Flag(d) << ';' << Flag(e) << ';';
  return {os.str(), kReportUsbCheck};
}

// Compares every member that the text is made from, so equal reports produce equal items. A member
// added to ToReportItem() belongs here too.
bool operator==(const UsbCheckReport& x, const UsbCheckReport& y) {
  return x.idPairs == y.idPairs && x.a == y.a && x.b == y.b && x.c == y.c && x.text == y.text &&
         x.d == y.d && x.e == y.e;
}

// Leaves out `value`, so two reports that differ only there count as the same task, while a
// changed result makes them different.
bool DownloadResultReport::IsSameTask(const DownloadResultReport& other) const {
  return result == other.result && taskKey == other.taskKey && kind == other.kind &&
         id == other.id;
}

ReportItem DownloadResultReport::ToReportItem() const {
  std::ostringstream os;
  os << result << ';' << taskKey << ';' << value << ';' << kind << ';' << id;
  return {os.str(), kReportDownloadResult};
}

ReportItem InstallResultReport::ToReportItem() const {
  std::ostringstream os;
  // The cast has value2 written as an unsigned decimal number whatever integer type it has. The
  // free text comes last, with no separator after it.
  os << kind << ';' << id << ';' << name << ';' << step << ';' << installType << ';' << value
     << ';' << phoneResult << ';' << static_cast<unsigned>(value2) << ';' << value3 << ';'
     << Flag(mainWindowHidden) << ';' << Flag(hallFound) << ';' << text;
  return {os.str(), kReportInstallResult};
}

ReportItem UsbConnectReport::ToReportItem() const {
  std::ostringstream os;
  os << value;
  return {os.str(), kReportUsbConnect};
}
