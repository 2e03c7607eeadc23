// The device connection wizard: one window per state of bringing a phone into use (detecting
// USB, the driver's check, download and installation, reading the device, not connected,
// failures with a retry, the device choice, USB debugging off), with its animation, and the help
// window that shows how to switch on USB debugging.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/gdi_png_button.h"
#include "app/skinned_dialog.h"
#include "foundation/timer.h"
#include "platform/ui/hyperlink.h"

namespace app {

// What the wizard tells its owner (the main window), in slot order.
class IDeviceDebugDialogEvent {
 public:
  virtual void OnRetryDriverDownload() = 0;
  virtual void OnRetryDriverInstall() = 0;
  virtual void OnDeviceChosen(int index) = 0;
  virtual void OnDialogClosed(int state) = 0;

 protected:
  ~IDeviceDebugDialogEvent() = default;
};

class CDebugHelperDialog : public CSkinnedDialog {
 public:
  enum : int { kClose = 1000, kPicture = 1002, kTitle = 1017 };
  explicit CDebugHelperDialog(int kind);
  int kind() const { return kind_; }

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;

 private:
  int kind_;
};

class CDeviceDebugDialog : public CSkinnedDialog {
 public:
  enum State : int {
    kDetectingUsb = 1,
    kCheckingDriver = 2,
    kDownloadingDriver = 3,
    kInstallingDriver = 4,
    kReadingDevice = 5,
    kNotConnected = 6,
    kInstallFailed = 7,
    kDownloadFailed = 8,
    kDeviceInfoFailed = 9,
    kChooseDevice = 10,
    kDebuggingOff = 11,
  };
  enum : int {
    kFirstDevice = 1000,
    kPicture1 = 1019,
    kPicture2 = 1020,
    kTitle = 1021,
    kClose = 1022,
    kWarningIcon = 1023,
    kPicture = 1024,
    kAnimation = 1025,
    kHelpLink = 1027,
    kFeedbackLink = 1028,
    kMainText = 1029,
    kSubText = 1030,
    kRetry = 1031,
    kSecondDevice = 1032,
    kThirdDevice = 1033,
    kSlowText = 1034,
  };
  static constexpr int kWidth = 382;
  static constexpr int kHeight = 257;
  static constexpr int kFramePeriod = 120;

  explicit CDeviceDebugDialog(int state);
  ~CDeviceDebugDialog() override;

  int state() const { return state_; }
  void SetEventSink(IDeviceDebugDialogEvent* sink) { sink_ = sink; }

  // The frame's owner-follow showing, which takes the help window along.
  void ShowDialog(int showCommand) { CSkinnedDialog::ShowDialog(showCommand); }
  void HideWithOwner();
  void RestoreWithOwner();

  // State 10: the names of the devices to choose from; 2 or 3 names label, place, show and
  // enable the buttons.
  void SetDeviceList(const std::vector<std::wstring>& names);
  const std::vector<std::wstring>& deviceNames() const { return devices_; }

  CGdiPngButton* animation() const { return animation_; }
  CDebugHelperDialog* helpWindow() const { return help_.get(); }

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  COLORREF StaticTextColour(int id) override;
  void OnFrameReady() override;
  void Paint(HDC dc, bool onScreen) override;

 private:
  static void OnTick(void* self);
  void LayOut();
  void OnFirstVisiblePaint(HDC dc);
  void OnCommand(int id);
  void OnHelpLink();
  void OnFeedbackLink();

  int state_;
  IDeviceDebugDialogEvent* sink_ = nullptr;
  CGdiPngButton* animation_ = nullptr;
  Timer timer_;
  bool firstVisiblePaintPending_ = true;
  std::vector<std::wstring> devices_;
  std::unique_ptr<CDebugHelperDialog> help_;
  ui::HyperLink helpLink_;
  ui::HyperLink feedbackLink_;
};

}  // namespace app
