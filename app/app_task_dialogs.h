// What the app task manager asks of the shell's windows: the confirmations it runs before it
// cancels a download or uninstalls a game, and the wizard that tells the user to plug the phone
// in. The program's windows answer it (ShellTaskDialogs); the task manager's tests script their
// own.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace app {

class CDeviceDebugDialog;
class CMessageDialog;

class AppTaskDialogs {
 public:
  // CMessageDialog::kCancelDownload or kUninstall (with the game's name), run modally over the
  // active window; answers its result: 0 confirmed, 1 or 3 declined.
  virtual int RunConfirmation(int kind, const std::wstring& gameName) = 0;
  // The not-connected wizard: made once with the main window as parent, then shown and moved
  // over the main window.
  virtual void ShowNotConnected(HWND mainWindow) = 0;
  // Hides the wizard when it exists.
  virtual void HideNotConnected() = 0;
  // The wizard, then the uninstall and the cancel confirmation, hidden with their owner or
  // restored with it; each only while it exists.
  virtual void HideDialogs() = 0;
  virtual void RestoreDialogs() = 0;

 protected:
  ~AppTaskDialogs() = default;
};

class ShellTaskDialogs : public AppTaskDialogs {
 public:
  ShellTaskDialogs();
  ~ShellTaskDialogs();

  int RunConfirmation(int kind, const std::wstring& gameName) override;
  void ShowNotConnected(HWND mainWindow) override;
  void HideNotConnected() override;
  void HideDialogs() override;
  void RestoreDialogs() override;

  CDeviceDebugDialog* deviceDialog() const { return device_.get(); }
  // The confirmation being run, else null.
  CMessageDialog* cancelDialog() const { return cancel_; }
  CMessageDialog* uninstallDialog() const { return uninstall_; }

 private:
  std::unique_ptr<CDeviceDebugDialog> device_;
  CMessageDialog* cancel_ = nullptr;
  CMessageDialog* uninstall_ = nullptr;
};

}  // namespace app
