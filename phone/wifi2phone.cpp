/*
 * Links the PC to a phone on the local network, then has it install or uninstall games and streams
 * it the files. A connect request sweeps the verify code over the PC's private networks; a reply
 * with that code sets linked_, and the phone's hall information completes the link. Network
 * packets, posted requests and timer ticks all enter through OnPacket, which filters them and
 * hands them to fsm_; handlers find the sender in lastSender_. File sends live in fileSends_ by
 * connection and advance on timer ticks, while frames for a busy connection wait. ResetLink undoes
 * all of it.
 */
#include "phone/wifi2phone.h"

#include <winsock2.h>

#include <cctype>
#include <cstring>

#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/data_packet.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/socket_helpers.h"
#include "foundation/window_messages.h"
#include "phone/phone_session_state.h"
#include "protocol/wifi_records.h"
#include "protocol/yvo_fields.h"

namespace {

// The commands a phone sends over Wi-Fi, from the connect reply to the keep-alive.
const InboundCommands kPhoneCommands(CMD_WIFI_CONNECT, CMD_WIFI_KEEPALIVE + 1);

// The real network behind the channel; options.network can replace it. Addresses pass through this
// interface in network byte order.
class HostWifiNetwork : public WifiNetwork {
 public:
  std::vector<uint32_t> HostAddresses() override {
    std::vector<uint32_t> out;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return out;
    const hostent* host = gethostbyname(name);
    // The copy below takes four bytes per entry, so anything but an IPv4 answer gives an empty
    // list.
    if (!host || host->h_addrtype != AF_INET || host->h_length != 4) return out;
    for (char** entry = host->h_addr_list; *entry; ++entry) {
      uint32_t ip = 0;
      std::memcpy(&ip, *entry, 4);
      out.push_back(ip);
    }
    return out;
  }
  void SendSweep(SOCKET socket, uint32_t ip, uint16_t port, const ByteVector& frame) override {
    SocketSendTo(socket, ip, port, frame.data(), static_cast<int>(frame.size()));
  }
  uint32_t BindAddress() override { return htonl(INADDR_ANY); }
};

std::string LowerCase(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string DottedText(uint32_t ip) {
  const uint32_t host = ntohl(ip);
  return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 255) + "." +
         std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255);
}

// The body of key 1 decoded as R; false for a missing body or one that does not decode.
template <class R>
bool DecodeBody(const KVPacketPtr& packet, R& record) {
  ByteVector body;
  if (!packet->GetBuffer(CWifi2Phone::kKeyBody, body)) return false;
  // A body the decoder throws on turns into false, so a malformed frame ends its handler quietly.
  try {
    ramo::yvoDecodeBare(body.data(), static_cast<uint32_t>(body.size()), record);
  } catch (const ramo::YvoException& e) {
    DebugLog("wifi", "phone body not decoded: %s\n", e.what());
    return false;
  }
  return true;
}

}  // namespace

// The sum is made in unsigned arithmetic, where wrapping is defined. With a base of 1000, local id
// 7 becomes 1007.
int64_t PhoneGameId(int32_t localId, uint64_t base) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(localId)) + base);
}

// Reverses PhoneGameId for ids above the base: with a base of 1000, 1007 gives 7, while 42 is
// returned as 42.
int32_t LocalGameId(int64_t phoneId, uint64_t base) {
  // An id at or below the base is taken as a local id already: its own low half, the base's too.
  const uint64_t id = static_cast<uint64_t>(phoneId);
  return static_cast<int32_t>(static_cast<uint32_t>(phoneId > static_cast<int64_t>(base) ? id - base : id));
}

WifiNetwork& SystemWifiNetwork() {
  static HostWifiNetwork network;
  return network;
}

bool IsPrivateIpv4(uint32_t ip) {
  const uint32_t host = ntohl(ip);
  return (host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8 || (host >> 16) == 0xA9FE;
}

// A network passed in the options is not owned and must outlive the channel. Opening the ports can
// hold up the caller, since OpenWithRetries sleeps between tries.
CWifi2Phone::CWifi2Phone(AppContext* context, const WifiOptions& options)
    : CChannel(context, CMD_WIFI_BEG, CMD_WIFI_END),
      fsm_(kRunning, kEnd),
      network_(options.network ? options.network : &SystemWifiNetwork()) {
  // The bus's connection-closed events.
  AddRange(300, 302);
  // The handlers all stay in kRunning, so commands are served in whatever order they come; which
  // ones make sense is decided by the handlers and by AcceptFromNetwork. CMD_END is the one way
  // out.
  fsm_.add_handler(kRunning, CMD_TIMEOUT, this, &CWifi2Phone::OnTimer, kRunning);
  fsm_.add_transition(kRunning, CMD_END, kEnd);
  fsm_.add_handler(kRunning, CMD_SOCKET_CLOSED, this, &CWifi2Phone::OnConnectionClosed, kRunning);
  fsm_.add_handler(kRunning, CMD_WIFI_CONNECT, this, &CWifi2Phone::OnConnectReply, kRunning);
  fsm_.add_handler(kRunning, CMD_WIFI_HALLINFO, this, &CWifi2Phone::OnHallInfo, kRunning);
  fsm_.add_handler(kRunning, CMD_WIFI_DISCONNECT, this, &CWifi2Phone::OnDisconnect, kRunning);
  fsm_.add_handler(kRunning, REQ_CMD_WIFI_CONNECT, this, &CWifi2Phone::OnConnectRequest, kRunning);
  fsm_.add_handler(kRunning, REQ_CMD_WIFI_HALLINFO, this, &CWifi2Phone::OnHallInfoRequest, kRunning);
  fsm_.add_handler(kRunning, CMD_WIFI_INSTALLAPK, this, &CWifi2Phone::OnInstallReply, kRunning);
  fsm_.add_handler(kRunning, CMD_WIFI_SENDFILE, this, &CWifi2Phone::OnSendFileRequest, kRunning);
  fsm_.add_handler(kRunning, CMD_WIFI_INSTALLResult, this, &CWifi2Phone::OnInstallResult, kRunning);
  fsm_.add_handler(kRunning, CMD_WIFI_UNINSTALL, this, &CWifi2Phone::OnUninstallResult, kRunning);
  fsm_.add_handler(kRunning, REQ_CMD_WIFI_INSTALLAPK, this, &CWifi2Phone::OnInstallRequest, kRunning);
  fsm_.add_handler(kRunning, REQ_CMD_WIFI_UNINSTALL, this, &CWifi2Phone::OnUninstallRequest, kRunning);

  if (context && context->GetStartParams()) mainWindow_ = context->GetStartParams()->mainWindow;

  // An id of 0 means the port did not open. The channel is built all the same, and the destructor
  // and SendDiscovery test for it.
  udpId_ = OpenWithRetries(kOpenUdp, kUdpPort);
  tcpServerId_ = OpenWithRetries(kOpenTcpServer, tcpPort_);
  if (udpId_ != 0) {
    const SOCKET s = GetCommMgr()->GetSocket(udpId_);
    const int size = kSocketBuffer;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  } else {
    DebugLog("wifi", "UDP port %u stays taken: no Wi-Fi discovery\n", kUdpPort);
  }

  downloadDir_ = options.downloadDir.empty() ? GetAppDataDownloadDir() : options.downloadDir;
  const std::string configDir = options.configDir.empty() ? GetAppDataConfigDir() : options.configDir;
  settings_.reset(new ConfFile(configDir + "//wifi.txt"));
  const std::string verify = settings_->GetString("verify", "");
  // A stored verify code starts discovery without a request from the program, and the timer asks
  // again later.
  if (!verify.empty()) {
    PostConnectRequest(verify, false);
    SetTimer(kVerifyTimer, kVerifyInterval, false);
  }
}

CWifi2Phone::~CWifi2Phone() {
  if (CCommMgr* bus = GetCommMgr()) {
    if (tcpServerId_ != 0) bus->Close(tcpServerId_);
    if (udpId_ != 0) bus->Close(udpId_);
  }
}

// Returns the connection id, or 0 without a bus or after the last try. There is no pause after the
// last failure, so the wait is at most kOpenAttempts - 1 pauses.
uint32_t CWifi2Phone::OpenWithRetries(uint8_t kind, uint16_t port) {
  CCommMgr* bus = GetCommMgr();
  if (!bus) return 0;
  const NetAddr local(network_->BindAddress(), htons(port));
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    const uint32_t id = bus->Open(kind, local, false, this, kPhoneCommands);
    if (id != 0) return id;
    if (attempt < kOpenAttempts) Sleep(kOpenRetryPause);
  }
  DebugLog("wifi", "port %u not opened after %d attempts\n", port, kOpenAttempts);
  return 0;
}

// ---- Packet entry --------------------------------------------------------------------------

bool CWifi2Phone::AcceptFromNetwork(const ConnInfo& info, uint32_t commandId) const {
  if (commandId == CMD_SOCKET_CLOSED) return true;  // the bus's own event; frames never carry it
  if (!kPhoneCommands.Holds(commandId)) return false;
  // The verify code travels in every discovery datagram to the whole network: a link is taken
  // only while a discovery asks for one, and then only its phone is listened to.
  if (commandId == CMD_WIFI_CONNECT) return discovering_;
  // The address is compared, not the port or connection id, so the linked phone can open further
  // connections, such as those it fetches files on.
  return Linked() && info.peerAddr == linked_.peerAddr;
}

// A connId of 0 marks packets from the program or a timer, which skip the network filter. A
// dropped packet still returns true; false is returned just when the state machine has ended.
bool CWifi2Phone::OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) {
  try {
    if (commandId != CMD_TIMEOUT) {
      DebugLog("wifi", "command %u from %s:%u\n", commandId, DottedText(info.peerAddr).c_str(),
               ntohs(info.peerPort));
    }
    if (info.connId != 0 && !AcceptFromNetwork(info, commandId)) {
      DebugLog("wifi", "command %u from connection %u dropped\n", commandId, info.connId);
      return true;
    }
    // These commands show that the phone is alive and restart the silence timer. This comes after
    // the filter, so a dropped packet cannot prolong a link.
    if ((commandId >= CMD_WIFI_CONNECT && commandId <= CMD_WIFI_HALLINFO) || commandId == CMD_WIFI_KEEPALIVE) {
      ResetTimer(kLinkTimer, kLinkSilence);
    }
    // Must be set before the post: handlers get only the packet and read from here which
    // connection and address it came from.
    lastSender_ = info;
    return fsm_.post(commandId, packet) != mimsa::flowcontrol::kPostEnded;
  } catch (const std::exception& e) {
    DebugLog("wifi", "command %u failed: %s\n", commandId, e.what());
  } catch (const char* what) {
    DebugLog("wifi", "command %u failed: %s\n", commandId, what);
  }
  // A handler that threw costs only its own packet, and the channel goes on.
  return true;
}

// ---- Frames --------------------------------------------------------------------------------

ByteVector CWifi2Phone::PhoneFrame(uint32_t command, const ByteVector& body) {
  // totalLength counts the header too, so a body of 100 bytes gives kDataPacketHeaderSize + 100.
  // The body follows the header unchanged.
  DataPacket header;
  header.totalLength = static_cast<uint32_t>(kDataPacketHeaderSize + body.size());
  header.commandId = command;
  ByteVector frame(kDataPacketHeaderSize);
  header.ToNetwork(frame.data());
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// One body lists every given address, each with the same TCP port in host order.
ByteVector CWifi2Phone::DiscoveryFrame(const std::string& verifyCode, const std::vector<uint32_t>& addresses,
                                       uint16_t tcpPort) {
  WifiDiscoveryBody body;
  body.verifyCode = verifyCode;
  for (uint32_t ip : addresses) {
    WifiPcAddress address;
    address.address = DottedText(ip);
    address.port = tcpPort;
    body.addresses.push_back(address);
  }
  return PhoneFrame(CMD_WIFI_CONNECT, ramo::yvoEncodeBare(body));
}

// Does nothing without a link, so callers need not check. Frames held during a file send go out in
// order from FinishFileSend; they are lost if the send fails or the link is reset.
void CWifi2Phone::SendToPhone(uint32_t command, const ByteVector& body) {
  if (linked_.connId == 0) return;
  const ByteVector frame = PhoneFrame(command, body);
  // File bytes go straight on the socket: a frame must not land in the middle of them.
  auto running = fileSends_.find(linked_.connId);
  if (running != fileSends_.end() && !running->second.finished) {
    running->second.heldFrames.push_back(frame);
    return;
  }
  const NetAddr to(linked_.peerAddr, linked_.peerPort);
  GetCommMgr()->SendTo(linked_.connId, &to, frame.data(), static_cast<int32_t>(frame.size()));
}

// Goes through the bus, so the sweep runs as a packet of its own and not inside the caller.
// Without the repeat key OnConnectRequest reads 0, a fresh attempt.
void CWifi2Phone::PostConnectRequest(const std::string& code, bool repeat) {
  KVPacketPtr request(new KVPacket);
  request->SetString(kKeyVerifyCode, code);
  if (repeat) request->SetInt32(kKeyRepeat, 1);
  Post(REQ_CMD_WIFI_CONNECT, request);
}

// ---- Handlers ------------------------------------------------------------------------------

void CWifi2Phone::OnTimer(KVPacketPtr& packet) {
  // For a timer packet, sequence holds the timer's id.
  switch (packet->sequence) {
    case kVerifyTimer: {
      const std::string verify = settings_->GetString("verify", "");
      if (!verify.empty()) PostConnectRequest(verify, false);
      break;
    }
    // Either no hall information came in time or a linked phone fell silent; both end the same
    // way.
    case kAttemptTimer:
    case kLinkTimer:
      ResetLink();
      break;
    // Marked as a repeat so that the attempt timer keeps counting from the first request;
    // restarting it on each round could keep a hopeless attempt alive.
    case kRediscoveryTimer:
      PostConnectRequest(verifyCode_, true);
      break;
    default:
      // Ids above kFirstSendTimer belong to file sends, one id per send.
      if (packet->sequence > kFirstSendTimer) OnFileSendTick(packet->sequence);
      break;
  }
}

void CWifi2Phone::OnConnectionClosed(KVPacketPtr&) {
  // The bus closes the connection itself; the shared datagram connection is this channel's for
  // as long as it lives.
  const uint32_t connId = lastSender_.connId;
  if (connId == 0 || connId == udpId_) return;
  // linked_ stays as it is even if this was the link's own connection; ResetLink is what clears
  // it.
  GetCommMgr()->Close(connId);
  auto found = fileSends_.find(connId);
  if (found == fileSends_.end()) return;
  if (!found->second.finished) {
    // The phone went away before the file was all out: it did not get it.
    FailFileSend(connId, false);
    // FailFileSend has erased the entry, so found is no longer valid here.
    return;
  }
  KillTimer(found->second.timerId);
  fileSends_.erase(found);
}

void CWifi2Phone::OnConnectRequest(KVPacketPtr& packet) {
  std::string code;
  if (!packet->GetString(kKeyVerifyCode, code)) return;
  int32_t repeat = 0;
  packet->GetInt32(kKeyRepeat, repeat);
  if (repeat == 0) SetTimer(kAttemptTimer, kAttemptTime, true);
  // Stored in lower case, so replies match whatever case the phone uses.
  verifyCode_ = LowerCase(code);

  std::vector<uint32_t> own;
  for (uint32_t ip : network_->HostAddresses()) {
    if (IsPrivateIpv4(ip)) own.push_back(ip);
  }
  // Without a private address nothing is sent and no rediscovery is armed, but a fresh attempt's
  // timer is already running and will report the failure through ResetLink.
  if (own.empty()) return;
  // From here AcceptFromNetwork lets connect replies through, so it is set before the first
  // datagram leaves.
  discovering_ = true;
  for (size_t i = 0; i < own.size(); ++i) {
    // The pause falls between sweeps, so three addresses make two pauses. It blocks this handler
    // for that time.
    if (i != 0) Sleep(kSweepPause);
    SendDiscovery(own[i], own);
  }
  KillTimer(kRediscoveryTimer);
  SetTimer(kRediscoveryTimer, kRediscoveryInterval, false);
}

void CWifi2Phone::SendDiscovery(uint32_t ownAddress, const std::vector<uint32_t>& addresses) {
  const ByteVector frame = DiscoveryFrame(verifyCode_, addresses, tcpPort_);
  if (udpId_ == 0) return;
  // The "ip" setting names one more destination, which the sweep might not reach. It is written to
  // once per own address, since this method runs for each of them.
  const std::string extraHost = settings_->GetString("ip", "");
  if (!extraHost.empty()) {
    const NetAddr to(extraHost.c_str(), htons(kPhonePort));
    if (to.ip != 0) GetCommMgr()->SendTo(udpId_, &to, frame.data(), static_cast<int32_t>(frame.size()));
  }
  const SOCKET s = GetCommMgr()->GetSocket(udpId_);
  const uint32_t own = ntohl(ownAddress);
  for (uint32_t last = 1; last <= 254; ++last) {
    // The mask and the last byte work on host order, hence ntohl above and htonl in the send.
    const uint32_t destination = (own & 0xFFFFFF00u) | last;
    if (destination == own) continue;
    network_->SendSweep(s, htonl(destination), htons(kPhonePort), frame);
  }
}

void CWifi2Phone::OnConnectReply(KVPacketPtr& packet) {
  WifiConnectReply reply;
  if (!DecodeBody(packet, reply)) return;
  // A reply with another code leaves discovery running for the right phone.
  if (LowerCase(reply.verifyCode) != verifyCode_) return;
  // Set before the request below, because SendToPhone writes to linked_.
  linked_ = lastSender_;
  // The first matching phone wins: later connect replies are dropped until a new discovery starts.
  // The attempt timer keeps running, as the link still lacks its hall information.
  discovering_ = false;
  KillTimer(kRediscoveryTimer);
  SendHallInfoRequest();
}

void CWifi2Phone::OnHallInfoRequest(KVPacketPtr&) { SendHallInfoRequest(); }

void CWifi2Phone::SendHallInfoRequest() {
  WifiCodeBody body;
  body.verifyCode = verifyCode_;
  SendToPhone(CMD_WIFI_HALLINFO, ramo::yvoEncodeBare(body));
}

void CWifi2Phone::OnHallInfo(KVPacketPtr& packet) {
  WifiHallInfoRsp info;
  if (!DecodeBody(packet, info)) return;
  if (LowerCase(info.verifyCode) != verifyCode_) return;

  // The model keeps the phone's app details until ResetLink clears them.
  if (PhoneDataModel* model = m_context ? m_context->GetPhoneDataModel() : nullptr) {
    DownloadAppInfo app;
    app.gameId = info.appInfo.gameId;
    app.device = info.appInfo.device;
    app.channel = info.appInfo.channel;
    model->SetDownloadAppInfo(app);
  }
  // The attempt counts as successful only now; from here on silence is what ends the link.
  KillTimer(kAttemptTimer);
  SetTimer(kLinkTimer, kLinkSilence, true);

  // The window gets a heap copy of its own, since info ends with this call. A wParam of 0 means a
  // record is attached; ResetLink sends 1 and none.
  PostRecordAsLParam(mainWindow_, WM_MAIN_PHONE_GAMELIST, 0, new WifiHallInfoRsp(info));
  if (m_context) {
    KVPacket* notice = new KVPacket;
    notice->SetInt32(kKeyHallInfo, 1);
    m_context->PostToWindow(CMD_WIN_WIFI_HALLINFO, notice);
  }
  // Comes last because it writes install keys into this same packet.
  RunAutomaticInstall(packet);
}

void CWifi2Phone::OnDisconnect(KVPacketPtr& packet) {
  WifiCodeBody body;
  if (!DecodeBody(packet, body)) return;
  // Compared as sent: the stored code is lower case, so a code in capitals does not end the link.
  if (body.verifyCode == verifyCode_) ResetLink();
}

// Also runs when no phone was ever linked, and posts its notices even then. kVerifyTimer is left
// running, so a stored code can start discovery again.
void CWifi2Phone::ResetLink() {
  KillTimer(kAttemptTimer);
  KillTimer(kLinkTimer);
  if (PhoneDataModel* model = m_context ? m_context->GetPhoneDataModel() : nullptr) {
    model->ClearHasDownloadAppInfo();
  }
  KillTimer(kRediscoveryTimer);
  discovering_ = false;
  PostNotice(mainWindow_, WM_MAIN_PHONE_GAMELIST, 1, 0);
  if (m_context) {
    KVPacket* notice = new KVPacket;
    notice->SetInt32(kKeyHallInfo, 0);
    m_context->PostToWindow(CMD_WIN_WIFI_HALLINFO, notice);
  }
  // The timer ids live in the entries, so the timers are stopped before the map is cleared. Sends
  // cut off here post no result.
  for (auto& entry : fileSends_) KillTimer(entry.second.timerId);
  fileSends_.clear();  // closes the files; the connections stay open
  // A phone that comes back, from its old address or a new one, or another phone, links anew.
  linked_ = ConnInfo();
}

// ---- Install, file send and uninstall --------------------------------------------------------

uint64_t CWifi2Phone::GameIdBase() const {
  return m_context ? m_context->GetStartRsp().gameIdBase : StartRspInfo().gameIdBase;
}

// A result of 0 stands for failure. A null text leaves the key out, which differs from an empty
// text.
void CWifi2Phone::PostResult(int32_t localGameId, int32_t result, const std::string* text) {
  if (!m_context) return;
  KVPacket* notice = new KVPacket;
  notice->SetInt32(kKeyGameId, localGameId);
  notice->SetInt32(kKeyResult, result);
  if (text) notice->SetString(kKeyText, *text);
  m_context->PostToWindow(CMD_WIN_WIFI_RESULT, notice);
}

void CWifi2Phone::OnInstallRequest(KVPacketPtr& packet) {
  std::string fileName, pkgName, text7;
  int32_t gameId = 0, length = 0, type = 0, serverId = 0, version = 0;
  // A request lacking any of these keys is dropped whole; kKeyText7 below is optional and stays
  // empty when absent.
  if (!packet->GetString(kKeyFileName, fileName) || !packet->GetInt32(kKeyGameId, gameId) ||
      !packet->GetInt32(kKeyFileLength, length) || !packet->GetString(kKeyText, pkgName) ||
      !packet->GetInt32(kKeyInstallType, type) || !packet->GetInt32(kKeyServerId, serverId) ||
      !packet->GetInt32(kKeyVersion, version)) {
    DebugLog("wifi", "install request without its keys dropped\n");
    return;
  }
  packet->GetString(kKeyText7, text7);
  currentGameId_ = gameId;
  // OnSendFileRequest looks the game up by file name when the phone comes for the file. Offering
  // the same name again replaces the game id.
  offeredFiles_[fileName] = gameId;

  WifiInstallRequest request;
  request.fileName = fileName;
  request.gameId = PhoneGameId(gameId, GameIdBase());
  // The length arrives in a signed 32-bit key. Going through uint32_t keeps sizes above 2 GiB
  // positive: 3000000000 arrives as -1294967296 and is sent as 3000000000.
  request.fileLength = static_cast<int64_t>(static_cast<uint32_t>(length));
  request.installType = static_cast<int8_t>(type);
  request.pkgName = pkgName;
  request.serverId = serverId;
  request.version = version;
  request.text7 = text7;
  SendToPhone(CMD_WIFI_INSTALLAPK, ramo::yvoEncodeBare(request));
}

// Runs an install from wifi.txt each time hall information is accepted, if the settings give a
// file and a length other than 0.
void CWifi2Phone::RunAutomaticInstall(KVPacketPtr& packet) {
  const std::string file = settings_->GetString("file", "");
  const unsigned long length = settings_->GetUInt("filelen", 0);
  const unsigned long gameId = settings_->GetUInt("GameId", 1002);
  // "-1" reads as the largest unsigned value: no game.
  if (file.empty() || gameId == static_cast<unsigned long>(-1) || length == 0) return;
  packet->SetString(kKeyFileName, file);
  packet->SetInt32(kKeyGameId, static_cast<int32_t>(gameId));
  packet->SetUInt32(kKeyFileLength, static_cast<uint32_t>(length));
  packet->SetString(kKeyText, settings_->GetString("pkg_name", ""));
  packet->SetInt8(kKeyInstallType, static_cast<int8_t>(settings_->GetUInt("install_type", 0) & 0xFF));
  packet->SetInt32(kKeyServerId, static_cast<int32_t>(settings_->GetUInt("svrId", 0)));
  packet->SetInt32(kKeyVersion, static_cast<int32_t>(settings_->GetUInt("version", 0)));
  // Called directly, so settings-driven and requested installs share one path.
  OnInstallRequest(packet);
}

void CWifi2Phone::OnInstallReply(KVPacketPtr& packet) {
  WifiInstallReply reply;
  if (!DecodeBody(packet, reply)) return;
  // Other statuses post nothing here; the outcome comes with OnInstallResult.
  if (reply.status != kStatusFailed) return;
  PostResult(LocalGameId(reply.gameId, GameIdBase()), 0, &reply.text);
}

void CWifi2Phone::OnSendFileRequest(KVPacketPtr& packet) {
  WifiSendFileRequest request;
  if (!DecodeBody(packet, request)) return;
  const ConnInfo connection = lastSender_;
  // One running send is allowed per connection and per file name. Finished entries do not count,
  // so the same file can be asked for again.
  for (const auto& entry : fileSends_) {
    const bool sameConnection = entry.first == connection.connId;
    if (!entry.second.finished && (sameConnection || entry.second.fileName == request.fileName)) {
      DebugLog("wifi", "file request for a file or connection already sending ignored\n");
      return;
    }
  }
  // The phone names the file: only a plain name of the download folder is served.
  std::unique_ptr<RawFile> file(new RawFile);
  if (!IsPlainFileName(request.fileName, false) || !file->Open(downloadDir_ + "//" + request.fileName, 2)) {
    DebugLog("wifi", "file request for a file that does not open: connection %u closed\n", connection.connId);
    // Closing the connection is the phone's only answer that the file will not come.
    GetCommMgr()->Close(connection.connId);
    return;
  }
  // An entry still here is finished, since a running one returned above; a new file may take over
  // its connection.
  auto old = fileSends_.find(connection.connId);
  if (old != fileSends_.end()) {
    KillTimer(old->second.timerId);
    fileSends_.erase(old);
  }

  WifiFileSend send;
  send.connection = connection;
  send.fileName = request.fileName;
  const int64_t size = file->GetSize();
  send.size = size > 0 ? static_cast<uint32_t>(size) : 0;
  auto offered = offeredFiles_.find(request.fileName);
  // A file that was not offered by name is booked to the game of the latest install request.
  send.gameId = offered != offeredFiles_.end() ? offered->second : currentGameId_;
  ByteVector chunk(kFirstChunk);
  const uint32_t read = file->ReadAt(0, chunk.data(), kFirstChunk);
  const SOCKET s = GetCommMgr()->GetSocket(connection.connId);
  if (s != INVALID_SOCKET && read > 0) {
    // Raw file bytes without a frame header. Only what the socket took is counted; on an error
    // sent stays 0 and the first tick starts over at offset 0.
    const int result = ::send(s, reinterpret_cast<const char*>(chunk.data()), static_cast<int>(read), 0);
    send.sent = result > 0 ? static_cast<uint32_t>(result) : 0;
  }
  send.file = std::move(file);
  // A fresh id means a late tick of an earlier send on this connection does not match the new
  // entry.
  send.timerId = ++timerCounter_;
  const uint16_t timerId = send.timerId;
  fileSends_[connection.connId] = std::move(send);
  SetTimer(timerId, kSendTick, false);
}

// A tick whose send is already gone finds no entry and is ignored.
void CWifi2Phone::OnFileSendTick(uint16_t timerId) {
  auto found = fileSends_.begin();
  while (found != fileSends_.end() && found->second.timerId != timerId) ++found;
  if (found == fileSends_.end()) return;
  WifiFileSend& send = found->second;
  // Completion is noticed on the tick after the last bytes went out; an empty file is complete on
  // its first tick.
  if (send.sent >= send.size) {
    if (m_context) {
      KVPacket* notice = new KVPacket;
      notice->SetInt32(kKeyGameId, send.gameId);
      m_context->PostToWindow(CMD_WIN_WIFI_FILE_SENT, notice);
    }
    FinishFileSend(send);
    return;
  }
  ByteVector chunk(kTickChunk);
  // Reading at sent resumes after a partial send: if the socket took 1000 bytes of a chunk, the
  // next tick reads from 1000 bytes further on.
  const uint32_t read = send.file->ReadAt(send.sent, chunk.data(), kTickChunk);
  const SOCKET s = GetCommMgr()->GetSocket(found->first);
  if (s == INVALID_SOCKET || read == 0) return;  // a file cut short waits for its connection to close
  const int result = ::send(s, reinterpret_cast<const char*>(chunk.data()), static_cast<int>(read), 0);
  if (result >= 0) {
    send.sent += static_cast<uint32_t>(result);
    return;
  }
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return;  // the socket's buffer is full: the next tick tries again
  DebugLog("wifi", "file send on connection %u failed (%d)\n", found->first, error);
  // Must be the last step, as it erases the entry that send and found refer to.
  FailFileSend(found->first, true);
}

void CWifi2Phone::FinishFileSend(WifiFileSend& send) {
  KillTimer(send.timerId);
  send.finished = true;  // kept, its file open, until its connection closes
  std::vector<ByteVector> held;
  // The list is emptied first, so each held frame goes out once, after the last file byte and in
  // the order it was queued.
  held.swap(send.heldFrames);
  const NetAddr to(send.connection.peerAddr, send.connection.peerPort);
  for (const ByteVector& frame : held) {
    GetCommMgr()->SendTo(send.connection.connId, &to, frame.data(), static_cast<int32_t>(frame.size()));
  }
}

void CWifi2Phone::FailFileSend(uint32_t connId, bool closeConnection) {
  auto found = fileSends_.find(connId);
  if (found == fileSends_.end()) return;
  // Copied out because the erase destroys the entry. Erasing before the close also means a closed
  // event for this connection finds no send, so the failure is reported once.
  const int32_t gameId = found->second.gameId;
  KillTimer(found->second.timerId);
  fileSends_.erase(found);
  if (closeConnection) GetCommMgr()->Close(connId);
  PostResult(gameId, 0, nullptr);
}

void CWifi2Phone::OnInstallResult(KVPacketPtr& packet) {
  WifiInstallResult result;
  if (!DecodeBody(packet, result)) return;
  WifiGameRef ack;
  ack.text = result.text;
  ack.gameId = result.gameId;
  // The phone gets its acknowledgement before the result is passed on, whether the install
  // succeeded or not.
  SendToPhone(CMD_WIFI_INSTALLResult, ramo::yvoEncodeBare(ack));

  // A failed status overrides whatever the result field says.
  const int32_t outcome = result.status == kStatusFailed ? 0 : result.result;
  PostResult(LocalGameId(result.gameId, GameIdBase()), outcome, &result.text);

  const std::string uninstallFile = settings_->GetString("uninstall_file", "");
  const long uninstallGameId = settings_->GetInt("uninstall_gameid", -1);
  // With both uninstall settings present, each install result triggers an uninstall request. The
  // packet can be reused because its body is already decoded.
  if (!uninstallFile.empty() && uninstallGameId != -1) {
    packet->SetString(kKeyFileName, uninstallFile);
    packet->SetInt32(kKeyGameId, static_cast<int32_t>(uninstallGameId));
    OnUninstallRequest(packet);
  }
  // The window is looked up at this moment in the session state, not taken from mainWindow_, which
  // was fixed in the constructor.
  PostRecordAsWParam(GetPhoneSessionState().mainWindow.load(), WM_MAIN_PHONE_GAME_CHANGED,
                     new WifiInstallResult(result));
}

// Missing keys do not stop the request: the text stays empty and the game id 0, which PhoneGameId
// turns into the base itself.
void CWifi2Phone::OnUninstallRequest(KVPacketPtr& packet) {
  WifiGameRef request;
  packet->GetString(kKeyFileName, request.text);
  int32_t gameId = 0;
  packet->GetInt32(kKeyGameId, gameId);
  request.gameId = PhoneGameId(gameId, GameIdBase());
  SendToPhone(CMD_WIFI_UNINSTALL, ramo::yvoEncodeBare(request));
}

void CWifi2Phone::OnUninstallResult(KVPacketPtr& packet) {
  WifiUninstallResult result;
  if (!DecodeBody(packet, result)) return;
  // Allocated on the heap because the window reads it after this handler has returned; the
  // receiver takes it over. It goes to notifyWindow, not to the main window.
  WifiUninstallText* text = new WifiUninstallText;
  text->packageName = result.pkgName;
  text->result = result.result;
  text->reserved = result.value2;
  const ChannelKernelParams* params = m_context ? m_context->GetStartParams() : nullptr;
  PostRecordAsWParam(params ? params->notifyWindow : nullptr, WM_UIDLG_WIFI_TEXT, text);
}
