// The shared context: the one object every channel on the bus and the logic window share. Its
// core holds the bus, a copy of the start parameters (proxy settings and the two window handles),
// the loaded server-encoding library and the road by which channels post notices to the hidden
// logic window; the stores it keeps for the channels come from AppContextStores, under the same
// context lock. Created once by the channel kernel and never destroyed; the core is written
// during the kernel's start, before any channel runs, and read without a lock afterwards.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/bus_context.h"
#include "foundation/context/context_stores.h"
#include "foundation/kv_packet.h"

class CCommMgr;
class PhoneDataModel;

struct CommProxySettings {
  int32_t type = 0;   // 0 none, 1 SOCKS5, 2 SOCKS4, 3 HTTP
  std::string host;
  uint16_t port = 0;  // network order
  std::string user;
  std::string password;  // held in memory only, never logged
};

struct ChannelKernelParams {
  CommProxySettings proxy;
  HWND notifyWindow = nullptr;  // the hidden logic window: receiver of every notice
  HWND mainWindow = nullptr;
};

// The server-encoding library's file, loaded from the program's folder only.
constexpr wchar_t kYvoDllFileName[] = L"YvoDLL.dll";

class AppContext : public AppContextStores, public BusContext {
 public:
  // Keeps the bus and loads the server-encoding library from the program's folder (none when
  // that fails). `configDir` is the folder of the stores' files; empty means the user's
  // configuration folder.
  explicit AppContext(CCommMgr* commMgr, std::string configDir = std::string());
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  void SetStartParams(const ChannelKernelParams& params) { params_ = params; }
  const ChannelKernelParams* GetStartParams() const { return &params_; }
  CCommMgr* GetCommMgr() const override { return commMgr_; }
  HMODULE GetYvoModule() const override { return yvoModule_; }
  AppContext* GetSharedContext() override { return this; }
  void SetPhoneDataModel(PhoneDataModel* model) { phoneDataModel_ = model; }
  PhoneDataModel* GetPhoneDataModel() const { return phoneDataModel_; }

  // Posts WM_UIDLG_COMMAND to the logic window with the window command and the packet (or
  // none). The packet's ownership passes to the window, which frees it; when the post fails the
  // packet is freed here. The result of the post.
  bool PostToWindow(uint32_t windowCommand, KVPacket* packet);

 private:
  CCommMgr* commMgr_;
  PhoneDataModel* phoneDataModel_ = nullptr;
  ChannelKernelParams params_;
  HMODULE yvoModule_ = nullptr;
};

// The process-wide context, published once by the channel kernel after it has made every
// long-lived channel; null before. Job steps hand their commands on through its bus and the
// phone session's reset posts through it only when it is set.
AppContext* CurrentAppContext();
void SetCurrentAppContext(AppContext* context);

// The context of the logic window's channel kernel while the logic window exists; null before it
// is built and after it is gone. The phone's game-list notices are dropped while it is null.
AppContext* LogicWindowContext();
void SetLogicWindowContext(AppContext* context);
