// The hidden logic window with the program's nine channels against the stand-in platform server:
// its start asks the server for the start answer and the hall information, directly and through
// the system's HTTP proxy, and a download posted through its kernel comes back as the window
// commands of a download, moves the state machine and is reported to the server.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adb/command/adb_command_line.h"
#include "adb/command/adb_command_queue.h"
#include "devices/driver_flow_state.h"
#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "foundation/tests/temp_folder.h"
#include "logic/logic_window.h"
#include "logic/tests/logic_window_test_support.h"
#include "logic/tests/loopback_channels.h"
#include "phone/phone_session_state.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "protocol/server_records.h"
#include "tests/tools/platform-server/platform_server_support.h"

namespace {

using lwtest::CallLog;
using Strings = std::vector<std::string>;

constexpr const char* kAdbName = "lw_norb.exe";
const std::string kNginx = "http://127.0.0.1:27210";

class LogicWindowServer : public ::testing::Test {
 protected:
  void SetUp() override {
    platformtest::ClearProxyEnvironment();
    SetAdbExecutableName(kAdbName);
    AdbWorkerStopFlag() = 0;
    GetDriverFlowState().stopFlag = 0;
    GetPhoneSessionState().mainWindow = main.hwnd();
  }

  void TearDown() override {
    KillProcessesByName(kAdbName);
    AdbWorkerStopFlag() = 1;
    WaitAdbCommandThread(5000);
    GetDriverFlowState().timerWindow = nullptr;
    GetPhoneSessionState().logicWindow = nullptr;
    GetPhoneSessionState().mainWindow = nullptr;
    window.reset();
    SetAdbExecutableName(nullptr);
    if (!fixture_.empty()) DeleteFileA(platformtest::UnixToWindowsPath(fixture_).c_str());
  }

  // The start answer announces no newer build, so the self-update channel downloads nothing
  // beside the test's own download.
  void StartServer(uint16_t port = 0) {
    fixture_ = "/tmp/pm-lw-start-" + std::to_string(GetCurrentProcessId()) + ".json";
    FILE* f = std::fopen(platformtest::UnixToWindowsPath(fixture_).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{\"1\": [0, 0, \"\", 0, \"\", \"text6\", \"310\", \"returned-token\", "
               "\"http://127.0.0.1:1/hall.apk\", \"fedcba9876543210fedcba9876543210\", 8192, 1, "
               "8589934592, \"\", 0, \"\", \"http://127.0.0.1:1/drivers.zip\", 1024, "
               "\"driver\", 1, 1]}",
               f);
    std::fclose(f);
    ASSERT_TRUE(server.Start({"--fixtures", fixture_}, port));
    DeploymentSettings settings;
    settings.gameHallServer = server.HostSetting();
    settings.statisticsHost = server.HostSetting();
    SetDeploymentSettings(settings);
  }

  void StartWindow() {
    LogicWindowSeams seams;
    seams.kernel = [this] {
      // Never destroyed: its thread dispatches until the process ends.
      return kernel = new ChannelKernel(kerneltest::LoopbackChannelFactories(), folder.path());
    };
    seams.taskList = [this](CPelmarUIDlg&) {
      return std::unique_ptr<LogicTaskList>(new lwtest::RecordingTaskList(log));
    };
    seams.usbThread = &threads;  // no USB walk on the test machine
    window.reset(new CPelmarUIDlg(seams));
    ASSERT_TRUE(window->Create(main.hwnd()));
    window->InitOnce();
  }

  // The server's request commands, in the order they came.
  std::vector<std::string> ServerCommands() {
    std::vector<std::string> out;
    for (size_t i = 1; i <= server.RequestCount(); ++i) out.push_back(server.Request(i).Value("command"));
    return out;
  }

  void ExpectTheStartAnswered() {
    ASSERT_TRUE(server.WaitForRequests(2, 20000));
    const std::vector<std::string> commands = ServerCommands();
    // The start request (1) and the hall request, each once.
    EXPECT_EQ(std::set<std::string>(commands.begin(), commands.begin() + 2).size(), 2u);
    EXPECT_EQ(commands[0], "1");
    EXPECT_TRUE(ui::testing::PumpUntil([&] { return window->StartResponseReceived(); }, 20000));
  }

  TempFolder folder;
  CallLog log;
  CallLog threadLog;
  lwtest::RecordingThreadStarter threads{threadLog};
  lwtest::MainWindow main;
  platformtest::PlatformServer server;
  ChannelKernel* kernel = nullptr;
  std::unique_ptr<CPelmarUIDlg> window;
  std::string fixture_;
};

// A copy of an nginx peer file under a name of this run, so no earlier download is reused.
std::string ServeBigFile() {
  const std::string files = std::string("Z:") + HTTP_PEERS_STATE "/files/";
  const std::string name =
      "lw_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()) + ".bin";
  EXPECT_TRUE(CopyFileA((files + "big.bin").c_str(), (files + name).c_str(), FALSE));
  return name;
}

TEST_F(LogicWindowServer, StartsTheChannelsAndRunsADownloadThroughTheKernel) {
  StartServer();
  StartWindow();
  EXPECT_EQ(kernel->Channels().size(), static_cast<size_t>(kKernelChannelCount));
  ExpectTheStartAnswered();
  // The debug-bridge port was free: the adb executable (the sleeper standing in for it) runs.
  EXPECT_TRUE(bustest::WaitUntil([] { return FindProcessesByName(kAdbName) == 1; }));

  const std::string url = kNginx + "/files/" + ServeBigFile();
  GameDownloadRecord record;
  record.url = url;
  record.kind = kDlKindGame;
  ByteVector flat, bytes;
  ASSERT_TRUE(record.Serialize(flat));
  bytes.push_back(static_cast<uint8_t>(flat.size() >> 8));
  bytes.push_back(static_cast<uint8_t>(flat.size()));
  bytes.insert(bytes.end(), flat.begin(), flat.end());
  ASSERT_EQ(window->CurrentState(), 0);
  kernel->PostCommand(CMD_STARTDL, bytes.data(), static_cast<int>(bytes.size()));

  Strings seen;
  auto completed = [&] {
    for (const std::string& entry : log.Take()) {
      // (The start answer's switch flag asks the list for its next install.)
      if (entry != "Load" && entry != "StartNextInstall") seen.push_back(entry);
    }
    return !seen.empty() && seen.back() == "OnDownloadComplete " + url;
  };
  ASSERT_TRUE(ui::testing::PumpUntil(completed, 60000)) << ::testing::PrintToString(seen);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "OnDownloadBegun " + url);
  EXPECT_EQ(seen[seen.size() - 2], "OnDownloadProgress " + url + " 100");
  EXPECT_EQ(window->CurrentState(), 2);

  // Report 62 of the finished download reaches the server.
  const std::string reportStart = "62, b'0;" + url + ";";
  EXPECT_TRUE(bustest::WaitUntil([&] {
    for (size_t i = 1; i <= server.RequestCount(); ++i) {
      if (server.Request(i).Value("body").find(reportStart) != std::string::npos) return true;
    }
    return false;
  }, 20000));
}

// Writes the proxy of the prefix's Internet Settings for the test's life and puts the old
// values back afterwards.
class InternetSettingsProxy {
 public:
  explicit InternetSettingsProxy(const std::string& server) {
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    DWORD size = sizeof oldEnable_;
    hadEnable_ = RegQueryValueExA(key_, "ProxyEnable", nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(&oldEnable_), &size) == ERROR_SUCCESS;
    char text[512];
    size = sizeof text;
    if (RegQueryValueExA(key_, "ProxyServer", nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                         &size) == ERROR_SUCCESS) {
      hadServer_ = true;
      oldServer_.assign(text, size > 0 ? size - 1 : 0);
    }
    const DWORD enable = 1;
    RegSetValueExA(key_, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof enable);
    RegSetValueExA(key_, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>(server.size() + 1));
  }
  ~InternetSettingsProxy() {
    if (hadEnable_) {
      RegSetValueExA(key_, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oldEnable_),
                     sizeof oldEnable_);
    } else {
      RegDeleteValueA(key_, "ProxyEnable");
    }
    if (hadServer_) {
      RegSetValueExA(key_, "ProxyServer", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(oldServer_.c_str()),
                     static_cast<DWORD>(oldServer_.size() + 1));
    } else {
      RegDeleteValueA(key_, "ProxyServer");
    }
    RegCloseKey(key_);
  }

 private:
  static constexpr const char* kKey =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  HKEY key_ = nullptr;
  bool hadEnable_ = false;
  bool hadServer_ = false;
  DWORD oldEnable_ = 0;
  std::string oldServer_;
};

TEST_F(LogicWindowServer, TheStartGoesThroughTheSystemsHttpProxy) {
  // tinyproxy of the proxies fixture, which tunnels to the stand-in server's port 27192 only.
  InternetSettingsProxy proxy("127.0.0.1:27183");
  std::string text;
  ASSERT_EQ(CPelmarUIDlg::ReadSystemProxy(text), kSystemProxyHttp);
  EXPECT_EQ(text, "127.0.0.1:27183");
  StartServer(27192);
  StartWindow();
  const CommProxySettings& used = kernel->GetContext()->GetStartParams()->proxy;
  EXPECT_EQ(used.type, kProxyHttp);
  EXPECT_EQ(used.host, "127.0.0.1");
  EXPECT_EQ(used.port, htons(27183));
  ExpectTheStartAnswered();
}

}  // namespace
