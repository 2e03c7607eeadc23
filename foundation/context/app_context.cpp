/*
 * Connects the stores to the logic window through a notice function that posts without a packet,
 * loads the server-encoding library, and publishes two process-wide context pointers that are read
 * without a lock.
 */
#include "foundation/context/app_context.h"

#include <atomic>

#include "foundation/general.h"
#include "foundation/window_messages.h"

AppContext::AppContext(CCommMgr* commMgr, std::string configDir)
    : AppContextStores(std::move(configDir)), commMgr_(commMgr) {
  // Captures the object, not the window handle: params_ is read at each post, so start parameters
  // set later still apply.
  SetWindowNotice([this](uint32_t windowCommand) { PostToWindow(windowCommand, nullptr); });
  // By full path: a bare name would also find a copy planted in the current folder or on PATH.
  const std::wstring path = std::wstring(GetExeDirW()) + L"\\" + kYvoDllFileName;
  yvoModule_ = LoadLibraryW(path.c_str());
}

bool AppContext::PostToWindow(uint32_t windowCommand, KVPacket* packet) {
  return PostPacketToWindow(params_.notifyWindow, windowCommand, packet);
}

namespace {
std::atomic<AppContext*> g_currentAppContext{nullptr};
std::atomic<AppContext*> g_logicWindowContext{nullptr};
}  // namespace

AppContext* CurrentAppContext() { return g_currentAppContext.load(std::memory_order_acquire); }

void SetCurrentAppContext(AppContext* context) {
  // Pairs with the acquire load: a thread that sees the pointer also sees what was written to the
  // context before it was published.
  g_currentAppContext.store(context, std::memory_order_release);
}

AppContext* LogicWindowContext() { return g_logicWindowContext.load(std::memory_order_acquire); }

void SetLogicWindowContext(AppContext* context) {
  g_logicWindowContext.store(context, std::memory_order_release);
}
