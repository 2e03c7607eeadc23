// Stand-in for the driver installer Ostrel32/Ostrel64 in the driver flow's tests. It takes the
// installer's command line, rewrites "ulog.txt" in its current folder with it, listens on the
// stop port 127.0.0.1:13978 from its start, and ends with the exit code its plan names for the
// device instance id, after the planned time, or with 0 as soon as a stop packet arrives. It
// installs nothing. The plan and its record: standin_files.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/data_packet.h"
#include "foundation/general.h"
#include "foundation/socket_helpers.h"
#include "foundation/unhandled.h"
#include "tests/tools/driver-installer-standin/standin_files.h"

namespace {

// The real installer polls every 2000 ms; tests wait for what is recorded, whatever the period.
constexpr DWORD kPollMs = 200;
// An accepted connection is read until the stop packet's 17 bytes arrived, the peer closed, or
// this much time passed.
constexpr DWORD kReceiveWindowMs = 1000;
constexpr int kReceiveLimit = static_cast<int>(kDataPacketHeaderSize) + 1;
constexpr int kStopChannelBuffer = 1024;
constexpr int kStopChannelBacklog = 1024;
constexpr int kExitStopped = 0;
constexpr int kExitNothingUpdated = 1;

std::string ProgramFolder() { return GetExeDirA(); }

void Record(const std::string& line) {
  FILE* f = fopen(kStandinRecordFile, "ab");
  if (f == nullptr) return;
  fprintf(f, "%s\r\n", line.c_str());
  fclose(f);
}

void RewriteLog(const char* commandLine) {
  FILE* f = fopen(kStandinLogFile, "wb");
  if (f == nullptr) return;
  fputs(commandLine, f);
  fclose(f);
}

// The text between the first and second double quotes and between the third and fourth.
void TakeQuotedArguments(const std::string& line, std::string& folder, std::string& instanceId) {
  size_t q[4];
  size_t from = 0;
  for (size_t& at : q) {
    at = line.find('"', from);
    if (at == std::string::npos) return;
    from = at + 1;
  }
  folder = line.substr(q[0] + 1, q[1] - q[0] - 1);
  instanceId = line.substr(q[2] + 1, q[3] - q[2] - 1);
}

StandinPlanLine PlanFor(const std::string& instanceId) {
  StandinPlanLine plan;
  plan.instanceId = instanceId;
  std::ifstream in(ProgramFolder() + "\\" + kStandinPlanFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || line.compare(0, tab1, instanceId) != 0 || tab1 != instanceId.size())
      continue;
    plan.exitCode = atoi(line.substr(tab1 + 1, tab2 - tab1 - 1).c_str());
    const std::string run = line.substr(tab2 + 1);
    plan.runMs = run == "stop" ? kStandinRunUntilStopped : atoi(run.c_str());
    return plan;
  }
  plan.exitCode = kExitNothingUpdated;
  plan.runMs = 0;
  return plan;
}

SOCKET OpenStopChannel() {
  SOCKET s = CreateSocket(false, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address;
  SetSockAddr(&address, htonl(INADDR_LOOPBACK), htons(kStopPacketPort));
  const int buffer = kStopChannelBuffer;
  if (!SetSocketReuseAddr(s, true) || !SetSocketNonBlocking(s, true) || !BindWithRetries(&address, s, 1) ||
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer) != 0 ||
      listen(s, kStopChannelBacklog) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Another installer holds the port: it is asked to stop.
void SendStopPacket() {
  SOCKET s = TcpConnect(htonl(INADDR_LOOPBACK), htons(kStopPacketPort), kStopChannelBuffer, false, false);
  if (s == INVALID_SOCKET) return;
  uint8_t bytes[kDataPacketHeaderSize];
  StopPacket().ToNetwork(bytes);
  SocketSend(s, bytes, sizeof bytes);
  closesocket(s);
}

bool AcceptStopPacket(SOCKET listener) {
  SOCKET peer = accept(listener, nullptr, nullptr);
  if (peer == INVALID_SOCKET) return false;
  uint8_t bytes[kReceiveLimit];
  int got = 0;
  const DWORD start = GetTickCount();
  while (got < static_cast<int>(kDataPacketHeaderSize)) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= kReceiveWindowMs) break;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(peer, &readable);
    timeval wait = {0, static_cast<long>((kReceiveWindowMs - spent) * 1000)};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) break;
    const int n = recv(peer, reinterpret_cast<char*>(bytes) + got, kReceiveLimit - got, 0);
    if (n <= 0) break;
    got += n;
  }
  closesocket(peer);
  Record("received " + BytesToHex(bytes, static_cast<size_t>(got)));
  bool stop = false;
  if (got >= static_cast<int>(kDataPacketHeaderSize)) {
    DataPacket::NetworkToHost(bytes);
    DataPacket header;
    memcpy(&header, bytes, sizeof header);
    stop = header.commandId == kStopPacketCommand;
  }
  Record(stop ? "stop" : "ignored");
  return stop;
}

int Run(const char* commandLine) {
  RewriteLog(commandLine);
  std::string folder, instanceId;
  TakeQuotedArguments(commandLine, folder, instanceId);
  const StandinPlanLine plan = PlanFor(instanceId);

  WinsockInit winsock;
  SOCKET listener = OpenStopChannel();
  Record(listener != INVALID_SOCKET ? "listening" : "port-taken");
  int code = plan.exitCode;
  const DWORD start = GetTickCount();
  for (;;) {
    if (listener == INVALID_SOCKET) SendStopPacket();
    if (listener != INVALID_SOCKET && AcceptStopPacket(listener)) {
      code = kExitStopped;
      break;
    }
    if (plan.runMs != kStandinRunUntilStopped && GetTickCount() - start >= static_cast<DWORD>(plan.runMs)) break;
    Sleep(kPollMs);
    if (listener == INVALID_SOCKET) {
      listener = OpenStopChannel();
      if (listener != INVALID_SOCKET) Record("listening");
    }
  }
  if (listener != INVALID_SOCKET) closesocket(listener);
  Record("exit " + std::to_string(code));
  return code;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  int code = kExitNothingUpdated;
  mimsa::CallGuarded("ostrel stand-in", [&] { code = Run(commandLine != nullptr ? commandLine : ""); });
  return code;
}
