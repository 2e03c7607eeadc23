// A stand-in PC game hall, "pelmarhall.exe": serves one message-mode pipe, logs every record it
// receives and plays a script. Usage: pelmarhall.exe PIPE_NAME LOG_FILE SCRIPT_FILE.
//
// Log lines: "listening", "connected", then per record "recv <command> <length>" and, for a
// 4-byte record, " <value>"; "sent <command>" per record sent; "broken" when the client goes;
// "timeout <line>" when a wait of the script runs out (the hall then ends with 3).
// Script lines, in order:
//   wait <command>        until a record with that command has arrived (after the last wait)
//   waitfile <path>       until the file exists
//   send <command>                     no data
//   send <command> int <value>         a 4-byte value
//   send <command> text <text>         the rest of the line, with a terminating zero
//   send <command> zeros <count>       that many zero bytes (more than 65536 is allowed)
//   drop                  closes the pipe
// After the script the hall reads until the client goes, then ends with 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitLimitMs = 60000;
constexpr DWORD kBufferSize = 8 + 65536 + 1024;

HANDLE g_pipe = INVALID_HANDLE_VALUE;
FILE* g_log = nullptr;
std::mutex g_lock;
std::vector<int> g_received;  // commands, in order
bool g_broken = false;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

bool IoDone(OVERLAPPED* ov, BOOL started, DWORD* bytes) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(g_pipe, ov, bytes, TRUE) != FALSE;
}

DWORD WINAPI Reader(LPVOID) {
  std::vector<unsigned char> buffer(kBufferSize);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    ResetEvent(ov.hEvent);
    DWORD got = 0;
    BOOL started = ReadFile(g_pipe, buffer.data(), kBufferSize, &got, &ov);
    if (!IoDone(&ov, started, &got)) break;
    int command = 0;
    int length = 0;
    if (got >= 8) {
      std::memcpy(&command, buffer.data(), 4);
      std::memcpy(&length, buffer.data() + 4, 4);
    }
    std::string line = "recv " + std::to_string(command) + " " + std::to_string(length);
    if (length == 4 && got >= 12) {
      int value = 0;
      std::memcpy(&value, buffer.data() + 8, 4);
      line += " " + std::to_string(value);
    }
    Log(line);
    std::lock_guard<std::mutex> hold(g_lock);
    g_received.push_back(command);
  }
  Log("broken");
  std::lock_guard<std::mutex> hold(g_lock);
  g_broken = true;
  return 0;
}

bool Send(int command, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> record(8 + data.size());
  const int length = static_cast<int>(data.size());
  std::memcpy(record.data(), &command, 4);
  std::memcpy(record.data() + 4, &length, 4);
  if (!data.empty()) std::memcpy(record.data() + 8, data.data(), data.size());
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD done = 0;
  BOOL started = WriteFile(g_pipe, record.data(), static_cast<DWORD>(record.size()), &done, &ov);
  const bool ok = IoDone(&ov, started, &done);
  CloseHandle(ov.hEvent);
  Log((ok ? "sent " : "send failed ") + std::to_string(command));
  return ok;
}

template <class Ready>
bool WaitFor(Ready ready) {
  for (DWORD waited = 0; waited < kWaitLimitMs; waited += 20) {
    if (ready()) return true;
    Sleep(20);
  }
  return false;
}

int RunScript(const char* path) {
  std::ifstream script(path);
  std::string line;
  size_t seen = 0;  // records before this point count for no later wait
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb.empty() || verb[0] == '#') continue;
    if (verb == "wait") {
      int command = 0;
      words >> command;
      size_t at = 0;
      const bool arrived = WaitFor([&] {
        std::lock_guard<std::mutex> hold(g_lock);
        for (size_t i = seen; i < g_received.size(); ++i) {
          if (g_received[i] == command) {
            at = i;
            return true;
          }
        }
        return false;
      });
      if (!arrived) {
        Log("timeout " + line);
        return 3;
      }
      seen = at + 1;
    } else if (verb == "waitfile") {
      std::string file;
      std::getline(words >> std::ws, file);
      if (!WaitFor([&] { return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES; })) {
        Log("timeout " + line);
        return 3;
      }
    } else if (verb == "send") {
      int command = 0;
      std::string kind;
      words >> command >> kind;
      std::vector<unsigned char> data;
      if (kind == "int") {
        int value = 0;
        words >> value;
        data.resize(4);
        std::memcpy(data.data(), &value, 4);
      } else if (kind == "text") {
        std::string text;
        std::getline(words >> std::ws, text);
        data.assign(text.begin(), text.end());
        data.push_back(0);
      } else if (kind == "zeros") {
        size_t count = 0;
        words >> count;
        data.assign(count, 0);
      }
      Send(command, data);
    } else if (verb == "drop") {
      DisconnectNamedPipe(g_pipe);
      Log("dropped");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  g_log = std::fopen(argv[2], "a");
  if (!g_log) return 2;
  const std::string name = std::string("\\\\.\\pipe\\") + argv[1];
  g_pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kBufferSize, kBufferSize, 0,
                            nullptr);
  if (g_pipe == INVALID_HANDLE_VALUE) {
    Log("cannot create the pipe");
    return 2;
  }
  Log("listening");
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  BOOL started = ConnectNamedPipe(g_pipe, &ov);
  DWORD unused = 0;
  const bool connected = (!started && GetLastError() == ERROR_PIPE_CONNECTED) ||
                         ((started || GetLastError() == ERROR_IO_PENDING) &&
                          WaitForSingleObject(ov.hEvent, kWaitLimitMs) == WAIT_OBJECT_0 &&
                          GetOverlappedResult(g_pipe, &ov, &unused, FALSE));
  if (!connected) {
    Log("no client");
    return 3;
  }
  Log("connected");
  HANDLE reader = CreateThread(nullptr, 0, Reader, nullptr, 0, nullptr);
  const int result = RunScript(argv[3]);
  if (result != 0) return result;
  WaitForSingleObject(reader, kWaitLimitMs);
  return 0;
}
