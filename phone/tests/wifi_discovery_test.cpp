// The Wi-Fi channel's discovery through its network seam: the own addresses come from the test,
// the sweep is recorded instead of sent and the sockets listen on 127.0.0.1, so nothing leaves
// the machine; the "ip" host of "wifi.txt" is a socket of the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/temp_folder.h"
#include "phone/tests/wifi_test_support.h"

using bustest::WaitUntil;

namespace {

struct SweepDatagram {
  uint32_t ip;  // host order
  uint16_t port;  // host order
  ByteVector frame;
};

class RecordingNetwork : public WifiNetwork {
 public:
  explicit RecordingNetwork(std::vector<uint32_t> addresses) : addresses_(std::move(addresses)) {}
  std::vector<uint32_t> HostAddresses() override { return addresses_; }
  void SendSweep(SOCKET, uint32_t ip, uint16_t port, const ByteVector& frame) override {
    std::lock_guard<std::mutex> guard(mutex_);
    sent_.push_back(SweepDatagram{ntohl(ip), ntohs(port), frame});
  }
  uint32_t BindAddress() override { return htonl(INADDR_LOOPBACK); }
  std::vector<SweepDatagram> Sent() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }

 private:
  std::vector<uint32_t> addresses_;
  std::mutex mutex_;
  std::vector<SweepDatagram> sent_;
};

uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

TEST(WifiDiscoveryFrame, IsTheHeaderAndTheTaggedBodyByteForByte) {
  const ByteVector frame = CWifi2Phone::DiscoveryFrame("abc", {Ip("10.0.0.7")}, 16830);
  const ByteVector expected = {
      0xFE, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00,                     // header: 40 bytes in all, command 2049
      0x06, 0x03, 'a', 'b', 'c',                  // the code, a tag-0 string
      0x19, 0x00, 0x01,                           // the list at tag 1, one element
      0x0A, 0x06, 0x08, '1', '0', '.', '0', '.', '0', '.', '7',  // its address
      0x11, 0x41, 0xBE, 0x0B};                    // port 16830 in the 16-bit form, struct end
  EXPECT_EQ(frame, expected);
}

TEST(WifiPrivateAddresses, AreTheFourPrivateRanges) {
  const struct {
    const char* address;
    bool isPrivate;
  } cases[] = {{"10.0.0.1", true},      {"10.255.255.255", true}, {"172.16.0.1", true},
               {"172.31.255.1", true},  {"172.15.0.1", false},    {"172.32.0.1", false},
               {"192.168.1.5", true},   {"192.169.0.1", false},   {"169.254.3.4", true},
               {"169.253.0.1", false},  {"127.0.0.1", false},     {"192.0.2.2", false},
               {"8.8.8.8", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsPrivateIpv4(Ip(c.address)), c.isPrivate);
  }
}

// Two private addresses (and the loopback one, which is not kept): two sweeps, each over its own
// /24 without the own address, both bodies listing both addresses; the "ip" host gets one copy
// per own address.
TEST(WifiDiscovery, EachPrivateAddressGetsItsOwnSweepAndTheIpHostACopyPerAddress) {
  TempFolder folder;
  const std::string settings = "ip = 127.0.0.1\r\n";
  folder.WriteAll("wifi.txt", ByteVector(settings.begin(), settings.end()));
  WinsockInit winsock;
  SOCKET ipHost = CreateUdpSocket(htonl(INADDR_LOOPBACK), htons(CWifi2Phone::kPhonePort), 1, false);
  ASSERT_NE(ipHost, INVALID_SOCKET) << "UDP port " << CWifi2Phone::kPhonePort << " is taken";
  DWORD wait = 5000;
  setsockopt(ipHost, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);

  RecordingNetwork network({Ip("127.0.0.1"), Ip("192.168.1.5"), Ip("10.0.0.7")});
  wifitest::WifiRig rig;
  WifiOptions options;
  options.configDir = folder.path();
  options.network = &network;
  rig.Start(options);
  ASSERT_NE(rig.channel->UdpConnection(), 0u);
  ASSERT_NE(rig.channel->TcpServer(), 0u);
  rig.Connect("AbC");

  ASSERT_TRUE(WaitUntil([&] { return network.Sent().size() >= 2 * 253; }));
  const std::vector<SweepDatagram> sent = network.Sent();
  const ByteVector frame = CWifi2Phone::DiscoveryFrame("abc", {Ip("192.168.1.5"), Ip("10.0.0.7")}, 16830);
  const uint32_t nets[2] = {ntohl(Ip("192.168.1.0")), ntohl(Ip("10.0.0.0"))};
  const uint32_t own[2] = {5, 7};
  for (size_t sweep = 0; sweep < 2; ++sweep) {
    SCOPED_TRACE(sweep);
    uint32_t expectedLast = 1;
    for (size_t i = 0; i < 253; ++i) {
      if (expectedLast == own[sweep]) ++expectedLast;
      const SweepDatagram& d = sent[sweep * 253 + i];
      ASSERT_EQ(d.ip, nets[sweep] | expectedLast);
      EXPECT_EQ(d.port, CWifi2Phone::kPhonePort);
      EXPECT_EQ(d.frame, frame);
      ++expectedLast;
    }
  }

  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    char buffer[512];
    sockaddr_in from = {};
    const int got = SocketRecvFrom(ipHost, buffer, sizeof buffer, &from);
    ASSERT_EQ(got, static_cast<int>(frame.size()));
    EXPECT_EQ(ByteVector(buffer, buffer + got), frame);
    EXPECT_EQ(ntohs(from.sin_port), CWifi2Phone::kUdpPort);  // sent from the channel's socket
  }
  closesocket(ipHost);
}

// Without a private address nothing is swept and no rediscovery is armed.
TEST(WifiDiscovery, NoPrivateAddressSendsNothing) {
  TempFolder folder;
  RecordingNetwork network({Ip("127.0.0.1"), Ip("192.0.2.2")});
  wifitest::WifiRig rig;
  WifiOptions options;
  options.configDir = folder.path();
  options.network = &network;
  rig.Start(options);
  rig.Connect("abc");
  Sleep(300);
  EXPECT_TRUE(network.Sent().empty());
}

}  // namespace
