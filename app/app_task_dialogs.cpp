/*
 * Runs modal confirmations and keeps one reusable wizard window, recording which of them exist so
 * that the owner's hide and restore calls can reach them.
 */
#include "app/app_task_dialogs.h"

#include "app/device_debug_dialog.h"
#include "app/message_dialog.h"

namespace app {

// Defined here, where CDeviceDebugDialog is a complete type, because the unique_ptr member must be
// able to delete it.
ShellTaskDialogs::ShellTaskDialogs() = default;
ShellTaskDialogs::~ShellTaskDialogs() = default;

int ShellTaskDialogs::RunConfirmation(int kind, const std::wstring& gameName) {
  CMessageDialog dialog(kind);
  dialog.SetGameName(gameName);
  CMessageDialog*& open = kind == CMessageDialog::kUninstall ? uninstall_ : cancel_;
  // DoModal pumps messages, so HideDialogs and RestoreDialogs can run during it and find the
  // dialog through this pointer. It is cleared before the local dialog is destroyed.
  open = &dialog;
  dialog.SetShowing(true);
  INT_PTR result = dialog.DoModal(GetActiveWindow());
  dialog.SetShowing(false);
  open = nullptr;
  return static_cast<int>(result);
}

void ShellTaskDialogs::ShowNotConnected(HWND mainWindow) {
  if (device_ == nullptr) {
    device_ = std::make_unique<CDeviceDebugDialog>(CDeviceDebugDialog::kNotConnected);
    device_->Create(mainWindow);
  }
  device_->ShowDialog(SW_SHOW);
  RECT main = {};
  GetWindowRect(mainWindow, &main);
  device_->CenterInRect(main);
}

void ShellTaskDialogs::HideNotConnected() {
  if (device_ != nullptr) device_->ShowDialog(SW_HIDE);
}

void ShellTaskDialogs::HideDialogs() {
  if (device_ != nullptr) device_->HideWithOwner();
  if (uninstall_ != nullptr) uninstall_->HideWithOwner();
  if (cancel_ != nullptr) cancel_->HideWithOwner();
}

void ShellTaskDialogs::RestoreDialogs() {
  if (device_ != nullptr) device_->RestoreWithOwner();
  if (uninstall_ != nullptr) uninstall_->RestoreWithOwner();
  if (cancel_ != nullptr) cancel_->RestoreWithOwner();
}

}  // namespace app
