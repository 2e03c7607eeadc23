/*
 * Exercises the shared context: the values it keeps, how it posts commands to a window, and who
 * frees a packet when a post succeeds or fails. Process-wide values and the listening socket are
 * covered too. The posting tests create a message-only window, pass it in the start parameters as
 * notifyWindow, post, and pump this thread's queue so the window procedure can record what
 * arrived. The counters and the last received message are globals, so a test that reads them
 * resets them first.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <string>

#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/listen_socket.h"
#include "foundation/process_values.h"
#include "foundation/tests/temp_folder.h"
#include "foundation/window_messages.h"

using Bus = bustest::ContextBus;

namespace {

// A value whose destruction shows that the packet holding it was freed.
std::atomic<int> g_freedPairs{0};
struct CountedPair : CKeyPair {
  ~CountedPair() override { ++g_freedPairs; }
};

// The pair goes into both the map and the owned list. The map serves lookup and the owned list
// carries ownership, so freeing the packet must raise g_freedPairs by exactly one.
KVPacket* NewCountedPacket() {
  KVPacket* packet = new KVPacket;
  CountedPair* pair = new CountedPair;
  pair->SetInt32(7);
  packet->values.map[99] = pair;
  packet->values.owned.push_back(pair);
  return packet;
}

// A message-only window that takes WM_UIDLG_COMMAND as the logic window does.
struct Received {
  int count = 0;
  WPARAM command = 0;
  bool hadPacket = false;
  int32_t key5 = 0;
};
Received g_received;

// TakeWindowPacket turns lParam back into an owning pointer, so the packet is freed when this
// branch returns. key5 is written only when a packet came, so a later notice without one leaves
// the earlier value standing.
LRESULT CALLBACK LogicWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_UIDLG_COMMAND) {
    KVPacketPtr packet = TakeWindowPacket(lParam);
    ++g_received.count;
    g_received.command = wParam;
    g_received.hadPacket = static_cast<bool>(packet);
    if (packet) packet->GetInt32(5, g_received.key5);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The class is registered once per process because a second registration under the same name would
// fail. The window belongs to the calling thread, so only that thread's Pump can deliver its
// posted messages.
HWND CreateLogicWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = LogicWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BusTestLogicWindow";
    registered = RegisterClassW(&windowClass) != 0;
  }
  return CreateWindowExW(0, L"BusTestLogicWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Returns as soon as the queue is empty instead of waiting, so a message that was never posted
// shows up as a failed count and not as a hang.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(AppContext, KeepsTheBusTheStartParametersAndThePhoneModel) {
  Bus bus;
  EXPECT_EQ(bus.context->GetCommMgr(), bus.commMgr.get());
  EXPECT_EQ(bus.context->GetPhoneDataModel(), nullptr);
  // A made-up address will do: the test only stores and compares the pointer and never
  // dereferences it. The window handles below are made up in the same way.
  PhoneDataModel* model = reinterpret_cast<PhoneDataModel*>(0x1000);
  bus.context->SetPhoneDataModel(model);
  EXPECT_EQ(bus.context->GetPhoneDataModel(), model);

  ChannelKernelParams params;
  params.proxy.type = 3;
  params.proxy.host = "proxy.example";
  // The port is held in network byte order and must come back unchanged; the context is not
  // expected to convert it.
  params.proxy.port = htons(8080);
  params.proxy.user = "u";
  params.proxy.password = "p";
  params.notifyWindow = reinterpret_cast<HWND>(0x10);
  params.mainWindow = reinterpret_cast<HWND>(0x20);
  bus.context->SetStartParams(params);
  const ChannelKernelParams* kept = bus.context->GetStartParams();
  EXPECT_EQ(kept->proxy.type, 3);
  EXPECT_EQ(kept->proxy.host, "proxy.example");
  EXPECT_EQ(kept->proxy.port, htons(8080));
  EXPECT_EQ(kept->proxy.password, "p");
  EXPECT_EQ(kept->notifyWindow, reinterpret_cast<HWND>(0x10));
  EXPECT_EQ(kept->mainWindow, reinterpret_cast<HWND>(0x20));
}

TEST(AppContext, PostToWindowHandsThePacketToTheLogicWindow) {
  Bus bus;
  HWND window = CreateLogicWindow();
  ASSERT_NE(window, nullptr);
  ChannelKernelParams params;
  params.notifyWindow = window;
  bus.context->SetStartParams(params);
  g_received = Received();
  g_freedPairs = 0;

  KVPacket* packet = NewCountedPacket();
  packet->SetInt32(5, 1234);
  EXPECT_TRUE(bus.context->PostToWindow(CMD_RSP_START, packet));
  EXPECT_TRUE(bus.context->PostToWindow(CMD_WIN_START_SWITCH_ON, nullptr));
  // Both messages are still queued here, so the packet must be alive. A count of 1 at this point
  // would mean the window is about to receive a freed pointer.
  EXPECT_EQ(g_freedPairs.load(), 0);
  Pump();
  EXPECT_EQ(g_received.count, 2);
  EXPECT_EQ(g_received.command, static_cast<WPARAM>(CMD_WIN_START_SWITCH_ON));
  EXPECT_FALSE(g_received.hadPacket);  // a notice without a packet has lParam 0
  // The value comes from the first message. The second carried no packet and so did not overwrite
  // it.
  EXPECT_EQ(g_received.key5, 1234);
  EXPECT_EQ(g_freedPairs.load(), 1);  // the receiver freed the first packet once
  DestroyWindow(window);
}

TEST(AppContext, PacketOfAFailedPostIsFreed) {
  Bus bus;
  HWND window = CreateLogicWindow();
  ASSERT_NE(window, nullptr);
  // Posting to a destroyed window fails, so no receiver will take the packet and PostToWindow has
  // to free it itself.
  DestroyWindow(window);
  g_freedPairs = 0;

  ChannelKernelParams params;
  params.notifyWindow = window;  // gone
  bus.context->SetStartParams(params);
  EXPECT_FALSE(bus.context->PostToWindow(CMD_RSP_START, NewCountedPacket()));
  EXPECT_EQ(g_freedPairs.load(), 1);

  params.notifyWindow = nullptr;  // never set: would land on this thread's queue
  bus.context->SetStartParams(params);
  EXPECT_FALSE(bus.context->PostToWindow(CMD_RSP_START, NewCountedPacket()));
  EXPECT_EQ(g_freedPairs.load(), 2);
  Pump();
}

TEST(WindowMessages, HeapRecordsAreFreedWhenThePostFails) {
  HWND window = CreateLogicWindow();
  ASSERT_NE(window, nullptr);
  // Stands in for a record type: its destructor raises the shared counter, so the two failed posts
  // below must bring it to 2. The PageCmdArgs record is not counted.
  struct Counted {
    ~Counted() { ++g_freedPairs; }
  };
  g_freedPairs = 0;
  EXPECT_TRUE(PostRecordAsWParam(window, WM_MAIN_PAGE_CMD_APPEND, new PageCmdArgs));
  DestroyWindow(window);  // the queued record is the receiver's; this one fails below
  EXPECT_FALSE(PostRecordAsLParam(window, WM_MAIN_OPEN_URL, 0, new Counted));
  EXPECT_FALSE(PostRecordAsWParam(nullptr, WM_UIDLG_WIFI_TEXT, new Counted));
  EXPECT_EQ(g_freedPairs.load(), 2);
  EXPECT_FALSE(PostNotice(nullptr, WM_MAIN_SHOW));
}

TEST(AppContext, MissingServerEncodingLibraryLeavesNoModule) {
  // This test program's folder has no YvoDLL.dll.
  Bus bus;
  EXPECT_EQ(bus.context->GetYvoModule(), nullptr);
}

TEST(AppContext, PlantedLibraryInTheCurrentFolderOrOnPathIsNotLoaded) {
  // The built library, as a Windows path of the Linux file.
  std::string built = std::string("Z:") + PM_YVODLL_PATH;
  for (char& c : built) {
    if (c == '/') c = '\\';
  }
  TempFolder folder;
  ASSERT_TRUE(CopyFileA(built.c_str(), folder.File("YvoDLL.dll").c_str(), FALSE));
  char previousDir[MAX_PATH * 2];
  // The current folder and PATH belong to the whole process, so both are saved here and put back
  // before the expectations run.
  GetCurrentDirectoryA(sizeof previousDir, previousDir);
  char previousPath[32768];
  const DWORD pathLength = GetEnvironmentVariableA("PATH", previousPath, sizeof previousPath);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
  SetEnvironmentVariableA("PATH", (folder.path() + ";" + previousPath).c_str());

  HMODULE loaded = nullptr;
  {
    Bus bus;
    loaded = bus.context->GetYvoModule();
  }
  // A bare name would have found the planted copy.
  HMODULE planted = LoadLibraryW(L"YvoDLL.dll");
  SetCurrentDirectoryA(previousDir);
  // A length of 0 means PATH was not set; passing null then removes the variable.
  SetEnvironmentVariableA("PATH", pathLength ? previousPath : nullptr);
  EXPECT_EQ(loaded, nullptr);
  EXPECT_NE(planted, nullptr);
  // Unloads the copy before the temporary folder goes out of scope, as Windows does not delete a
  // library file that is still loaded.
  if (planted) FreeLibrary(planted);
}

// Follows the flag across two parts of the context: SetStartRsp stores the answer, and switchFlag
// 1 must lead to one posted notice without a packet, sent to the window from the start parameters.
TEST(AppContext, SwitchFlagOfTheStartAnswerIsAnnouncedToTheLogicWindow) {
  TempFolder folder;
  CCommMgr commMgr(0, "", 0, "", "");
  AppContext context(&commMgr, folder.path());
  HWND window = CreateLogicWindow();
  ASSERT_NE(window, nullptr);
  ChannelKernelParams params;
  params.notifyWindow = window;
  context.SetStartParams(params);
  g_received = Received();
  StartRspInfo answer;
  answer.switchFlag = 1;
  context.SetStartRsp(answer);
  Pump();
  EXPECT_EQ(g_received.count, 1);
  EXPECT_EQ(g_received.command, static_cast<WPARAM>(CMD_WIN_START_SWITCH_ON));
  EXPECT_FALSE(g_received.hadPacket);
  DestroyWindow(window);
}

TEST(ProcessValues, StartValuesAndSetters) {
  EXPECT_EQ(GetStatusNumber(), 3);
  EXPECT_EQ(GetPhoneSdCardFlag(), 0);
  EXPECT_EQ(GetPhoneSdkLevel(), 0);
  EXPECT_EQ(GetPhoneFreeInternalStorage(), 0u);
  SetStatusNumber(0);
  SetPhoneSdCardFlag(1);
  SetPhoneSdkLevel(19);
  // Needs more than 32 bits, so a setter or getter that narrowed the value would return
  // 0x23456789.
  SetPhoneFreeInternalStorage(0x123456789ull);
  EXPECT_EQ(GetStatusNumber(), 0);
  EXPECT_EQ(GetPhoneSdCardFlag(), 1);
  EXPECT_EQ(GetPhoneSdkLevel(), 19);
  EXPECT_EQ(GetPhoneFreeInternalStorage(), 0x123456789ull);
  // The values outlive this test, so the starting ones are restored for whatever runs later in the
  // process.
  SetStatusNumber(3);
  SetPhoneSdCardFlag(0);
  SetPhoneSdkLevel(0);
  SetPhoneFreeInternalStorage(0);
}

TEST(CreateListenSocket, ListensAndGivesMinusOneForATakenPort) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port. getsockname then reports it in network order, the
  // form in which it is passed on to the second call.
  SOCKET first = CreateListenSocket(loopback, 0, false, true, 128);
  ASSERT_NE(first, INVALID_SOCKET);
  sockaddr_in bound = {};
  int size = sizeof bound;
  ASSERT_EQ(getsockname(first, reinterpret_cast<sockaddr*>(&bound), &size), 0);

  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Succeeds without an accept call, because the system completes the handshake for connections
  // waiting in the backlog.
  EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
  closesocket(client);

  // The first socket is still open and holds the port, so the second attempt must fail.
  // INVALID_SOCKET is the -1 of the test's name.
  EXPECT_EQ(CreateListenSocket(loopback, bound.sin_port, false, false, 128), INVALID_SOCKET);
  closesocket(first);
  WSACleanup();
}

}  // namespace
