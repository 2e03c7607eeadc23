// The download channels on a real bus: a recording stand-in for the logic window (the shared
// recording window), a stand-in for the download channel that records what reaches
// it and answers the hall-or-driver query, a dispatcher thread, and a way to run code on it.
#pragma once

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/context/app_context.h"
#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/socket_helpers.h"
#include "foundation/tests/bus_test_support.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"
#include "foundation/window_messages.h"

namespace tasktest {

using WindowCall = wintest::WindowCall;

// The logic window: records every WM_UIDLG_COMMAND with its packet.
class RecordingWindow : public wintest::RecordingWindows {
 public:
  RecordingWindow() : window(Window()) {}
  const HWND window;
};

// Runs functions on the dispatcher thread (posted to a channel of a private command).
class DispatcherRunner : public CChannel {
 public:
  static constexpr uint32_t kCommand = 60000;
  explicit DispatcherRunner(AppContext* context) : CChannel(context, kCommand, kCommand + 1) {}

  bool OnPacket(const ConnInfo&, uint32_t, KVPacketPtr&) override {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      job.swap(job_);
    }
    if (job) job();
    done_ = true;
    return true;
  }

  // Posts f and waits until the dispatcher ran it.
  bool Run(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      job_ = std::move(f);
    }
    done_ = false;
    Post(kCommand, KVPacketPtr(new KVPacket));
    return bustest::WaitUntil([this] { return done_.load(); }, 30000);
  }

 private:
  std::mutex mutex_;
  std::function<void()> job_;
  std::atomic<bool> done_{false};
};

struct ProxyConfig {
  int32_t type = 0;
  uint16_t port = 0;  // host order
};

// A bus with its dispatcher, the logic window and the stand-in of the download channel.
class TaskBus {
 public:
  explicit TaskBus(const std::string& configDir, const ProxyConfig& proxy = ProxyConfig()) {
    static WinsockInit winsock;
    commMgr.reset(new CCommMgr(0, "", 0, "", ""));
    context.reset(new AppContext(commMgr.get(), configDir));
    commMgr->SetContext(context.get());
    ChannelKernelParams params;
    params.notifyWindow = window.window;
    if (proxy.type != 0) {
      params.proxy.type = proxy.type;
      params.proxy.host = "127.0.0.1";
      params.proxy.port = htons(proxy.port);
    }
    context->SetStartParams(params);
    downloads.reset(new bustest::RecordingChannel(context.get(), CMD_DOWNLOADMGR_BEG,
                                                  CMD_DOWNLOADMGR_END));
    downloads->onPacket = [this](uint32_t command, KVPacketPtr& packet) {
      if (command == CMD_HALLORDRRIVE_DOWNLOADING) packet->SetUInt8(27, hallOrDriver.load());
    };
    runner.reset(new DispatcherRunner(context.get()));
    dispatcher = std::thread([this] { commMgr->DispatchLoop(); });
  }
  ~TaskBus() {
    commMgr->RequestStop();
    dispatcher.join();
    runner.reset();
    downloads.reset();
    context.reset();
    commMgr.reset();
  }

  // The ends of downloads the download channel was told of (771), as (status, URL).
  std::vector<std::pair<uint16_t, std::string>> Ends() {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const KVPacketPtr& p : downloads->Packets()) {
      if (p->commandId != CMD_DOWNLOAD_COMPLETE) continue;
      std::string url;
      p->GetString(2, url);
      out.emplace_back(p->status, url);
    }
    return out;
  }
  bool WaitForEnds(size_t count, int timeoutMs) {
    return bustest::WaitUntil([&] { return Ends().size() >= count; }, timeoutMs);
  }

  RecordingWindow window;
  std::unique_ptr<CCommMgr> commMgr;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<bustest::RecordingChannel> downloads;
  std::unique_ptr<DispatcherRunner> runner;
  std::atomic<uint8_t> hallOrDriver{0};
  std::thread dispatcher;
};

// A file of the Unix side (the peers' state), read through Wine's Z: drive.
inline std::string ReadUnixFile(const std::string& unixPath) {
  std::ifstream in("Z:" + unixPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string ReadLocalFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tasktest
