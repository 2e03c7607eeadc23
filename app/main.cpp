// The main program's entry: it registers the firewall entry and ends, hands itself over to a
// pending update, hands its command line to the running instance, or becomes that instance and
// runs the main window. It also carries the phone codec's exports (PelmarMorvaneUI.def).
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "app/hall_link.h"
#include "app/program_neighbours.h"
#include "app/startup.h"
#include "foundation/debug_log.h"
#include "foundation/deployment_settings.h"
#include "foundation/firewall/firewall.h"
#include "foundation/general.h"
#include "foundation/socket_helpers.h"
#include "logic/scheme_link.h"
#include "platform/ui/message_loop.h"

// The application object: built during static initialisation, it starts Windows Sockets 1.1,
// which the windows and clients that come later rely on. Its start routine is never called.
class CPelmarUIApp {
 public:
  CPelmarUIApp() {
    try {
      WinsockInit();
    } catch (...) {
      // wWinMain starts Windows Sockets again and ends there when it cannot.
    }
  }

 private:
  std::string commandLine_;
  std::vector<std::string> arguments_;
};

CPelmarUIApp theApp;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int showCommand) {
  const std::wstring given = commandLine ? commandLine : L"";
  WriteInstallPath();
  LoadProgramDeploymentSettings();
  const std::string narrow = CStringToAnsi(given);
  DebugText(("Morvane cmdline" + narrow + "\n").c_str());
  try {
    WinsockInit();
  } catch (...) {
    DebugText("WSAStartup fail.\n");
    return 1;
  }

  std::wstring working = given;
  g_strCmdLine = narrow;
  std::wstring saved;
  if (working.empty() && LoadSavedCommandLine(saved)) {
    working = saved;
    DeleteFileW(GetCommandLineConfPath().c_str());
  }
  const StartWords words = FindStartWords(working);

  if (words.regserver) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegisterFirewallRule();
    WSACleanup();
    return 0;
  }
  if (!RunPendingUpdate(working)) {
    WSACleanup();
    return 0;
  }
  HANDLE mutex = nullptr;
  if (CreateSingleInstanceMutex(&mutex)) {
    HandOffToRunningInstance(narrow);
    if (mutex) CloseHandle(mutex);
    WSACleanup();
    return 0;
  }

  InitPipe(given);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (words.runasadmin) RegisterFirewallRule();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  std::string link = narrow;  // IsProtocolUrl strips the quotes of its own copy
  const int show = words.silence || IsProtocolUrl(link) ? SW_HIDE : showCommand;
  app::InstallProgramNeighbours();
  const int result = RunMainWindow(show);

  CoUninitialize();
  ReleasePipe();
  CloseHandle(mutex);
  WSACleanup();
  return result;
}
