/*
 * Carries requests from this program to the game-hall server over HTTP and hands the answers on. A
 * command from the bus passes through OnPacket to a state-machine handler, which builds a body
 * that SendRequest wraps and SendBytes posts on a connection of its own. The answer returns
 * through OnPacket, is unpacked by DecodeReply, and goes on as a window notice or a bus command.
 * The sequence number ties these steps together: it keys the open connections, the copies kept for
 * resending and the timers. Nothing can be sent until the server's address is known, which may
 * need a lookup thread.
 */
#include "protocol/server/pc2svr.h"

#include <winsock2.h>

#include <atomic>

#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/debug_log.h"
#include "foundation/deployment_settings.h"
#include "foundation/dl_file_info.h"
#include "foundation/general.h"
#include "foundation/svr_rsp_packet.h"
#include "foundation/unhandled.h"
#include "foundation/window_messages.h"
#include "platform/yvodll/yvodll.h"
#include "transfer/tasks/download_task.h"

namespace {

// Stays 0 until SetAccountNumber is called. SendRequest reads it while building the head, so a
// resent request still carries the number it was first built with.
std::atomic<uint32_t> g_account{0};

// Resolutions that OnReqGameDlInfo passes on when the request's check flag is 0. It looks for the
// phone's text inside this one string.
constexpr char kCheckedResolutions[] = "320_480|480_320|800_480|480_800";
// Bounds the list AcceptFromSocket checks. An answer on a connection older than the last 256 is no
// longer recognised and is dropped.
constexpr size_t kRecentClientIds = 256;

// Looks the function up by name on each call. The result is null without a context, without a
// loaded library or when the export is missing, so callers test it before calling.
template <class Fn>
Fn LibraryFunction(AppContext* context, const char* name) {
  HMODULE library = context ? context->GetYvoModule() : nullptr;
  if (!library) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// What the lookup thread needs; it owns this.
struct LookupJob {
  // The job carries its own copies of the host, port and retry delay, so the thread reads no
  // member of the channel.
  CCommMgr* commMgr;
  std::string host;
  uint16_t port;  // network order
  uint32_t retryMs;
};

}  // namespace

void SetAccountNumber(uint32_t account) { g_account.store(account); }
uint32_t GetAccountNumber() { return g_account.load(); }

// Sets up the address, the handlers and the local listener. The handlers all stay in kRunning;
// CMD_END alone leads to kEnd, after which OnPacket returns false.
CPC2Svr::CPC2Svr(AppContext* context, const std::string& configDir, const Pc2SvrTiming& timing)
    // The server answers and the address-resolved notice (command 0).
    : CChannel(context, CMD_SVR_ADDRESS_RESOLVED, kServerAnswerLast + 1),
      fsm_(kRunning, kEnd),
      configDir_(configDir),
      timing_(timing) {
  AddRange(CMD_PC2SVR_BEG, CMD_PC2SVR_END);

  if (!SplitHostPort(GetDeploymentSettings().gameHallServer, hostName_, hostPort_)) {
    DebugLog("server channel", "the game-hall server setting is not a host name\n");
  }
  hostLine_ = HostLineValue(hostName_, hostPort_);
  if (!hostName_.empty()) {
    serverAddr_ = NetAddr(hostName_.c_str(), htons(hostPort_));
    // An ip of 0 marks the address as unknown. SendBytes refuses requests in that state until
    // OnAddressResolved fills it in.
    if (serverAddr_.ip == 0) StartLookup();
  }

  fsm_.add_handler(kRunning, CMD_REQ_START, this, &CPC2Svr::OnReqStart, kRunning);
  fsm_.add_handler(kRunning, CMD_REQ_HALL_DLINFO, this, &CPC2Svr::OnReqHallDlInfo, kRunning);
  fsm_.add_handler(kRunning, CMD_REQ_REPORT, this, &CPC2Svr::OnReqReport, kRunning);
  fsm_.add_handler(kRunning, CMD_REQ_NEW_REPORT, this, &CPC2Svr::OnReqNewReport, kRunning);
  fsm_.add_handler(kRunning, CMD_REQ_DEVICE_DLINFO, this, &CPC2Svr::OnReqDeviceDlInfo, kRunning);
  fsm_.add_handler(kRunning, CMD_REQ_GAME_DLINFO, this, &CPC2Svr::OnReqGameDlInfo, kRunning);
  fsm_.add_handler(kRunning, CMD_REQ_STOPDL, this, &CPC2Svr::OnReqStopDl, kRunning);
  fsm_.add_handler(kRunning, CMD_IE_SHOW_MYSELF, this, &CPC2Svr::OnShowMyself, kRunning);
  fsm_.add_handler(kRunning, kServerStart, this, &CPC2Svr::OnStartRsp, kRunning);
  fsm_.add_handler(kRunning, kServerHallDlInfo, this, &CPC2Svr::OnHallDlInfoRsp, kRunning);
  fsm_.add_handler(kRunning, kServerGameDlInfo, this, &CPC2Svr::OnGameDlInfoRsp, kRunning);
  fsm_.add_handler(kRunning, kServerDriverInfo, this, &CPC2Svr::OnDriverInfoRsp, kRunning);
  fsm_.add_handler(kRunning, CMD_TIMEOUT, this, &CPC2Svr::OnTimeout, kRunning);
  fsm_.add_handler(kRunning, CMD_SVR_ADDRESS_RESOLVED, this, &CPC2Svr::OnAddressResolved, kRunning);
  fsm_.add_transition(kRunning, CMD_END, kEnd);

  if (CCommMgr* bus = GetCommMgr()) {
    // Bound to the loopback address, so programs on other machines cannot connect. The id is kept
    // for AcceptFromSocket to compare with and for the destructor to close.
    listenerId_ = bus->Open(kOpenTcpServer, NetAddr(inet_addr("127.0.0.1"), htons(kHandOffPort)),
                            false, this);
  }
  osBits_ = GetOSBits();
}

CPC2Svr::~CPC2Svr() {
  if (listenerId_ != 0 && GetCommMgr()) GetCommMgr()->Close(listenerId_);
  open_.clear();
}

// ---- Packet entry --------------------------------------------------------------------------

bool CPC2Svr::AcceptFromSocket(const ConnInfo& info, uint32_t commandId,
                               const KVPacketPtr& packet) const {
  // Decides by where the packet came from. Connections this channel opened may deliver server
  // answers and nothing else; other connections may deliver CMD_IE_SHOW_MYSELF and nothing else.
  // Key 8 must be present because DecodeReply reads the answer record from it.
  bool ours = false;
  for (uint32_t id : clientIds_) ours |= id == info.connId;
  if (IsServerAnswer(commandId)) {
    // A server answer: only as the bus decoded it, on a connection made to the server.
    return ours && packet->Find(8) != nullptr;
  }
  if (ours || info.connId == listenerId_) return false;
  // Any local process may connect to the hand-off port: it may only hand off a command line.
  if (commandId != CMD_IE_SHOW_MYSELF) return false;
  // A missing or empty body passes too: OnShowMyself then just shows the main window. The size
  // limit applies to what would be copied into the new-task notice.
  ByteVector body;
  packet->GetBuffer(1, body);
  return body.size() <= kMaxHandOffBody;
}

// Returns false only when the state machine has ended. A dropped packet or a handler that throws a
// text still gives true, so one bad packet does not end the channel.
bool CPC2Svr::OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) {
  try {
    // Connection id 0 skips the source check; any other id has to pass it.
    if (info.connId != 0 && !AcceptFromSocket(info, commandId, packet)) {
      DebugLog("server channel", "command %u from connection %u dropped\n", commandId,
                info.connId);
      return true;
    }
    if (IsServerAnswer(commandId)) {
      const uint32_t sequence = packet->sequence;
      // The request is settled before its handler runs, so an answer that cannot be decoded still
      // stops the resends. Pending games and driver timers are left alone here, because their
      // handlers need them to find what the answer belongs to.
      open_.erase(static_cast<int32_t>(sequence));
      KillTimer(static_cast<uint16_t>(sequence));
      awaiting_.erase(static_cast<int32_t>(sequence));
    }
    return fsm_.post(commandId, packet) != mimsa::flowcontrol::kPostEnded;
  } catch (const char* what) {
    DebugLog("server channel", "command %u failed: %s\n", commandId, what);
  }
  return true;
}

// ---- Sending -------------------------------------------------------------------------------

bool CPC2Svr::SequenceInUse(uint32_t sequence) const {
  // A number can outlive its request: a pending game or a driver timer may still refer to it after
  // the connection and the stored copy are gone. Reusing it then would let an answer be matched to
  // the wrong game or stop the wrong driver timer.
  const int32_t key = static_cast<int32_t>(sequence);
  if (open_.count(key) || awaiting_.count(key) || driverTimers_.count(sequence)) return true;
  for (const auto& game : pendingGames_) {
    if (game.second.sequence == sequence) return true;
  }
  return false;
}

uint32_t CPC2Svr::NextSequence() {
  // 1..10000, so the request, driver and game timer ids never meet; wraps past those in flight.
  for (uint32_t tries = 0; tries < kMaxSequence; ++tries) {
    sequence_ = sequence_ >= kMaxSequence ? 1 : sequence_ + 1;
    if (!SequenceInUse(sequence_)) return sequence_;
  }
  sequence_ = sequence_ >= kMaxSequence ? 1 : sequence_ + 1;
  return sequence_;
}

// Walks round the game timer range from where the last call stopped, skipping ids in gameTimers_.
// An id just freed is therefore not handed out again until the walk comes back to it.
uint16_t CPC2Svr::NextGameTimerId() {
  for (uint32_t tries = 0; tries <= kLastGameTimer - kFirstGameTimer; ++tries) {
    const uint16_t id = nextGameTimer_;
    nextGameTimer_ = nextGameTimer_ >= kLastGameTimer ? kFirstGameTimer : nextGameTimer_ + 1;
    if (!gameTimers_.count(id)) return id;
  }
  return nextGameTimer_;
}

// The sequence is set before anything can fail. OnReqDeviceDlInfo and OnReqGameDlInfo rely on
// this: they ignore the result and register their own timers under the number, so a failed send
// still ends in a timeout the window hears about.
bool CPC2Svr::SendRequest(uint16_t command, const ByteVector& body, uint32_t& sequence) {
  sequence = NextSequence();

  SvrReqHead head;
  head.version = 1;
  head.osName = GetOSVersionName();
  head.returnedText = GetContext() ? GetContext()->GetStartRsp().returnedText : std::string();
  head.buildNumber = 20026;
  head.osBits = osBits_;
  head.channel = GetDownloadChannelName();
  head.command = command;
  head.sequence = sequence;
  head.account = GetAccountNumber();

  ByteVector encoded(kRequestCapacity);
  int encodedLength = 0;
  // When the library function is missing or its result is outside 1 to kRequestCapacity,
  // encodedLength stays 0 and the packet is written with a head and no body.
  if (WriteCmdBodyFn writeBody = LibraryFunction<WriteCmdBodyFn>(GetContext(), "WriteCmdBody")) {
    const int result = writeBody(command, body.data(), static_cast<int>(body.size()), encoded.data(),
                                 kRequestCapacity);
    if (result > 0 && result <= kRequestCapacity) encodedLength = result;
  }

  WriteTPacketFn writePacket = LibraryFunction<WriteTPacketFn>(GetContext(), "WriteTPacket");
  ByteVector headBytes;
  // Unlike the body, the head and the packet writer are required; without either, nothing is sent
  // or stored.
  if (!writePacket || !head.Serialize(headBytes)) return false;
  ByteVector request(kRequestCapacity);
  const int length = writePacket(headBytes.data(), static_cast<int>(headBytes.size()),
                                 encodedLength > 0 ? encoded.data() : nullptr, encodedLength,
                                 request.data(), kRequestCapacity);
  if (length <= 0 || length > kRequestCapacity) return false;
  request.resize(static_cast<size_t>(length));

  // Stored before SendBytes, which removes the copy again if it cannot open a connection. Stored
  // afterwards, a failed request would keep its number in use with no timer to clear it. Commands
  // 101 and 200 get no copy, so their first timeout closes them without a resend.
  if (command != 101 && command != 200) {
    awaiting_[static_cast<int32_t>(sequence)] = Awaiting{request, 0};
  }
  return SendBytes(sequence, request);
}

bool CPC2Svr::SendBytes(uint32_t sequence, const ByteVector& request) {
  CCommMgr* bus = GetCommMgr();
  // No address yet (the lookup runs on its own thread): a request to 0.0.0.0 would reach this
  // machine, so it fails here.
  if (!bus || serverAddr_.ip == 0) {
    awaiting_.erase(static_cast<int32_t>(sequence));
    return false;
  }
  ConnInfo info;
  // Each attempt opens a new connection, and a resend does so under the same sequence number.
  info.connId = bus->Open(kOpenTcpClient, serverAddr_, true, this);
  if (info.connId == 0) {
    awaiting_.erase(static_cast<int32_t>(sequence));
    return false;
  }
  info.connId2 = info.connId;
  info.stream = 1;
  // Must be listed before the answer is checked, or AcceptFromSocket would treat the connection as
  // foreign and drop the answer.
  clientIds_.push_back(info.connId);
  if (clientIds_.size() > kRecentClientIds) clientIds_.pop_front();
  open_[static_cast<int32_t>(sequence)] = SafeCommIdPtr(new CSafeCommID(bus, info, true));
  // Started before the bytes go out, so a failing Send below is also picked up by OnTimeout and
  // tried again if a copy is stored.
  SetTimer(static_cast<uint16_t>(sequence), timing_.resendMs, false);

  std::string http = "POST /devud/m HTTP/1.1\r\n";
  http += "Host: " + hostLine_ + "\r\n";
  http += "Accept: */*\r\n";
  http += "Accept-Language: zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3\r\n";
  http += "Connection: keep-alive\r\n";
  http += "User-Agent:\tMozilla/5.0 (Windows NT 6.1; rv:14.0) Gecko/20100101 Firefox/14.0.1\r\n";
  http += "Content-Length: " + std::to_string(request.size()) + "\r\n";
  http += "Content-Type: application/x-www-form-urlencoded\r\n";
  http += "\r\n";
  // The request is binary and may hold zero bytes. Appending by iterators and sending by size()
  // keep them, and the length matches the Content-Length written above.
  http.append(request.begin(), request.end());
  return bus->Send(info.connId, http.data(), static_cast<int32_t>(http.size()));
}

// Forgets a request as OnPacket does for an answered one: connection, resend timer and stored copy
// go together. A leftover copy would keep the number in use.
void CPC2Svr::DropRequest(uint32_t sequence) {
  open_.erase(static_cast<int32_t>(sequence));
  KillTimer(static_cast<uint16_t>(sequence));
  awaiting_.erase(static_cast<int32_t>(sequence));
}

// ---- Requests --------------------------------------------------------------------------------

void CPC2Svr::OnReqStart(KVPacketPtr&) {
  ByteVector body;
  StartReqList().Serialize(body);
  uint32_t sequence = 0;
  SendRequest(kServerStart, body, sequence);
}

void CPC2Svr::OnReqHallDlInfo(KVPacketPtr&) {
  // Stays at its defaults when there is no phone model, and the request is still sent.
  DownloadAppInfo phone;
  if (PhoneDataModel* model = GetContext() ? GetContext()->GetPhoneDataModel() : nullptr) {
    phone = model->GetDownloadAppInfo();
  }
  HallDlInfoReq request;
  request.device.screenResolution = phone.device.screenRes;
  request.device.brand = phone.device.brand;
  request.device.model = phone.device.model;
  request.device.platform = static_cast<uint16_t>(phone.device.platform);
  request.device.osVersion = phone.device.osVersion;
  request.channel = phone.channel;
  ByteVector body;
  request.Serialize(body);
  uint32_t sequence = 0;
  SendRequest(kServerHallDlInfo, body, sequence);
}

void CPC2Svr::OnReqReport(KVPacketPtr&) {
  ByteVector body;
  // Without a context the body stays empty and the report is sent that way.
  if (GetContext()) GetContext()->WriteReportBody(body);
  uint32_t sequence = 0;
  SendRequest(kServerReport, body, sequence);
}

void CPC2Svr::OnReqNewReport(KVPacketPtr& packet) {
  ByteVector bytes;
  ReportItem item;
  // Key 1 holds one ReportItem in its serialized form. A missing or short buffer sends nothing;
  // otherwise the item travels as a list of one.
  if (!packet || !packet->GetBuffer(1, bytes) ||
      !item.Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    return;
  }
  ReportItemList list;
  list.items.push_back(item);
  ByteVector body;
  list.Serialize(body);
  uint32_t sequence = 0;
  SendRequest(kServerNewReport, body, sequence);
}

void CPC2Svr::OnReqDeviceDlInfo(KVPacketPtr& packet) {
  ByteVector bytes;
  DeviceIdList devices;
  if (packet && packet->GetBuffer(1, bytes)) {
    devices.Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  ByteVector body;
  devices.Serialize(body);
  uint32_t sequence = 0;
  SendRequest(kServerDriverInfo, body, sequence);
  // Runs beside the resend timer of the same request. Sequence 7 uses timer kDriverTimerBase + 7,
  // and OnTimeout subtracts the base to get 7 back. If no answer comes, the window receives an
  // empty list instead of waiting on.
  driverTimers_.insert(sequence);
  SetTimer(static_cast<uint16_t>(sequence + kDriverTimerBase), timing_.driverTimeoutMs, true);
}

void CPC2Svr::OnReqGameDlInfo(KVPacketPtr& packet) {
  GameDownloadRecord record;
  uint8_t checkFlag = 0;
  ByteVector outer;
  if (packet && packet->GetBuffer(1, outer)) {
    ByteVector inner;
    bool haveInner = false;
    try {
      PacketReader reader(outer);
      reader.ReadBuffer(inner);
      haveInner = true;
      reader.ReadUInt8(checkFlag);
    } catch (const char*) {
      // A short outer buffer leaves the flag 0 and, without a whole inner buffer, the record
      // in its default state.
    }
    if (haveInner) record.Deserialize(inner.data(), static_cast<uint32_t>(inner.size()));
  }
  // One request per game at a time: a repeat while the first is pending is ignored, leaving its
  // record, sequence and timer untouched.
  if (pendingGames_.count(record.gameId)) return;

  DownloadAppInfo phone;
  if (PhoneDataModel* model = GetContext() ? GetContext()->GetPhoneDataModel() : nullptr) {
    phone = model->GetDownloadAppInfo();
  }
  GameDlInfoReq request;
  request.gameId = static_cast<uint32_t>(record.gameId);
  request.channel = phone.channel;
  request.hallVersion = static_cast<uint32_t>(phone.hallVersion);
  if (GetContext()) request.sizes = GetContext()->GetUsbIdPairs();
  // With flag 0, 480_800 is found in the list and sent, while 1080_1920 is not found and goes out
  // as an empty text. A non-zero flag sends the resolution unchanged. The cleared text is also
  // what the record keeps below.
  if (checkFlag == 0 && !phone.device.screenRes.empty() &&
      std::string(kCheckedResolutions).find(phone.device.screenRes) == std::string::npos) {
    phone.device.screenRes.clear();
  }
  request.device.screenResolution = phone.device.screenRes;
  request.device.brand = phone.device.brand;
  request.device.model = phone.device.model;
  request.device.platform = static_cast<uint16_t>(phone.device.platform);
  request.device.osVersion = phone.device.osVersion;
  ByteVector body;
  request.Serialize(body);
  uint32_t sequence = 0;
  SendRequest(kServerGameDlInfo, body, sequence);

  record.phoneResolution = phone.device.screenRes;
  // Has to be in place before GameNotice, which takes the record from pendingGames_ and does
  // nothing for an unknown game.
  pendingGames_[record.gameId] = PendingGame{record, sequence};
  const uint16_t timer = NextGameTimerId();
  SetTimer(timer, timing_.gameTimeoutMs, true);
  // Lets a timeout, which carries just the timer id, be traced back to its game. This timer limits
  // the wait for the answer independently of the resends.
  gameTimers_[timer] = record.gameId;
  GameNotice(record.gameId, CMD_BEG_DL, 0);
}

void CPC2Svr::OnReqStopDl(KVPacketPtr& packet) {
  // Used when key 13 is missing. A game that is not pending, for instance one already handed on by
  // StartGame, is left alone.
  int32_t gameId = -1;
  if (packet) packet->GetInt32(13, gameId);
  auto pending = pendingGames_.find(gameId);
  if (pending == pendingGames_.end()) return;
  for (auto timer = gameTimers_.begin(); timer != gameTimers_.end();) {
    if (timer->second == gameId) {
      KillTimer(static_cast<uint16_t>(timer->first));
      timer = gameTimers_.erase(timer);
    } else {
      ++timer;
    }
  }
  // Needs the sequence from the pending entry, so the entry is erased afterwards.
  DropRequest(pending->second.sequence);
  pendingGames_.erase(pending);
}

void CPC2Svr::OnShowMyself(KVPacketPtr& packet) {
  const ChannelKernelParams* params = GetContext() ? GetContext()->GetStartParams() : nullptr;
  // The window is shown with or without a body. A non-empty body is then passed on as a separate
  // notice that asks for a new download task.
  if (params) PostNotice(params->mainWindow, WM_MAIN_SHOW, 0, 0);
  ByteVector body;
  if (packet && packet->GetBuffer(1, body) && !body.empty() && GetContext()) {
    KVPacket* notice = new KVPacket;
    notice->SetBuffer(1, body);
    GetContext()->PostToWindow(CMD_IE_NEWDLTASK, notice);
  }
}

// ---- Answers ---------------------------------------------------------------------------------

bool CPC2Svr::DecodeReply(const KVPacketPtr& packet, ByteVector& flat) {
  // Turns the answer under key 8 into the flat bytes the reply types read; the packet's command id
  // is passed along to the library function. On false the content of flat means nothing, so
  // callers test the result before reading it.
  SvrRspPacket answer;
  if (!packet || !packet->GetRecord(8, answer) || answer.body.empty()) return false;
  WriteRspCmdBodyFn decode = LibraryFunction<WriteRspCmdBodyFn>(GetContext(), "WriteRspCmdBody");
  if (!decode) return false;
  // Sized to the full capacity for the library to write into, then cut to the length it reports. A
  // length of 0, a negative one or one above the capacity counts as failure.
  flat.assign(kReplyCapacity, 0);
  const int length = decode(static_cast<int>(packet->commandId), answer.body.data(),
                            static_cast<int>(answer.body.size()), flat.data(), kReplyCapacity);
  if (length <= 0 || length > kReplyCapacity) return false;
  flat.resize(static_cast<size_t>(length));
  return true;
}

void CPC2Svr::OnStartRsp(KVPacketPtr& packet) {
  ByteVector flat;
  StartRspInfo info;
  if (!DecodeReply(packet, flat) || !info.Deserialize(flat)) return;
  AppContext* context = GetContext();
  // The context cannot be null here, since DecodeReply fails without one. Once stored, the
  // returnedText of this answer goes into the head of later requests.
  context->SetStartRsp(info);
  KVPacket* notice = new KVPacket;
  notice->SetRecord(21, info);
  context->PostToWindow(CMD_RSP_START, notice);
  // A second packet with the same record: the first goes to the window, this one to the bus.
  KVPacketPtr update(new KVPacket);
  update->SetRecord(21, info);
  Post(CMD_AU_START_RSP, update);
  // The configured directory wins over the application data directory. A failed write is only
  // logged; the answer is already in use by then.
  if (!SaveStartConf(configDir_.empty() ? GetAppDataConfigDir() : configDir_, info)) {
    DebugLog("server channel", "start.conf not written\n");
  }
}

void CPC2Svr::OnHallDlInfoRsp(KVPacketPtr& packet) {
  ByteVector flat;
  HallDlInfoRsp reply;
  if (!DecodeReply(packet, flat) ||
      !reply.Deserialize(flat.data(), static_cast<uint32_t>(flat.size())) ||
      reply.hall.url.empty()) {
    return;
  }
  // Two bytes for the length in front of the text, so an address of 30 characters takes 32 bytes.
  // The buffer is then cut to what the writer used.
  ByteVector address(2 + reply.hall.url.size());
  PacketWriter writer(address);
  writer.WriteString(reply.hall.url);
  address.resize(writer.used);
  KVPacketPtr notice(new KVPacket);
  notice->SetBuffer(1, address);
  notice->SetString(24, reply.hall.md5);
  notice->SetUInt8(25, 1);
  Post(CMD_HALL_URL, notice);
}

// Hands the pending record to the download side and forgets the game. It removes the timer entries
// without stopping the timers, so callers call KillTimer first, while gameTimers_ still holds the
// ids.
void CPC2Svr::StartGame(int32_t gameId) {
  auto pending = pendingGames_.find(gameId);
  if (pending != pendingGames_.end()) {
    KVPacketPtr start(new KVPacket);
    start->SetRecord(17, pending->second.record);
    Post(CMD_STARTDL, start);
    pendingGames_.erase(pending);
  }
  for (auto timer = gameTimers_.begin(); timer != gameTimers_.end();) {
    if (timer->second == gameId) {
      timer = gameTimers_.erase(timer);
    } else {
      ++timer;
    }
  }
}

void CPC2Svr::OnGameDlInfoRsp(KVPacketPtr& packet) {
  ByteVector flat;
  GameDlInfoRsp reply;
  if (DecodeReply(packet, flat) && reply.Deserialize(flat.data(), static_cast<uint32_t>(flat.size())) &&
      reply.result == 0 && !reply.url.empty()) {
    const int32_t gameId = static_cast<int32_t>(reply.gameId);
    auto pending = pendingGames_.find(gameId);
    // The server's values go into the record before StartGame, which posts the record and erases
    // the entry.
    if (pending != pendingGames_.end()) reply.CopyInto(pending->second.record);
    for (const auto& timer : gameTimers_) {
      if (timer.second == gameId) KillTimer(static_cast<uint16_t>(timer.first));
    }
    StartGame(gameId);
    if (reply.number64 != 0 && GetContext()) {
      GetContext()->SetDownloadId(gameId, static_cast<int64_t>(reply.number64), reply.number32);
    }
    return;
  }
  // Not usable: the download begins with the address it was requested with.
  const uint32_t sequence = packet ? packet->sequence : 0;
  // Without a usable reply there is no game id to trust, so the game is found by the sequence of
  // its request. No match means nothing is started.
  for (const auto& game : pendingGames_) {
    if ((game.second.sequence & 0xFFFF) != sequence) continue;
    // Copied because StartGame erases this entry, which ends the life of the loop reference. The
    // return right after it is needed for the same reason: the loop must not go on from an erased
    // entry.
    const int32_t gameId = game.first;
    for (const auto& timer : gameTimers_) {
      if (timer.second == gameId) KillTimer(static_cast<uint16_t>(timer.first));
    }
    StartGame(gameId);
    return;
  }
}

void CPC2Svr::SendDriverInfo(const DriverInfoList& list) {
  if (!GetContext()) return;
  KVPacket* notice = new KVPacket;
  notice->SetRecord(22, list);
  GetContext()->PostToWindow(CMD_RSP_DRIVERINFO, notice);
}

void CPC2Svr::OnDriverInfoRsp(KVPacketPtr& packet) {
  ByteVector flat;
  DriverInfoList list;
  // Entries the body does not hold stay default; nothing decoded gives an empty list.
  if (DecodeReply(packet, flat)) list.Deserialize(flat);
  SendDriverInfo(list);
  const uint32_t sequence = packet ? packet->sequence : 0;
  // Ends the wait begun in OnReqDeviceDlInfo. If the timer kept running, OnTimeout would later
  // send the window an empty list over the one just delivered.
  driverTimers_.erase(sequence);
  KillTimer(static_cast<uint16_t>(sequence + kDriverTimerBase));
}

// ---- Timers ----------------------------------------------------------------------------------

void CPC2Svr::OnTimeout(KVPacketPtr& packet) {
  // The timer id arrives as the packet's sequence, and its range tells the kind: up to
  // kDriverTimerBase a request, above that and below kFirstGameTimer a driver query, the rest
  // looked up among the game timers.
  const uint32_t id = packet ? packet->sequence : 0;
  if (id >= 1 && id <= kDriverTimerBase) {
    open_.erase(static_cast<int32_t>(id));
    auto waiting = awaiting_.find(static_cast<int32_t>(id));
    if (waiting != awaiting_.end()) {
      // The count starts at 0. The first timeout makes it 1 and sends again; the second makes it 2
      // and gives up, so a request goes out at most twice.
      if (++waiting->second.resends < 2) {
        // A copy, because SendBytes may erase the awaiting_ entry that holds the original.
        const ByteVector request = waiting->second.request;
        SendBytes(id, request);
        return;
      }
      awaiting_.erase(waiting);
    }
    KillTimer(static_cast<uint16_t>(id));
    return;
  }
  if (id > kDriverTimerBase && id <= kFirstGameTimer - 1) {
    driverTimers_.erase(id - kDriverTimerBase);
    SendDriverInfo(DriverInfoList());
    return;
  }
  auto timer = gameTimers_.find(static_cast<int32_t>(id));
  if (timer == gameTimers_.end()) return;
  const int32_t gameId = timer->second;
  // Sent before the entry is erased, since GameNotice reads the game's record from pendingGames_.
  GameNotice(gameId, CMD_DL_FAIL, 15);
  pendingGames_.erase(gameId);
  gameTimers_.erase(timer);
}

// Tells the window about a pending game, with the value under key 6 and the file details under key
// 5. The temporary task exists to feed FillDownloadFileInfo and is not started.
void CPC2Svr::GameNotice(int32_t gameId, uint32_t windowCommand, uint32_t value) {
  auto pending = pendingGames_.find(gameId);
  if (pending == pendingGames_.end() || !GetContext()) return;
  DownloadTask task;
  task.url = pending->second.record.url;
  task.record = pending->second.record;
  DlFileInfo info;
  FillDownloadFileInfo(info, task);
  KVPacket* notice = new KVPacket;
  notice->SetUInt32(6, value);
  notice->SetRecord(5, info);
  GetContext()->PostToWindow(windowCommand, notice);
}

// ---- Name lookup -----------------------------------------------------------------------------

void CPC2Svr::StartLookup() {
  // One lookup at a time; the flag is cleared when OnAddressResolved runs.
  if (lookupRunning_ || !GetCommMgr()) return;
  LookupJob* job = new LookupJob{GetCommMgr(), hostName_, htons(hostPort_), timing_.lookupRetryMs};
  // From a successful start the thread owns the job and deletes it. If the thread cannot be
  // created, the job is deleted here and the flag stays false.
  HANDLE thread = CreateThread(nullptr, 0, &CPC2Svr::LookupThread, job, 0, nullptr);
  if (!thread) {
    delete job;
    return;
  }
  // Gives up the handle; the thread itself keeps running.
  CloseHandle(thread);
  lookupRunning_ = true;
}

DWORD WINAPI CPC2Svr::LookupThread(LPVOID parameter) {
  LookupJob* job = static_cast<LookupJob*>(parameter);
  try {
    for (;;) {
      // Waits before the first try as well, as the constructor has just failed to get an address.
      // It repeats without a limit until the name resolves.
      Sleep(job->retryMs);
      const NetAddr resolved(job->host.c_str(), job->port);
      if (resolved.ip == 0) continue;
      KVPacketPtr packet(new KVPacket);
      packet->SetUInt32(1, resolved.ip);
      packet->SetUInt32(2, resolved.port);
      // The result travels as a command instead of being written to serverAddr_ from this thread,
      // leaving the change to the channel's handler.
      job->commMgr->Post(ConnInfo(), CMD_SVR_ADDRESS_RESOLVED, packet);
      break;
    }
  } catch (...) {
    mimsa::LogUnhandledException("server channel name lookup thread");
  }
  delete job;
  return 0;
}

void CPC2Svr::OnAddressResolved(KVPacketPtr& packet) {
  // Takes the ip from key 1 and the port from the channel's own setting; a missing or zero ip
  // leaves the address as it was. Requests refused while it was unknown are not sent now, because
  // SendBytes dropped their copies.
  lookupRunning_ = false;
  uint32_t ip = 0;
  const CKeyPair* value = packet ? packet->Find(1) : nullptr;
  if (value && value->GetUInt32(ip) && ip != 0) serverAddr_ = NetAddr(ip, htons(hostPort_));
}
