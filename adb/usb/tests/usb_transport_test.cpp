// The host's USB side against an in-process stand-in of the interface library: the vendor-id
// table and "adb_usb.ini", the recognition test, the poll's known names, and the reads and
// writes with their timeouts and zero-length packets.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "adb/host/adb_host.h"
#include "adb/transport/transport.h"
#include "adb/usb/tests/fake_adbwinapi.h"
#include "adb/usb/transport_usb.h"

// The client's command-line parser is not part of these tests.
int run_command_words(int, char**) { return 1; }

namespace {

const wchar_t kName[] = L"\\\\?\\usb#vid_18d1&pid_4ee7#FAKE01#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}";

// Every test starts with an empty fake bus and the built-in vendor ids. Reset clears only the
// fake, not the names that the code under test has registered, so the tests that register devices
// use names of their own.
class UsbTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    adb_host_locks_init();
    init_transport_registration();  // announced transports wait there; no event loop runs
  }
  void SetUp() override {
    fake_usb::Reset();
    // This folder is meant not to exist, so no adb_usb.ini adds ids. It must be set before
    // load_vendor_ids runs.
    SetEnvironmentVariableA("ANDROID_SDK_HOME", "C:\\no-such-folder");
    load_vendor_ids();
  }

  UsbHandle* OpenRecognised(const fake_usb::Device& device) {
    fake_usb::Plug(device);
    UsbHandle* h = open_usb_interface(device.name.c_str());
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    // Callers therefore test the result again before using it.
    EXPECT_NE(h, nullptr);
    if (h) {
      EXPECT_TRUE(check_usb_interface(h));
    }
    return h;
  }
};

// Apart from the name, the fake's defaults apply: a built-in vendor id, interface 255/66/1, two
// endpoints and a readable serial. Tests change just the field they are about.
fake_usb::Device Phone(const wchar_t* name = kName) {
  fake_usb::Device d;
  d.name = name;
  return d;
}

// ---- vendor ids ----

std::string TempFolder() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  char folder[MAX_PATH];
  // The process id keeps test processes that run at the same time out of each other's file. A
  // folder that already exists is fine, as the results of CreateDirectoryA are not looked at.
  snprintf(folder, sizeof(folder), "%susbini%lu", temp, GetCurrentProcessId());
  CreateDirectoryA(folder, nullptr);
  CreateDirectoryA((std::string(folder) + "\\.android").c_str(), nullptr);
  return folder;
}

void LoadIni(const std::string& text) {
  static std::string folder = TempFolder();
  std::string path = folder + "\\.android\\adb_usb.ini";
  // Binary mode writes the line ends as given, which the "\r\n" case depends on.
  FILE* f = fopen(path.c_str(), "wb");
  // A failure here leaves only LoadIni, not the test that called it.
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  SetEnvironmentVariableA("ANDROID_SDK_HOME", folder.c_str());
  load_vendor_ids();
}

TEST_F(UsbTransport, VendorIniAddsIdsAfterTheBuiltInOnes) {
  EXPECT_EQ(usb_vendor_id_count, 24u);
  EXPECT_EQ(usb_vendor_ids[0], 0x18D1);
  EXPECT_EQ(usb_vendor_ids[23], 0x0471);
  // The starting point for the last check of this test: the same interface is refused until the
  // file adds its vendor.
  EXPECT_FALSE(is_adb_usb_interface(0x2717, 0x1234, 255, 66, 1));

  struct Case {
    const char* text;
    std::vector<uint16_t> added;
  } cases[] = {
      {"# Xiaomi\n0x2717\n", {0x2717}},
      {"0x2717\r\n4660\n", {0x2717, 4660}},
      {"\n", {0}},                               // a line without digits counts as 0
      {"010\n", {8}},                            // C integers: a leading 0 is octal
      // Bad lines are logged and skipped; the rest of the file still counts.
      {"-5\n0x2717\n", {0x2717}},
      {"99999999999999999999\n0x2717\n", {0x2717}},
  };
  for (const Case& c : cases) {
    LoadIni(c.text);
    // Stops the test on a wrong count, so the loop below does not compare entries that were never
    // loaded. The file's ids begin at index 24, right after the built-in 0 to 23.
    ASSERT_EQ(usb_vendor_id_count, 24u + c.added.size()) << c.text;
    for (size_t i = 0; i < c.added.size(); i++) {
      EXPECT_EQ(usb_vendor_ids[24 + i], c.added[i]) << c.text;
    }
  }
  LoadIni("# Xiaomi\n0x2717\n");
  EXPECT_TRUE(is_adb_usb_interface(0x2717, 0x1234, 255, 66, 1));
}

TEST_F(UsbTransport, VendorTableStopsAt128Ids) {
  std::string text;
  // The 24 built-in ids leave room for 104 of these 200. The last one kept is number 103, at index
  // 24 + 103 = 127.
  for (int i = 0; i < 200; i++) text += std::to_string(0x3000 + i) + "\n";
  LoadIni(text);
  EXPECT_EQ(usb_vendor_id_count, 128u);
  EXPECT_EQ(usb_vendor_ids[127], 0x3000 + 103);
  LoadIni("");
  EXPECT_EQ(usb_vendor_id_count, 24u);  // each load starts from the built-in table
}

TEST_F(UsbTransport, RecognitionWantsAnAdbInterfaceOfAKnownVendor) {
  EXPECT_TRUE(is_adb_usb_interface(0x04E8, 0xFFFF, 255, 66, 1));  // product id not used
  // Each refusal below spoils one value of an accepted interface: protocol, subclass, class, then
  // vendor.
  EXPECT_FALSE(is_adb_usb_interface(0x04E8, 0x6860, 255, 66, 2));
  EXPECT_FALSE(is_adb_usb_interface(0x04E8, 0x6860, 255, 67, 1));
  EXPECT_FALSE(is_adb_usb_interface(0x04E8, 0x6860, 8, 66, 1));
  EXPECT_FALSE(is_adb_usb_interface(0x1234, 0x6860, 255, 66, 1));
}

// ---- the poll ----

TEST_F(UsbTransport, PollRegistersOnlyAdbInterfacesWithSerial) {
  struct Case {
    const wchar_t* name;
    // Each lambda spoils one property of a good phone, so a refusal can be traced to that
    // property. They capture nothing, which lets them convert to plain function pointers.
    void (*change)(fake_usb::Device*);
    bool registered;
  } cases[] = {
      {L"\\\\?\\usb#adb", [](fake_usb::Device*) {}, true},
      {L"\\\\?\\usb#mass-storage", [](fake_usb::Device* d) { d->interface_class = 8; }, false},
      {L"\\\\?\\usb#three-endpoints", [](fake_usb::Device* d) { d->endpoint_count = 3; }, false},
      {L"\\\\?\\usb#no-serial", [](fake_usb::Device* d) { d->serial = nullptr; }, false},
      {L"\\\\?\\usb#unknown-vendor", [](fake_usb::Device* d) { d->vendor_id = 0x2717; }, false},
  };
  for (const Case& c : cases) {
    fake_usb::Device d = Phone(c.name);
    c.change(&d);
    fake_usb::Plug(d);
  }
  poll_usb_devices();
  for (const Case& c : cases) {
    std::wstring wide(c.name);
    // Copies each wide character into a char, which is enough because these names are ASCII.
    std::string narrow(wide.begin(), wide.end());
    // Refused interfaces are opened once as well: their descriptors and serial can only be read
    // through an open handle.
    EXPECT_EQ(fake_usb::Opens(c.name), 1) << narrow;
    EXPECT_EQ(known_usb_device(narrow.c_str()), c.registered) << narrow;
  }
  // Only the registered handle keeps its interface and two endpoints open.
  EXPECT_EQ(fake_usb::LiveHandles(), 3);
  poll_usb_devices();  // dropped interfaces are looked at again, the known one is not
  EXPECT_EQ(fake_usb::Opens(L"\\\\?\\usb#adb"), 1);
  // The second open shows that a refused name is not remembered, so a device whose serial becomes
  // readable later can still be picked up.
  EXPECT_EQ(fake_usb::Opens(L"\\\\?\\usb#no-serial"), 2);
}

TEST_F(UsbTransport, ASecondInterfaceWithAKnownNameWaitsUntilThatHandleIsKicked) {
  const wchar_t* name = L"\\\\?\\usb#vid_18d1&pid_4ee7#TWIN#{f72fe0d4-cbcb-407d}";
  UsbHandle* first = OpenRecognised(Phone(name));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(register_new_device(first));
  // OpenRecognised has already plugged this name once, so every poll now meets it twice. The count
  // of 1 expected below is the open made by OpenRecognised itself.
  fake_usb::Plug(Phone(name));  // the same name enumerated twice
  poll_usb_devices();
  poll_usb_devices();
  EXPECT_EQ(fake_usb::Opens(name), 1);

  // Names compare without case.
  EXPECT_TRUE(known_usb_device("\\\\?\\USB#VID_18D1&PID_4EE7#TWIN#{F72FE0D4-CBCB-407D}"));

  // The kick empties the handle but does not free it, so its fields can still be read until
  // release_usb_handle.
  kick_usb_handle(first);
  EXPECT_EQ(first->adb_interface, nullptr);
  EXPECT_EQ(first->interface_name, nullptr);
  poll_usb_devices();
  // Only one more open although the name is listed twice: the first entry is registered during the
  // poll, which makes the second a known name.
  EXPECT_EQ(fake_usb::Opens(name), 2);
  EXPECT_TRUE(known_usb_device("\\\\?\\usb#vid_18d1&pid_4ee7#TWIN#{f72fe0d4-cbcb-407d}"));
  release_usb_handle(first);
}

// ---- transfers ----

TEST_F(UsbTransport, WritesEndingOnAFullPacketAddAZeroLengthPacket) {
  // A transfer ends at a packet shorter than the maximum. 1024 bytes are exactly two packets of
  // 512, so an empty one must follow; 100 bytes in packets of 64 end with a short one of 36.
  struct Case {
    uint32_t max_packet;
    int length;
    std::vector<unsigned long> writes;
  } cases[] = {
      {512, 512, {512, 0}}, {512, 511, {511}}, {512, 513, {513}}, {512, 1024, {1024, 0}},
      {512, 24, {24}},      {64, 64, {64, 0}},   {64, 4096, {4096, 0}}, {64, 100, {100}},
  };
  for (const Case& c : cases) {
    // Needed in every round: it empties the transfer log and removes the previous phone. With that
    // phone still plugged, opening by name would find it first, with its old packet size.
    fake_usb::Reset();
    fake_usb::Device d = Phone();
    d.max_packet_size = c.max_packet;
    UsbHandle* h = OpenRecognised(d);
    ASSERT_NE(h, nullptr);
    // For a power of two, length & (size - 1) is the remainder: 512 & 511 is 0, a full last
    // packet, while 513 & 511 is 1.
    EXPECT_EQ(h->zero_mask, c.max_packet - 1);
    std::string data(c.length, 'x');
    EXPECT_EQ(adb_usb_write(h, data.data(), c.length), 0);
    EXPECT_EQ(fake_usb::WriteLengths(), c.writes) << c.max_packet << " " << c.length;
    for (const fake_usb::Transfer& t : fake_usb::Transfers()) {
      // Based on the whole write, so the empty packet gets the same timeout as the data: 512 * 8 +
      // 500 = 4596 for both.
      EXPECT_EQ(t.timeout, (unsigned long)c.length * 8 + 500);
    }
    release_usb_handle(h);
  }
}

TEST_F(UsbTransport, WriteFailuresAndAKickedHandle) {
  UsbHandle* h = OpenRecognised(Phone());
  ASSERT_NE(h, nullptr);
  kick_usb_handle(h);
  EXPECT_EQ(adb_usb_write(h, "abc", 3), -1);  // its endpoint is closed: error 6
  EXPECT_EQ(errno, ERROR_INVALID_HANDLE);
  EXPECT_EQ(adb_usb_write(nullptr, "abc", 3), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  kick_usb_handle(nullptr);
  EXPECT_EQ(errno, ERROR_INVALID_HANDLE);
  release_usb_handle(h);
  // The kick has closed the interface and both pipes, and the release after it leaves nothing
  // open.
  EXPECT_EQ(fake_usb::LiveHandles(), 0);
}

TEST_F(UsbTransport, ReadsRetryTimeoutsAndMoveAtMost4096BytesPerCall) {
  UsbHandle* h = OpenRecognised(Phone());
  ASSERT_NE(h, nullptr);
  fake_usb::QueueReadError(ERROR_SEM_TIMEOUT);
  fake_usb::QueueRead(std::string(1000, 'a'));  // a short piece: the read goes on
  fake_usb::QueueReadError(ERROR_SEM_TIMEOUT);
  fake_usb::QueueRead(std::string(5000, 'b'));
  std::string out(6000, '\0');
  ASSERT_EQ(usb_read(h, &out[0], 6000), 0);
  EXPECT_EQ(out, std::string(1000, 'a') + std::string(5000, 'b'));
  std::vector<unsigned long> asked;
  for (const fake_usb::Transfer& t : fake_usb::Transfers()) {
    asked.push_back(t.length);
    EXPECT_EQ(t.timeout, 6000ul * 8 + 500);  // fixed at the start of the read
  }
  // Trace: a timeout, 1000 bytes, another timeout, 4096 bytes, then the last 904. Timed-out calls
  // are logged too, and after the first piece 5000 bytes remain, which is still above the 4096
  // limit.
  EXPECT_EQ(asked, (std::vector<unsigned long>{4096, 4096, 4096, 4096, 904}));
  EXPECT_NE(h->adb_interface, nullptr);
  release_usb_handle(h);
}

TEST_F(UsbTransport, ReadErrorsEndTheReadAndAnInvalidHandleKicks) {
  UsbHandle* h = OpenRecognised(Phone());
  ASSERT_NE(h, nullptr);
  char buffer[24];
  // Queued right before its read, because an empty queue would fail with ERROR_GEN_FAILURE and
  // hide the error under test.
  fake_usb::QueueReadError(ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(usb_read(h, buffer, 24), -1);
  EXPECT_EQ(errno, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_NE(h->adb_interface, nullptr);  // not kicked
  fake_usb::QueueReadError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(usb_read(h, buffer, 24), -1);
  EXPECT_EQ(h->adb_interface, nullptr);  // kicked: its handles are released
  EXPECT_EQ(usb_read(nullptr, buffer, 24), -1);
  // Still required after the kick, which released the interface but not the handle record.
  release_usb_handle(h);
}

}  // namespace
