// The adb command ring, its worker thread, the result routes and the adb server check.
#include "adb/command/adb_command_queue.h"

#include <winsock2.h>
#include <windows.h>
#include <process.h>
#include <shellapi.h>
#include <stdio.h>

#include "adb/command/adb_command_line.h"
#include "adb/host/adb_host.h"
#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/kv_packet.h"
#include "foundation/listen_socket.h"
#include "foundation/process_values.h"
#include "foundation/unhandled.h"
#include "foundation/window_messages.h"

namespace {

// Moves adb command lines from the threads that queue them to one worker thread and brings their
// outcomes back as messages. PushAdbCommand fills the ring and the worker pops from it, both under
// AdbCommandLock. A run passes the words to the client entry, whose output the sink gathers in one
// shared string, so that string is cleared before each run and read before the next. The sequence
// id then picks the route: bus or window, driver answer, or job. StartAdbCommandThread has to come
// before any result is expected, because without a context the routes drop what they get.
constexpr DWORD kIdlePollMs = 16;
constexpr int kIdleRoundsBeforeCheck = 100;  // the check comes when the count exceeds this
constexpr uint16_t kAdbServerPort = 5037;

AdbCommandRing& Ring() {
  static AdbCommandRing ring;
  return ring;
}

AppContext* g_context = nullptr;
AdbClientEntry g_entry = adb;
HANDLE g_thread = nullptr;
// Atomic because PushAdbCommand raises it after it has released the ring's lock, possibly on
// several threads at once.
std::atomic<uint32_t> g_dropped{0};
// Keeps the repeated server check from logging the same missing file each time; it is cleared once
// the file is found again.
bool g_reportedMissingExecutable = false;

bool Stopping() { return AdbWorkerStopFlag().load(std::memory_order_acquire) != 0; }

std::wstring Widen(const std::string& text) { return AnsiToCString(text); }

std::string Narrow(const wchar_t* text) {
  return text ? CStringToAnsi(std::wstring(text)) : std::string();
}

// The first word of a line, put back into quotes, must be the adb executable's quoted path.
bool StartsWithAdbPath(int count, char** words) {
  // The count test comes first because words[0] is null for an empty line. It also turns away a
  // line that holds the path and no command.
  return count > 1 && ("\"" + std::string(words[0]) + "\"") == GetQuotedAdbPath();
}

HWND LogicWindow() {
  // The window is looked up at each post, so a result that comes without a context or start
  // parameters gets a null window here.
  if (!g_context) return nullptr;
  const ChannelKernelParams* params = g_context->GetStartParams();
  return params ? params->notifyWindow : nullptr;
}

void PostDriverResult(int status, const std::wstring* output) {
  HWND window = LogicWindow();
  if (output) {
    // The text is copied to the heap because the caller's string is a local that may be gone
    // before the posted message is handled.
    PostRecordAsLParam(window, CMD_DRIVER_ADB_RESULT, static_cast<WPARAM>(status),
                       new std::wstring(*output));
  } else {
    PostNotice(window, CMD_DRIVER_ADB_RESULT, static_cast<WPARAM>(status), 0);
  }
}

// The output sink's two ends during a run.
void SinkPostResult(void*, int status, const wchar_t* output, int statusNumber, int resultId) {
  PostAdbResult(status, output, statusNumber, resultId);
}

// Output can arrive in several pieces during one run, so each piece is added to the end and the
// text is complete only when the client entry returns.
void SinkAppend(void*, const char* text, size_t length) { AdbCommandOutput().append(text, length); }

// Runs the words through the client and tells whether it returned 0. A property query holds the
// adb command lock for the whole run.
bool GetPropertyAdbImp(int count, char** words) {
  if (!StartsWithAdbPath(count, words)) return false;
  AdbCommandOutput().clear();
  // Threads that queue a command wait here until the query ends, since PushAdbCommand needs the
  // same lock. A raw run does not take it, so commands can be queued meanwhile.
  mimsa::lock::scoped_lock<> guard(AdbCommandLock());
  return g_entry(count, words) == 0;
}

// The value of the property in a build.prop listing: from the byte after the "=" that follows
// the first occurrence of the name, up to the line end (a CR before it stays).
bool PickFromBuildProp(const std::string& listing, const std::string& name, std::wstring& value) {
  // Commands queued with rawRun 0 but no property name end here, since an empty name would match
  // at position 0 of any listing.
  if (name.empty()) return false;
  size_t at = listing.find(name);
  if (at == std::string::npos) return false;
  size_t equals = listing.find('=', at + name.size());
  if (equals == std::string::npos) return false;
  size_t end = listing.find('\n', equals + 1);
  // The last line of the listing may lack a line feed; its value then runs to the end of the text.
  // For the name "ro.product.model", the line "ro.product.model=X1" gives "X1".
  if (end == std::string::npos) end = listing.size();
  value = Widen(listing.substr(equals + 1, end - equals - 1));
  return true;
}

void RunOne(const AdbCommand& command) {
  if (command.rawRun) {
    char** words = nullptr;
    // Only a raw run is split here. A property query splits for itself, because it may need a
    // second line of its own making.
    int count = SplitCommandLine(command.commandLine.c_str(), &words, command.keepLineEnds);
    RunAdbRawCommand(count, words, command);
    FreeArgv(count, words);
  } else {
    RunAdbPropertyCommand(command);
  }
}

unsigned __stdcall AdbCommandThreadProc(void*) {
  int idle = 0;
  // The flag is read between commands, so a stop raised during a run takes effect after the client
  // returns; the run functions test it again before they post.
  while (!Stopping()) {
    // The try block sits inside the loop so that an exception costs one command and not the
    // worker.
    try {
      AdbCommand command;
      if (PopAdbCommand(command)) {
        RunOne(command);
        // Going straight back to the ring empties a backlog without a sleep between commands.
        continue;
      }
      Sleep(kIdlePollMs);
      // The check comes on the 101st empty round, so after about 101 x 16 = 1616 ms of sleep.
      // Commands run in between do not reset the count.
      if (++idle > kIdleRoundsBeforeCheck) {
        idle = 0;
        if (!IsAdbServerRunning()) StartAdbServerProcess();
      }
    } catch (...) {
      mimsa::LogUnhandledException("adb worker command");
    }
  }
  return 0;
}

}  // namespace

// ---- ring ----

bool AdbCommandRing::Push(const AdbCommand& command) {
  Slot& slot = slots_[write_];
  // When write_ equals read_ the ring is either full or empty, and the slot's flag tells which.
  // After 32 pushes without a pop write_ is back at 0, slot 0 is still taken, and the next push is
  // refused without changing anything.
  if (!slot.free) return false;
  slot.command = command;
  slot.free = 0;
  write_ = (write_ + 1) % kSlots;
  return true;
}

bool AdbCommandRing::Pop(AdbCommand& command) {
  Slot& slot = slots_[read_];
  if (slot.free) return false;
  command = slot.command;
  // The slot gets an empty command so that its strings do not stay in memory until the slot is
  // used again.
  slot.command = AdbCommand();
  slot.free = 1;
  // Both indexes step by one and wrap from 31 to 0, which keeps the commands in the order they
  // were queued.
  read_ = (read_ + 1) % kSlots;
  return true;
}

mimsa::lock::critical_section& AdbCommandLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

std::atomic<uint8_t>& AdbWorkerStopFlag() {
  static std::atomic<uint8_t> flag{0};
  return flag;
}

std::string& AdbCommandOutput() {
  static std::string text;
  return text;
}

uint32_t AdbDroppedCommands() { return g_dropped.load(); }

// Null puts the in-process client back, so g_entry can be called without a test.
void SetAdbClientEntry(AdbClientEntry entry) { g_entry = entry ? entry : adb; }

bool PushAdbCommand(const std::string& commandLine, int keepLineEnds, int rawRun,
                    const std::string& serial, const std::string& property, int sequenceId,
                    int subId, int resultId) {
  AdbCommand command;
  command.commandLine = commandLine;
  command.keepLineEnds = keepLineEnds;
  command.rawRun = rawRun;
  // Read before the lock is taken: a property query may hold that lock for long, and the number
  // should be the one at the time of the call.
  command.statusNumber = GetStatusNumber();
  command.serial = serial;
  command.property = property;
  command.sequenceId = sequenceId;
  command.subId = subId;
  command.resultId = resultId;
  bool stored;
  {
    // The lock covers the ring step alone; logging and the refusal's answer follow after its
    // release.
    mimsa::lock::scoped_lock<> guard(AdbCommandLock());
    stored = Ring().Push(command);
  }
  if (!stored) {
    ++g_dropped;
    DebugLog("adb", "command queue full, dropped a command (result id %d, sequence %d)\n",
             resultId, sequenceId);
    // Callers do not look at the result: without an answer their step would wait with no timer
    // (a job for ever). They get what a failed run gives. The driver route is left out, since
    // its text is read as a device list.
    if (sequenceId == kAdbRouteNormal) {
      PostAdbResult(1, kAdbQueueFullText, command.statusNumber, resultId);
    } else if (sequenceId != kAdbRouteDriver) {
      PostJobAdbResult(CMD_JOB_ADB_RESULT, 1, kAdbQueueFullText, sequenceId, subId);
    }
  }
  return stored;
}

bool QueueAdbCommand(const std::string& commandLine, int resultId, int keepLineEnds, int rawRun,
                     const std::string& serial, const std::string& property, int sequenceId,
                     int subId) {
  // Same call with the result id moved from second to last place; mind the order when switching
  // between the two.
  return PushAdbCommand(commandLine, keepLineEnds, rawRun, serial, property, sequenceId, subId,
                        resultId);
}

bool PopAdbCommand(AdbCommand& command) {
  mimsa::lock::scoped_lock<> guard(AdbCommandLock());
  return Ring().Pop(command);
}

bool StartAdbCommandThread(AppContext* context) {
  // The context and the output target are set before the thread exists, so its first command
  // already finds both.
  SetAdbResultContext(context);
  AdbOutputTarget target;
  target.context = nullptr;
  target.post_result = SinkPostResult;
  // Both sinks ignore their context argument, which is why the target's context can stay null.
  target.append_output = SinkAppend;
  adb_set_output_target(&target);
  // The in-process host's thread entries report what they catch to the program's log.
  adb_set_unhandled_reporter(&mimsa::LogUnhandledException);
  uintptr_t raw = _beginthreadex(nullptr, 0, AdbCommandThreadProc, nullptr, 0, nullptr);
  if (raw == 0) {
    DebugLog("adb", "the worker thread could not be started\n");
    return false;
  }
  // A handle from _beginthreadex belongs to the caller and has to be closed. An earlier one is
  // closed here only after the new thread has started.
  if (g_thread) CloseHandle(g_thread);
  g_thread = reinterpret_cast<HANDLE>(raw);
  return true;
}

void SetAdbResultContext(AppContext* context) { g_context = context; }

bool WaitAdbCommandThread(DWORD milliseconds) {
  // No thread counts as ended. This function does not raise the stop flag itself, so the caller
  // does that first; after a time-out the handle is kept and the wait can be repeated.
  if (!g_thread) return true;
  if (WaitForSingleObject(g_thread, milliseconds) != WAIT_OBJECT_0) return false;
  CloseHandle(g_thread);
  g_thread = nullptr;
  return true;
}

// ---- routes ----

void PostAdbResult(int status, const wchar_t* output, int statusNumber, int resultId) {
  if (!g_context) return;
  std::string text = Narrow(output);
  // Ids from CMD_WINDOWS_BEG to CMD_WINDOWS_END, both included, go to the window as a packet; all
  // others go onto the bus with the id as the command id. Both carry the same keys: 0 status, 1
  // text, 42 status number, 43 result id.
  if (resultId >= static_cast<int>(CMD_WINDOWS_BEG) && resultId <= static_cast<int>(CMD_WINDOWS_END)) {
    KVPacket* packet = new KVPacket;
    packet->SetInt32(0, status);
    packet->SetInt32(42, statusNumber);
    packet->SetInt32(43, resultId);
    packet->SetString(1, text);
    g_context->PostToWindow(static_cast<uint32_t>(resultId), packet);
    return;
  }
  CCommMgr* bus = g_context->GetCommMgr();
  if (!bus) return;
  KVPacketPtr packet(new KVPacket);
  packet->commandId = static_cast<uint32_t>(resultId);
  packet->SetInt32(0, status);
  packet->SetInt32(42, statusNumber);
  packet->SetInt32(43, resultId);
  packet->SetString(1, text);
  bus->Post(ConnInfo(), static_cast<uint32_t>(resultId), packet);
}

void PostJobAdbResult(int commandId, int status, const wchar_t* output, int jobId, int subId) {
  if (!g_context || !g_context->GetCommMgr()) return;
  KVPacketPtr packet(new KVPacket);
  packet->commandId = static_cast<uint32_t>(commandId);
  packet->SetInt32(0, status);
  packet->SetString(1, Narrow(output));
  // Keys 39 and 40 let the receiver match the answer to its job and step, since every job result
  // queued here shares one command id. No status number is sent on this route.
  packet->SetInt32(39, jobId);
  packet->SetInt32(40, subId);
  g_context->GetCommMgr()->Post(ConnInfo(), static_cast<uint32_t>(commandId), packet);
}

// ---- runs ----

void RunAdbRawCommand(int count, char** words, const AdbCommand& command) {
  if (!StartsWithAdbPath(count, words)) return;
  // The client may keep or change the words it is given: it gets copies.
  std::vector<std::string> copies(words, words + count);
  std::vector<char*> argv;
  // The pointers stay good because copies is not resized after this loop. The null added next ends
  // the list but is not part of count.
  for (std::string& word : copies) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  AdbCommandOutput().clear();
  // Any return value other than 0 is reported as 1, so receivers see just two states.
  int status = g_entry(count, argv.data()) == 0 ? 0 : 1;
  if (Stopping()) return;

  bool hasOutput = !AdbCommandOutput().empty();
  std::wstring output = hasOutput ? Widen(AdbCommandOutput()) : std::wstring();
  // Output that is empty travels as null: the driver route then posts a bare notice, while the
  // other two send an empty text.
  if (command.sequenceId == kAdbRouteNormal) {
    PostAdbResult(status, hasOutput ? output.c_str() : nullptr, command.statusNumber,
                  command.resultId);
  } else if (command.sequenceId == kAdbRouteDriver) {
    PostDriverResult(status, hasOutput ? &output : nullptr);
  } else {
    PostJobAdbResult(CMD_JOB_ADB_RESULT, status, hasOutput ? output.c_str() : nullptr,
                     command.sequenceId, command.subId);
  }
}

void RunAdbPropertyCommand(const AdbCommand& command) {
  bool hasValue = false;
  std::wstring value;

  char** words = nullptr;
  int count = SplitCommandLine(command.commandLine.c_str(), &words, command.keepLineEnds);
  if (GetPropertyAdbImp(count, words) && !AdbCommandOutput().empty()) {
    std::wstring text = Widen(AdbCommandOutput());
    // A reply of "X1\r\n" becomes "X1". A reply of line ends alone becomes empty and leads to the
    // second attempt, as does one that contains "not found", such as a shell's complaint about
    // getprop.
    Trim(text, L" \t\r\n");
    if (!text.empty() && text.find(L"not found") == std::wstring::npos) {
      value = text;
      hasValue = true;
    }
  }
  FreeArgv(count, words);

  // The second attempt reads the phone's property file and looks the name up in it. It costs
  // another client run, so it is skipped once the worker is to stop.
  if (!hasValue) {
    if (Stopping()) return;
    std::string line = GetQuotedAdbPath();
    if (!command.serial.empty()) line += " -s " + command.serial;
    line += " shell cat /system/build.prop";
    count = SplitCommandLine(line.c_str(), &words, 0);
    if (GetPropertyAdbImp(count, words) && !AdbCommandOutput().empty()) {
      hasValue = PickFromBuildProp(AdbCommandOutput(), command.property, value);
    }
    FreeArgv(count, words);
  }

  if (Stopping()) return;
  if (command.sequenceId == kAdbRouteNormal) {
    // The status is 0 even when neither attempt gave a value; the receiver tells that case by the
    // empty text.
    PostAdbResult(0, hasValue ? value.c_str() : nullptr, command.statusNumber, command.resultId);
  } else if (command.sequenceId == kAdbRouteDriver) {
    PostDriverResult(0, hasValue ? &value : nullptr);
  }
}

// ---- the adb server ----

bool IsAdbServerRunning() {
  std::string name = ToLowerAscii(GetAdbExecutableName());
  // The process lookup goes first, so the port is tried only when no such process runs.
  if (FindProcessesByName(name.c_str()) > 0) return true;
  SOCKET probe = CreateListenSocket(htonl(INADDR_LOOPBACK), htons(kAdbServerPort), false, false,
                                    128);
  // A port that cannot be taken counts as a running server, whoever holds it, so the worker does
  // not start one that could not listen there.
  if (probe == INVALID_SOCKET) return true;
  // The probe has to give the port back at once, because the server started next needs it.
  closesocket(probe);
  return false;
}

bool StartAdbServerProcess() {
  std::wstring path = Widen(GetAdbExecutablePath());
  // A missing file is not an error worth a dialog: the check simply repeats.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!g_reportedMissingExecutable) {
      g_reportedMissingExecutable = true;
      DebugLog("adb", "the adb executable is missing beside the program\n");
    }
    return false;
  }
  g_reportedMissingExecutable = false;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOASYNC makes the call finish its work before it returns, which a thread without a
  // message loop, like the worker, needs.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpParameters = L"start-server";
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  // True means that the launch succeeded, not that the server already listens; a later check finds
  // that out.
  return ShellExecuteExW(&info) != FALSE;
}

int EndAdbServerProcesses() {
  std::string name = ToLowerAscii(GetAdbExecutableName());
  return KillProcessesByName(name.c_str());
}
