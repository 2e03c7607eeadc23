// The USB enumeration: the host-controller walk over fake topologies (byte-exact hub answers),
// the candidate rules, the adb interface check and the instance-id lists over devices registered
// in the prefix's SetupAPI data, with the node status through its seam.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "devices/tests/fake_devices.h"
#include "devices/tests/usb_topology.h"
#include "devices/usb_enum.h"

namespace {

// The flow state and the device lists belong to the process, not to a test, so both fixtures run
// this before and after each test; otherwise the ids found by one walk would show up in the next
// test's expectations. The ignored and driver-info lists are emptied under DeviceListLock, which
// the tests also hold to fill them.
void ResetState() {
  DriverFlowState& s = GetDriverFlowState();
  s.stopFlag = 0;
  s.currentVendorId = 0;
  s.currentProductId = 0;
  s.readyVendorId = 0;
  s.readyProductId = 0;
  ClearDetectedUsbDevices();
  ClearUsbInterfaceMap();
  std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
  IgnoredUsbDevices().clear();
  DriverInfoUsbDevices().clear();
}

// Puts the member topology in place of the real host controllers. The enumeration is given a
// pointer to it, and gtest destroys the fixture after TearDown, so the pointer has to be withdrawn
// there.
class UsbWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState();
    SetUsbHostIo(&topology);
  }
  void TearDown() override {
    SetUsbHostIo(nullptr);
    ResetState();
  }
  usbtest::Topology topology;
};

// Gives a braced list of ids a type that EXPECT_EQ can compare; the call's parentheses also keep
// the list's commas from being taken as separators between macro arguments.
std::vector<UsbDeviceId> Ids(std::initializer_list<UsbDeviceId> ids) { return ids; }

TEST_F(UsbWalk, NestedHubsAreWalkedInPortOrderAndEveryHandleIsClosed) {
  topology.controllers[0] = L"ROOT0";
  topology.controllers[3] = L"ROOT3";
  topology.hubs[L"ROOT0"] = {usbtest::Empty(), usbtest::Hub(L"CHILD"), usbtest::Device(0x1111, 0x0001)};
  topology.hubs[L"CHILD"] = {usbtest::Device(0x2222, 0x0002), usbtest::Device(0x3333, 0x0003)};
  topology.hubs[L"ROOT3"] = {usbtest::Device(0x4444, 0x0004)};
  {
    std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
    // Ignored devices are still listed as detected but do not end their hub's walk: 2222 is passed
    // over, so port 2 of CHILD is reached, and 3333 there is taken.
    IgnoredUsbDevices() = {{0x2222, 0x0002}, {0x1111, 0x0001}};
  }
  WalkUsbControllers(false);
  // Without collect every connected device not ignored is taken: the child hub stops at its
  // second device, the root hub goes on (that one is no adb candidate), HCD3 ends with its own.
  EXPECT_EQ(DetectedUsbDevices(), Ids({{0x2222, 2}, {0x3333, 3}, {0x1111, 1}, {0x4444, 4}}));
  EXPECT_EQ(GetDriverFlowState().currentVendorId.load(), 0x4444);
  EXPECT_EQ(GetDriverFlowState().currentProductId.load(), 0x0004);
  EXPECT_EQ(topology.StillOpen(), 0u);
  // Open records only the opens that succeed, so HCD1 and HCD2 do not appear here although the
  // walk has to get past them to reach HCD3.
  EXPECT_EQ(topology.opens, (std::vector<std::wstring>{L"\\\\.\\HCD0", L"\\\\.\\ROOT0", L"\\\\.\\CHILD",
                                                        L"\\\\.\\HCD3", L"\\\\.\\ROOT3"}));
}

// The empty port 1 is passed over, 05AC on port 2 is taken and ends the hub, so 0BB4 on port 3
// does not even reach the detected list.
TEST_F(UsbWalk, WithoutCollectTheFirstConnectedDeviceOfAHubIsCurrent) {
  topology.controllers[0] = L"ROOT";
  topology.hubs[L"ROOT"] = {usbtest::Empty(), usbtest::Device(0x05AC, 0x1234), usbtest::Device(0x0BB4, 0x0C02)};
  WalkUsbControllers(false);
  EXPECT_EQ(DetectedUsbDevices(), Ids({{0x05AC, 0x1234}}));
  EXPECT_EQ(GetDriverFlowState().currentVendorId.load(), 0x05AC);
}

TEST_F(UsbWalk, PortsAndControllersThatDoNotAnswerAreSkipped) {
  // Both devices are put on the ignored list in each case, so a device that answers is listed
  // without stopping the walk, and the detected list shows exactly which ports were read.
  struct Case {
    const char* name;
    uint32_t rootLength;  // 0: the true length
    bool failPort;
    std::vector<UsbDeviceId> detected;
  } cases[] = {
      {"all answer", 0, false, {{0x0001, 0x0001}, {0x0002, 0x0002}}},
      {"a failing port", 0, true, {{0x0002, 0x0002}}},
      {"a root name length below its header", 3, false, {}},
      {"a root name length of the header alone", 4, false, {}},
      {"an absurd root name length", 0x7FFFFFF0u, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    topology.controllers[0] = L"ROOT";
    // The topology lives through the whole loop, so a length claimed by the previous case has to
    // go first. With case length 0 the map stays empty and the controller reports the true length,
    // for ROOT 4 + (4 + 1) * 2 = 14.
    topology.claimedRootNameLength.clear();
    if (c.rootLength) topology.claimedRootNameLength[0] = c.rootLength;
    usbtest::Port first = usbtest::Device(0x0001, 0x0001);
    first.failInfo = c.failPort;
    topology.hubs[L"ROOT"] = {first, usbtest::Device(0x0002, 0x0002)};
    {
      std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
      IgnoredUsbDevices() = {{0x0001, 0x0001}, {0x0002, 0x0002}};
    }
    WalkUsbControllers(false);
    EXPECT_EQ(DetectedUsbDevices(), c.detected);
    EXPECT_EQ(topology.StillOpen(), 0u);
  }
}

// The only port of LOOP leads back to LOOP, so without a limit the recursion would not end. The
// bound counts successful opens: one for HCD0 leaves at most nine for the hub. A smaller limit in
// the walk passes as well.
TEST_F(UsbWalk, AHubThatListsItselfEndsAtTheDepthLimit) {
  topology.controllers[0] = L"LOOP";
  topology.hubs[L"LOOP"] = {usbtest::Hub(L"LOOP")};
  WalkUsbControllers(false);
  EXPECT_LE(topology.opens.size(), 10u);
  EXPECT_EQ(topology.StillOpen(), 0u);
}

TEST(UsbIds, TextsAndDescriptions) {
  EXPECT_EQ(UsbIdText(0x0BB4), "0bb4");
  EXPECT_EQ(UsbIdPattern(0x12D1, 0x1001), "vid_12d1&pid_1001");
  struct Case {
    const char* text;
    bool acceptable;
  } cases[] = {{"android adb interface", true}, {"huawei mobile connect - modem", false},
               {"wlan adapter", false},          {"usb video device", false},
               {"hd webcam", false},             {"mass storage", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsAcceptableInterfaceDescription(c.text), c.acceptable);
  }
}

// ---- over registered devices ----

class StatusTable : public DevNodeStatusSource {
 public:
  Availability availability = kAvailable;
  std::map<std::wstring, ULONG> status;  // by instance id (lower case)
  int failures = 0;                      // reads that fail before the status comes
  int reads = 0;
  Availability Available() override { return availability; }
  // Failing calls are counted too, so a test can check the number of retries. Scripted failures
  // are used up first and leave *out alone. After them an id that is not in the table reads as
  // success with status 0.
  bool Read(DEVINST, const std::wstring& instanceId, ULONG* out) override {
    ++reads;
    if (failures > 0) {
      --failures;
      return false;
    }
    std::wstring id = instanceId;
    for (wchar_t& c : id) c = static_cast<wchar_t>(towlower(c));
    auto it = status.find(id);
    *out = it == status.end() ? 0 : it->second;
    return true;
  }
};

std::wstring LowerW(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

class RegisteredDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState();
    SetDevNodeStatusSource(&status);
  }
  void TearDown() override {
    SetDevNodeStatusSource(nullptr);
    ResetState();
  }

  // An HTC phone's adb interface (class ff, subclass 42) and its storage interface.
  std::wstring AddHtcAdb() {
    return devices.Add({L"USB\\VID_0BB4&PID_0C02&MI_01\\7&2A1B",
                        {L"USB\\VID_0BB4&PID_0C02&REV_0100&MI_01", L"USB\\VID_0BB4&PID_0C02&MI_01"},
                        {L"USB\\Class_ff&SubClass_42&Prot_01", L"USB\\Class_ff&SubClass_42", L"USB\\Class_ff"},
                        L"WinUsb",
                        L"Android ADB Interface"});
  }

  fakedev::Devices devices;
  StatusTable status;
};

TEST_F(RegisteredDevices, CandidateRules) {
  AddHtcAdb();
  // A Huawei phone without adb interface: storage and a modem.
  devices.Add({L"USB\\VID_12D1&PID_1001&MI_00\\7&1", {L"USB\\VID_12D1&PID_1001&MI_00"},
               {L"USB\\Class_08&SubClass_06&Prot_50"}, L"USBSTOR", L"Huawei Mass Storage"});
  devices.Add({L"USB\\VID_12D1&PID_1001&MI_01\\7&2", {L"USB\\VID_12D1&PID_1001&MI_01"},
               {L"USB\\Class_02&SubClass_02"}, L"usbser", L"Huawei Mobile Connect - Modem"});
  // A Samsung keyboard, a Huawei device without service, an unknown maker's device.
  devices.Add({L"USB\\VID_04E8&PID_7001\\1", {L"USB\\VID_04E8&PID_7001"}, {L"USB\\Class_03"}, L"HidUsb", L"Keyboard"});
  devices.Add({L"USB\\VID_12D1&PID_2002\\1", {L"USB\\VID_12D1&PID_2002"}, {L"USB\\Class_08"}, L"", L"Storage"});
  devices.Add({L"USB\\VID_1234&PID_5678\\1", {L"USB\\VID_1234&PID_5678"}, {L"USB\\Class_08"}, L"USBSTOR", L"Disk"});

  // collectFirst fills the interface map before the question. The same phone, 12D1:1001, is a
  // candidate while its interfaces are unknown and stops being one once the modem description is
  // on record. driverInfo puts the device on the driver-info list, which lets in 1234:5678
  // although its maker alone does not.
  struct Case {
    const char* name;
    int32_t vendor, product;
    bool collectFirst, driverInfo, candidate;
  } cases[] = {
      {"adb interface, ids in any case", 0x0BB4, 0x0C02, false, false, true},
      {"an id 0", 0x0BB4, 0, false, false, false},
      {"phone maker, interfaces not known yet", 0x12D1, 0x1001, false, false, true},
      {"phone maker with a modem interface", 0x12D1, 0x1001, true, false, false},
      {"phone maker, HID service", 0x04E8, 0x7001, false, false, false},
      {"phone maker, no service", 0x12D1, 0x2002, false, false, true},
      {"another maker", 0x1234, 0x5678, false, false, false},
      {"another maker the server has a driver for", 0x1234, 0x5678, false, true, true},
      {"nothing registered", 0x0BB4, 0x0FFF, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The interface map and the driver-info list carry over between cases, so both are emptied for
    // each one and no case depends on the one before it.
    ClearUsbInterfaceMap();
    {
      std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
      DriverInfoUsbDevices().clear();
      if (c.driverInfo) DriverInfoUsbDevices().push_back({c.vendor, c.product});
    }
    if (c.collectFirst) CollectDeviceInterfaces(c.vendor, c.product);
    EXPECT_EQ(IsAdbCandidate(c.vendor, c.product), c.candidate);
  }
}

// The first two descriptions differ only in case, so they make one record, which keeps the
// hardware id of the first. The third device has no description and adds none. Collecting a second
// time must not add duplicates either.
TEST_F(RegisteredDevices, InterfacesAreCollectedOncePerDescription) {
  devices.Add({L"USB\\VID_12D1&PID_1001&MI_00\\7&1", {L"USB\\VID_12D1&PID_1001&MI_00"}, {L"USB\\Class_08"}, L"USBSTOR",
               L"Huawei Mass Storage"});
  devices.Add({L"USB\\VID_12D1&PID_1001&MI_02\\7&3", {L"USB\\VID_12D1&PID_1001&MI_02"}, {L"USB\\Class_08"}, L"USBSTOR",
               L"HUAWEI Mass Storage"});
  devices.Add({L"USB\\VID_12D1&PID_1001&MI_01\\7&2", {L"USB\\VID_12D1&PID_1001&MI_01"}, {L"USB\\Class_ff"}, L"x", L""});
  CollectDeviceInterfaces(0x12D1, 0x1001);
  CollectDeviceInterfaces(0x12D1, 0x1001);
  std::vector<UsbInterfaceRecord> records = UsbInterfaceRecords({0x12D1, 0x1001});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].description, "huawei mass storage");
  EXPECT_EQ(records[0].hardwareId, "USB\\VID_12D1&PID_1001&MI_00");
}

TEST_F(RegisteredDevices, AdbInterfaceStates) {
  std::wstring adb = LowerW(AddHtcAdb());
  // Answer 1 means a usable interface, -2 one whose driver is loaded but not started, and 0 that
  // none could be confirmed. In the status, 0x2 is driver loaded and 0x8 is started, so 0xA is
  // both. Without the status function the answer is 1 too, but the ready ids are not set.
  struct Case {
    const char* name;
    int32_t vendor, product;
    DevNodeStatusSource::Availability availability;
    ULONG status;
    int failures;
    int answer;
    bool ready;
  } cases[] = {
      {"started", 0x0BB4, 0x0C02, DevNodeStatusSource::kAvailable, 0x2 | 0x8, 0, 1, true},
      {"loaded, not started", 0x0BB4, 0x0C02, DevNodeStatusSource::kAvailable, 0x2, 0, -2, false},
      {"not loaded", 0x0BB4, 0x0C02, DevNodeStatusSource::kAvailable, 0x8, 0, 0, false},
      {"read fails once, then started", 0x0BB4, 0x0C02, DevNodeStatusSource::kAvailable, 0xA, 1, 1, true},
      {"read keeps failing", 0x0BB4, 0x0C02, DevNodeStatusSource::kAvailable, 0xA, 100, 0, false},
      {"no status function", 0x0BB4, 0x0C02, DevNodeStatusSource::kFunctionMissing, 0, 0, 1, false},
      {"no SetupApi module", 0x0BB4, 0x0C02, DevNodeStatusSource::kModuleMissing, 0, 0, 0, false},
      {"id 0", 0, 0x0C02, DevNodeStatusSource::kAvailable, 0xA, 0, 0, false},
      {"another product: adb seen, no node of it", 0x0BB4, 0x0FFF, DevNodeStatusSource::kAvailable, 0xA, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A ready case leaves 0BB4 behind, so it is cleared here; otherwise the ready check of the
    // next case would see the old value.
    GetDriverFlowState().readyVendorId = 0;
    status.availability = c.availability;
    status.status = {{adb, c.status}};
    status.failures = c.failures;
    status.reads = 0;
    EXPECT_EQ(CheckAdbInterface(c.vendor, c.product), c.answer);
    EXPECT_EQ(GetDriverFlowState().readyVendorId.load() == 0x0BB4, c.ready);
    if (c.vendor == 0) {
      EXPECT_EQ(status.reads, 0);
    }
    // One read and then the retries; the case with 100 failures would run past this bound if the
    // retries went on until a read succeeds.
    EXPECT_LE(status.reads, 1 + kDevNodeStatusRetries);
  }
}

// A device is registered but none with an adb interface, which gives -1. In AdbInterfaceStates the
// unmatched product 0FFF gives 0 instead, because an adb interface of another product was seen.
TEST_F(RegisteredDevices, WithoutAnyAdbDeviceTheAnswerIsMinusOne) {
  devices.Add({L"USB\\VID_1234&PID_5678\\1", {L"USB\\VID_1234&PID_5678"}, {L"USB\\Class_08"}, L"USBSTOR", L"Disk"});
  EXPECT_EQ(CheckAdbInterface(0x0BB4, 0x0C02), -1);
}

TEST_F(RegisteredDevices, InstanceIdsByVendorAndProduct) {
  std::wstring adb = LowerW(AddHtcAdb());
  std::wstring other = LowerW(devices.Add({L"USB\\VID_0BB4&PID_0FFF\\2", {L"USB\\VID_0BB4&PID_0FFF"}, {}, L"", L""}));
  struct Case {
    const char* name;
    int32_t vendor, product;
    // Says whether the product must match. When it is false the product is ignored, whatever its
    // value; when it is true, product 0 matches nothing instead of everything.
    bool productWanted;
    std::vector<std::wstring> ids;
  } cases[] = {
      {"both ids", 0x0BB4, 0x0C02, true, {adb}},
      {"vendor alone", 0x0BB4, 0x0C02, false, {adb, other}},
      {"vendor alone with product 0", 0x0BB4, 0, false, {adb, other}},
      {"product wanted but 0", 0x0BB4, 0, true, {}},
      {"vendor 0", 0, 0x0C02, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> found;
    // The enumeration may return other devices too, so only ids with the fake devices' mark are
    // compared. The comparison also fixes the order, adb before other, and the lower case of the
    // ids.
    for (const std::wstring& id : FindDeviceInstanceIds(c.vendor, c.product, c.productWanted))
      if (id.find(L"pmfake") != std::wstring::npos) found.push_back(id);
    EXPECT_EQ(found, c.ids);
  }
}

TEST_F(RegisteredDevices, TheWalkWithCollectFindsThePhone) {
  AddHtcAdb();
  usbtest::Topology topology;
  topology.controllers[0] = L"ROOT";
  // With collect only adb candidates are taken: 046D is listed and passed over, 0BB4 is taken and
  // ends the walk, and 1234 behind it is not reached.
  topology.hubs[L"ROOT"] = {usbtest::Device(0x046D, 0xC077), usbtest::Device(0x0BB4, 0x0C02),
                            usbtest::Device(0x1234, 0x0001)};
  SetUsbHostIo(&topology);
  EXPECT_EQ(DetectPhoneUsbMode(true), 1);
  // The topology is a local and this fixture's TearDown does not withdraw it, so the test has to
  // do so itself once the walk is done.
  SetUsbHostIo(nullptr);
  EXPECT_EQ(DetectedUsbDevices(), Ids({{0x046D, 0xC077}, {0x0BB4, 0x0C02}}));
  EXPECT_EQ(GetDriverFlowState().currentVendorId.load(), 0x0BB4);
  EXPECT_EQ(UsbInterfaceRecords({0x0BB4, 0x0C02}).size(), 1u);

  // The second run starts with 0BB4 still current from the first; ending at 0 shows that a run
  // without a phone clears it.
  ClearDetectedUsbDevices();
  topology.hubs[L"ROOT"] = {usbtest::Device(0x046D, 0xC077)};
  SetUsbHostIo(&topology);
  EXPECT_EQ(DetectPhoneUsbMode(true), 0);
  SetUsbHostIo(nullptr);
  EXPECT_EQ(GetDriverFlowState().currentVendorId.load(), 0);
}

}  // namespace
