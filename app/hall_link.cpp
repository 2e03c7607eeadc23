/*
 * Connects the program with the hall through a pipe library loaded at run time, and turns the
 * hall's records into calls on the main window. InitPipe takes the pipe name from the command
 * line, creates the client, installs the handler, connects and sends two announcements. Incoming
 * records are copied on the library's thread and posted to the window, or queued until
 * SetHallMessageWindow supplies one; HandleHallMessage then acts on them. One lock guards the
 * window handle and the queue together. A raise asked for before the account number is known is
 * remembered and sent when OnAccount receives it.
 */
#include "app/hall_link.h"

#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/unhandled.h"
#include "foundation/window_messages.h"
#include "protocol/server/pc2svr.h"

bool g_bSendToTopPending = false;
bool g_bEndLinkOnHide = true;

namespace {

const wchar_t kPipeWord[] = L"PROCPARA";
// The word and the character after it ("=").
constexpr size_t kPipeNameOffset = 9;
constexpr size_t kShortestPipeCommandLine = 10;
const wchar_t kStartTaskWord[] = L"-starttask";
const wchar_t kHallTaskSource[] = L"hallWeb";
constexpr int kTaskPage = 2;

HMODULE g_library = nullptr;
// Null while there is no client; sending then returns false and releasing does nothing.
IClientProcMsgObject* g_client = nullptr;
// The main window, and the messages that arrived before it existed (the link opens first).
std::mutex g_windowLock;
HWND g_window = nullptr;
// Owns its messages, in order of arrival, until they are posted.
std::vector<HallMessage*> g_early;
constexpr size_t kMaxEarlyMessages = 64;

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  // Longer lines are cut to 511 characters and a terminator.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  DebugText(line);
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  WideToMultiByteString(text.c_str(), narrow, CP_ACP);
  return narrow;
}

template <class Fn>
Fn LibraryFunction(const char* name) {
  return g_library ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(g_library, name))) : nullptr;
}

// By full path from the program's folder: a bare name would also find a copy planted in the
// current folder.
bool LoadPipeLibrary() {
  if (!g_library) g_library = LoadLibraryW((std::wstring(GetExeDirW()) + L"\\" PROC_MSG_LIBRARY_NAME).c_str());
  return g_library != nullptr;
}

bool SendRecord(int32_t command, const void* data, int32_t length) {
  if (!g_client) return false;
  // The record is a 4-byte command, a 4-byte length and then the data, and only the header plus
  // length bytes are sent. Callers must keep the data within the buffer; those here pass 0 or 4
  // bytes.
  std::vector<uint8_t> record(kProcMsgMaxSize, 0);
  std::memcpy(record.data(), &command, 4);
  std::memcpy(record.data() + 4, &length, 4);
  if (length > 0) std::memcpy(record.data() + kProcMsgHeaderSize, data, static_cast<size_t>(length));
  return g_client->Send(static_cast<int>(kProcMsgHeaderSize) + length, record.data()) == 0;
}

int32_t FirstInt(const HallMessage& message) {
  int32_t value = 0;
  // Missing bytes stay zero: the single byte 01 reads as 1, and empty data as 0, which OnBossKey
  // takes as hide.
  std::memcpy(&value, message.data.data(), message.data.size() < 4 ? message.data.size() : 4);
  return value;
}

void OnBossKey(const HallMessage& message, HallWindowSink& window) {
  Trace("Morvane HallMsg BossKey\n");
  const int32_t value = FirstInt(message);
  if (value == 0) {
    Trace("Morvane HallMsg BossKey Hide\n");
    window.HideWithOwnedDialogs();
  } else if (value == 1) {
    Trace("Morvane HallMsg BossKey Show\n");
    window.ShowWithOwnedDialogs();
  }
}

void OnStartTask(const HallMessage& message, HallWindowSink& window) {
  // The text ends at its first zero byte, or at the data's end.
  const char* bytes = reinterpret_cast<const char*>(message.data.data());
  const std::string narrow(bytes, strnlen(bytes, message.data.size()));
  std::wstring text;
  MultiByteToWideString(narrow.c_str(), text, CP_ACP);
  Trace("Morvane CMDPARA =%s\n", narrow.c_str());
  if (SplitString(text, L"|").empty()) {
    Trace("Morvane pipe cmd param empty\n");
    return;
  }
  int32_t gameId = 0;
  std::wstring parameter;
  // The window is touched only after the text has parsed, so a malformed request changes neither
  // page nor task.
  if (!ParseStartTask(text, gameId, parameter)) return;
  window.SetPageState(kTaskPage, true);
  window.StartTask(gameId, parameter, kHallTaskSource);
}

void OnAccount(const HallMessage& message) {
  if (message.data.size() == 4) {
    const uint32_t account = static_cast<uint32_t>(FirstInt(message));
    SetAccountNumber(account);
    // The flag is cleared for account 0 as well, so one request leads to at most one raise.
    if (g_bSendToTopPending) {
      if (account != 0) SendAppToTop(account);
      g_bSendToTopPending = false;
    }
  }
  Trace("Morvane HallMsg Recv Uin =%u\n", GetAccountNumber());
}

}  // namespace

void SetHallMessageWindow(HWND window) {
  // The lock stays held while the queue is posted, so that a record arriving meanwhile cannot
  // overtake older ones. A null window leaves the queue as it is.
  std::lock_guard<std::mutex> hold(g_windowLock);
  g_window = window;
  if (!window) return;
  for (HallMessage* message : g_early) PostRecordAsLParam(window, WM_MAIN_HALL_MESSAGE, 0, message);
  g_early.clear();
}

bool PipeNameFromCommandLine(const std::wstring& commandLine, std::wstring& name) {
  name.clear();
  const size_t at = commandLine.find(kPipeWord);
  if (at == std::wstring::npos || commandLine.size() <= kShortestPipeCommandLine) return false;
  // In "a.exe PROCPARA=hall7 -x" the word is at 6, the name starts at 15 and the blank at 20 ends
  // it, giving "hall7".
  const size_t start = at + kPipeNameOffset;
  // substr throws for a start beyond the end, so that case returns first; a start exactly at the
  // end gives an empty name.
  if (start > commandLine.size()) return false;
  const size_t end = commandLine.find(L' ', start);
  name = commandLine.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  return true;
}

bool ParseStartTask(const std::wstring& text, int32_t& gameId, std::wstring& parameter) {
  const std::vector<std::wstring> parts = SplitString(text, L"|");
  // "-starttask|12|abc" gives 12 and "abc"; "-starttask||abc" keeps only two parts and is refused.
  // On false the outputs are untouched.
  if (parts.size() < 3 || parts[0] != kStartTaskWord) return false;
  // Text that does not begin with a number becomes game id 0.
  gameId = static_cast<int32_t>(std::wcstol(parts[1].c_str(), nullptr, 10));
  parameter = parts[2];
  return true;
}

void InitPipe(const std::wstring& commandLine) {
  Trace("Morvane Pipe InitPipe\n");
  Trace("Morvane cmdline:%s\n", Narrow(commandLine).c_str());
  if (commandLine.find(kPipeWord) == std::wstring::npos) {
    Trace("Morvane Pipe InitPipe failed: cmdline err\n");
    return;
  }
  std::wstring name;
  if (!PipeNameFromCommandLine(commandLine, name)) return;
  const std::string narrowName = Narrow(name);
  Trace("Morvane pipename:%s\n", narrowName.c_str());
  if (!LoadPipeLibrary()) return;
  if (g_client) ReleasePipe();
  auto create = LibraryFunction<CreateClientProcMsgObjectFn>("CreateClientProcMsgObject");
  g_client = create ? create() : nullptr;
  if (!g_client) return;
  if (!g_client->Init()) {
    ReleasePipe();
    Trace("Morvane pipe Init failed\n");
    return;
  }
  // Never freed: the library may call it until the process ends.
  g_client->SetHandler(new CProcEventHandler);
  // The handler is already set at this point, so callbacks raised while connecting have a
  // receiver.
  if (g_client->Connect(narrowName.c_str())) {
    Trace("Morvane pipe connect succ\n");
  } else {
    Trace("Morvane pipe connect failed\n");
    ReleasePipe();
  }
  // After a failed connect g_client is null, so these two sends just return false.
  SendPipeCommand(kHallMsgHello);
  SendPipeCommand(kHallMsgKeepLink);
}

void ReleasePipe() {
  if (!g_client) return;
  if (auto release = LibraryFunction<ReleaseClientProcMsgObjectFn>("ReleaseClientProcMsgObject")) release(g_client);
  // Cleared even when the release function is not found, so that no later call uses the old
  // pointer.
  g_client = nullptr;
}

bool SendPipeCommand(int32_t command) { return SendRecord(command, nullptr, 0); }

bool SendAppToTop(uint32_t value) {
  if (!g_client) {
    Trace("SendAppToTop pObj = 0\n");
    return false;
  }
  const bool sent = SendRecord(kHallMsgAppToTop, &value, sizeof value);
  Trace(sent ? "SendAppToTop sucess.\n" : "SendAppToTop fail.\n");
  return sent;
}

void SendPipeExit() { SendPipeCommand(kHallMsgExit); }

void RaiseThroughHall() {
  const uint32_t account = GetAccountNumber();
  if (account != 0) {
    SendAppToTop(account);
  } else {
    g_bSendToTopPending = true;
  }
}

void HandleHallMessage(const HallMessage& message, HallWindowSink& window) {
  switch (message.command) {
    case kHallMsgBossKey:
      OnBossKey(message, window);
      break;
    case kHallMsgHello:
      Trace("Morvane HallMsg BringWindowToTOp\n");
      window.BringToFront();
      break;
    case kHallMsgStartTask:
      OnStartTask(message, window);
      break;
    case kHallMsgAccount:
      OnAccount(message);
      break;
    case kHallMsgKeepLink:
      g_bEndLinkOnHide = false;
      break;
    default:
      break;
  }
}

void CProcEventHandler::OnConnectSucc(IClientProcMsgObject*) { Trace("Morvane Pipe OnConnectSucc\n"); }

void CProcEventHandler::OnConnectFailed(IClientProcMsgObject*, DWORD) { Trace("Morvane Pipe Failed\n"); }

void CProcEventHandler::OnConnectionDestroyed(IClientProcMsgObject*) { Trace("OnConnectionDestroyed\n"); }

// The library's thread: the record is copied and acted on by the main window's thread.
void CProcEventHandler::OnReceiveMsg(IClientProcMsgObject*, DWORD, const ProcMsgRecord* message) {
  mimsa::CallGuarded("hall pipe handler", [message] {
    Trace("Morvane Pipe OnReceiveMsg\n");
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    // Oversized records are dropped whole, not cut.
    if (!message || message->length < 0 || static_cast<uint32_t>(message->length) > kProcMsgMaxData) return;
    HallMessage* copy = new HallMessage;
    copy->command = message->command;
    copy->data.assign(message->data, message->data + message->length);
    std::lock_guard<std::mutex> hold(g_windowLock);
    // Choosing between window and queue happens under the lock, so a record cannot slip into the
    // queue just after SetHallMessageWindow has emptied it. With 64 records waiting, new ones are
    // dropped.
    if (g_window) {
      PostRecordAsLParam(g_window, WM_MAIN_HALL_MESSAGE, 0, copy);
    } else if (g_early.size() < kMaxEarlyMessages) {
      g_early.push_back(copy);
    } else {
      delete copy;
    }
  });
}
