// The dialog that tells the user two ways to get the platform's mobile game-hall app onto the
// phone: a QR code shown by a small embedded browser, or the download address sent by SMS to a
// mobile number (one GET to the apps web server; after a success a new request waits about 30
// seconds).
#pragma once

#include <windows.h>

#include <string>

#include "app/skinned_dialog.h"
#include "platform/ui/custom_web_browser.h"
#include "platform/ui/hyperlink.h"

namespace app {

enum SmsState {
  kSmsIdle = 0,
  kSmsSent = 1,
  kSmsFailed = 2,
  kSmsBadNumber = 3,
};

// Control ids of the dialog's template.
enum DownloadHallControl {
  kHallNumberBox = 1001,
  kHallTitle = 1043,
  kHallClose = 1044,
  kHallPortalLink = 1049,
  kHallMakerLink = 1050,
  kHallMethodTwo = 1051,
  kHallSmsHeading = 1053,
  kHallIdleText = 1054,
  kHallSentText = 1055,
  kHallFailedText = 1056,
  kHallBadNumberText = 1057,
  kHallDelayNote = 1058,
  kHallCountdownText = 1059,
  kHallCountdown = 1060,
  kHallSendingText = 1061,
  kHallLimitNote = 1062,
  kHallMethodOne = 1063,
  kHallQrHeading = 1064,
  kHallQrHint = 1065,
  kHallQrPicture = 1066,
  kHallSendButton = 1067,
  kHallSuccessIcon = 1068,
  kHallWarningIcon = 1069,
  kHallDivider = 1070,
};

// The number as the query carries it: each byte of its system code page form that is not an
// ASCII letter or digit percent-encoded, so that a number adds no parameter and cannot break
// the request line.
std::string EncodePhoneNumber(const std::wstring& number);

// Eleven characters beginning with "13", "15" or "18".
bool IsAcceptedPhoneNumber(const std::wstring& number);

// What the server's answer means: sent only for a 2xx status whose text lacks the daily-limit
// text (compared as GBK bytes).
SmsState SmsStateOfAnswer(bool answered, DWORD status, const std::string& body);

class CDownloadHallDlg : public CSkinnedDialog {
 public:
  static constexpr UINT_PTR kCountdownTimer = 1;
  static constexpr int kCountdownSeconds = 30;
  static constexpr DWORD kRequestTimeoutMs = 10000;

  CDownloadHallDlg();

  SmsState smsState() const { return state_; }
  int countdown() const { return countdown_; }
  ui::CCustomWebBrowser& browser() { return browser_; }

  // Connecting, sending and receiving each give up after this long (tests lower it).
  void SetRequestTimeout(DWORD ms) { requestTimeoutMs_ = ms; }

  // The QR image's address on the image server.
  static std::wstring QrCodeUrl();

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  COLORREF StaticTextColour(int id) override;
  void OnFrameReady() override;

 private:
  void EnterState(SmsState state);
  void OnSend();
  void OnCountdownTick();
  void OnShow();
  SmsState SendSmsRequest(const std::wstring& number);
  void SetCountdownText();

  SmsState state_ = kSmsIdle;
  int countdown_ = 0;
  DWORD requestTimeoutMs_ = kRequestTimeoutMs;
  ui::CCustomWebBrowser browser_;
  ui::HyperLink portalLink_;
  ui::HyperLink makerLink_;
};

}  // namespace app
