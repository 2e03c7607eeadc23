// The library's exported functions, in its tests' build, against the USB-bus simulator that the
// test run starts beside this program (its control port in USB_BUS_SIM_CONTROL).
#include <winsock2.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/adbwinapi/adb_api.h"

namespace {

// Passed to each enumeration in these tests and compared with the class_id of a returned entry.
const GUID kAndroidClass = {0xF72FE0D4, 0xCBCB, 0x407D,
                            {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

// The simulator's line-based control port.
class Bus {
 public:
  // GoogleTest's fatal assertions cannot be used in a constructor, so a failed connection is only
  // recorded in connected_ and SetUp turns it into a test failure.
  Bus() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const char* port = getenv("USB_BUS_SIM_CONTROL");
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port ? atoi(port) : 0));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without the environment variable no connection is tried and connected_ stays false.
    connected_ = port && connect(s_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~Bus() { closesocket(s_); }
  bool connected() const { return connected_; }

  // The reply line without "OK "; a failed request fails the test.
  std::string Req(const std::string& line) {
    std::string out = line + "\n";
    send(s_, out.data(), static_cast<int>(out.size()), 0);
    std::string reply;
    // Reading one byte at a time takes nothing beyond the newline. A closed connection ends the
    // loop too, and the cut reply then has to pass the "OK" check below.
    char c;
    while (recv(s_, &c, 1, 0) == 1 && c != '\n') reply += c;
    EXPECT_EQ(reply.compare(0, 2, "OK"), 0) << line << " -> " << reply;
    // "OK " is three characters long, so "OK abc" gives "abc" and a bare "OK" gives an empty
    // string.
    return reply.size() > 3 ? reply.substr(3) : std::string();
  }

  // Plugs a device; the result is its interface name as UTF-16.
  std::wstring Plug(const std::string& options) {
    // The name arrives percent-encoded. Each decoded byte is widened to one UTF-16 unit, which is
    // correct for ASCII names.
    std::string name = Decode(Req("plug " + options));
    return std::wstring(name.begin(), name.end());
  }

  // Undoes percent escapes: in "a%20b" the '%' at index 1 takes "20" as hex, adds a space and
  // moves on to 'b'. A '%' with fewer than two characters after it is copied as it is.
  static std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

 private:
  SOCKET s_;
  bool connected_ = false;
};

// Walks one enumeration to its end and checks that it stopped for lack of entries and not for
// another error. A null enumeration handle counts as an empty list.
std::vector<std::wstring> Enumerate() {
  std::vector<std::wstring> names;
  ADBAPIHANDLE e = AdbEnumInterfaces(kAndroidClass, true, true, true);
  if (e == nullptr) return names;
  // The name runs on past the fixed part of AdbInterfaceInfo, so the union adds room for it while
  // keeping the structure's alignment.
  union {
    AdbInterfaceInfo info;
    char bytes[2048];
  } entry;
  unsigned long size = sizeof(entry);
  while (AdbNextInterface(e, &entry.info, &size)) {
    names.push_back(entry.info.device_name);
    // The size is both input and output, so the full capacity has to be set again before the next
    // call.
    size = sizeof(entry);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  AdbCloseHandle(e);
  return names;
}

// Owns up to three handles and closes the endpoints before their interface. A test that closes one
// itself must set the member to null, or the destructor would close it a second time.
struct Opened {
  ADBAPIHANDLE iface = nullptr;
  ADBAPIHANDLE in = nullptr;
  ADBAPIHANDLE out = nullptr;
  ~Opened() {
    if (out) AdbCloseHandle(out);
    if (in) AdbCloseHandle(in);
    if (iface) AdbCloseHandle(iface);
  }
};

// A fatal assertion returns from this function only. The handles opened by then are already stored
// in *o, so its destructor still closes them.
void Open(const std::wstring& name, Opened* o) {
  o->iface = AdbCreateInterfaceByName(name.c_str());
  ASSERT_NE(o->iface, nullptr) << GetLastError();
  o->in = AdbOpenDefaultBulkReadEndpoint(o->iface, AdbOpenAccessTypeReadWrite,
                                         AdbOpenSharingModeReadWrite);
  o->out = AdbOpenDefaultBulkWriteEndpoint(o->iface, AdbOpenAccessTypeReadWrite,
                                           AdbOpenSharingModeReadWrite);
  ASSERT_NE(o->in, nullptr);
  ASSERT_NE(o->out, nullptr);
}

// Fills the six words of an adb message header; h needs room for 24 bytes. For the seven bytes of
// "host::" with its final NUL, the length word is 7 and the byte sum 562.
void Header(uint32_t cmd, uint32_t a0, uint32_t a1, const std::string& payload, uint32_t* h) {
  uint32_t sum = 0;
  // Taking the bytes as unsigned makes those above 0x7F add 128 to 255 instead of a negative
  // value.
  for (unsigned char c : payload) sum += c;
  uint32_t words[6] = {cmd, a0, a1, static_cast<uint32_t>(payload.size()), sum, ~cmd};
  memcpy(h, words, sizeof(words));
}

// The command that the round-trip test sends and expects back in the first word of the reply.
const uint32_t kCnxn = 0x4E584E43;

// A new fixture is built for each test, so each one talks to the simulator over its own control
// connection.
class AdbWinApiSim : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no request goes out on an
  // unconnected socket.
  void SetUp() override { ASSERT_TRUE(bus_.connected()) << "no USB-bus simulator"; }
  Bus bus_;
};

TEST_F(AdbWinApiSim, EnumerationListsPluggedInterfacesAndAsksForRoom) {
  // The exact lists compared below rely on the bus being empty at the start.
  EXPECT_TRUE(Enumerate().empty());
  std::wstring a = bus_.Plug("serial=SIM001");
  std::wstring b = bus_.Plug("serial=SIM002 vid=0x04e8 pid=0x6860");
  // Comparing whole vectors also checks the order, which is the order of plugging.
  EXPECT_EQ(Enumerate(), (std::vector<std::wstring>{a, b}));

  ADBAPIHANDLE e = AdbEnumInterfaces(kAndroidClass, true, true, true);
  ASSERT_NE(e, nullptr);
  // Too little for an entry, so the call must fail and put the size it needs into this variable.
  unsigned long size = 8;
  char small[8];
  EXPECT_FALSE(AdbNextInterface(e, reinterpret_cast<AdbInterfaceInfo*>(small), &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The needed size is in bytes and includes the terminating NUL: a name of 20 characters takes 42
  // bytes after the offset of device_name.
  EXPECT_EQ(size, offsetof(AdbInterfaceInfo, device_name) + (a.size() + 1) * sizeof(WCHAR));
  std::vector<char> room(size);
  auto* info = reinterpret_cast<AdbInterfaceInfo*>(room.data());
  ASSERT_TRUE(AdbNextInterface(e, info, &size));  // the entry refused is handed out again
  EXPECT_EQ(std::wstring(info->device_name), a);
  EXPECT_TRUE(IsEqualGUID(info->class_id, kAndroidClass));
  EXPECT_TRUE(AdbCloseHandle(e));
  // Closing has made the handle value invalid, so a second close must be refused.
  EXPECT_FALSE(AdbCloseHandle(e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  bus_.Req("unplug SIM001");
  EXPECT_EQ(Enumerate(), (std::vector<std::wstring>{b}));
}

TEST_F(AdbWinApiSim, InterfaceReportsDescriptorsNameAndSerial) {
  std::wstring name = bus_.Plug("serial=SIM001 vid=0x18d1 pid=0x4ee7 packet=64");
  Opened o;
  Open(name, &o);
  USB_DEVICE_DESCRIPTOR device;
  ASSERT_TRUE(AdbGetUsbDeviceDescriptor(o.iface, &device));
  // The vendor and product numbers are those given in the plug request.
  EXPECT_EQ(device.idVendor, 0x18D1);
  EXPECT_EQ(device.idProduct, 0x4EE7);
  USB_INTERFACE_DESCRIPTOR iface;
  ASSERT_TRUE(AdbGetUsbInterfaceDescriptor(o.iface, &iface));
  // Two endpoints, one bulk pipe for each direction; class 255, subclass 66 and protocol 1 are the
  // numbers that mark an adb interface.
  EXPECT_EQ(iface.bNumEndpoints, 2);
  EXPECT_EQ(iface.bInterfaceClass, 255);
  EXPECT_EQ(iface.bInterfaceSubClass, 66);
  EXPECT_EQ(iface.bInterfaceProtocol, 1);
  AdbEndpointInformation endpoint;
  ASSERT_TRUE(AdbGetEndpointInformation(o.iface, 0, &endpoint));
  EXPECT_EQ(endpoint.max_packet_size, 64u);

  // A null buffer with size 0 asks for the room needed. The last argument selects narrow
  // characters, so the answer is one byte per character plus the NUL.
  unsigned long size = 0;
  EXPECT_FALSE(AdbGetInterfaceName(o.iface, nullptr, &size, true));
  EXPECT_EQ(size, name.size() + 1);
  std::vector<char> text(size);
  ASSERT_TRUE(AdbGetInterfaceName(o.iface, text.data(), &size, true));
  EXPECT_EQ(std::string(text.data()), std::string(name.begin(), name.end()));

  char serial[512];
  // The variable still holds the name's length and must be set to the capacity of the new buffer.
  size = sizeof(serial);
  ASSERT_TRUE(AdbGetSerialNumber(o.iface, serial, &size, true));
  EXPECT_STREQ(serial, "SIM001");
}

TEST_F(AdbWinApiSim, FailuresOfOpeningAndOfADeviceWithoutSerial) {
  EXPECT_EQ(AdbCreateInterfaceByName(L"\\\\?\\usb#nothing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::wstring name = bus_.Plug("serial=-");
  Opened o;
  // The interface opens normally without a serial number; just the query for it fails.
  Open(name, &o);
  char serial[512];
  unsigned long size = sizeof(serial);
  EXPECT_FALSE(AdbGetSerialNumber(o.iface, serial, &size, true));
  std::wstring denied = bus_.Plug("serial=DENIED");
  // The device stays plugged and is merely refused on opening, so the error must differ from that
  // of an unknown name.
  bus_.Req("deny-open DENIED on");
  EXPECT_EQ(AdbCreateInterfaceByName(denied.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(AdbWinApiSim, ReadWithoutDataTimesOutAndClosedHandlesFail) {
  Opened o;
  Open(bus_.Plug("serial=SIM001"), &o);
  char buffer[64];
  // Starts at a value other than 0, so that the check below proves the failed call wrote the
  // count.
  unsigned long got = 99;
  DWORD start = GetTickCount();
  EXPECT_FALSE(AdbReadEndpointSync(o.in, buffer, sizeof(buffer), &got, 300));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  // The limit is below the 300 ms timeout because GetTickCount advances in coarse steps.
  EXPECT_GE(GetTickCount() - start, 250u);
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(AdbCloseHandle(o.in));
  EXPECT_FALSE(AdbReadEndpointSync(o.in, buffer, sizeof(buffer), &got, 300));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Already closed above; null keeps the destructor of Opened from closing it again.
  o.in = nullptr;
}

TEST_F(AdbWinApiSim, ClosingAnEndpointWakesATransferBlockedOnItInAnotherThread) {
  Opened o;
  Open(bus_.Plug("serial=SIM001"), &o);
  DWORD error = 0;
  // Starts as true, so a false after the join can only come from the read call.
  bool ok = true;
  std::thread reader([&] {
    char buffer[64];
    unsigned long got = 0;
    ok = AdbReadEndpointSync(o.in, buffer, sizeof(buffer), &got, 20000);
    // The last error belongs to the thread, so it has to be fetched here and not after the join.
    error = GetLastError();
  });
  // Gives the reader time to block inside the transfer; closing earlier would test a read on a
  // closed handle instead.
  Sleep(300);
  DWORD start = GetTickCount();
  ASSERT_TRUE(AdbCloseHandle(o.in));
  reader.join();
  o.in = nullptr;
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Without the wake-up the read would go on for most of its 20 seconds, well past this limit.
  EXPECT_LT(GetTickCount() - start, 10000u);  // woken, not timed out
}

TEST_F(AdbWinApiSim, AdbMessageRoundTripWithZeroLengthPacketAndTransferBoundaries) {
  std::wstring name = bus_.Plug("serial=SIM001");
  Opened o;
  Open(name, &o);
  // The explicit length keeps the embedded NUL; without it the string would end after six
  // characters.
  std::string banner("host::\0", 7);
  uint32_t h[6];
  Header(kCnxn, 0x01000000, 4096, banner, h);
  unsigned long n = 0;
  ASSERT_TRUE(AdbWriteEndpointSync(o.out, h, 24, &n, 1000));
  EXPECT_EQ(n, 24u);
  // Header and payload go out as two transfers, the header's 24 bytes being six words of four.
  ASSERT_TRUE(AdbWriteEndpointSync(o.out, &banner[0], 7, &n, 1000));
  EXPECT_TRUE(AdbWriteEndpointSync(o.out, nullptr, 0, &n, 1000));  // a stray ZLP is allowed
  EXPECT_EQ(n, 0u);

  char reply[4096];
  // The buffer could hold header and payload together, so a count of 24 shows that the read ended
  // at the transfer's boundary.
  ASSERT_TRUE(AdbReadEndpointSync(o.in, reply, sizeof(reply), &n, 3000)) << GetLastError();
  ASSERT_EQ(n, 24u);  // the header is a transfer of its own
  uint32_t r[6];
  memcpy(r, reply, 24);
  EXPECT_EQ(r[0], kCnxn);
  ASSERT_TRUE(AdbReadEndpointSync(o.in, reply, sizeof(reply), &n, 3000));
  // The fourth header word announces the payload's length, which must match the second transfer.
  EXPECT_EQ(n, r[3]);
  EXPECT_EQ(std::string(reply, 8), "device::");
  std::string stats = bus_.Req("stats SIM001");
  // The simulator must have counted exactly the one empty write made above.
  EXPECT_NE(stats.find("zlps=1"), std::string::npos) << stats;
}

TEST_F(AdbWinApiSim, UnpluggingFailsTransfersWithAnErrorThatIsNoTimeout) {
  Opened o;
  Open(bus_.Plug("serial=SIM001"), &o);
  DWORD error = 0;
  std::thread reader([&] {
    char buffer[64];
    unsigned long got = 0;
    AdbReadEndpointSync(o.in, buffer, sizeof(buffer), &got, 20000);
    error = GetLastError();
  });
  // Lets the read get under way, so that the unplugging hits a pending transfer.
  Sleep(300);
  bus_.Req("unplug SIM001");
  reader.join();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  unsigned long n = 0;
  // New calls must fail as well as the pending one, even a write that carries no data.
  EXPECT_FALSE(AdbWriteEndpointSync(o.out, nullptr, 0, &n, 500));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  USB_DEVICE_DESCRIPTOR device;
  EXPECT_FALSE(AdbGetUsbDeviceDescriptor(o.iface, &device));
}

}  // namespace
