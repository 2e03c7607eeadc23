// The Wi-Fi channel: finds a phone running the hall app on the PC's local networks, links to it
// once both sides show the same verify code, takes its hall information and watches the link
// with the phone's keep-alives. Datagrams go out and come in on UDP 15830; the phone may also
// reach the PC's TCP server on 16830. Made on the UI thread by the channel kernel, handled on the
// kernel thread.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/channel.h"
#include "foundation/conf_file.h"
#include "foundation/kv_packet.h"
#include "foundation/raw_file.h"
#include "foundation/statemachine.h"

class AppContext;

// The PC's side of the network that the discovery uses; tests put their own, so that nothing is
// sent anywhere.
class WifiNetwork {
 public:
  virtual ~WifiNetwork() = default;
  // The addresses (IPv4, network order) that the PC's host name resolves to, in that order.
  virtual std::vector<uint32_t> HostAddresses() = 0;
  // One datagram of the sweep, straight on the channel's datagram socket.
  virtual void SendSweep(SOCKET socket, uint32_t ip, uint16_t port, const ByteVector& frame) = 0;
  // The local address both sockets bind (network order).
  virtual uint32_t BindAddress() = 0;
};

// The host's own: gethostname and gethostbyname, sendto, every local address.
WifiNetwork& SystemWifiNetwork();

// True for 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and 169.254.0.0/16 (network order).
bool IsPrivateIpv4(uint32_t ip);

struct WifiOptions {
  std::string configDir;      // the folder of "wifi.txt"; empty: the user's configuration folder
  std::string downloadDir;    // the folder of the package files; empty: GetAppDataDownloadDir()
  WifiNetwork* network = nullptr;  // null: SystemWifiNetwork()
};

// A package file streamed to the phone on the connection that asked for it.
struct WifiFileSend {
  ConnInfo connection;
  std::string fileName;
  std::unique_ptr<RawFile> file;
  uint32_t size = 0;
  uint32_t sent = 0;
  uint16_t timerId = 0;
  int32_t gameId = -1;  // of the install request that offered the file
  bool finished = false;
  // Frames for this connection held back while the file's bytes go out.
  std::vector<ByteVector> heldFrames;
};

// The game ids of the phone (64-bit) and of the PC's tasks and windows (32-bit), around the
// game-id base of the stored start reply.
int64_t PhoneGameId(int32_t localId, uint64_t base);
int32_t LocalGameId(int64_t phoneId, uint64_t base);

class CWifi2Phone : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kEnd = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CWifi2Phone>;

  static constexpr uint16_t kUdpPort = 15830;
  static constexpr uint16_t kTcpPort = 16830;
  static constexpr uint16_t kPhonePort = 19682;  // where the phone listens for discoveries
  static constexpr int kSocketBuffer = 1048576;
  // Opening a port another program holds is retried this often, then the channel runs without it.
  static constexpr int kOpenAttempts = 25;
  static constexpr DWORD kOpenRetryPause = 40;  // ms

  // Timers.
  static constexpr uint16_t kVerifyTimer = 1;        // reconnects with "wifi.txt"'s code
  static constexpr uint16_t kAttemptTimer = 10;      // the deadline of a connection attempt
  static constexpr uint16_t kRediscoveryTimer = 12;  // repeats the discovery
  static constexpr uint16_t kLinkTimer = 13;         // the phone's silence ends the link
  static constexpr uint32_t kVerifyInterval = 600000;
  static constexpr uint32_t kAttemptTime = 10000;
  static constexpr uint32_t kRediscoveryInterval = 2000;
  static constexpr uint32_t kLinkSilence = 10000;
  static constexpr DWORD kSweepPause = 10;  // ms between the sweeps of two own addresses
  static constexpr uint16_t kFirstSendTimer = 20;  // file sends take the ids after it
  static constexpr uint32_t kSendTick = 20;         // ms
  static constexpr uint32_t kFirstChunk = 1048576;
  static constexpr uint32_t kTickChunk = 262144;

  // The KVPacket keys of this channel's requests and notices.
  static constexpr int32_t kKeyRepeat = 0;
  static constexpr int32_t kKeyBody = 1;
  static constexpr int32_t kKeyVerifyCode = 28;
  static constexpr int32_t kKeyHallInfo = 34;
  static constexpr int32_t kKeyFileName = 4;     // the package's file (install) or name (uninstall)
  static constexpr int32_t kKeyInstallType = 12;
  static constexpr int32_t kKeyGameId = 13;
  static constexpr int32_t kKeyFileLength = 20;
  static constexpr int32_t kKeyText7 = 24;
  static constexpr int32_t kKeyText = 29;        // the package name (request), the phone's text
  static constexpr int32_t kKeyServerId = 30;
  static constexpr int32_t kKeyVersion = 31;
  static constexpr int32_t kKeyResult = 33;      // 0 failed
  static constexpr int32_t kStatusFailed = 3;    // an install reply's or result's status

  explicit CWifi2Phone(AppContext* context, const WifiOptions& options = WifiOptions());
  ~CWifi2Phone() override;

  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  // The discovery datagram for the own address list (also what the "ip" host gets).
  static ByteVector DiscoveryFrame(const std::string& verifyCode, const std::vector<uint32_t>& addresses,
                                   uint16_t tcpPort);
  // The 17-byte header in front of an encoded body.
  static ByteVector PhoneFrame(uint32_t command, const ByteVector& body);

  uint32_t UdpConnection() const { return udpId_; }
  uint32_t TcpServer() const { return tcpServerId_; }

 private:
  // Handlers, in the order of the transition table.
  void OnTimer(KVPacketPtr& packet);
  void OnConnectionClosed(KVPacketPtr& packet);
  void OnConnectReply(KVPacketPtr& packet);
  void OnHallInfo(KVPacketPtr& packet);
  void OnDisconnect(KVPacketPtr& packet);
  void OnConnectRequest(KVPacketPtr& packet);
  void OnHallInfoRequest(KVPacketPtr& packet);
  void OnInstallReply(KVPacketPtr& packet);
  void OnSendFileRequest(KVPacketPtr& packet);
  void OnInstallResult(KVPacketPtr& packet);
  void OnUninstallResult(KVPacketPtr& packet);
  void OnInstallRequest(KVPacketPtr& packet);
  void OnUninstallRequest(KVPacketPtr& packet);

  void RunAutomaticInstall(KVPacketPtr& packet);
  void OnFileSendTick(uint16_t timerId);
  // Ends a send that did not get its file out: one failure notice, the timer stopped, the
  // connection closed (unless it closed already) and the send removed.
  void FailFileSend(uint32_t connId, bool closeConnection);
  // The send's timer stopped and any frames held for its connection sent.
  void FinishFileSend(WifiFileSend& send);
  void PostResult(int32_t localGameId, int32_t result, const std::string* text);
  uint64_t GameIdBase() const;

  // Whether a frame from the network may act: only the link's commands, 2050-2056 only from the
  // linked phone, 2049 only while a discovery runs.
  bool AcceptFromNetwork(const ConnInfo& info, uint32_t commandId) const;
  bool Linked() const { return linked_.connId != 0; }
  void SendDiscovery(uint32_t ownAddress, const std::vector<uint32_t>& addresses);
  void SendHallInfoRequest();
  void SendToPhone(uint32_t command, const ByteVector& body);
  void ResetLink();
  void PostConnectRequest(const std::string& code, bool repeat);
  uint32_t OpenWithRetries(uint8_t kind, uint16_t port);

  Machine fsm_;
  uint32_t udpId_ = 0;
  uint32_t tcpServerId_ = 0;
  std::string verifyCode_;
  ConnInfo lastSender_;
  ConnInfo linked_;
  bool discovering_ = false;
  ByteVector bodyScratch_;
  std::unique_ptr<ConfFile> settings_;
  uint16_t tcpPort_ = kTcpPort;
  HWND mainWindow_ = nullptr;
  std::string downloadDir_;
  std::map<uint32_t, WifiFileSend> fileSends_;
  uint16_t timerCounter_ = kFirstSendTimer;
  int32_t currentGameId_ = -1;
  std::map<std::string, int32_t> offeredFiles_;  // file name -> game id of its install request
  WifiNetwork* network_;
};
