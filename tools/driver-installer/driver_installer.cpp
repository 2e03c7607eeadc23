/*
 * Installs a driver package through a DriverBackend while listening for a request to stop.
 * InstallerMain starts DriverUpdateThread on a shared WorkerRecord, then polls both the worker and
 * a loopback listener until one of them ends the loop. The worker parses the command line,
 * searches for INF files and offers each to a device node and its direct children. Success flags
 * are or-ed together on the way back up, and the worker turns the sum into the exit code.
 */
#include "tools/driver-installer/driver_installer.h"

#include <newdev.h>

#include <cstring>

#include "foundation/data_packet.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/socket_helpers.h"
#include "foundation/stop_channel.h"
#include "foundation/unhandled.h"

namespace {

constexpr wchar_t kLogFileName[] = L"ulog.txt";
constexpr int kStopListenBacklog = 1024;

bool IsDotEntry(const wchar_t* name) {
  return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Tries every INF below the folder; `any` collects the results.
void SearchFolder(DriverBackend& backend, const std::wstring& folder, const std::wstring& instanceId, int* any) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  // A folder that cannot be listed is skipped without touching the results gathered so far.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // Following "." or ".." would keep the recursion from ending.
    if (IsDotEntry(entry.cFileName)) continue;
    std::wstring path = folder + L"\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or a link back up the tree would make the search endless.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      SearchFolder(backend, path, instanceId, any);
    } else if (IsInfFileName(entry.cFileName)) {
      *any |= InstallInfOnDeviceTree(backend, path, instanceId);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

// Reads from the accepted connection until 17 bytes, a close or the deadline; at most 18 bytes.
int ReadStopBytes(SOCKET s, uint8_t* bytes, int size) {
  int got = 0;
  DWORD start = GetTickCount();
  // A sender may deliver the header in pieces, for example 10 bytes and then 7, so reading goes on
  // until all of it is there.
  while (got < static_cast<int>(kDataPacketHeaderSize)) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps round to 0.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kStopReadMs) break;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // All pieces share one deadline: after 400 ms, 600 are left, which makes 0 seconds and 600000
    // microseconds.
    DWORD left = kStopReadMs - elapsed;
    timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) break;
    int n = recv(s, reinterpret_cast<char*>(bytes) + got, size - got, 0);
    // Zero means the peer closed and a negative value an error; the bytes read so far are still
    // returned.
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

// Finds the first four double quotes and ignores the text outside the pairs; there is no escape
// for a quote. In "C:\d" "ROOT\X" they stand at 0, 5, 7 and 14, which gives C:\d and ROOT\X. With
// fewer than four quotes the outputs stay untouched, but an argument over the limit has already
// been stored when false comes back, so look at the result first.
bool ParseInstallerArguments(const std::wstring& commandLine, std::wstring* location, std::wstring* instanceId) {
  size_t quotes[4];
  size_t from = 0;
  for (size_t& q : quotes) {
    q = commandLine.find(L'"', from);
    if (q == std::wstring::npos) return false;
    from = q + 1;
  }
  *location = commandLine.substr(quotes[0] + 1, quotes[1] - quotes[0] - 1);
  *instanceId = commandLine.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1);
  return location->size() < kInstallerArgumentLimit && instanceId->size() < kInstallerArgumentLimit;
}

// Only the last three characters are compared, case included: "oem.INF" passes and "oem.Inf" does
// not.
bool IsInfFileName(const std::wstring& name) {
  if (name.size() < 3) return false;
  std::wstring tail = name.substr(name.size() - 3);
  return tail == L"inf" || tail == L"INF";
}

int FindInfAndInstall(DriverBackend& backend, const std::wstring& location, const std::wstring& instanceId) {
  DebugText("********FindFile********");
  DWORD attributes = GetFileAttributesW(location.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  int any = 0;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // The caller may name the one INF it generated instead of the folder that holds it.
    size_t slash = location.find_last_of(L"\\/");
    if (IsInfFileName(slash == std::wstring::npos ? location : location.substr(slash + 1)))
      any = InstallInfOnDeviceTree(backend, location, instanceId);
    return any;
  }
  // SearchFolder checks for links only among the entries it lists, so the starting folder needs
  // its own check.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return 0;
  SearchFolder(backend, location, instanceId, &any);
  return any;
}

// The node is looked up again for each INF. Grandchildren are not visited, and because |= does not
// short-circuit, each child gets its attempt even after an earlier success.
int InstallInfOnDeviceTree(DriverBackend& backend, const std::wstring& infPath, const std::wstring& instanceId) {
  DWORD node = 0;
  if (!backend.LocateNode(instanceId, &node)) return 0;
  int any = UpdateDeviceDriver(backend, infPath, node);
  DWORD child = 0;
  for (bool more = backend.FirstChild(node, &child); more; more = backend.NextSibling(child, &child))
    any |= UpdateDeviceDriver(backend, infPath, child);
  return any;
}

// The texts are string literals, so the caller may keep the pointer and must not free it.
const char* UpdateErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "File not found";
    case ERROR_NO_MORE_ITEMS: return "ERROR_NO_MORE_ITEMS";
    case ERROR_INVALID_FLAGS: return "ERROR_INVALID_FLAGS";
    case 0xE000020B: return "ERROR_NO_SUCH_DEVINST";
    case 0xE0000235: return "ERROR_IN_WOW64";
    default: return "unknow error.";
  }
}

int UpdateDeviceDriver(DriverBackend& backend, const std::wstring& infPath, DWORD node) {
  DebugText("********CM_Get_DevNode_Status********");
  std::vector<std::wstring> ids;
  if (!backend.HardwareIds(node, &ids) || ids.empty()) return 0;
  DWORD error = 0;
  // The library gets a hardware id, not the node, so other present devices with the same id can be
  // updated too. INSTALLFLAG_FORCE lets the INF replace a driver that Windows ranks as the better
  // match.
  if (backend.UpdateDriver(ids.front(), infPath, INSTALLFLAG_FORCE, &error)) return 1;
  DebugText(UpdateErrorText(error));
  return 0;
}

bool WriteCommandLineLog(const std::wstring& commandLine) {
  // The caller chooses the current folder and runs unelevated: never write through a link it
  // may have planted there.
  HANDLE existing = CreateFileW(kLogFileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    // The handle was opened on a link itself, not on its target, so the attributes show the link.
    // A second hard link means that another name shares the data, which CREATE_ALWAYS would empty.
    // A failed query refuses as well.
    bool refused = !GetFileInformationByHandle(existing, &info) ||
                   (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
                   info.nNumberOfLinks > 1;
    CloseHandle(existing);
    if (refused) return false;
  }
  HANDLE file = CreateFileW(kLogFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text = CStringToAnsi(commandLine);
  DWORD written = 0;
  // WriteFile can succeed with fewer bytes than asked for, so the count is compared too.
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  // On disk before the installation starts: a stop ends the process without any clean-up.
  FlushFileBuffers(file);
  CloseHandle(file);
  return ok;
}

DWORD WINAPI DriverUpdateThread(LPVOID param) {
  auto* record = static_cast<WorkerRecord*>(param);
  mimsa::CallGuarded("the driver installer's worker", [record] {
    DriverBackend& backend = *record->backend;
    // Loading comes first, so a missing library leaves the log file as it was and gets its own
    // exit code.
    if (!backend.LoadUpdateLibrary()) {
      record->result = kInstallerNoLibrary;
      return;
    }
    WriteCommandLineLog(record->commandLine);
    std::wstring location, instanceId;
    bool parsed = ParseInstallerArguments(record->commandLine, &location, &instanceId);
    DebugText("********paraParse********");
    int installed = parsed ? FindInfAndInstall(backend, location, instanceId) : 0;
    record->result = installed ? kInstallerInstalled : kInstallerNothing;
    backend.FreeUpdateLibrary();
  });
  // Set after the result, because InstallerMain takes this flag as the sign that the result is
  // final.
  record->done = true;
  return 0;
}

bool BindWithRetry(sockaddr_in* address, SOCKET s, int count) {
  return BindWithRetries(address, s, count);
}

SOCKET OpenStopChannel() {
  SOCKET s = CreateSocket(false, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address;
  SetSockAddr(&address, htonl(INADDR_LOOPBACK), htons(kStopChannelPort));
  int size = kStopChannelBufferSize;
  // The first failing step skips the rest. Address reuse has to be set before the bind, and
  // non-blocking mode keeps the later accept from halting the poll loop. The count of 1 allows no
  // move to the next port.
  bool ok = SetSocketReuseAddr(s, true) && SetSocketNonBlocking(s, true) && BindWithRetry(&address, s, 1) &&
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size) == 0 &&
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size) == 0 &&
            listen(s, kStopListenBacklog) == 0;
  if (!ok) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool AcceptStopPacket(SOCKET listener) {
  if (listener == INVALID_SOCKET) return false;
  // With no client waiting this fails at once, and the caller goes on polling.
  SOCKET peer = accept(listener, nullptr, nullptr);
  if (peer == INVALID_SOCKET) return false;
  // The listener is non-blocking and the accepted socket inherits that; the read waits in select.
  uint8_t bytes[kDataPacketHeaderSize + 1];
  int got = ReadStopBytes(peer, bytes, sizeof bytes);
  closesocket(peer);
  // A longer packet is judged by its header alone.
  if (got < static_cast<int>(kDataPacketHeaderSize)) return false;
  DataPacket header;
  header.FromNetwork(bytes);
  return header.commandId == kStopPacketCommand;
}

int InstallerMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int, const InstallerOptions& options) {
  try {
    WinsockInit winsock;
  } catch (...) {
    mimsa::LogUnhandledException("the driver installer's start");
    return kInstallerNothing;
  }
  WorkerRecord record;
  record.commandLine = commandLine ? commandLine : L"";
  record.backend = options.backend;
  HANDLE worker = CreateThread(nullptr, 0, DriverUpdateThread, &record, 0, nullptr);
  if (!worker) {
    WSACleanup();
    return kInstallerNothing;
  }
  // A failed open is not fatal: the worker is already running, and the loop below tries again.
  SOCKET channel = OpenStopChannel();
  bool stopped = false;
  while (!record.done) {
    // Another installer holds the port: ask it to stop, then take the port over.
    if (channel == INVALID_SOCKET) SendStopPacket();
    if (AcceptStopPacket(channel)) {
      stopped = true;
      break;
    }
    // This wait is also the loop's pause: up to two seconds between looks at the channel, but it
    // ends as soon as the worker does.
    if (WaitForSingleObject(worker, kInstallerPollMs) == WAIT_OBJECT_0 && record.done) break;
    // Tried after the wait, which gives the installer asked to stop above time to release the
    // port.
    if (channel == INVALID_SOCKET) channel = OpenStopChannel();
  }
  if (stopped) {
    if (options.onStop) options.onStop();
    if (options.terminateOnStop) {
      // A worker ended inside the setup library may hold the loader or heap lock: end the
      // process here, before any library's detach code or our own clean-up could wait on it.
      TerminateProcess(GetCurrentProcess(), kInstallerInstalled);
    }
    // Reached only with terminateOnStop off, since ending the own process does not return.
    TerminateThread(worker, 0);
    // A stop counts as installed, whatever the worker had stored before.
    record.result = kInstallerInstalled;
  }
  // The record lives in this stack frame and `done` is set shortly before the thread really ends,
  // so the function must not return earlier.
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  if (channel != INVALID_SOCKET) closesocket(channel);
  WSACleanup();
  return record.result;
}
