// The simulated phone's hall app (tests/tools/phone-sim/hall_app.py) started from a test under
// Wine: Wine runs the native Python program as a child, which listens on 127.0.0.1 (13628 by
// default, the phone link's port) and on a control port that this helper speaks to. It ends on
// "quit" when the helper goes, and by itself after its lifetime.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/socket_helpers.h"

#ifndef PM_TEST_PYTHON
#error "the test's build gives PM_TEST_PYTHON (the native Python) and PM_TEST_HALL_APP (hall_app.py)"
#endif

namespace phonetest {

class HallAppPeer {
 public:
  explicit HallAppPeer(uint16_t port = 13628, int lifetimeSeconds = 60) {
    static WinsockInit winsock;
    const std::string readyFile =
        "/tmp/pm-hall-app-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(Next()) + ".ready";
    readyPath_ = "Z:" + readyFile;
    for (char& c : readyPath_) {
      if (c == '/') c = '\\';
    }
    DeleteFileA(readyPath_.c_str());
    std::string command = std::string("Z:") + PM_TEST_PYTHON + " " + PM_TEST_HALL_APP + " --port " +
                          std::to_string(port) + " --lifetime " + std::to_string(lifetimeSeconds) +
                          " --ready-file " + readyFile;
    for (size_t i = 0; i < command.find(' '); ++i) {
      if (command[i] == '/') command[i] = '\\';
    }
    // Its standard handles go nowhere: a peer that outlived its test must not hold the test
    // runner's output open.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nowhere = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
    if (!started) return;
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    bool ready = false;
    for (int waited = 0; waited < 20000 && !(ready = ReadReady()); waited += 20) Sleep(20);
    if (ready) control_ = TcpConnect(htonl(INADDR_LOOPBACK), htons(controlPort_), 0, false, false);
  }
  ~HallAppPeer() {
    if (control_ != INVALID_SOCKET) {
      std::string ignored;
      Request("quit", &ignored);
      closesocket(control_);
    }
    if (process_) {
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
    DeleteFileA(readyPath_.c_str());
  }
  HallAppPeer(const HallAppPeer&) = delete;
  HallAppPeer& operator=(const HallAppPeer&) = delete;

  bool Ready() const { return control_ != INVALID_SOCKET; }
  uint16_t Port() const { return port_; }

  // One control request line; true for an "OK" answer, whose words after "OK" go to `words`.
  bool Request(const std::string& line, std::string* words = nullptr) {
    if (control_ == INVALID_SOCKET) return false;
    const std::string out = line + "\n";
    if (SocketSend(control_, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
      return false;
    }
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      char buffer[16384];
      const int n = recv(control_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    const std::string reply = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (reply.compare(0, 2, "OK") != 0) return false;
    if (words) *words = reply.size() > 3 ? reply.substr(3) : std::string();
    return true;
  }

  // The requests received, each as its JSON object (type, version, requestId, body).
  std::vector<std::string> Log() {
    std::string words;
    std::vector<std::string> entries;
    if (!Request("log", &words)) return entries;
    for (const std::string& word : Split(words)) entries.push_back(Unpercent(word));
    return entries;
  }
  // "TYPE:REQUESTID" of each request received, in order.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& entry : Log()) {
      out.push_back(Number(entry, "\"type\": ") + ":" + Number(entry, "\"requestId\": "));
    }
    return out;
  }
  // "TYPE:REQUESTID" of each envelope sent.
  std::vector<std::string> Sent() {
    std::string words;
    return Request("sent", &words) ? Split(words) : std::vector<std::string>();
  }
  int Links() {
    std::string words;
    return Request("links", &words) ? std::atoi(words.c_str()) : -1;
  }

  // Percent-encoding of a control word (JSON arguments).
  static std::string Percent(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }

 private:
  static int Next() {
    static int next = 0;
    return ++next;
  }

  bool ReadReady() {
    FILE* f = fopen(readyPath_.c_str(), "r");
    if (!f) return false;
    unsigned service = 0, control = 0;
    const bool read = fscanf(f, "%u %u", &service, &control) == 2;
    fclose(f);
    if (!read) return false;
    port_ = static_cast<uint16_t>(service);
    controlPort_ = static_cast<uint16_t>(control);
    return true;
  }

  static std::vector<std::string> Split(const std::string& words) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < words.size()) {
      size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      if (end > start) out.push_back(words.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  static std::string Unpercent(const std::string& word) {
    if (word == "-") return std::string();
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '%' && i + 2 < word.size()) {
        out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += word[i];
      }
    }
    return out;
  }

  // The number after `key` in a JSON text, as written there.
  static std::string Number(const std::string& json, const std::string& key) {
    const size_t at = json.find(key);
    if (at == std::string::npos) return "?";
    size_t end = at + key.size();
    while (end < json.size() && (isdigit(static_cast<unsigned char>(json[end])) || json[end] == '-')) ++end;
    return json.substr(at + key.size(), end - at - key.size());
  }

  HANDLE process_ = nullptr;
  SOCKET control_ = INVALID_SOCKET;
  std::string readyPath_;
  std::string pending_;  // control bytes read past the last reply line
  uint16_t port_ = 0;
  uint16_t controlPort_ = 0;
};

}  // namespace phonetest
