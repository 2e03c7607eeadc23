// The pure pieces of the transport layer: message checks, banners, request targets, state names
// and the parsing of "connect:" texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "adb/host/adb_host.h"
#include "adb/transport/services.h"
#include "adb/transport/transport.h"

namespace {

// Parsing and checking functions are called directly, with no device or event loop behind them.
// This helper builds a packet whose length, checksum and magic agree, so that a test can spoil one
// field at a time and see which check notices; the payload must fit the packet's data area. The
// other tests walk tables of input and expected result, and label failures with the input text.
apacket* make_packet(uint32_t command, const char* payload) {
  apacket* p = new_apacket();
  p->msg.command = command;
  p->msg.data_length = (uint32_t)strlen(payload);
  memcpy(p->data, payload, p->msg.data_length);
  p->msg.data_check = packet_checksum(p->data, p->msg.data_length);
  p->msg.magic = command ^ 0xffffffff;
  return p;
}

TEST(PacketChecks, MagicLengthAndChecksum) {
  apacket* p = make_packet(A_WRTE, "hello");
  EXPECT_EQ(0, check_header(p));
  EXPECT_EQ(0, check_data(p));
  EXPECT_EQ(532u, p->msg.data_check);  // byte sum of "hello"

  // Flipping the lowest bit breaks the match with the inverted command; flipping it again restores
  // it for the length checks.
  p->msg.magic ^= 1;
  EXPECT_EQ(-1, check_header(p));
  p->msg.magic ^= 1;
  p->msg.data_length = MAX_PAYLOAD;
  EXPECT_EQ(0, check_header(p));
  p->msg.data_length = MAX_PAYLOAD + 1;
  EXPECT_EQ(-1, check_header(p));
  // The true length has to come back first, so that the wrong checksum is the only reason for
  // check_data to fail.
  p->msg.data_length = 5;
  p->msg.data_check += 1;
  EXPECT_EQ(-1, check_data(p));
  free_apacket(p);

  // bytes count unsigned
  uint8_t high[3] = {0xff, 0x80, 0x01};
  // 255 + 128 + 1 = 384 = 0x180; with signed bytes the sum would be -1 - 128 + 1 = -128.
  EXPECT_EQ(0x180u, packet_checksum(high, 3));
}

TEST(DeviceBanner, TypeSetsStateAndProductIsKept) {
  // A recognised banner type notifies the device trackers, and formatting their message enters the
  // transport lock.
  adb_host_locks_init();
  // The product is the text between the first and second colon, so "device::ro.product.name=x;"
  // has an empty one. A type outside the known names, such as "sideload", gives CS_HOST.
  struct Case {
    const char* banner;
    int state;
    const char* product;
  } cases[] = {
      {"device::ro.product.name=x;", CS_DEVICE, ""},
      {"device:sooner:extra", CS_DEVICE, "sooner"},
      {"bootloader:fastboot", CS_BOOTLOADER, "fastboot"},
      {"recovery::", CS_RECOVERY, ""},
      {"sideload::", CS_HOST, ""},
      {"device", CS_DEVICE, ""},
      {"", CS_HOST, ""},
  };
  for (const Case& c : cases) {
    DeviceTransport t = {};
    // The length passed on covers the NUL and the text behind it, so a parser that went by length
    // alone would take in "device:after-nul".
    std::string payload = std::string(c.banner) + '\0' + "device:after-nul";
    apply_device_banner(&t, payload.data(), payload.size());
    EXPECT_EQ(c.state, t.connection_state) << c.banner;
    ASSERT_NE(nullptr, t.product) << c.banner;
    EXPECT_STREQ(c.product, t.product) << c.banner;
    free(t.product);
  }
  // a banner without a NUL ends at the payload's length
  DeviceTransport t = {};
  // Nine bytes cover "device:ab", so the product is "ab" although the string goes on.
  apply_device_banner(&t, "device:abcdef", 9);
  EXPECT_STREQ("ab", t.product);
  free(t.product);
}

TEST(StateNames, ListAndShortForms) {
  const char* names[] = {"offline", "bootloader", "device", "host", "recovery", "no permissions",
                         "unknown"};
  const char* shorts[] = {"offline", "bootloader", "device", "unknown", "unknown", "unknown",
                          "unknown"};
  // The state number indexes both tables, so their order must follow the CS_ values; 6 lies past
  // the last named state.
  for (int state = 0; state < 7; state++) {
    DeviceTransport t = {};
    t.connection_state = state;
    EXPECT_STREQ(names[state], connection_state_name(state));
    EXPECT_STREQ(shorts[state], short_state_name(&t));
  }
  EXPECT_STREQ("unknown", short_state_name(nullptr));
}

TEST(RequestTarget, PrefixesKindsAndSerials) {
  struct Case {
    const char* request;
    int is_host;
    int kind;
    const char* serial;  // null: none
    const char* service;
  } cases[] = {
      {"host:version", 1, kTransportAny, nullptr, "version"},
      {"host-usb:get-state", 1, kTransportUsb, nullptr, "get-state"},
      {"host-local:get-serialno", 1, kTransportLocal, nullptr, "get-serialno"},
      {"host-serial:emulator-5554:get-state", 1, kTransportAny, "emulator-5554", "get-state"},
      {"host-serial:HT9CSP800123:forward:tcp:1;tcp:2", 1, kTransportAny, "HT9CSP800123",
       "forward:tcp:1;tcp:2"},
      // a network device's serial keeps its port
      {"host-serial:127.0.0.1:5601:forward:tcp:13628;tcp:13411", 1, kTransportAny,
       "127.0.0.1:5601", "forward:tcp:13628;tcp:13411"},
      {"host-serial:get-state", 1, kTransportAny, nullptr, "get-state"},
      {"shell:ls", 0, kTransportAny, nullptr, "shell:ls"},
      {"sync:", 0, kTransportAny, nullptr, "sync:"},
  };
  for (const Case& c : cases) {
    // Each request is parsed from its own writable copy, which stays in scope until the last check
    // on req.
    char text[256];
    snprintf(text, sizeof(text), "%s", c.request);
    ParsedRequest req;
    parse_request_target(text, &req);
    EXPECT_EQ(c.is_host, req.is_host) << c.request;
    EXPECT_EQ(c.kind, req.kind) << c.request;
    if (c.serial) {
      EXPECT_STREQ(c.serial, req.serial) << c.request;
    } else {
      EXPECT_EQ(nullptr, req.serial) << c.request;
    }
    EXPECT_STREQ(c.service, req.service) << c.request;
  }
}

TEST(ConnectTexts, RefusedBeforeAnyConnection) {
  adb_host_locks_init();
  // A hundred characters without a colon reach the host name check, and the reply repeats the name
  // in full: 14 + 100 characters, well within the 512-byte buffer.
  std::string long_host(100, 'h');
  struct Case {
    std::string text;
    bool emulator;
    std::string reply;
  } cases[] = {
      {"127.0.0.1:", false, "bad port number :"},
      {"127.0.0.1:x5", false, "bad port number :x5"},
      {long_host, false, "bad host name " + long_host},
      {"5554", true, "unable to parse '5554' as <console port>,<adb port>"},
      {"0,5555", true, "Invalid port numbers: Expected positive numbers, got '0,5555'"},
      {"5554,-1", true, "Invalid port numbers: Expected positive numbers, got '5554,-1'"},
  };
  for (const Case& c : cases) {
    // Zeroing makes a reply that was not written compare as an empty string instead of stack
    // contents.
    char reply[512] = {};
    if (c.emulator) {
      connect_emulator_ports(c.text.c_str(), reply, sizeof(reply));
    } else {
      connect_network_device(c.text.c_str(), reply, sizeof(reply));
    }
    EXPECT_EQ(c.reply, reply) << c.text;
  }
}

}  // namespace
