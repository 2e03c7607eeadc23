// The sign-in dialog: the accounts already signed in on this PC (a double click signs in without
// a password), the account and password page with its two choices, and the verification-code
// page. It hands the account and the password's digest to the login manager's sign-on facade and
// tells the main window by posted messages; the result reaches the main window from the facade.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/gdi_png_button.h"
#include "app/skinned_dialog.h"
#include "app/sso_data_provider.h"
#include "platform/ui/hyperlink.h"
#include "platform/ui/message_loop.h"

class LoginManager;

namespace app {

class CLoginDlg : public CSkinnedDialog, public ui::IdleHandler {
 public:
  enum Page : int { kPageAccounts = 0, kPagePassword = 1, kPageVerify = 2 };

  // Control ids of template 263.
  enum : int {
    kTitle = 1043,
    kClose = 1044,
    kAccountLabel = 1076,
    kPasswordLabel = 1077,
    kAccountBox = 1074,
    kPasswordBox = 1001,
    kRememberTicked = 1079,
    kRememberUnticked = 1081,
    kAutoTicked = 1080,
    kAutoUnticked = 1085,
    kSignIn = 1078,
    kListLabel = 1083,
    kAccountList = 1082,
    kOtherAccountLink = 1084,
    kCodeLabel = 1087,
    kCodeBox = 1086,
    kVerifyPicture = 1089,
    kConfirm = 1088,
    kRefreshLink = 1090,
  };

  static constexpr int kWidth = 332;
  static constexpr int kHeight = 217;
  // Typed accounts are at most this many digits.
  static constexpr int kMaxAccountDigits = 12;

  // The main window passes the first page (0) and itself, the receiver of the posted messages.
  // The sign-in manager is the phone session state's one unless another is given.
  CLoginDlg(int firstPage, HWND mainWindow, LoginManager* manager = nullptr);
  ~CLoginDlg() override;

  // Set by the main window before showing the dialog when the platform asked for a code.
  void SetVerifyMode(bool on) { verifyMode_ = on; }
  bool verifyMode() const { return verifyMode_; }
  // The picture the platform sent, shown by the verification picture button.
  void SetVerifyPicture(const void* bytes, size_t size);

  int page() const { return page_; }
  uint32_t accountNumber() const { return accountNumber_; }
  bool rememberPassword() const { return remember_; }
  bool autoLogin() const { return autoLogin_; }
  bool passwordTyped() const { return passwordTyped_; }
  CGdiPngButton* verifyPictureButton() const { return verifyPicture_; }

  bool PreTranslateMessage(MSG* msg) override;
  void OnIdle() override {}

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  void SkinCloseButton(HWND control) override;
  COLORREF StaticTextColour(int id) override;
  void OnFrameReady() override;
  void Paint(HDC dc, bool onScreen) override;

 private:
  void PlaceControls();
  void SetUpList();
  void OnShow(bool shown);
  void SetPage(int page);
  void ShowChoices();
  void ApplyAccountSelection();
  void SignIn();
  void QuickSignIn();
  void Confirm();
  void Close();
  void OnCommand(int id, int code);
  LRESULT OnNotify(NMHDR* header);
  LRESULT DrawListItem(NMLVCUSTOMDRAW* draw);
  const SsoAccountEntry* FindSaved(const std::wstring& accountText) const;
  std::wstring AccountText() const;
  HWND Item(int id) const { return GetDlgItem(hwnd(), id); }
  bool IsAccountBoxWindow(HWND window) const;
  sso_data_provider& provider();

  HWND mainWindow_;
  LoginManager* manager_;
  int page_;
  bool verifyMode_ = false;
  uint32_t accountNumber_ = 0;
  bool remember_ = false;
  bool autoLogin_ = false;
  bool passwordTyped_ = false;
  std::vector<SsoAccountEntry> signedIn_;
  std::vector<SsoAccountEntry> saved_;
  int focusedBox_ = kAccountBox;
  CGdiPngButton* verifyPicture_ = nullptr;
  CGdiPngButton* close_ = nullptr;
  bool closeDrawn_ = false;
  HFONT boxFont_ = nullptr;
  ui::HyperLink otherAccountLink_;
  ui::HyperLink refreshLink_;
};

}  // namespace app
