// The program's nine channels for tests: the Wi-Fi channel on a network of loopback only (it
// binds 127.0.0.1 and sends no sweep), so no test reaches the machine's real networks.
#pragma once

#include <winsock2.h>

#include <vector>

#include "logic/channel_kernel.h"
#include "phone/wifi2phone.h"

namespace kerneltest {

class LoopbackWifiNetwork : public WifiNetwork {
 public:
  std::vector<uint32_t> HostAddresses() override { return {htonl(INADDR_LOOPBACK)}; }
  void SendSweep(SOCKET, uint32_t, uint16_t, const ByteVector&) override {}
  uint32_t BindAddress() override { return htonl(INADDR_LOOPBACK); }
};

inline ChannelFactoryTable LoopbackChannelFactories() {
  ChannelFactoryTable table = DefaultChannelFactories();
  static LoopbackWifiNetwork loopback;
  table[kWifi2PhoneChannel] = [](AppContext* c, const ChannelKernelParams&) -> CChannel* {
    WifiOptions options;
    options.configDir = c->ConfigDir();
    options.downloadDir = c->ConfigDir();
    options.network = &loopback;
    return new CWifi2Phone(c, options);
  };
  return table;
}

}  // namespace kerneltest
