// The driver-information exchange: the request, the walk of the server's answer, the package
// downloads it starts and where a downloaded package lies for the driver flow.
#include "logic/driver_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/code_page.h"
#include "foundation/command_ids.h"
#include "foundation/context/context_stores.h"
#include "foundation/general.h"
#include "foundation/tests/temp_folder.h"
#include "logic/tests/usb_thread_fakes.h"

namespace {

const char kMd5A[] = "0123456789abcdef0123456789abcdef";
const char kMd5B[] = "fedcba9876543210fedcba9876543210";

// One call of the exchange's post function. The bytes are copied so that a test can read them
// after the call has returned.
struct Posted {
  uint32_t command;
  ByteVector bytes;
};

TUrlInfo Link(const std::string& url, const std::string& md5) {
  TUrlInfo link;
  link.url = url;
  link.md5 = md5;
  return link;
}

// Builds one entry of the server's answer. In the tests type 1 offers a driver, types 2 and 3 end
// the walk, each with a flag of its own left at 0, and type 5 marks the device as ignored.
DriverInfo Entry(uint32_t type, const std::string& vendor, const std::string& product, const TUrlInfo& package,
                 std::vector<TUrlInfo> more = {}) {
  DriverInfo entry;
  entry.type = type;
  entry.vendorId = vendor;
  entry.productId = product;
  entry.package = package;
  entry.moreFiles = std::move(more);
  return entry;
}

// The download request as the bus carries it: the record, then the presence byte.
struct DownloadRequest {
  GameDownloadRecord record;
  // 0xFF is none of the values the tests expect (0, 1 and 7), so a byte that was not read stands
  // out.
  uint8_t presence = 0xFF;
  bool whole = false;
};
// Reads in the order of the bus layout: ReadBuffer takes the length and the record's bytes, and
// the presence byte comes after them.
DownloadRequest ReadDownloadRequest(const ByteVector& bytes) {
  DownloadRequest request;
  PacketReader reader(bytes);
  ByteVector flat;
  reader.ReadBuffer(flat);
  request.record.Deserialize(flat);
  reader.ReadUInt8(request.presence);
  request.whole = true;
  return request;
}

bool Contains(const std::vector<UsbDeviceId>& list, const UsbDeviceId& id) {
  std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
  return std::find(list.begin(), list.end(), id) != list.end();
}

class ServerDriverInfoTest : public ::testing::Test {
 protected:
  // The device lists and the driver flow state are shared by the whole process, so they are reset
  // before and after each test.
  void SetUp() override { usbtest::ResetDeviceState(); }
  void TearDown() override { usbtest::ResetDeviceState(); }

  std::vector<uint32_t> Commands() const {
    std::vector<uint32_t> commands;
    for (const Posted& p : posted_) commands.push_back(p.command);
    return commands;
  }
  // The answer as the window receives it, after a request made with `downloadOnAnswer`.
  void Answer(bool downloadOnAnswer, const std::vector<DriverInfo>& entries) {
    exchange_.RequestDriverInfo(downloadOnAnswer);
    // Drops the request's own posting so that posted_ holds what the answer caused. answerArrived
    // goes to 0 for the same reason: with no device detected the request itself sets it to 1.
    posted_.clear();
    flags_.answerArrived = 0;
    DriverInfoList list;
    list.drivers = entries;
    KVPacket packet;
    packet.SetRecord(kKeyDriverInfoList, list);
    exchange_.OnDriverInfo(&packet);
  }

  // The order of these members matters: context_ is built from the folder's path, and exchange_
  // from flags_, context_ and a function that fills posted_, so exchange_ comes last and is
  // destroyed first.
  TempFolder folder_;
  AppContextStores context_{folder_.path()};
  UsbThreadFlags flags_;
  std::vector<Posted> posted_;
  ServerDriverInfo exchange_{flags_,
                               [this](uint32_t command, const void* data, int length) {
                                 const uint8_t* bytes = static_cast<const uint8_t*>(data);
                                 posted_.push_back({command, ByteVector(bytes, bytes + length)});
                               },
                               &context_};
};

// With no device to ask about no answer will come, so the request sets answerArrived itself; the
// thread would otherwise wait for nothing. The download choice is stored all the same.
TEST_F(ServerDriverInfoTest, NothingDetectedReleasesTheThreadWithoutARequest) {
  flags_.answerArrived = 0;
  exchange_.RequestDriverInfo(true);
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(flags_.answerArrived.load(), 1);
  EXPECT_EQ(flags_.downloadOnAnswer.load(), 1);
}

TEST_F(ServerDriverInfoTest, TheRequestNamesEveryDetectedDeviceInLowerCaseHexAndResetsTheFlags) {
  AppendDetectedUsbDevice({0x18D1, 0x4EE2});
  AppendDetectedUsbDevice({0x0bb4, 0x0c02});
  // Values other than the reset ones, so that a reset the request leaves out would show.
  GetDriverFlowState().currentVendorId = 7;
  GetDriverFlowState().currentProductId = 8;
  GetDriverFlowState().SetPackage({L"C:\\p.zip", L"C:\\p", kMd5A});
  flags_.debugOkFlag = 0;
  flags_.type3OkFlag = 0;
  flags_.driverInfoFlag = 0;

  exchange_.RequestDriverInfo(false);

  ASSERT_EQ(Commands(), std::vector<uint32_t>{CMD_REQ_DEVICE_DLINFO});
  DeviceIdList sent;
  ASSERT_TRUE(sent.Deserialize(posted_[0].bytes.data(), static_cast<uint32_t>(posted_[0].bytes.size())));
  ASSERT_EQ(sent.devices.size(), 2u);
  EXPECT_EQ(sent.devices[0].vendorId, "18d1");
  EXPECT_EQ(sent.devices[0].productId, "4ee2");
  // The leading zero is kept: 0x0bb4 becomes four digits, not "bb4".
  EXPECT_EQ(sent.devices[1].vendorId, "0bb4");
  EXPECT_EQ(sent.devices[1].productId, "0c02");
  EXPECT_EQ(context_.GetUsbIdPairs(), (std::vector<Int32Pair>{{0x18d1, 0x4ee2}, {0x0bb4, 0x0c02}}));
  EXPECT_TRUE(GoAheadFlagsSet(flags_));
  EXPECT_EQ(flags_.downloadOnAnswer.load(), 0);
  EXPECT_EQ(GetDriverFlowState().currentVendorId.load(), 0);
  EXPECT_EQ(GetDriverFlowState().currentProductId.load(), 0);
  // The unpack folder is cleared while the package path stays; the two are not reset together.
  EXPECT_TRUE(GetDriverFlowState().Package().unpackFolder.empty());
  EXPECT_EQ(GetDriverFlowState().Package().packagePath, L"C:\\p.zip");
}

TEST_F(ServerDriverInfoTest, AnswersAsATable) {
  struct Case {
    const char* name;
    bool downloadOnAnswer;
    std::vector<DriverInfo> entries;
    // Flag values expected after the answer. answerArrived at 0 keeps the thread waiting for the
    // download just started; 1 lets it go on.
    int debugOk, type3Ok, driverInfo, answerArrived, offered;
    std::vector<std::string> downloads;  // the addresses posted as 769, in order
  };
  const TUrlInfo a = Link("http://127.0.0.1/a.zip", kMd5A);
  const TUrlInfo b = Link("http://127.0.0.1/b.zip", kMd5B);
  // Type 2 leaves debugOkFlag at 0 and type 3 leaves type3OkFlag at 0, and the driver entry behind
  // them is not reached, hence offered 0. A type 5 entry alone leaves driverInfoFlag at 0, but a
  // type 1 entry after it gives 1. Once the download of a has started, b is not fetched.
  const std::vector<Case> cases = {
      {"type 2 first stops before a driver entry", true,
       {Entry(2, "18d1", "4ee2", TUrlInfo()), Entry(1, "18d1", "4ee2", a)}, 0, 1, 1, 1, 0, {}},
      {"type 3 stops", false, {Entry(3, "18d1", "4ee2", TUrlInfo()), Entry(1, "18d1", "4ee2", a)}, 1, 0, 1, 1, 0, {}},
      {"type 5 only releases with driverInfoFlag 0", true, {Entry(5, "1234", "5678", TUrlInfo())}, 1, 1, 0, 1, 0, {}},
      {"download on answer starts the first linked entry only", true,
       {Entry(5, "1234", "5678", TUrlInfo()), Entry(1, "18d1", "4ee2", a), Entry(1, "0bb4", "0c02", b)}, 1, 1, 1, 0,
       1, {a.url}},
      {"without download on answer nothing is fetched", false,
       {Entry(1, "18d1", "4ee2", a), Entry(1, "0bb4", "0c02", b)}, 1, 1, 1, 1, 1, {}},
      {"a linked entry without an MD5 is not fetched and releases", true,
       {Entry(1, "18d1", "4ee2", Link("http://127.0.0.1/x.zip", "not-an-md5"))}, 1, 1, 1, 1, 1, {}},
      {"an empty answer (a timeout) releases", true, {}, 1, 1, 1, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::ResetDeviceState();
    AppendDetectedUsbDevice({0x18d1, 0x4ee2});
    Answer(c.downloadOnAnswer, c.entries);
    EXPECT_EQ(flags_.debugOkFlag.load(), c.debugOk);
    EXPECT_EQ(flags_.type3OkFlag.load(), c.type3Ok);
    EXPECT_EQ(flags_.driverInfoFlag.load(), c.driverInfo);
    EXPECT_EQ(flags_.answerArrived.load(), c.answerArrived);
    EXPECT_EQ(flags_.driverOffered.load(), c.offered);
    std::vector<std::string> downloads;
    for (const Posted& p : posted_) {
      EXPECT_EQ(p.command, CMD_STARTDL);
      downloads.push_back(ReadDownloadRequest(p.bytes).record.url);
    }
    EXPECT_EQ(downloads, c.downloads);
  }
}

TEST_F(ServerDriverInfoTest, TheStartedPackageDownloadCarriesTheEntrysIdsAndItsMd5) {
  AppendDetectedUsbDevice({0x18d1, 0x4ee2});
  // The request keeps the id text as the server sent it but carries the MD5 in lower case. The
  // numbers in the flow state are parsed from the id text, so "18D1" gives 0x18d1.
  Answer(true, {Entry(1, "18D1", "4ee2", Link("http://127.0.0.1/a.zip", "0123456789ABCDEF0123456789ABCDEF")),
                Entry(1, "0bb4", "0c02", Link("http://127.0.0.1/b.zip", kMd5B))});
  ASSERT_EQ(posted_.size(), 1u);
  const DownloadRequest request = ReadDownloadRequest(posted_[0].bytes);
  EXPECT_EQ(request.record.gameId, -1);
  EXPECT_EQ(request.record.kind, static_cast<uint32_t>(kDlKindDriver));
  EXPECT_EQ(request.record.md5, kMd5A);
  EXPECT_EQ(request.record.text3, "18D1");
  EXPECT_EQ(request.record.text4, "4ee2");
  EXPECT_EQ(exchange_.DriverPackageUrl(), "http://127.0.0.1/a.zip");
  EXPECT_EQ(GetDriverFlowState().driverVendorId.load(), 0x18d1);
  EXPECT_EQ(GetDriverFlowState().driverProductId.load(), 0x4ee2);
  EXPECT_TRUE(HasDriverInfoForUsbDevice(0x18d1, 0x4ee2));
  // The rest of the answer is not looked at.
  EXPECT_FALSE(HasDriverInfoForUsbDevice(0x0bb4, 0x0c02));
}

TEST_F(ServerDriverInfoTest, IgnoredDevicesAndTheirIdTexts) {
  struct Case {
    const char* vendor;
    const char* product;
    UsbDeviceId parsed;
  };
  const std::vector<Case> cases = {
      {"1234", "abcd", {0x1234, 0xabcd}},
      {"ABCD", "Ef01", {0xabcd, 0xef01}},
      {"zz", "12zz", {0, 0x12}},   // not hexadecimal: 0; leading digits are kept
      {"0x12", "-5", {0, 0}},      // neither a prefix nor a sign is hexadecimal
      {"", "12345", {0, 0x2345}},  // more than 16 bits keeps the low ones
  };
  // Device state is not reset between the cases, so 1234/abcd from the first one is still in the
  // ignored list for the duplicate check below.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + "/" + c.product);
    // A device must be detected for the request to go out; 1/1 is none of the ids in the cases, so
    // it cannot be what makes them ignored.
    AppendDetectedUsbDevice({1, 1});
    Answer(false, {Entry(5, c.vendor, c.product, TUrlInfo())});
    EXPECT_TRUE(IsIgnoredUsbDevice(c.parsed.vendorId, c.parsed.productId));
  }
  // An answer that names a device again keeps it once.
  Answer(false, {Entry(5, "1234", "abcd", TUrlInfo())});
  std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
  EXPECT_EQ(std::count(IgnoredUsbDevices().begin(), IgnoredUsbDevices().end(), UsbDeviceId{0x1234, 0xabcd}), 1);
}

TEST_F(ServerDriverInfoTest, FurtherLinksBecomeTheDriverLinksAndNameThePackagePathByItsMd5) {
  AppendDetectedUsbDevice({0x18d1, 0x4ee2});
  // The two MD5s differ so that the path shows which link was used: the first.
  const std::vector<TUrlInfo> more = {Link("http://127.0.0.1/m1.zip", kMd5B), Link("http://127.0.0.1/m2.zip", kMd5A)};
  Answer(false, {Entry(1, "18d1", "4ee2", TUrlInfo(), more)});
  const std::vector<TUrlInfo> links = exchange_.DriverLinks();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].url, "http://127.0.0.1/m1.zip");
  const DriverPackage package = GetDriverFlowState().Package();
  const std::wstring expected = AnsiToCString(GetAppDataDriverDir() + "\\" + kMd5B + ".zip");
  EXPECT_EQ(package.packagePath, expected);
  // Cuts the four characters of ".zip", so the folder lies beside the package under the same name.
  EXPECT_EQ(package.unpackFolder, expected.substr(0, expected.size() - 4));
  EXPECT_EQ(package.md5, kMd5B);
  // No package link: nothing offered, the thread released.
  EXPECT_EQ(flags_.driverOffered.load(), 0);
  EXPECT_EQ(flags_.answerArrived.load(), 1);

  // A first link without an MD5 names no file the flow could check: no package at all.
  Answer(false, {Entry(1, "18d1", "4ee2", TUrlInfo(), {Link("http://127.0.0.1/m3.zip", "")})});
  EXPECT_TRUE(GetDriverFlowState().Package().packagePath.empty());
  EXPECT_TRUE(GetDriverFlowState().Package().md5.empty());
  // An answer with no entries empties the list.
  Answer(false, {});
  EXPECT_TRUE(exchange_.DriverLinks().empty());
}

TEST_F(ServerDriverInfoTest, WithoutADriverEntryTheStartResponsesLinkIsFetched) {
  AppendDetectedUsbDevice({0x18d1, 0x4ee2});
  // Two devices, so that the checks below can tell that the first detected one is taken.
  AppendDetectedUsbDevice({0x0bb4, 0x0c02});
  StartRspInfo start;
  start.driverPackage = Link("http://127.0.0.1/d_base_all.zip", kMd5A);
  context_.SetStartRsp(start);

  // The entry has type 1 but no link of its own, so the walk starts no download and the start
  // response's link is used. The ids in the flow state then come from the first detected device,
  // not from the entry's 1111/2222.
  Answer(true, {Entry(1, "1111", "2222", TUrlInfo())});

  ASSERT_EQ(Commands(), std::vector<uint32_t>{CMD_STARTDL});
  const DownloadRequest request = ReadDownloadRequest(posted_[0].bytes);
  EXPECT_EQ(request.record.url, start.driverPackage.url);
  EXPECT_EQ(request.record.md5, kMd5A);
  EXPECT_EQ(request.record.gameId, -1);
  EXPECT_EQ(exchange_.DriverPackageUrl(), start.driverPackage.url);
  DriverFlowState& state = GetDriverFlowState();
  EXPECT_EQ(state.driverVendorId.load(), 0x18d1);
  EXPECT_EQ(state.currentVendorId.load(), 0x18d1);
  EXPECT_EQ(state.currentProductId.load(), 0x4ee2);
  EXPECT_EQ(flags_.answerArrived.load(), 0);  // the download is awaited

  // The same link without an MD5 is not fetched, and the thread is released.
  start.driverPackage.md5 = "";
  context_.SetStartRsp(start);
  Answer(true, {Entry(1, "1111", "2222", TUrlInfo())});
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(flags_.answerArrived.load(), 1);

  // No start-response link: released.
  context_.SetStartRsp(StartRspInfo());
  Answer(true, {});
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(flags_.answerArrived.load(), 1);
}

// The id picks the command: -1 and 0 go straight to CMD_STARTDL, while 1001 and 5 go out as
// CMD_REQ_GAME_DLINFO. Without a given value the presence byte is 1 or 0 for a phone that is
// present or not; a given value wins, so 7 is sent although no phone is there.
TEST_F(ServerDriverInfoTest, DownloadRequestsGoByIdAndCarryThePresenceByte) {
  struct Case {
    int32_t id;
    bool hasValue;
    uint8_t value;
    bool phonePresent;
    uint32_t command;
    uint8_t presence;
  };
  const std::vector<Case> cases = {
      {-1, false, 0, true, CMD_STARTDL, 1},
      {-1, false, 0, false, CMD_STARTDL, 0},
      {0, false, 0, true, CMD_STARTDL, 1},
      {1001, false, 0, true, CMD_REQ_GAME_DLINFO, 1},
      {5, true, 7, false, CMD_REQ_GAME_DLINFO, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    posted_.clear();
    SetUsbPhonePresent(c.phonePresent);
    GameDownloadRecord record;
    record.gameId = c.id;
    record.url = "http://127.0.0.1/game.apk";
    exchange_.StartGameDownload(record, c.hasValue, c.value);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].command, c.command);
    const DownloadRequest request = ReadDownloadRequest(posted_[0].bytes);
    EXPECT_TRUE(request.whole);
    EXPECT_EQ(request.record.gameId, c.id);
    EXPECT_EQ(request.record.url, record.url);
    EXPECT_EQ(request.presence, c.presence);
    ByteVector flat;
    record.Serialize(flat);
    // The exact size shows that nothing follows the presence byte, which ReadDownloadRequest would
    // not notice.
    EXPECT_EQ(posted_[0].bytes.size(), flat.size() + 3);  // length, record, presence byte
  }
}

TEST_F(ServerDriverInfoTest, ADownloadedPackageBecomesTheFlowsPackageWithItsMd5) {
  DlFileInfo record;
  record.url = "http://127.0.0.1/a.zip";
  record.kind = kDlKindDriver;
  record.md5 = "0123456789ABCDEF0123456789ABCDEF";
  // The name has a second dot: just the last extension is cut for the folder, so pkg.v2.zip
  // unpacks to pkg.v2.
  record.localPath = "C:\\drivers\\pkg.v2.zip";
  record.text7 = "18d1";
  record.text8 = "4ee2";
  // Put in the context's list first so that its removal can be seen.
  context_.AddDlFileInfo(record);
  flags_.answerArrived = 0;

  exchange_.OnDriverPackageDownloaded(record);

  const DriverPackage package = GetDriverFlowState().Package();
  EXPECT_EQ(package.packagePath, L"C:\\drivers\\pkg.v2.zip");
  EXPECT_EQ(package.unpackFolder, L"C:\\drivers\\pkg.v2");
  EXPECT_EQ(package.md5, kMd5A);
  EXPECT_EQ(GetDriverFlowState().currentVendorId.load(), 0x18d1);
  EXPECT_EQ(GetDriverFlowState().currentProductId.load(), 0x4ee2);
  EXPECT_EQ(flags_.answerArrived.load(), 1);
  EXPECT_TRUE(context_.GetDlFileInfoList().empty());

  // Ids of which one is 0 leave the current ones.
  record.text7 = "zz";
  record.text8 = "1234";
  exchange_.OnDriverPackageDownloaded(record);
  EXPECT_EQ(GetDriverFlowState().currentVendorId.load(), 0x18d1);
  EXPECT_EQ(GetDriverFlowState().currentProductId.load(), 0x4ee2);
}

// A failed download brings no package, but the thread waiting on answerArrived must still be let
// go, or it would stay until its wait runs out.
TEST_F(ServerDriverInfoTest, AFailedPackageDownloadReleasesTheWaitingThread) {
  flags_.answerArrived = 0;
  exchange_.OnDriverPackageDownloadFailed();
  EXPECT_EQ(flags_.answerArrived.load(), 1);
}

}  // namespace
