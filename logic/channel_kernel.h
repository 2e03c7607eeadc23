// The channel kernel: owns the program's message bus, the shared context and every long-lived
// channel on it, runs the bus dispatcher on a thread of its own for the rest of the process, and
// is the one door through which the windows post commands to the bus. The hidden logic window
// creates it and starts it once; it is never stopped or destroyed (the process ends by
// terminating itself).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/context/app_context.h"
#include "foundation/mimsa_thread.h"
#include "foundation/socket_helpers.h"

class CChannel;
class CCommMgr;

// Makes one long-lived channel on the kernel's bus; null makes none.
using ChannelFactory = std::function<CChannel*(AppContext* context, const ChannelKernelParams& params)>;

// The long-lived channels in the order they are made. Each registers its command ranges in its
// constructor, so this is also the order in which the bus knows them.
enum KernelChannel : size_t {
  kDeviceMgrChannel = 0,
  kDownloadMgrChannel,
  kPC2PhoneChannel,
  kAdbMgrChannel,
  kPC2SvrChannel,
  kAutoUpdateChannel,
  kAdb2PhoneChannel,
  kWifi2PhoneChannel,
  kAdbJobsChannel,
  kKernelChannelCount,
};
using ChannelFactoryTable = std::array<ChannelFactory, kKernelChannelCount>;

// The program's channels, each made with the context's configuration folder where it keeps files.
ChannelFactoryTable DefaultChannelFactories();

class ChannelKernel {
 public:
  // Starts Windows Sockets 1.1 (throws "WSAStartup fail." when it cannot); the thread is not
  // started. `configDir` is the folder of "start.conf" and of the context's files; empty means
  // the user's configuration folder.
  ChannelKernel();
  explicit ChannelKernel(ChannelFactoryTable factories, std::string configDir = std::string());
  ChannelKernel(const ChannelKernel&) = delete;
  ChannelKernel& operator=(const ChannelKernel&) = delete;

  // Init, then the kernel thread. False when the thread could not be created (nothing then
  // dispatches). The bus's construction failure propagates.
  bool Start(const ChannelKernelParams& params);

  // Posts one command to the bus; any thread. 769 carries the download record that `data` holds
  // as one length-prefixed buffer under key 17 (nothing is posted when the data runs short of its
  // prefix); 775 with bytes carries them as text under key 2; any other command carries its
  // bytes, when there are any, as a buffer under key 1. Never reports failure.
  void PostCommand(uint32_t commandId, const void* data, int length);

  CCommMgr* GetCommMgr() const { return commMgr_; }
  AppContext* GetContext() const { return context_; }
  // The channels made, in creation order.
  const std::vector<CChannel*>& Channels() const { return channels_; }

 private:
  // Everything before the thread, on the calling (UI) thread.
  void Init(const ChannelKernelParams& params);
  void LoadStoredStartRsp();
  static void ThreadBody(void* self);

  WinsockInit winsock_;
  ChannelFactoryTable factories_;
  std::string configDir_;
  mimsa::Thread<void (*)(void*)> thread_;
  CCommMgr* commMgr_ = nullptr;
  AppContext* context_ = nullptr;
  std::vector<CChannel*> channels_;
};
