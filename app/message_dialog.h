// The shell's two message windows. CMessageDialog is the small box of confirmations and notices
// (modal for confirmations, modeless for notices); CMessageDialog2 the larger notice window with
// pictures, the installed-game animation and a don't-show-again choice kept in the settings.
#pragma once

#include <windows.h>

#include <string>

#include "app/png_button.h"
#include "app/skinned_dialog.h"

namespace app {

class CMessageDialog : public CSkinnedDialog {
 public:
  enum Kind : int {
    kCancelDownload = 0,
    kCancelInstall = 1,
    kPhoneDisconnected = 2,
    kStorageFull = 3,
    kInstallDone = 4,
    kUninstall = 5,
    kPhoneOffline = 6,
  };
  // What a modal box answers.
  enum Result : int { kConfirmed = 0, kDeclined = 1, kClosed = 3 };

  enum : int {
    kClose = 1000,
    kConfirm = 1001,
    kSecond = 1002,
    kPicture = 1003,
    kTitle = 1014,
    kMessage = 1016,
    kCheck = 1035,
    kCheckLabel = 1036,
  };
  static constexpr int kWidth = 382;
  static constexpr int kHeight = 257;

  explicit CMessageDialog(int kind);

  int kind() const { return kind_; }
  int checkState() const { return checkState_; }
  void SetGameName(const std::wstring& name) { gameName_ = name; }
  // A modal caller sets it before running the box and clears it afterwards, so that the owner's
  // return shows a running box again.
  void SetShowing(bool on) { SetShowRequested(on); }
  void CenterInRect(const RECT& rect);

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  void OnFrameReady() override;

 private:
  bool HidesOnButtons() const;
  void OnCommand(int id);
  void SetUninstallText();

  int kind_;
  int checkState_ = 0;
  std::wstring gameName_;
};

class CMessageDialog2 : public CSkinnedDialog {
 public:
  enum Kind : int { kInstalled = 0, kConnected = 1, kMethod = 2, kOffline = 3 };

  enum : int {
    kTitle = 1046,
    kHeading = 1048,
    kCheck = 1049,
    kCheckLabel = 1050,
    kFirstButton = 1051,
    kOk = 1052,
    kPicture = 1053,
    kClose = 1054,
    kUsb = 1055,
    kWifi = 1056,
    kHidden1 = 1057,
    kHidden2 = 1058,
    kText = 1059,
    kAdvice = 1060,
    kTicked = 1061,
    kUnticked = 1062,
    kHallName = 1064,
  };
  static constexpr int kWidth = 472;
  static constexpr int kHeight = 383;
  static constexpr UINT_PTR kAnimationTimer = 999;
  static constexpr UINT kAnimationPeriod = 2000;

  explicit CMessageDialog2(int kind);
  ~CMessageDialog2() override;

  int kind() const { return kind_; }
  bool doNotShow() const { return doNotShow_; }
  void SetGameName(const std::wstring& name) { gameName_ = name; }
  void CenterInRect(const RECT& rect);

  // The kind-0 animation, shared by every window of the class: the picture button and its three
  // frames (null until a kind-0 window has skinned itself).
  static CPngButton* AnimationButton();
  static HBITMAP AnimationFrame(int frame);  // 1 to 3

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  COLORREF StaticTextColour(int id) override;
  void OnFrameReady() override;

 private:
  const wchar_t* SettingKey() const;
  void OnShow(bool shown);
  void ShowChoicePictures();
  void SelectMethod(bool usb);
  void Step();
  void OnCommand(int id);

  int kind_;
  int checkState_ = 0;
  bool doNotShow_ = false;
  COLORREF methodColour_ = RGB(0, 0, 0);
  int step_ = -1;
  std::wstring gameName_;
};

}  // namespace app
