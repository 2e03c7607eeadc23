/*
 * Every open goes through one atomic function pointer, which starts at the ShellExecuteW version
 * and can be swapped while other threads are calling.
 */
#include "platform/ui/shell_open.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>

namespace ui {

namespace {

bool SystemShellOpen(const wchar_t* target) {
  if (target == nullptr || *target == L'\0') return false;
  HINSTANCE r = ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW answers a value above 32 on success and an error code otherwise.
  return reinterpret_cast<INT_PTR>(r) > 32;
}

std::atomic<ShellOpenHandler> g_handler{&SystemShellOpen};

}  // namespace

bool ShellOpen(const wchar_t* target) { return g_handler.load()(target); }

ShellOpenHandler SetShellOpenHandler(ShellOpenHandler handler) {
  return g_handler.exchange(handler != nullptr ? handler : &SystemShellOpen);
}

}  // namespace ui
