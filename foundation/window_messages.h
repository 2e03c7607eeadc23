// The window messages by which the channels, the debug bridge and the worker threads reach the
// hidden logic window and the main window, and the posting helpers that pass heap payloads to the
// receiver. Window commands (3840 and up) are numbered in command_ids.h; they reach the logic
// window inside WM_UIDLG_COMMAND, or some of them as messages of their own.
//
// Ownership: a packet or heap record posted with these helpers belongs to the receiver, which
// frees it; when the post fails the helper frees it, so nothing leaks either way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/kv_packet.h"

// ---- Hidden logic window ----
enum LogicWindowMessage : UINT {
  // wParam a window command, lParam a KVPacket* (or 0) that the window frees.
  WM_UIDLG_COMMAND = 0x0FF0,
  // lParam a heap std::string of adb output (file-sync progress); wParam a status, not read.
  WM_UIDLG_ADB_OUTPUT = 1126,
  // wParam 1 the phone page, 2 the task page has been shown.
  WM_UIDLG_PAGE_SHOWN = 3888,
  // wParam a heap WifiUninstallText: the Wi-Fi phone's answer to an uninstall request.
  WM_UIDLG_WIFI_TEXT = 3900,
  // Timers of the logic window asked for by other threads (SetTimer belongs to the window's
  // thread): wParam the timer id; lParam the interval in milliseconds for an arm.
  WM_UIDLG_ARM_TIMER = WM_APP + 0x120,
  WM_UIDLG_KILL_TIMER = WM_APP + 0x121,
};
// Window commands that travel as messages of their own, parameters as their senders give them:
// CMD_DEVICE_DISCONNECT .. CMD_ON_USB_CONNECT (3865-3873; 3872 CMD_DRIVER_ADB_RESULT carries a
// heap std::wstring in lParam, or 0), CMD_WM_JOB_ACQUIRED_GAME_LSIT (3895),
// CMD_WM_JOB_UNINSTALL_APP_FINISH (3896, wParam 1 success), CMD_WM_JOB_DELETE_DUPLICATE_APPS
// (3899).

// ---- Main window (WM_USER-based) ----
enum MainWindowMessage : UINT {
  WM_MAIN_DEVDLG_NOT_CONNECTED = 1025,
  WM_MAIN_DEVDLG_DOWNLOADING = 1026,
  WM_MAIN_DEVDLG_DOWNLOAD_FAILED = 1027,
  WM_MAIN_DEVDLG_RESET = 1028,
  WM_MAIN_DEVDLG_INSTALLING = 1029,
  WM_MAIN_DEVDLG_INSTALL_FAILED = 1030,
  WM_MAIN_DEVDLG_CHOOSE_DEVICE = 1031,
  WM_MAIN_DRIVER_LOADING = 1032,
  WM_MAIN_DRIVER_LOADED = 1033,
  WM_MAIN_SHOW_INSTALL_DONE = 1040,  // lParam a heap std::wstring game name
  WM_MAIN_DEVDLG_HIDE = 1041,
  WM_MAIN_SHOW_DISCONNECTED = 1042,
  WM_MAIN_SHOW_STORAGE_FULL = 1043,
  WM_MAIN_TASK_COUNT = 1044,         // wParam the count
  WM_MAIN_TASK_ADDED = 1045,         // lParam a heap std::wstring game name
  WM_MAIN_HALL_REQUIRED = 1046,
  WM_MAIN_INSTALL_NO_DEVICE = 1047,
  WM_MAIN_UNINSTALL_RESULT = 1048,   // wParam 1 success, 0 failure
  WM_MAIN_GAMELIST_READY = 1049,
  WM_MAIN_USB_STATE = 1056,
  WM_MAIN_DEVICE_OFFLINE = 1057,
  WM_MAIN_PHONE_CONNECTING = 1059,
  WM_MAIN_PAGE_CMD_APPEND = 1060,    // wParam a heap PageCmdArgs
  WM_MAIN_PAGE_CMD_UPDATE = 1061,    // wParam a heap PageCmdArgs
  WM_MAIN_PAGE_CMD_DELETE = 1062,    // wParam a heap PageCmdArgs
  WM_MAIN_DEBUG_MODE_OFF = 1063,
  WM_MAIN_PHONE_GAMELIST = 1064,     // wParam 1 (phone gone), or 0 and lParam a heap record
  WM_MAIN_TRAY_NOTIFY = 1065,
  WM_MAIN_POPUP_ACTION = 1072,
  WM_MAIN_OPEN_URL = 1073,           // lParam a heap std::string command line
  WM_MAIN_PHONE_GAME_CHANGED = 1074, // wParam a heap record
  WM_MAIN_LOGGED_IN = 1075,
  WM_MAIN_LOGIN_RESULT = 1076,       // wParam a heap record
  WM_MAIN_LOGGED_OUT = 1077,
  WM_MAIN_WEBDL_NOTIFY = 1078,       // lParam a heap record
  WM_MAIN_WEBDL_CLOSE = 1079,
  WM_MAIN_SHOW = 1536,
  WM_MAIN_CONNECT_TIMER = 2023,
};

// The arguments of a page list command (WM_MAIN_PAGE_CMD_APPEND/UPDATE/DELETE).
struct PageCmdArgs {
  std::wstring a1;
  std::wstring a2;
  std::wstring a3;
  int32_t n1 = 0;
  int32_t n2 = 0;
};

// What a web-download notice (WM_MAIN_WEBDL_NOTIFY) tells the window of its package.
enum WebDownloadNoticeKind : int32_t {
  kWebDownloadProgress = 0,  // the game's icon is at localPath
  kWebDownloadState = 1,     // statusCode (and percent) changed
  kWebDownloadCreate = 2,    // the window is filled in and shown
};

// The record of WM_MAIN_WEBDL_NOTIFY; texts in the system code page.
struct WebDownloadNotice {
  std::string packageName;  // the window's key
  std::string localPath;
  std::string version;
  std::string gameName;
  int32_t size = 0;  // bytes
  int32_t kind = kWebDownloadProgress;
  int32_t percent = 0;
  int32_t statusCode = 0;
};

// The Wi-Fi phone's uninstall answer (WM_UIDLG_WIFI_TEXT).
struct WifiUninstallText {
  std::string packageName;
  int32_t result = 0;  // 0 failed, as the phone sends it
  int32_t reserved = 0;
};

// Posts WM_UIDLG_COMMAND with the window command and the packet (or none) to `window`; the
// receiver takes the packet with TakeWindowPacket. False, the packet freed, when the post fails.
bool PostPacketToWindow(HWND window, uint32_t windowCommand, KVPacket* packet);

// The receiving side of WM_UIDLG_COMMAND: the packet of lParam under a shared pointer (empty for
// 0), so it is freed when the handler is done with it.
inline KVPacketPtr TakeWindowPacket(LPARAM lParam) {
  return KVPacketPtr(reinterpret_cast<KVPacket*>(lParam));
}

// Posts a heap record (new T) as wParam or lParam; the receiver deletes it. False, the record
// deleted, when the post fails.
// A null window is refused: PostMessageW would queue the message on the calling thread, where no
// one frees the payload.
template <class T>
bool PostRecordAsWParam(HWND window, UINT message, T* record, LPARAM lParam = 0) {
  if (window && PostMessageW(window, message, reinterpret_cast<WPARAM>(record), lParam)) return true;
  delete record;
  return false;
}

template <class T>
bool PostRecordAsLParam(HWND window, UINT message, WPARAM wParam, T* record) {
  if (window && PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(record))) return true;
  delete record;
  return false;
}

// A plain notice without payload.
inline bool PostNotice(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return window && PostMessageW(window, message, wParam, lParam) != FALSE;
}
