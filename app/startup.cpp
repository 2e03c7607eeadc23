/*
 * Provides the steps from which a process start is put together, from recording the install folder
 * to running the main window. Two files in the configuration folder carry state from one run to
 * the next: the command line stored before an update starts, and the entry that names the update.
 * The update step compares version, file and MD5 before it launches anything, and its false answer
 * tells the caller to end. The mutex decides whether this process is the first; a later one can
 * send its command line to the first over a loopback socket.
 */
#include "app/startup.h"

#include <winsock2.h>
#include <shellapi.h>

#include <fstream>
#include <memory>

#include "app/main_dlg.h"
#include "foundation/conf_file.h"
#include "foundation/command_ids.h"
#include "foundation/data_packet.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "foundation/socket_helpers.h"
#include "platform/ui/message_loop.h"
#include "protocol/server/pc2svr.h"
#include "transfer/tasks/auto_update.h"

std::string g_strCmdLine;
const wchar_t kSingleInstanceMutexName[] = L"HALVORN_PELMARMORVANE_MUTEX";

namespace {

const wchar_t kInstallPathKey[] = L"Software\\Halvorn\\PelmarMorvane";
const char kCommandLineConfName[] = "\\commandline.conf";
const char kAutoUpdateConfName[] = "\\autoupdate.conf";
constexpr uint32_t kHandOffFrameSize = kDataPacketHeaderSize + CPC2Svr::kMaxHandOffBody;
constexpr int kHandOffSocketBuffer = 1024;
// ShellExecuteA answers a value above this when the program was started.
constexpr uintptr_t kShellExecuteFailedAtMost = 32;

std::string AutoUpdateConfPath() { return GetAppDataConfigDir() + kAutoUpdateConfName; }

// The update is downloaded code: it runs only while it is still the file self-update checked.
bool UpdateMatchesItsMd5(const ConfFile& conf, const std::string& file) {
  const std::string expected = conf.GetString(kUpdateMd5Key, "");
  std::string actual;
  return IsMd5Text(expected) && Md5FileHex(file, actual) && actual == ToLowerAscii(expected);
}

}  // namespace

StartWords FindStartWords(const std::wstring& working) {
  StartWords words;
  words.regserver = working.find(L"regserver") != std::wstring::npos;
  words.runasadmin = working.find(L"runasadmin") != std::wstring::npos;
  words.silence = working.find(L"silence") != std::wstring::npos;
  return words;
}

void WriteInstallPath() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kInstallPathKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  const std::string folder = GetExeDirA();
  // REG_SZ data must include its terminating zero, hence size + 1.
  RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>(folder.size() + 1));
  RegCloseKey(key);
}

std::wstring GetCommandLineConfPath() { return AnsiToCString(GetAppDataConfigDir() + kCommandLineConfName); }

bool LoadSavedCommandLine(std::wstring& word) {
  word.clear();
  std::ifstream file(GetCommandLineConfPath().c_str());
  std::string narrow;
  // Extraction stops at the first blank, so "a b" yields "a". A missing or empty file leaves the
  // text empty and the answer false.
  if (file) file >> narrow;
  word = AnsiToCString(narrow);
  return !word.empty();
}

bool SaveCommandLine(const std::wstring& text) {
  std::ofstream file(GetCommandLineConfPath().c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.is_open()) return true;  // as the stream reports no error for a file it could not open
  file << CStringToAnsi(text);
  return !file.fail();
}

bool RunPendingUpdate(const std::wstring& working) {
  const std::string confPath = AutoUpdateConfPath();
  ConfFile conf(confPath);
  const long version = conf.GetInt(kUpdateVerKey, 0);
  const std::string file = conf.GetString(kUpdateFileKey, "");
  if (version <= static_cast<long>(kOwnBuildNumber) || file.empty() ||
      GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES)
    return true;
  if (!UpdateMatchesItsMd5(conf, file)) {
    DebugLog("start-up", "the update %s does not match its MD5: not started, its entry removed\n", file.c_str());
    DeleteFileA(confPath.c_str());
    return true;
  }
  // Saved before the launch, because this process ends once the update runs. If saving fails, the
  // update is not started and its entry stays for the next start.
  if (!SaveCommandLine(working)) return true;
  const uintptr_t started =
      reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", file.c_str(), nullptr, nullptr, SW_HIDE));
  if (started <= kShellExecuteFailedAtMost) return true;
  // Removed only after a successful launch, so a failed one is tried again at the next start.
  DeleteFileA(confPath.c_str());
  return false;
}

bool CreateSingleInstanceMutex(HANDLE* handle) {
  *handle = CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
  // CreateMutexW returns a valid handle for an existing mutex too, so only the last error tells
  // the cases apart; it must be read before any other call can change it.
  return !*handle || GetLastError() == ERROR_ALREADY_EXISTS;
}

ByteVector BuildHandOffFrame(const std::string& commandLine) {
  // Two bytes go to the length prefix: a body limit of 8175 (8192 less the 17-byte header) leaves
  // 8173 for the text.
  const size_t bodySize = 2 + commandLine.size();
  const bool fits = bodySize <= CPC2Svr::kMaxHandOffBody;
  if (!fits)
    DebugLog("start-up", "a command line of %u bytes does not fit the hand-off; the header goes alone\n",
             static_cast<unsigned>(commandLine.size()));
  ByteVector frame(kDataPacketHeaderSize + (fits ? bodySize : 0));
  DataPacket header;
  header.commandId = CMD_IE_SHOW_MYSELF;
  header.totalLength = static_cast<uint32_t>(frame.size());
  header.ToNetwork(frame.data());
  if (fits) {
    // The length goes high byte first: 300 characters become 0x01, 0x2C.
    frame[kDataPacketHeaderSize] = static_cast<uint8_t>(commandLine.size() >> 8);
    frame[kDataPacketHeaderSize + 1] = static_cast<uint8_t>(commandLine.size());
    std::copy(commandLine.begin(), commandLine.end(), frame.begin() + kDataPacketHeaderSize + 2);
  }
  static_assert(kHandOffFrameSize == 8192, "the listener's frame buffer");
  return frame;
}

bool HandOffToRunningInstance(const std::string& commandLine) {
  SOCKET s = TcpConnect(inet_addr("127.0.0.1"), htons(CPC2Svr::kHandOffPort), kHandOffSocketBuffer, false, false);
  if (s == INVALID_SOCKET) return false;
  const ByteVector frame = BuildHandOffFrame(commandLine);
  size_t sent = 0;
  // One send may take only part of the frame, so the loop goes on from the bytes already sent. An
  // error or zero ends it early and the final comparison then fails.
  while (sent < frame.size()) {
    const int n = SocketSend(s, frame.data() + sent, static_cast<int>(frame.size() - sent));
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  closesocket(s);
  return sent == frame.size();
}

int RunMainWindow(int showCommand) {
  ui::MessageLoop loop;
  ui::AppModule::Instance().AddMessageLoop(&loop);
  // The inner block destroys the dialog before the loop is taken out of the module.
  int result = 0;
  {
    CMainDlg dialog;
    if (dialog.Create(nullptr)) {
      loop.AddMessageFilter(&dialog);
      ShowWindow(dialog.hwnd(), showCommand);
      result = loop.Run();
      loop.RemoveMessageFilter(&dialog);
    }
  }
  ui::AppModule::Instance().RemoveMessageLoop();
  return result;
}
