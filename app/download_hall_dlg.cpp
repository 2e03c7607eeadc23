/*
 * Offers a download in two ways: a QR picture in an embedded browser and a text message to a typed
 * number. The message part is a small state machine: OnSend checks the number, SendSmsRequest
 * turns the server's answer into a state, and EnterState switches the texts, icons and input to
 * match. A sent message starts a countdown on a window timer, which ends in the idle state.
 * Closing only hides the window, so the state and a running countdown last until it is shown
 * again.
 */
#include "app/download_hall_dlg.h"

#include <commctrl.h>

#include <cstdio>
#include <initializer_list>

#include "app/button_factories.h"
#include "app/resources/resource.h"
#include "foundation/debug_log.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "platform/inet/inet_session.h"
#include "platform/ui/shell_open.h"

namespace app {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 298;
constexpr UINT kCountdownPeriodMs = 1000;
constexpr int kNumberLength = 11;
// The most characters the number box takes; the buffer in OnSend has one more for the terminator.
constexpr int kNumberBoxLimit = 255;
constexpr DWORD kReadLimit = 16383;
// Takes the encoded number and then kSmsCacheBuster. That value is constant, so the same phone
// number gives the same address each time, and a fresh answer depends on the cache flags of the
// request.
const char kSmsPath[] = "/cgi-bin/sy/sms/send.cgi?id=55&phone=%s&_=%d";
constexpr int kSmsCacheBuster = 999;
const char kQrPath[] = "/images/pelmar/appdir/mobile/img_code_down_hall.png";
// "超过发送限制" in GBK: the server's daily-limit answer.
const char kLimitText[] = "\xb3\xac\xb9\xfd\xb7\xa2\xcb\xcd\xcf\xde\xd6\xc6";

const COLORREF kBlue = RGB(62, 133, 215);
const COLORREF kDarkGrey = RGB(85, 85, 85);
const COLORREF kGrey = RGB(140, 140, 140);
const COLORREF kGreen = RGB(76, 152, 44);
const COLORREF kRed = RGB(242, 72, 72);

FrameLook HallLook() {
  FrameLook look;
  look.backgroundStrip = IDB_BG_HALL_DOWNLOAD;
  look.width = kWidth;
  look.height = kHeight;
  look.windowText = L"下载新版手机Pelmar";
  look.titleId = kHallTitle;
  look.closeId = kHallClose;
  return look;
}

// Several places coincide, such as both icons at (259, 185). This works because EnterState shows
// one state's controls at a time and no state shows both icons.
const ControlPlace kPlaces[] = {
    {kHallMethodOne, 25, 60},     {kHallQrHeading, 76, 60},     {kHallQrHint, 26, 236},
    {kHallDivider, 228, 55},      {kHallQrPicture, 47, 97},     {kHallMethodTwo, 256, 60},
    {kHallSmsHeading, 308, 60},   {kHallNumberBox, 258, 98},    {kHallSendButton, 259, 145},
    {kHallCountdown, 350, 155},   {kHallCountdownText, 382, 155}, {kHallSuccessIcon, 259, 185},
    {kHallWarningIcon, 259, 185}, {kHallIdleText, 263, 187},    {kHallSentText, 282, 187},
    {kHallDelayNote, 259, 187},   {kHallFailedText, 282, 187},  {kHallLimitNote, 259, 187},
    {kHallBadNumberText, 282, 187},
};

// Every state change first hides these.
const int kStateTexts[] = {kHallIdleText,  kHallCountdownText, kHallDelayNote,   kHallLimitNote,
                           kHallSendingText, kHallSentText,    kHallCountdown,   kHallFailedText,
                           kHallBadNumberText, kHallSuccessIcon, kHallWarningIcon};

// The list does not own its numbers. In the constant table below the arrays behind the lists live
// as long as the table, but a row copied out of it still points into those arrays.
struct StateRow {
  SmsState state;
  std::initializer_list<int> shown;
};

// A control named in a row must also be in kStateTexts, or it would stay visible when its state is
// left.
const StateRow kStateRows[] = {
    {kSmsIdle, {kHallIdleText}},
    {kSmsSent, {kHallSentText, kHallDelayNote, kHallCountdown, kHallCountdownText, kHallSuccessIcon}},
    {kSmsFailed, {kHallFailedText, kHallLimitNote, kHallWarningIcon}},
    {kSmsBadNumber, {kHallBadNumberText, kHallWarningIcon}},
};

std::wstring Widen(const std::string& text) { return AnsiToCString(text); }

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Keeps ASCII letters and digits and writes each other byte of the ANSI form as a percent sign and
// two hex digits: "+" is 0x2B and becomes "%2B". The bytes are taken as unsigned, since a negative
// value would index outside kHex.
std::string EncodePhoneNumber(const std::wstring& number) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : CStringToAnsi(number)) {
    if (IsAsciiAlnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Wants exactly 11 characters beginning with 13, 15 or 18. The other nine are not checked for
// being digits; EncodePhoneNumber escapes those that are not letters or digits.
bool IsAcceptedPhoneNumber(const std::wstring& number) {
  if (number.size() != kNumberLength) return false;
  const std::wstring prefix = number.substr(0, 2);
  return prefix == L"13" || prefix == L"15" || prefix == L"18";
}

// A missing status or one outside 200 to 299 is a failure whatever the body says. Within that
// range the body decides: it is searched as raw bytes for the limit text, and without it the
// message counts as sent.
SmsState SmsStateOfAnswer(bool answered, DWORD status, const std::string& body) {
  if (!answered || status < 200 || status > 299) return kSmsFailed;
  return body.find(kLimitText) == std::string::npos ? kSmsSent : kSmsFailed;
}

CDownloadHallDlg::CDownloadHallDlg() : CSkinnedDialog(IDD_DOWNLOAD_HALL, HallLook()) {}

std::wstring CDownloadHallDlg::QrCodeUrl() {
  std::string server = GetDeploymentSettings().imageServer;
  std::string host;
  uint16_t port = 80;
  // A setting that does not split into host and port goes into the address as it stands.
  if (SplitHostPort(server, host, port)) server = HostLineValue(host, port);
  return Widen("http://" + server + kQrPath);
}

void CDownloadHallDlg::SkinStatic(HWND control, int id) {
  HFONT font = normalFont();
  if (id == kHallTitle) font = boldFont();
  for (int heading : {kHallMethodTwo, kHallQrHeading, kHallMethodOne, kHallSmsHeading}) {
    if (id == heading) font = bigBoldFont();
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

bool CDownloadHallDlg::SkinPictureButton(HWND control, int id) {
  switch (id) {
    case kHallDivider:
      CreatePngButton(control, L"\\image\\DLHall_Split.png", 1, 0, false);
      return true;
    case kHallQrPicture:
      CreatePngButton(control, L"\\image\\DLHall_EWM.png", 1, 0, false);
      return true;
    case kHallSuccessIcon:
      CreatePngButton(control, L"\\image\\Comm_IconOK.png", 1, 0, false);
      return true;
    case kHallWarningIcon:
      CreatePngButton(control, L"\\image\\Comm_IconWarn.png", 1, 0, false);
      return true;
    case kHallSendButton:
      // Three cells, 77 pixels wide. The third serves for both pressed and disabled, so the button
      // keeps its pressed look during the countdown.
      CreatePngButton(control, L"\\image\\DLHall_Send.png", 3, 77, true);
      return true;
    default:
      return false;
  }
}

COLORREF CDownloadHallDlg::StaticTextColour(int id) {
  switch (id) {
    case kHallMethodTwo:
    case kHallMethodOne:
      return kBlue;
    case kHallQrHeading:
    case kHallSmsHeading:
      return kDarkGrey;
    case kHallQrHint:
    case kHallIdleText:
    case kHallCountdownText:
    case kHallDelayNote:
    case kHallLimitNote:
    case kHallSendingText:
      return kGrey;
    case kHallSentText:
    case kHallCountdown:
      return kGreen;
    case kHallFailedText:
    case kHallBadNumberText:
      return kRed;
    default:
      return RGB(0, 0, 0);
  }
}

void CDownloadHallDlg::OnFrameReady() {
  HWND dlg = hwnd();
  PlaceControls(dlg, kPlaces);
  HWND box = GetDlgItem(dlg, kHallNumberBox);
  SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(normalFont()), FALSE);
  SendMessageW(box, EM_LIMITTEXT, kNumberBoxLimit, 0);

  // The links lie outside the window; their text is the portal's address.
  const DeploymentSettings settings = GetDeploymentSettings();
  portalLink_.SubclassWindow(GetDlgItem(dlg, kHallPortalLink));
  SetDlgItemTextW(dlg, kHallPortalLink, Widen(settings.portalUrl).c_str());
  makerLink_.SubclassWindow(GetDlgItem(dlg, kHallMakerLink));

  // This rectangle spans x 40 to 180 and y 85 to 225, so it covers the corner of the QR picture
  // button at (47, 97).
  browser_.Create(dlg, 40, 85, 140, 140);
  browser_.Navigate(QrCodeUrl());
  EnterState(kSmsIdle);
}

// Hides the controls of all states before showing those of the new one, so no caller needs to know
// the previous state. SW_SHOWNA shows them without activating them.
void CDownloadHallDlg::EnterState(SmsState state) {
  HWND dlg = hwnd();
  for (int id : kStateTexts) ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
  for (const StateRow& row : kStateRows) {
    if (row.state != state) continue;
    for (int id : row.shown) ShowWindow(GetDlgItem(dlg, id), SW_SHOWNA);
  }
  state_ = state;
  // The failed and bad-number states leave the button and box as they were. They were enabled,
  // since Send had just been clicked, so the user can correct the number and try again at once.
  if (state == kSmsIdle || state == kSmsSent) {
    const BOOL enable = state == kSmsIdle;
    EnableWindow(GetDlgItem(dlg, kHallSendButton), enable);
    EnableWindow(GetDlgItem(dlg, kHallNumberBox), enable);
  }
  if (state == kSmsSent) {
    countdown_ = kCountdownSeconds;
    SetCountdownText();
    SetTimer(dlg, kCountdownTimer, kCountdownPeriodMs, nullptr);
  }
}

void CDownloadHallDlg::SetCountdownText() {
  // Room for the longest int: 11 characters with its sign, a space, the unit and the terminator
  // make 14.
  wchar_t text[15];
  swprintf(text, 15, L"%d 秒", countdown_);
  SetDlgItemTextW(hwnd(), kHallCountdown, text);
}

// Goes idle when the count reaches 1, not 0: from 3, the first tick shows 2 and the second leads
// to idle. The timer is killed first, as EnterState does not stop it.
void CDownloadHallDlg::OnCountdownTick() {
  --countdown_;
  if (countdown_ > 0) SetCountdownText();
  if (countdown_ <= 1) {
    KillTimer(hwnd(), kCountdownTimer);
    EnterState(kSmsIdle);
  }
}

void CDownloadHallDlg::OnSend() {
  // Zeroed, so if no text can be read the number is empty and is refused for its length.
  wchar_t text[kNumberBoxLimit + 1] = {};
  GetDlgItemTextW(hwnd(), kHallNumberBox, text, kNumberBoxLimit + 1);
  const std::wstring number = text;
  if (!IsAcceptedPhoneNumber(number)) {
    EnterState(kSmsBadNumber);
    return;
  }
  EnterState(SendSmsRequest(number));
}

// Each failing step ends in kSmsFailed, and a WinINet exception is logged and turned into the same
// state, so OnSend can pass the result straight to EnterState.
SmsState CDownloadHallDlg::SendSmsRequest(const std::wstring& number) {
  const DeploymentSettings settings = GetDeploymentSettings();
  std::string host;
  uint16_t port = 80;
  if (!SplitHostPort(settings.appsServer, host, port)) {
    DebugLog("HallDlg", "no usable apps server \"%s\"", settings.appsServer.c_str());
    return kSmsFailed;
  }
  const std::string encoded = EncodePhoneNumber(number);
  // The format's own size, the encoded number and 16 spare characters hold the whole path.
  // snprintf returns the length without the terminator, and the resize cuts the string to it.
  std::string path(sizeof kSmsPath + encoded.size() + 16, '\0');
  path.resize(snprintf(&path[0], path.size(), kSmsPath, encoded.c_str(), kSmsCacheBuster));
  const std::wstring referrer = Widen(settings.makerHomeUrl);
  // The request runs on the UI thread and holds it until the server answers or a time-out ends
  // it, so the time-outs are set rather than left to WinINet's own.
  try {
    // Session, connection and request are destroyed in reverse order of creation, also on an early
    // return or an exception, so each handle is closed before the one it was opened from.
    inet::InternetSession session(L"Morvane", 0, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session.IsOpen()) return kSmsFailed;
    session.SetTimeouts(requestTimeoutMs_, requestTimeoutMs_, requestTimeoutMs_);
    std::unique_ptr<inet::HttpConnection> connection = session.GetHttpConnection(Widen(host), port);
    if (!connection) return kSmsFailed;
    std::unique_ptr<inet::HttpRequest> request = connection->OpenRequest(
        L"GET", Widen(path), referrer.c_str(), L"HTTP/1.0",
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
            INTERNET_FLAG_NO_COOKIES);
    if (!request) return kSmsFailed;
    request->SetTimeouts(requestTimeoutMs_, requestTimeoutMs_, requestTimeoutMs_);
    request->Send(L"", nullptr, 0);
    DWORD status = 0;
    const bool answered = request->QueryStatusCode(status);
    // One byte more than Read may fill and all zero, so the text stays terminated for strlen even
    // when the answer fills the limit. An answer is cut at its first zero byte.
    std::string body(kReadLimit + 1, '\0');
    request->Read(&body[0], kReadLimit);
    body.resize(strlen(body.c_str()));
    return SmsStateOfAnswer(answered, status, body);
  } catch (const inet::InternetException& e) {
    DebugLog("HallDlg", "SMS request failed: WinINet error %lu", e.Error());
    return kSmsFailed;
  }
}

// Reopening during a countdown leaves it as it is, so hiding and showing the window does not
// enable Send early. Otherwise an old error text and number are cleared.
void CDownloadHallDlg::OnShow() {
  if (state_ == kSmsSent) return;
  EnterState(kSmsIdle);
  SetDlgItemTextW(hwnd(), kHallNumberBox, L"");
}

bool CDownloadHallDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                            LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kHallSendButton:
          OnSend();
          result = 0;
          return true;
        case kHallClose:
          ShowDialog(SW_HIDE);
          result = 0;
          return true;
        default:
          break;
      }
      break;
    case WM_TIMER:
      // The timer belongs to the window and keeps ticking while it is hidden, so the countdown can
      // end before the next showing.
      if (wp == kCountdownTimer) {
        OnCountdownTick();
        result = 0;
        return true;
      }
      break;
    case WM_SHOWWINDOW:
      // A nonzero wp means the window is being shown. The message still goes on to the base class.
      if (wp != 0) OnShow();
      break;
    case WM_NOTIFY: {
      const UINT_PTR link = LinkClickId(lp);
      // Zero means that this is not a link click, and the notification is left to the base class.
      if (link == 0) break;
      const DeploymentSettings settings = GetDeploymentSettings();
      if (link == kHallPortalLink) ui::ShellOpen(Widen(settings.portalUrl).c_str());
      if (link == kHallMakerLink) ui::ShellOpen(Widen(settings.makerHomeUrl).c_str());
      result = 0;
      return true;
    }
    default:
      break;
  }
  return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

}  // namespace app
