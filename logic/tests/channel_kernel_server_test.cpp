// The kernel with the program's own channels against the stand-in platform server: the start
// and hall requests posted through the kernel reach the server and the start answer comes back to
// the logic window.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "foundation/command_ids.h"
#include "foundation/deployment_settings.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"
#include "logic/channel_kernel.h"
#include "logic/tests/loopback_channels.h"
#include "tests/tools/platform-server/platform_server_support.h"

namespace {

TEST(ChannelKernelServer, TheProgramsChannelsAnswerTheStartThroughTheKernel) {
  platformtest::ClearProxyEnvironment();
  platformtest::PlatformServer server;
  ASSERT_TRUE(server.Start());
  DeploymentSettings settings;
  settings.gameHallServer = server.HostSetting();
  settings.statisticsHost = server.HostSetting();
  SetDeploymentSettings(settings);

  TempFolder folder;
  wintest::RecordingWindows::Options options;
  options.names = {L"logic", L"main"};
  wintest::RecordingWindows windows(options);
  // Never destroyed: its thread dispatches until the process ends.
  ChannelKernel* kernel = new ChannelKernel(kerneltest::LoopbackChannelFactories(), folder.path());
  ChannelKernelParams params;
  params.notifyWindow = windows.Window(0);
  params.mainWindow = windows.Window(1);
  ASSERT_TRUE(kernel->Start(params));
  EXPECT_EQ(kernel->Channels().size(), static_cast<size_t>(kKernelChannelCount));

  kernel->PostCommand(CMD_REQ_START, nullptr, 0);
  kernel->PostCommand(CMD_REQ_HALL_DLINFO, nullptr, 0);
  ASSERT_TRUE(server.WaitForRequests(2, 20000));
  std::set<std::string> commands;
  for (size_t i = 1; i <= server.RequestCount(); ++i) commands.insert(server.Request(i).Value("command"));
  EXPECT_EQ(commands.count("1"), 1u);  // the start request
  EXPECT_EQ(commands.size(), 2u);
  ASSERT_TRUE(bustest::WaitUntil([&] { return !windows.Commands(CMD_RSP_START).empty(); }, 20000));
}

}  // namespace
