// The link to the PC game hall over its pipe library: the messages the program sends, and the
// hall's messages, which the library's thread only copies and posts to the main window so that
// the window acts on them on the UI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hallpipe/proc_msg.h"

// The pipe message commands.
enum HallPipeCommand : int32_t {
  kHallMsgExit = 1,         // program to hall: the program is ending
  kHallMsgBossKey = 3,      // hall to program: i32 1 shows, 0 hides
  kHallMsgHello = 4,        // program to hall: first announcement; hall to program: to the front
  kHallMsgStartTask = 6,    // hall to program: "-starttask|<game id>|<parameter>"
  kHallMsgAccount = 7,      // hall to program: i32 account number
  kHallMsgAppToTop = 8,     // program to hall: i32 account number, raise the program
  kHallMsgHidden = 9,       // program to hall: hidden, the link kept
  kHallMsgKeepLink = 10,    // program to hall: second announcement; hall to program: keep the link on hide
};

// A hall message as the main window receives it: posted with WM_MAIN_HALL_MESSAGE, lParam a
// heap HallMessage that the window deletes.
struct HallMessage {
  int32_t command = 0;
  std::vector<uint8_t> data;  // at most 65536 bytes
};
constexpr UINT WM_MAIN_HALL_MESSAGE = WM_APP + 0x102;

// What the hall's messages do to the main window.
class HallWindowSink {
 public:
  virtual ~HallWindowSink() = default;
  virtual void ShowWithOwnedDialogs() = 0;
  virtual void HideWithOwnedDialogs() = 0;
  virtual void BringToFront() = 0;
  virtual void SetPageState(int page, bool force) = 0;
  virtual void StartTask(int32_t gameId, const std::wstring& parameter, const std::wstring& source) = 0;
};

// Set when the main window was shown before the account number was known.
extern bool g_bSendToTopPending;
// True at start; hall message 10 clears it: the hide path then sends 9 and keeps the link.
extern bool g_bEndLinkOnHide;

// The window the hall's messages are posted to (the main window), null for none. Messages that
// arrive while there is none wait for it.
void SetHallMessageWindow(HWND window);

// Opens or reopens the link when the command line names a pipe ("PROCPARA=<name>").
void InitPipe(const std::wstring& commandLine);
void ReleasePipe();
bool SendPipeCommand(int32_t command);
bool SendAppToTop(uint32_t value);
void SendPipeExit();
// The raise through the hall that the main window asks for whenever it is shown: message 8 now
// when the account number is known, else as soon as it arrives.
void RaiseThroughHall();

// The UI thread's side of one hall message.
void HandleHallMessage(const HallMessage& message, HallWindowSink& window);

// The pipe name of a command line: the text 9 characters after "PROCPARA" up to the first blank.
// False (no link) without the word, for a command line of 10 characters or fewer, and when
// nothing follows the word.
bool PipeNameFromCommandLine(const std::wstring& commandLine, std::wstring& name);

// "-starttask|<id>|<parameter>" (empty parts dropped, further parts ignored); false otherwise.
bool ParseStartTask(const std::wstring& text, int32_t& gameId, std::wstring& parameter);

// The program's handler given to the library.
class CProcEventHandler : public IClientProcMsgEventHandler {
 public:
  void OnConnectSucc(IClientProcMsgObject* object) override;
  void OnConnectFailed(IClientProcMsgObject* object, DWORD error) override;
  void OnConnectionDestroyed(IClientProcMsgObject* object) override;
  void OnReceiveMsg(IClientProcMsgObject* object, DWORD reserved, const ProcMsgRecord* message) override;
};
