// CPC2Svr: the channel through which the program talks to the platform's game-hall server. Each
// request command becomes one "POST /devud/m" on a connection of its own, with a body made by the
// server-encoding library; it is sent again once after 15 s without an answer and dropped after
// 30 s. The bus decodes the answers (1, 2, 3, 100) and hands them back here; their records go on
// to the logic window, the self-update channel, the download channel and "start.conf". The
// channel also listens on 127.0.0.1:13806 for the second-instance hand-off (command 1005).
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "foundation/channel.h"
#include "foundation/socket_helpers.h"
#include "foundation/statemachine.h"
#include "protocol/server_records.h"

// The account number of the signed-in user (0 while nobody is); set by the sign-in and the hall
// pipe from their own threads, read by every request header.
void SetAccountNumber(uint32_t account);
uint32_t GetAccountNumber();

// Internal: the game-hall server's address resolved on the lookup thread (key 1 u32 ip, key 2
// u32 port, both in network order).
constexpr uint32_t CMD_SVR_ADDRESS_RESOLVED = 0;

// Intervals of the server channel; tests shorten them.
struct Pc2SvrTiming {
  uint32_t resendMs = 15000;        // request timer: one resend, dropped at the second expiry
  uint32_t gameTimeoutMs = 30000;   // a game request's CMD_DL_FAIL
  uint32_t driverTimeoutMs = 30000; // an empty driver list
  uint32_t lookupRetryMs = 30000;   // between two lookups of a host name that did not resolve
};


class CPC2Svr : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kEnd = 1 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CPC2Svr>;

  static constexpr uint16_t kHandOffPort = 13806;
  // The sender's frame buffer is 8 KiB: its 17-byte header and at most this much body.
  static constexpr uint32_t kMaxHandOffBody = 8192 - 17;
  static constexpr uint32_t kMaxSequence = 10000;      // request timers 1..10000
  static constexpr uint32_t kDriverTimerBase = 20000;  // driver timers 20001..30000
  static constexpr uint32_t kFirstGameTimer = 30001;   // game timers 30001..kLastGameTimer
  static constexpr uint32_t kLastGameTimer = 65000;
  static constexpr int kRequestCapacity = 102400;
  static constexpr int kReplyCapacity = 10240;

  // Resolves the game-hall server (blocking, as on the UI thread at start) and opens the
  // hand-off listener. `configDir` is the folder of "start.conf"; empty: the user's
  // configuration folder.
  explicit CPC2Svr(AppContext* context, const std::string& configDir = std::string(),
                   const Pc2SvrTiming& timing = Pc2SvrTiming());
  ~CPC2Svr() override;

  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  // For tests.
  uint32_t ListenerId() const { return listenerId_; }
  const NetAddr& ServerAddress() const { return serverAddr_; }
  size_t AwaitingCount() const { return awaiting_.size(); }
  size_t OpenCount() const { return open_.size(); }
  size_t PendingGameCount() const { return pendingGames_.size(); }
  uint32_t LastSequence() const { return sequence_; }
  void SetLastSequence(uint32_t value) { sequence_ = value; }

 private:
  struct PendingGame {
    GameDownloadRecord record;
    uint32_t sequence = 0;
  };
  struct Awaiting {
    ByteVector request;
    uint32_t resends = 0;
  };

  // Handlers, in the order of the request and answer list.
  void OnReqStart(KVPacketPtr& packet);
  void OnReqHallDlInfo(KVPacketPtr& packet);
  void OnReqReport(KVPacketPtr& packet);
  void OnReqNewReport(KVPacketPtr& packet);
  void OnReqDeviceDlInfo(KVPacketPtr& packet);
  void OnReqGameDlInfo(KVPacketPtr& packet);
  void OnReqStopDl(KVPacketPtr& packet);
  void OnShowMyself(KVPacketPtr& packet);
  void OnStartRsp(KVPacketPtr& packet);
  void OnHallDlInfoRsp(KVPacketPtr& packet);
  void OnGameDlInfoRsp(KVPacketPtr& packet);
  void OnDriverInfoRsp(KVPacketPtr& packet);
  void OnTimeout(KVPacketPtr& packet);
  void OnAddressResolved(KVPacketPtr& packet);

  // Whether a packet that came from a socket may be handled at all.
  bool AcceptFromSocket(const ConnInfo& info, uint32_t commandId, const KVPacketPtr& packet) const;

  // Builds, keeps and sends one request; false when nothing was sent. `sequence` gets the
  // request's sequence (used even when the request could not be built).
  bool SendRequest(uint16_t command, const ByteVector& body, uint32_t& sequence);
  bool SendBytes(uint32_t sequence, const ByteVector& request);
  uint32_t NextSequence();
  bool SequenceInUse(uint32_t sequence) const;
  uint16_t NextGameTimerId();

  // The answer's body through the library into its flat reply record; false when it fails.
  bool DecodeReply(const KVPacketPtr& packet, ByteVector& flat);
  void GameNotice(int32_t gameId, uint32_t windowCommand, uint32_t value);
  void StartGame(int32_t gameId);
  void SendDriverInfo(const DriverInfoList& list);
  void DropRequest(uint32_t sequence);

  void StartLookup();
  static DWORD WINAPI LookupThread(LPVOID parameter);

  Machine fsm_;
  std::map<int32_t, PendingGame> pendingGames_;
  std::map<int32_t, SafeCommIdPtr> open_;
  std::map<int32_t, Awaiting> awaiting_;
  std::map<int32_t, int32_t> gameTimers_;  // timer id -> game id
  std::set<uint32_t> driverTimers_;        // sequences whose driver timer runs
  // Connection ids this channel opened to the server, newest last: answers are taken only from
  // these; everything else that arrives from a socket came through the hand-off listener.
  std::deque<uint32_t> clientIds_;
  NetAddr serverAddr_;
  std::string hostName_;
  std::string hostLine_;
  uint16_t hostPort_ = 80;
  bool lookupRunning_ = false;
  uint32_t listenerId_ = 0;
  uint32_t osBits_ = 1;
  uint32_t sequence_ = 0;
  uint16_t nextGameTimer_ = kFirstGameTimer;
  std::string configDir_;
  Pc2SvrTiming timing_;
};
