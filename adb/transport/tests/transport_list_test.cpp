// Device lookup and the device list over real registrations. Transports are announced in state
// "no permissions", which starts no threads, and then given the state a case needs.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "adb/host/adb_host.h"
#include "adb/host/fdevent.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/transport.h"

namespace {

// Lookup and listing run against the real registration path: add() sends a hand-built record
// through announce_transport, turns the event loop until the list changes length, then sets the
// state the case wants. The close and kick functions do nothing because no link lies behind these
// records. Records stay listed once added, and two of the tests compare exact list contents, so
// those need a process whose list starts empty.
void no_close(DeviceTransport*) {}
void no_kick(DeviceTransport*) {}

class TransportList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    adb_host_locks_init();
    init_transport_registration();
  }

  // Announces a transport and runs the event loop until it is listed.
  DeviceTransport* add(int type, const char* serial, int state) {
    DeviceTransport* t = static_cast<DeviceTransport*>(calloc(1, sizeof(DeviceTransport)));
    t->type = type;
    t->serial = serial ? strdup(serial) : nullptr;
    // In any other state, registration would start two threads, and they would call read and write
    // functions that this zeroed record does not have.
    t->connection_state = CS_NOPERM;
    t->close = no_close;
    t->kick = no_kick;
    t->fd = t->transport_socket = -1;
    char before[4096];
    // The list length before the announcement is the baseline: the record counts as listed once
    // the length differs, and ten passes bound the wait.
    int length = format_device_list(before, sizeof(before));
    announce_transport(t);
    for (int pass = 0; pass < 10; pass++) {
      fdevent_process();
      fdevent_run_pending();
      char now[4096];
      if (format_device_list(now, sizeof(now)) != length) break;
    }
    t->connection_state = state;
    return t;
  }

  static std::string list() {
    char text[4096];
    format_device_list(text, sizeof(text));
    return text;
  }
};

struct Lookup {
  int state;
  int kind;
  const char* serial;
  const char* want_serial;  // null: none found
  const char* error;        // null: cleared
};

void expect_lookups(const Lookup* rows, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Lookup& r = rows[i];
    // The marker text shows whether the lookup wrote to the error pointer at all, since success
    // must set it to null.
    const char* error = "untouched";
    DeviceTransport* t = find_device_transport(r.state, r.kind, r.serial, &error);
    std::string label = "row " + std::to_string(i);
    if (r.want_serial) {
      ASSERT_NE(nullptr, t) << label << ": " << (error ? error : "");
      EXPECT_STREQ(r.want_serial, t->serial) << label;
      EXPECT_EQ(nullptr, error) << label;
    } else {
      EXPECT_EQ(nullptr, t) << label;
      EXPECT_STREQ(r.error, error) << label;
    }
  }
}

TEST_F(TransportList, LookupTextsKindsAndAmbiguity) {
  const Lookup empty[] = {{-1, kTransportAny, nullptr, nullptr, "device not found"}};
  expect_lookups(empty, 1);

  add(kTransportUsb, "NOPERM1", CS_NOPERM);
  add(kTransportLocal, "emulator-5554", CS_DEVICE);
  EXPECT_EQ("NOPERM1\tno permissions\nemulator-5554\tdevice\n", list());
  // Permissions are checked before serial and kind, which is why NOPERM1 decides the error text
  // even for "nosuch", a serial it does not have.
  const Lookup one[] = {
      {-1, kTransportAny, nullptr, "emulator-5554", nullptr},  // never the one without rights
      {-1, kTransportUsb, nullptr, nullptr, "insufficient permissions for device"},
      {-1, kTransportAny, "NOPERM1", nullptr, "insufficient permissions for device"},
      {-1, kTransportLocal, nullptr, "emulator-5554", nullptr},
      // a device without rights names itself in every failed lookup
      {-1, kTransportAny, "nosuch", nullptr, "insufficient permissions for device"},
  };
  expect_lookups(one, sizeof(one) / sizeof(one[0]));

  DeviceTransport* usb = add(kTransportUsb, "HT9CSP800123", CS_DEVICE);
  add(kTransportLocal, nullptr, CS_OFFLINE);
  EXPECT_EQ("NOPERM1\tno permissions\nemulator-5554\tdevice\nHT9CSP800123\tdevice\n"
            "????????????\toffline\n",
            list());
  DWORD start = GetTickCount();
  // The unnamed offline emulator still counts as a match, because states are compared only after
  // the search; hence "more than one emulator" for CS_DEVICE. Kind 7 matches no transport, so the
  // text left by NOPERM1 remains.
  const Lookup two[] = {
      {-1, kTransportAny, nullptr, nullptr, "more than one device and emulator"},
      {CS_DEVICE, kTransportAny, nullptr, nullptr, "more than one device and emulator"},
      {CS_DEVICE, kTransportLocal, nullptr, nullptr, "more than one emulator"},
      {-1, kTransportUsb, nullptr, "HT9CSP800123", nullptr},
      {CS_DEVICE, kTransportUsb, "HT9CSP800123", "HT9CSP800123", nullptr},
      {-1, 7, nullptr, nullptr, "insufficient permissions for device"},
  };
  expect_lookups(two, sizeof(two) / sizeof(two[0]));
  EXPECT_LT(GetTickCount() - start, 500u) << "ambiguous requests do not wait";

  usb->connection_state = CS_OFFLINE;
  const Lookup offline[] = {{-1, kTransportUsb, nullptr, nullptr, "device offline"}};
  expect_lookups(offline, 1);
  // With wanted state -1, a state other than offline is accepted as it is.
  usb->connection_state = CS_BOOTLOADER;
  const Lookup bootloader[] = {{-1, kTransportUsb, nullptr, "HT9CSP800123", nullptr}};
  expect_lookups(bootloader, 1);
}

// The lookup retries once a second, so a change after 1.5 s is missed by the tries at about 0 and
// 1 s and seen at about 2 s.
DWORD WINAPI bring_online(void* transport) {
  Sleep(1500);
  static_cast<DeviceTransport*>(transport)->connection_state = CS_DEVICE;
  return 0;
}

TEST_F(TransportList, AWantedStateWaitsUntilTheDeviceHasIt) {
  DeviceTransport* t = add(kTransportUsb, "WAIT1", CS_OFFLINE);
  HANDLE thread = CreateThread(nullptr, 0, bring_online, t, 0, nullptr);
  DWORD start = GetTickCount();
  const char* error = "untouched";
  EXPECT_EQ(t, find_device_transport(CS_DEVICE, kTransportUsb, "WAIT1", &error));
  EXPECT_EQ(nullptr, error);
  // The bound lies below 1500 ms because the thread may start its sleep before the clock is read
  // here.
  EXPECT_GE(GetTickCount() - start, 1400u);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
}

TEST_F(TransportList, TheListKeepsWholeLinesWithinItsSize) {
  add(kTransportUsb, "AAAA", CS_DEVICE);  // "AAAA\tdevice\n" is 12 bytes
  add(kTransportUsb, "BBBB", CS_DEVICE);
  char text[32];
  EXPECT_EQ(24, format_device_list(text, 25));
  EXPECT_STREQ("AAAA\tdevice\nBBBB\tdevice\n", text);
  // The second line would bring the text to 12 + 12 = 24 bytes, which leaves no byte for the NUL
  // in 24, so it is left out whole.
  EXPECT_EQ(12, format_device_list(text, 24));  // room for the NUL is needed too
  EXPECT_STREQ("AAAA\tdevice\n", text);
}

}  // namespace
