// The server channel on a real bus with YvoDLL.dll, test doubles of the logic window and the
// main window (message-only windows on a thread of their own), channels standing in for the
// download and self-update channels, and the stand-in platform server.
#pragma once

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/deployment_settings.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"
#include "foundation/window_messages.h"
#include "protocol/server/pc2svr.h"
#include "tests/tools/platform-server/platform_server_support.h"

namespace pc2svrtest {

// The limit counts sleeps of 10 ms, not clock time: the default 10000 gives 1000 checks, and real
// time can be longer when a check itself is slow.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (done()) return true;
    Sleep(10);
  }
  // One more check after the last sleep, so a condition that came true during that sleep still
  // counts.
  return done();
}

using wintest::WindowCall;

// The logic window and the main window.
class TestWindows : public wintest::RecordingWindows {
 public:
  // The window indexes 0 and 1 follow the order of the two names. The base class is built before
  // the members, so its windows exist when the handles are fetched.
  TestWindows()
      : RecordingWindows(Options{{L"logic", L"main"}, {WM_UIDLG_COMMAND, WM_MAIN_SHOW}, nullptr}),
        logic(Window(0)),
        main(Window(1)) {}
  const HWND logic;
  const HWND main;

  size_t MainShows() { return Count(WM_MAIN_SHOW, 1); }
};

// The type is handed to the manager unchanged; the proxy tests use 1 for SOCKS5 and 3 for HTTP
// CONNECT.
struct ProxyConfig {
  int32_t type = 0;
  std::string host;
  uint16_t port = 0;  // host order
  std::string user;
  std::string password;
};

class ServerChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { platformtest::ClearProxyEnvironment(); }

  // Starts the stand-in with `args`, then the bus, the context and the channel.
  void Start(const std::vector<std::string>& args = {}, const Pc2SvrTiming& timing = Pc2SvrTiming(),
             const ProxyConfig& proxy = ProxyConfig(), uint16_t serverPort = 0) {
    static WinsockInit winsock;
    ASSERT_TRUE(server.Start(args, serverPort));
    // These settings have to be in place before the channel is built, because its constructor
    // resolves the server's address.
    DeploymentSettings settings;
    settings.gameHallServer = server.HostSetting();
    SetDeploymentSettings(settings);
    // The manager takes the port in network order: 27181 (0x6A2D) goes in as 0x2D6A.
    commMgr.reset(new CCommMgr(proxy.type, proxy.host, htons(proxy.port), proxy.user, proxy.password));
    context.reset(new AppContext(commMgr.get(), folder.path()));
    commMgr->SetContext(context.get());
    ASSERT_NE(context->GetYvoModule(), nullptr);
    model.reset(new PhoneDataModel(folder.path()));
    context->SetPhoneDataModel(model.get());
    ChannelKernelParams params;
    params.notifyWindow = windows.logic;
    params.mainWindow = windows.main;
    context->SetStartParams(params);
    downloads.reset(new bustest::RecordingChannel(context.get(), CMD_DOWNLOADMGR_BEG, CMD_DOWNLOADMGR_END));
    updates.reset(new bustest::RecordingChannel(context.get(), CMD_AUTOUPDATE_BEG, CMD_AUTOUPDATE_END));
    channel.reset(new CPC2Svr(context.get(), folder.path(), timing));
    // Started last, so that every channel and the context are complete before the first packet is
    // dispatched.
    dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
  }

  // The loop is stopped and joined first, since the handlers run on its thread; then the channels
  // go before the context and manager they were built on. When a test never got as far as the
  // thread, it is not joinable and the resets of empty pointers do nothing. The phone data model
  // stays until the fixture itself is destroyed, so it outlives the context that was given its
  // address.
  void TearDown() override {
    if (dispatcher.joinable()) {
      commMgr->RequestStop();
      dispatcher.join();
    }
    channel.reset();
    downloads.reset();
    updates.reset();
    context.reset();
    commMgr.reset();
    SetDeploymentSettings(DeploymentSettings());
  }

  // The default ConnInfo marks the packet as coming from inside the program, not from a socket.
  // The handler runs on the dispatcher thread, so tests wait for its effects.
  void Request(uint32_t command, KVPacketPtr packet = KVPacketPtr(new KVPacket)) {
    commMgr->Post(ConnInfo(), command, packet);
  }

  // The (command, sequence) pairs of the server's log, in order.
  std::vector<std::pair<std::string, std::string>> Posts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 1; i <= server.RequestCount(); ++i) {
      const platformtest::Recorded r = server.Request(i);
      out.emplace_back(r.Value("command"), r.Value("sequence"));
    }
    return out;
  }

  TempFolder folder;
  TestWindows windows;
  platformtest::PlatformServer server;
  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<PhoneDataModel> model;
  std::unique_ptr<bustest::RecordingChannel> downloads, updates;
  std::unique_ptr<CPC2Svr> channel;
  std::thread dispatcher;
};

}  // namespace pc2svrtest
