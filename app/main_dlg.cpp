/*
 * Runs the main window: it builds the controls, three browser pages and hidden logic window, then
 * turns window messages into page changes, status updates and an orderly end. OnInitDialog does
 * the building in a fixed order, and ProcessWindowMessage afterwards routes messages to the
 * handlers here, then to the logic and frame handlers. The shared UI state flags decide what
 * RefreshStatusArea shows, while SendPhoneStatus remembers the last status word for the next page
 * change. A worker thread moves the flying dot along a path that the window thread replaces under
 * a lock. Hiding the window arms a timer that watches for the hall process, and destroying it ends
 * the whole process.
 */
#include "app/main_dlg.h"

#include <commctrl.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/about_dlg.h"
#include "app/button_factories.h"
#include "app/device_debug_dialog.h"
#include "app/gdi_png_button.h"
#include "app/login_dlg.h"
#include "app/message_dialog.h"
#include "app/pop_tips_dlg.h"
#include "app/pop_win.h"
#include "app/program_path.h"
#include "app/startup.h"
#include "app/ui_action_report.h"
#include "app/ui_config.h"
#include "app/web_download_dlg.h"
#include "app/wifi_step_dlg.h"
#include "foundation/code_page.h"
#include "foundation/context/app_context.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/text_helpers.h"
#include "logic/ui_state_flags.h"
#include "phone/job_builders.h"
#include "foundation/deployment_settings.h"
#include "foundation/unhandled.h"
#include "logic/scheme_link.h"
#include "phone/phone_session_state.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message_loop.h"
#include "protocol/server/pc2svr.h"

namespace {

// The replaceable process calls live in a function-local static, built on first use. EndProcess,
// KillByName and CountByName each test their own entry, so a set with only some entries filled
// falls back to the real call for the others.
CMainDlg::Seams& CurrentSeams() {
  static CMainDlg::Seams seams;
  return seams;
}

// With no replacement set this does not return, because ExitProcess ends the process. With one set
// it can return, so callers must leave the window in a state that the destructor can still handle.
void EndProcess(UINT code) {
  if (CurrentSeams().exitProcess) {
    CurrentSeams().exitProcess(code);
  } else {
    ExitProcess(code);
  }
}

int KillByName(const char* name) {
  return CurrentSeams().killProcesses ? CurrentSeams().killProcesses(name)
                                      : KillProcessesByName(name);
}

int CountByName(const char* name) {
  return CurrentSeams().countProcesses ? CurrentSeams().countProcesses(name)
                                       : FindProcessesByName(name);
}

constexpr char kLauncherName[] = "pelmarmorvane.exe";
constexpr char kHallName[] = "pelmarhall.exe";
constexpr wchar_t kVersionText[] = L"当前版本 V1.0.010.23";
constexpr wchar_t kWifiCodeKey[] = L"WifiCode";
// Marks a stored value as protected. ReadWifiCode tells protected from plain values by this prefix
// alone, so changing it would make values already saved be taken for plain codes.
constexpr wchar_t kWifiCodeProtected[] = L"dpapi:";
constexpr int kImageListBitmap = 248;

// The add-task dot: one per process, made hidden by the first main window.
std::unique_ptr<app::CAddTaskDot>& AddTaskDot() {
  static std::unique_ptr<app::CAddTaskDot> dot;
  return dot;
}

// One row of the button table. When width is 0, height is ignored too: MoveControl then leaves the
// size alone and SetUpControls does not call SetDrawSize.
struct ButtonArt {
  int id;
  const wchar_t* image;
  int cells;
  int x;
  int y;
  int width;   // 0: the picture's cell
  int height;
};

// The picture buttons of template 129 at their places.
constexpr ButtonArt kButtons[] = {
    {kMainClose, L"\\image\\MainDlg_Close.png", 3, 687, 1, 45, 27},
    {kMainMinimise, L"\\image\\MainDlg_Minimize.png", 3, 646, 1, 41, 27},
    {kMainMenuButton, L"\\image\\MainDlg_Menu.png", 3, 606, 1, 40, 27},
    {kMainStoreTab, L"\\image\\MainDlg_GameStore.png", 3, 230, 0, 85, 64},
    {kMainPhoneTab, L"\\image\\MainDlg_MyGamesN.png", 3, 315, 0, 85, 64},
    {kMainPhoneTabAlt, L"\\image\\MainDlg_MyGamesC.png", 3, 315, 0, 85, 64},
    {kMainTaskTab, L"\\image\\MainDlg_DownloadTask.png", 3, 400, 0, 85, 64},
    {kMainConnectPhone, L"\\image\\MainDlg_ConnectPhone.png", 3, 66, 36, 0, 0},
    {kMainDeviceName, L"\\image\\MainDlg_DeviceNameBtnBg.png", 1, 65, 35, 150, 20},
    {kMainConnectedTop, L"\\image\\MainDlg_Connected_Top.png", 1, 140, 37, 0, 0},
    {kMainSignIn, L"\\image\\MainDlg_LogoLogin.png", 3, 10, 10, 0, 0},
    {kMainSignInAnimation, L"\\image\\MainDlg_Login_Ani\\MainDlg_Login_1.png", 1, 10, 11, 0, 0},
    {kMainAccount, L"\\image\\1-40.png", 1, 10, 12, 0, 0},
    {kMainStatusIcon, L"\\image\\Comm_IconWarn.png", 1, 10, 507, 16, 16},
    {kMainConnectedBottom, L"\\image\\MainDlg_Connected_Bottom.png", 1, 140, 506, 0, 0},
    {kMainCardMemIcon, L"\\image\\MainDlg_SdcardMem.png", 1, 300, 507, 0, 0},
    {kMainPhoneMemIcon, L"\\image\\MainDlg_PhoneMem.png", 1, 350, 507, 0, 0},
};

struct StaticPlace {
  int id;
  int x;
  int y;
  int width;
  int height;
};

constexpr StaticPlace kStatics[] = {
    {kMainStatusText, 32, 507, 200, 20},
    {kMainPhoneMemText, 662, 507, 80, 25},
    {kMainCardMemText, 578, 507, 80, 25},
    {kMainVersion, 602, 505, 120, 18},
    {kMainTitle, -200, -200, 100, 20},
    {kMainDeviceLabel, -200, -200, 150, 20},
};

// A width of 0 means move only, whatever the height is. Stacking order and activation stay as they
// are in both cases.
void MoveControl(HWND dialog, int id, int x, int y, int width = 0, int height = 0) {
  SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, width, height,
               (width == 0 ? SWP_NOSIZE : 0) | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ShowControl(HWND dialog, int id, bool show) {
  ShowWindow(GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE);
}

// The flying dot's destination, in the main window's client coordinates.
constexpr POINT kDotTarget = {455, 20};

}  // namespace

// Replaces the whole set, so an entry left empty in the new set goes back to the real call even if
// an earlier set had filled it.
void CMainDlg::SetSeams(const Seams& seams) { CurrentSeams() = seams; }

// ---- Pure helpers ----

int FacePictureNumber(int16_t faceIndex) {
  // The index is spread over three runs of pictures by its remainder: 3 gives 1 + 1 = 2, 5 gives 1
  // + 86 + 1 = 88, and 4 gives 1 + 171 + 1 = 173.
  const int16_t quotient = static_cast<int16_t>(faceIndex / 3);
  const int16_t remainder = static_cast<int16_t>(faceIndex % 3);
  int number = quotient;
  if (remainder == 2) number += 86;
  if (remainder == 1) number += 171;
  // Quotients too large for the runs fall back to picture 1. A negative index ends there as well:
  // its remainder matches neither case and its quotient is at most 0, so n is at most 1 and the
  // final test yields 1.
  if (number >= 250) number = 0;
  const int n = number + 1;
  return n < 1 || n > 255 ? 1 : n;
}

std::wstring FreeSpaceText(int64_t bytes) { return L"剩余" + app::FormatSize(bytes); }

// Walks a straight line with integer steps, one point for each pixel of the longer axis, both ends
// included. The result is reversed, with the start at the back, so FlyingDot::Next can take points
// off the end cheaply. Equal ends give a single point.
std::vector<POINT> FlyingDotPath(POINT from, POINT to) {
  std::vector<POINT> forward;
  int x = from.x;
  int y = from.y;
  const int dx = std::abs(to.x - from.x);
  const int dy = std::abs(to.y - from.y);
  const int sx = from.x < to.x ? 1 : -1;
  const int sy = from.y < to.y ? 1 : -1;
  if (dx >= dy) {
    // The error starts at half the longer distance, which centres the steps of the shorter axis.
    // From (0,0) to (4,2) it runs 2, 0, 2, 0, 2 and the points are (0,0), (1,0), (2,1), (3,1),
    // (4,2).
    int error = dx / 2;
    for (int i = 0; i <= dx; ++i) {
      forward.push_back({x, y});
      error -= dy;
      if (error < 0) {
        y += sy;
        error += dx;
      }
      x += sx;
    }
  } else {
    int error = dy / 2;
    for (int i = 0; i <= dy; ++i) {
      forward.push_back({x, y});
      error -= dx;
      if (error < 0) {
        x += sx;
        error += dy;
      }
      y += sy;
    }
  }
  return std::vector<POINT>(forward.rbegin(), forward.rend());
}

// Called on the window thread while the dot thread may be in Next. A flight still under way is
// dropped, and the old points are freed only after the lock is released, since the parameter
// outlives the guard.
void FlyingDot::Replace(std::vector<POINT> path) {
  std::lock_guard<std::mutex> guard(lock_);
  path_.swap(path);
}

// Returns false, with a cleared step, when there is no path. Otherwise it reports the current
// point and moves on; the step for the last point also asks for the dot to be hidden and empties
// the path.
bool FlyingDot::Next(Step& step) {
  std::lock_guard<std::mutex> guard(lock_);
  step = Step();
  if (path_.empty()) return false;
  step.show = true;
  step.point = path_.back();
  if (path_.size() == 1) {
    step.hide = true;
    path_.clear();
    return true;
  }
  // Skips ahead 15 points at a time but keeps the last, so the flight ends exactly on its target.
  // A path of 40 points shrinks to 25, 10 and 1, which makes four steps, the fourth with hide set.
  for (int i = 0; i < 15 && path_.size() > 1; ++i) path_.pop_back();
  return true;
}

size_t FlyingDot::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return path_.size();
}

// ---- The Wi-Fi code, protected for the user ----

namespace {

// Encrypts the code for the current Windows user and returns it as the prefix plus Base64 on one
// line, which fits an ini value. A failure returns empty text, so the plain code is not written in
// its place.
std::wstring ProtectCode(const std::wstring& code) {
  DATA_BLOB in = {static_cast<DWORD>(code.size() * sizeof(wchar_t)),
                  reinterpret_cast<BYTE*>(const_cast<wchar_t*>(code.data()))};
  DATA_BLOB out = {};
  if (!CryptProtectData(&in, L"WifiCode", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return std::wstring();
  }
  const std::string text = Base64Encode(out.pbData, out.cbData, kBase64NoLineBreaks);
  // CryptProtectData allocates the output with LocalAlloc and leaves it to the caller to free.
  LocalFree(out.pbData);
  return kWifiCodeProtected + std::wstring(text.begin(), text.end());
}

// The caller must have checked the prefix, because it is cut off here by length without being
// compared. False means that the Base64 did not decode or that Windows could not decrypt the data,
// for instance under another user account; code is then unchanged.
bool UnprotectCode(const std::wstring& value, std::wstring& code) {
  const std::wstring body = value.substr(wcslen(kWifiCodeProtected));
  const std::string narrow(body.begin(), body.end());
  size_t length = 0;
  unsigned char* bytes = Base64Decode(narrow.c_str(), narrow.size(), &length);
  if (bytes == nullptr) return false;
  DATA_BLOB in = {static_cast<DWORD>(length), bytes};
  DATA_BLOB out = {};
  const bool ok = CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                     CRYPTPROTECT_UI_FORBIDDEN, &out) != FALSE;
  delete[] bytes;
  if (!ok) return false;
  // The blob's length is in bytes and carries no terminator, so the text is built from a character
  // count. The decrypted buffer is wiped before it is freed so that the code does not linger in
  // the heap.
  code.assign(reinterpret_cast<const wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return true;
}

// A missing key reads as empty text. Values longer than 4095 characters are cut, since the buffer
// also has to hold the terminator.
std::wstring ReadUIConfigText(const wchar_t* key) {
  std::vector<wchar_t> buffer(4096);
  GetPrivateProfileStringW(L"UIConfig", key, L"", buffer.data(), static_cast<DWORD>(buffer.size()),
                           GetConfigIniPath().c_str());
  return buffer.data();
}

}  // namespace

// Returns at most kWifiCodeMaxLength characters, whichever form was stored. A protected value that
// cannot be decrypted reads as no code, and the stored value is left alone.
std::wstring ReadWifiCode() {
  const std::wstring value = ReadUIConfigText(L"WifiCode ");
  if (value.empty()) return value;
  std::wstring code;
  if (value.compare(0, wcslen(kWifiCodeProtected), kWifiCodeProtected) == 0) {
    if (!UnprotectCode(value, code)) return std::wstring();
    return code.substr(0, kWifiCodeMaxLength);
  }
  code = value.substr(0, kWifiCodeMaxLength);
  WriteWifiCode(code);  // an older build's plain code: kept from now on protected
  return code;
}

// An empty code stores an empty value, which ReadWifiCode reports as nothing remembered. The
// length is cut before encryption, because cutting the protected text would make it undecodable.
void WriteWifiCode(const std::wstring& code) {
  const std::wstring kept = code.substr(0, kWifiCodeMaxLength);
  app::WriteUIConfigString(kWifiCodeKey, kept.empty() ? L"" : ProtectCode(kept).c_str());
}

// ---- The window ----

CMainDlg::CMainDlg() : ui::Dialog(IDD_MAIN_DIALOG) {}

CMainDlg::~CMainDlg() {
  // The dot thread uses this object and its window handle, so it has to be stopped and joined
  // before anything is torn down. The wait is short, since the loop tests the flag between sleeps
  // of 8 or 10 ms.
  stopDot_.store(true);
  if (dotThread_.joinable()) dotThread_.join();
  if (trayIconAdded_) RemoveTrayIcon();
  if (hwnd() != nullptr) DestroyWindow(hwnd());
  // The controls were given these fonts by WM_SETFONT, which does not pass ownership, so the fonts
  // are deleted only after the window that uses them has gone.
  for (HFONT font : {normalFont_, underlinedFont_, boldFont_, labelFont_}) {
    if (font) DeleteObject(font);
  }
  if (imageList_) ImageList_Destroy(imageList_);
  if (trayIcon_) DestroyIcon(trayIcon_);
  if (windowIcon_) DestroyIcon(windowIcon_);
}

// Gives null for a control that the template lacks, because SetUpControls skips those; callers
// therefore test the result.
app::CGdiPngButton* CMainDlg::button(int id) const {
  auto found = buttons_.find(id);
  return found == buttons_.end() ? nullptr : found->second;
}

RECT CMainDlg::WindowRect() const {
  RECT rect = {};
  GetWindowRect(hwnd(), &rect);
  return rect;
}

// The numbered steps depend on one another: the controls must exist before the status area is
// refreshed, and the dot's window before its thread starts.
void CMainDlg::OnInitDialog() {
  HWND window = hwnd();
  PhoneSessionState& session = GetPhoneSessionState();

  // 1. Sign-in start.
  sso_data_provider& provider = session.loginManager.provider;
  session.loginManager.mainWindow.store(window);
  provider.SetResultWindow(window);
  // Any result but 0 means that sign-in did not start. The sign-in button is then disabled and
  // automatic sign-in is skipped, while the rest of the window is still set up.
  const int initialised = provider.Initialize();
  SetTimer(window, kTimerSignInAnimation, 100, nullptr);

  // 2. Shadow.
  ui::EnsureGdiplus();
  shadow_.Create(window, 10, L"\\image\\Comm_WndShadow.png", false);

  // 3. The receiver of the logic's messages.
  session.mainWindow.store(window);
  SetHallMessageWindow(window);

  // 4. Message filter and idle handler.
  if (ui::MessageLoop* loop = ui::AppModule::Instance().GetMessageLoop()) {
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
  }

  // 5. Controls, fonts, frame.
  SetUpControls();
  if (initialised != 0) EnableWindow(GetDlgItem(window, kMainSignIn), FALSE);
  if (app::ReadUIConfigInt(L"AutoLogin ", 0) == 1 && initialised == 0) {
    // Posted rather than sent, so its handler does not run in the middle of this setup step.
    PostMessageW(window, WM_MAIN_LOGGED_IN, 0, 0);
    provider.AutoLogin();
  }

  // 6. Version label and memory texts.
  MoveControl(window, kMainVersion, 602, 505, 120, 18);
  OnDeviceInfo(deviceInfo_);

  // 7. Browsers, the page bridge, the wizard, the tips bar, the store page.
  for (auto& browser : browsers_) browser.Create(window, 1, 64, 730, 430);
  mainLogic_ = app::MakePageLogic();
  if (mainLogic_) {
    ui::CCustomWebBrowser* pages[3] = {&browsers_[0], &browsers_[1], &browsers_[2]};
    mainLogic_->Initialize(window, this, pages);
  }
  // Each dialog is keyed by its state number and owned by deviceDialogs_. The event sink is set
  // before the window is created, so it is in place from the dialog's first message.
  for (int state : {6, 3, 8, 4, 7, 10, 11}) {
    auto dialog = std::make_unique<app::CDeviceDebugDialog>(state);
    dialog->SetEventSink(this);
    dialog->Create(window);
    deviceDialogs_[state] = std::move(dialog);
  }
  startHelp_ = std::make_unique<app::CDebugHelperDialog>(IsVistaOrLater() ? 1 : 2);
  startHelp_->Create(window);
  ShowWindow(browsers_[1].GetHWND(), SW_HIDE);
  tips_ = std::make_unique<app::CPopTipsDlg>(window);
  tips_->Create(window);
  SetPageState(kPageStore, true);

  // 8. The hidden logic window.
  logicWindow_ = app::MakeLogicWindow();
  if (logicWindow_) {
    logicWindow_->CreateHidden(window);
    logicWindow_->Init();
    if (mainLogic_) mainLogic_->SetUIDlg(logicWindow_.get());
  }

  // 9-11.
  RefreshStatusArea();
  // The dot belongs to the process rather than to this window, so a later main window finds it
  // already made and uses it again.
  if (!AddTaskDot()) {
    AddTaskDot() = std::make_unique<app::CAddTaskDot>();
    AddTaskDot()->Create(nullptr);
    if (AddTaskDot()->hwnd()) {
      SetWindowPos(AddTaskDot()->hwnd(), nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    }
  }
  // Started only after the dot exists, because RunDot reads AddTaskDot without a lock. The
  // destructor joins this thread.
  dotThread_ = std::thread([this] { mimsa::CallGuarded("flying dot", [this] { RunDot(); }); });

  // 12. The remembered Wi-Fi code.
  wifiCode_ = ReadWifiCode();
  rememberWifiCode_ = !wifiCode_.empty();

  // 13. The hall watchdog.
  SetTimer(window, kTimerHallWatch, 1000, nullptr);

  // 14. A scheme link on the command line (IsProtocolUrl strips quotes from its argument).
  std::string link = g_strCmdLine;
  if (IsProtocolUrl(link) && logicWindow_) logicWindow_->HandleSchemeLink(g_strCmdLine);
}

// Runs once the dialog's controls exist. It fills buttons_, which most of the later display code
// looks controls up in, and creates the fonts and icons that the destructor releases.
void CMainDlg::SetUpControls() {
  HWND window = hwnd();
  const wchar_t* face = IsVistaOrLater() ? L"微软雅黑" : L"宋体";
  normalFont_ = ui::CreateFaceFont(face, -12, FW_NORMAL, DEFAULT_CHARSET);
  boldFont_ = ui::CreateFaceFont(face, -12, FW_BOLD, DEFAULT_CHARSET);
  labelFont_ = ui::CreateFaceFont(face, -14, FW_NORMAL, DEFAULT_CHARSET);
  // The underlined font is copied from the normal one's description, so a change of face or size
  // there carries over.
  LOGFONTW underlined = {};
  GetObjectW(normalFont_, sizeof underlined, &underlined);
  underlined.lfUnderline = TRUE;
  underlinedFont_ = CreateFontIndirectW(&underlined);
  imageList_ = ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kImageListBitmap),
                                    3, 3, RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION);
  const std::wstring iconPath = app::MakeProgramPath(L"\\resources\\pelmar.ico");
  // Icons loaded from a file are not shared, so this object owns both and must destroy them.
  windowIcon_ = static_cast<HICON>(
      LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
  trayIcon_ = static_cast<HICON>(
      LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  if (windowIcon_) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(windowIcon_));

  SetDlgItemTextW(window, kMainVersion, kVersionText);
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  for (const ButtonArt& art : kButtons) {
    HWND control = GetDlgItem(window, art.id);
    if (!control) continue;
    app::CGdiPngButton* button = app::CreateGdiPngButton(control, art.image, art.cells, 0, true);
    buttons_[art.id] = button;
    MoveControl(window, art.id, art.x, art.y, art.width, art.height);
    if (art.width != 0) button->SetDrawSize(art.width, art.height);
  }
  for (int id : {kMainStoreTab, kMainPhoneTab, kMainPhoneTabAlt, kMainTaskTab, kMainConnectPhone}) {
    if (app::CGdiPngButton* b = button(id)) b->SetHoverCursor(hand);
  }
  for (int id : {kMainPhoneTab, kMainPhoneTabAlt}) {
    if (app::CGdiPngButton* b = button(id)) b->SetBadgeImage(app::MakeProgramPath(L"\\image\\MainDlg_NumDot.png").c_str(), 45, 4);
  }
  if (app::CGdiPngButton* b = button(kMainTaskTab)) {
    b->SetBadgeImage(app::MakeProgramPath(L"\\image\\MainDlg_NumDot.png").c_str(), 45, 10);
  }
  ShowControl(window, kMainPhoneTabAlt, false);
  if (app::CGdiPngButton* b = button(kMainDeviceName)) {
    b->SetTextStyle(0, RGB(255, 255, 255));
    b->SetAlwaysNormal(true);
  }

  const bool preVista = !IsVistaOrLater();
  for (const StaticPlace& place : kStatics) {
    HWND control = GetDlgItem(window, place.id);
    if (!control) continue;
    // Without SS_NOTIFY a static control lets mouse messages through to the window beneath it, so
    // the labels do not get in the way of clicks on the frame.
    LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    SetWindowLongPtrW(control, GWL_STYLE, style & ~static_cast<LONG_PTR>(SS_NOTIFY));
    HFONT font = place.id == kMainTitle ? boldFont_ : place.id == kMainDeviceLabel ? labelFont_ : normalFont_;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    MoveControl(window, place.id, place.x, place.y + (preVista ? 3 : 0), place.width, place.height);
  }
  SetDlgItemTextW(window, kMainDeviceLabel, L"GI - I9300");

  // The frame: no caption, 732 x 532 at 0, 0, layered with magenta as the see-through colour.
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION));
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  SetWindowLongPtrW(window, GWL_EXSTYLE,
                    (ex & ~static_cast<LONG_PTR>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE)) | WS_EX_LAYERED);
  // Windows keeps using the old frame after a style change until SWP_FRAMECHANGED makes it work
  // the frame out again.
  SetWindowPos(window, nullptr, 0, 0, kMainWidth, kMainHeight,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // The window must already have WS_EX_LAYERED, set just above, or this call fails. With
  // LWA_COLORKEY alone the 255 has no effect; magenta pixels are not drawn, and clicks on them
  // reach whatever lies behind.
  SetLayeredWindowAttributes(window, RGB(255, 0, 255), 255, LWA_COLORKEY);
  SetWindowTextW(window, L"Morvane");
  for (int id : {kMainSignInAnimation, kMainAccount, kMainConnectedTop, kMainConnectedBottom,
                 kMainCardMemIcon, kMainPhoneMemIcon, kMainPhoneMemText, kMainCardMemText}) {
    ShowControl(window, id, false);
  }
}

void CMainDlg::OnShowWindow(bool shown) {
  if (!shown) return;
  // The pages are first loaded when the window is first shown, so a start in the tray loads none
  // of them until the user opens the window.
  if (firstShow_) {
    firstShow_ = false;
    const DeploymentSettings settings = GetDeploymentSettings();
    const std::wstring server = L"http://" + std::wstring(settings.webServer.begin(), settings.webServer.end());
    browsers_[0].Navigate(server + L"/appdir/mobile/app_v61/phone.shtml");
    browsers_[1].Navigate(server + L"/appdir/mobile/app_v61/index.shtml");
    browsers_[2].Navigate(server + L"/appdir/mobile/app_v61/task.shtml");
  }
  RaiseThroughHall();
  if (logicWindow_) {
    if (AppContext* context = LogicWindowContext()) {
      // The whole record is read, changed in one field and written back, so the other start values
      // survive.
      StartRspInfo reply = context->GetStartRsp();
      reply.switchFlag = 1;
      context->SetStartRsp(reply);
      DebugText("kaiguan: OnShowWindow Set True.\n");
    }
    app::ReportUIAction(7);
  }
}

// Has to cover the entire client area, because WM_ERASEBKGND is answered without erasing. The
// pictures are drawn over the white fill in this order.
void CMainDlg::Paint(HDC dc) {
  RECT client = {};
  GetClientRect(hwnd(), &client);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  app::DrawPngFile(dc, L"\\image\\MainDlg_bg.png", 0, 0, 0, 0);
  app::DrawPngFile(dc, L"\\image\\MainDlg_Logo.png", 16, 10, 0, 0);
  app::DrawPngFile(dc, L"\\image\\MainDlg_TopBg.png", 500, 1, 0, 0);
}

// Called once, after the first WM_PAINT handled while the window is visible, so the buttons take
// their background from a window that has already been drawn.
void CMainDlg::OnFirstVisiblePaint() {
  for (auto& entry : buttons_) entry.second->SnapshotBackground();
  if (app::CGdiPngButton* animation = button(kMainSignInAnimation)) {
    for (int n = 1; n <= 10; ++n) {
      const std::wstring path =
          L"\\image\\MainDlg_Login_Ani\\MainDlg_Login_" + std::to_wstring(n) + L".png";
      animation->AddFrame(app::MakeProgramPath(path.c_str()).c_str());
    }
  }
}

// Shows one browser, hides the other two and keeps the matching tab pressed. With reset set,
// choosing the store also leads its browser back to the store's start address if it has wandered
// off.
void CMainDlg::SetPageState(int state, bool reset) {
  HWND window = hwnd();
  const bool phoneTabs = button(kMainPhoneTab) && button(kMainPhoneTabAlt);
  ShowWindow(browsers_[0].GetHWND(), state == kPagePhone ? SW_SHOW : SW_HIDE);
  ShowWindow(browsers_[1].GetHWND(), state == kPageStore ? SW_SHOW : SW_HIDE);
  ShowWindow(browsers_[2].GetHWND(), state == kPageTask ? SW_SHOW : SW_HIDE);
  if (app::CGdiPngButton* b = button(kMainStoreTab)) b->SetStayPressed(state == kPageStore);
  if (phoneTabs) {
    button(kMainPhoneTab)->SetStayPressed(state == kPagePhone);
    button(kMainPhoneTabAlt)->SetStayPressed(state == kPagePhone);
    if (app::CGdiPngButton* b = button(kMainTaskTab)) b->SetStayPressed(state == kPageTask);
  }
  for (int id : {kMainStoreTab, kMainPhoneTab, kMainPhoneTabAlt, kMainTaskTab}) {
    InvalidateRect(GetDlgItem(window, id), nullptr, FALSE);
  }
  pageState_ = state;
  if (state == kPagePhone) {
    // Coming back to the phone page after one of these failures starts again from the connect
    // prompt. SendPhoneStatus replaces statusWord_, so a further switch does not send it again.
    if (statusWord_ == L"fail_offline" || statusWord_ == L"fail_identify" ||
        statusWord_ == L"fail_debug") {
      SendPhoneStatus(L"usb_connect");
    }
  } else if (state == kPageStore && reset) {
    const std::wstring store = browsers_[1].GetLocationURL();
    const DeploymentSettings settings = GetDeploymentSettings();
    const std::wstring address = L"http://" +
                                 std::wstring(settings.webServer.begin(), settings.webServer.end()) +
                                 L"/appdir/mobile/app_v61/index.shtml";
    // Back to the store's address, once the first show has sent it there.
    if (!browsers_[1].requestedUrl().empty() && store != address) browsers_[1].Navigate(address);
  }
}

// Making the window topmost and then ordinary again lifts it above other programs' windows without
// pinning it there. The restore is posted, so a minimised window opens only when that message is
// handled.
void CMainDlg::BringToFront() {
  HWND window = hwnd();
  ShowWindow(window, SW_SHOW);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  BringWindowToTop(window);
  PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  RemoveTrayIcon();
}

void CMainDlg::ShowWithOwnedDialogs() {
  BringToFront();
  if (mainLogic_) mainLogic_->RestoreDialogs();
  if (startHelp_) startHelp_->RestoreWithOwner();
  for (auto* dialog : {disconnected_.get(), storageFull_.get()}) {
    if (dialog) dialog->RestoreWithOwner();
  }
  for (auto& entry : deviceDialogs_) entry.second->RestoreWithOwner();
}

// The counterpart of ShowWithOwnedDialogs. It arms the hall watch again because WatchHall may have
// stopped it; setting a timer that is still running just restarts its interval.
void CMainDlg::HideWithOwnedDialogs() {
  ShowWindow(hwnd(), SW_HIDE);
  SetTimer(hwnd(), kTimerHallWatch, 1000, nullptr);
  if (mainLogic_) mainLogic_->HideDialogs();
  if (startHelp_) startHelp_->HideWithOwner();
  for (auto* dialog : {disconnected_.get(), storageFull_.get()}) {
    if (dialog) dialog->HideWithOwner();
  }
  for (auto& entry : deviceDialogs_) entry.second->HideWithOwner();
}

void CMainDlg::StartTask(int32_t gameId, const std::wstring& parameter, const std::wstring& source) {
  if (mainLogic_) mainLogic_->StartDownload(gameId, parameter, false, CStringToAnsi(source));
}

// Use this rather than a bare PhoneCmd when the status should be remembered, as SetPageState
// relies on statusWord_. For wifi_connect a remembered code follows the status.
void CMainDlg::SendPhoneStatus(const std::wstring& word) {
  PhoneCmd(L"phone.status", word, L"", L"");
  statusWord_ = word;
  if (word == L"wifi_connect" && !wifiCode_.empty()) {
    PhoneCmd(L"set.wifi.code", wifiCode_, L"1", L"");
  }
}

void CMainDlg::SetStatusText(const std::wstring& text) {
  HWND control = GetDlgItem(hwnd(), kMainStatusText);
  SetWindowTextW(control, text.c_str());
  RECT rect = {};
  GetWindowRect(control, &rect);
  // A RECT is two points, hence the 2. The dialog's area behind the label is invalidated, not just
  // the label, so that the picture there is drawn again under the new text.
  MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rect), 2);
  InvalidateRect(hwnd(), &rect, TRUE);
}

void CMainDlg::PlaceDeviceName(const std::wstring& text) {
  HWND window = hwnd();
  SetWindowTextW(GetDlgItem(window, kMainDeviceName), text.c_str());
  if (app::CGdiPngButton* b = button(kMainDeviceName)) InvalidateRect(b->hwnd(), nullptr, FALSE);
  // The label is cut to 90 pixels of its font; the connected mark goes 75 pixels right of it.
  HWND label = GetDlgItem(window, kMainDeviceLabel);
  HDC dc = GetDC(label);
  // The text must be measured in the font that SetUpControls gave the label, or the cut would not
  // match what is drawn.
  HGDIOBJ old = SelectObject(dc, labelFont_);
  std::wstring cut;
  SIZE extent = {};
  for (wchar_t ch : text) {
    cut.push_back(ch);
    GetTextExtentPoint32W(dc, cut.c_str(), static_cast<int>(cut.size()), &extent);
    // The character that reaches the limit is kept, so the width can pass 90 a little: at 12
    // pixels each, seven characters make 84 and the eighth ends the loop at 96.
    if (extent.cx >= 90) break;
  }
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowTextW(label, cut.c_str());
  RECT rect = {};
  GetWindowRect(label, &rect);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  MoveControl(window, kMainConnectedTop, rect.left + extent.cx + 75, 37);
}

void CMainDlg::HideDeviceDialogs() {
  for (auto& entry : deviceDialogs_) entry.second->ShowDialog(SW_HIDE);
}

// Brings the display in line with the flags, for three cases: no device, a device that is ready,
// and a device that is connected but not ready. It can be called again at any time, since each
// case sets or hides the items it is concerned with.
void CMainDlg::RefreshStatusArea() {
  HWND window = hwnd();
  UIStateFlags& flags = GetUIStateFlags();
  auto setIcon = [&](const wchar_t* image) {
    if (app::CGdiPngButton* b = button(kMainStatusIcon)) {
      b->SetImageFile(app::MakeProgramPath(image).c_str(), 1, 0, false);
      InvalidateRect(b->hwnd(), nullptr, FALSE);
    }
  };
  if (flags.usbConnected == 0) {
    setIcon(L"\\image\\Comm_IconWarn.png");
    SetStatusText(L"您的设备尚未连接");
    ShowControl(window, kMainConnectPhone, true);
    ShowControl(window, kMainConnectedTop, false);
    ShowControl(window, kMainConnectedBottom, false);
    SetWindowTextW(GetDlgItem(window, kMainDeviceName), L" ");
    // Cleared together with the connection, so that a list shown for the previous device does not
    // count for the next one.
    flags.gameListShown = 0;
    if (tips_) ShowWindow(tips_->hwnd(), SW_HIDE);
    if (disconnected_) disconnected_->ShowDialog(SW_HIDE);
    if (storageFull_) storageFull_->ShowDialog(SW_HIDE);
    if (installed_) installed_->ShowDialog(SW_HIDE);
    if (offline_) offline_->ShowDialog(SW_HIDE);
    HideDeviceDialogs();
    if (startHelp_) ShowWindow(startHelp_->hwnd(), SW_HIDE);
    if (help0_) ShowWindow(help0_->hwnd(), SW_HIDE);
    SendPhoneStatus(L"usb_connect");
    return;
  }
  setIcon(L"\\image\\Comm_IconOK.png");
  ShowControl(window, kMainConnectPhone, false);
  HideDeviceDialogs();
  if (startHelp_) ShowWindow(startHelp_->hwnd(), SW_HIDE);
  if (help0_) ShowWindow(help0_->hwnd(), SW_HIDE);
  if (flags.deviceReady != 0) {
    std::wstring name = AnsiToCString(GetPhoneSessionState().GetPhoneModelName());
    // Without a model name the general text stands in, and the connected marks stay hidden because
    // they go with a real name.
    const bool fallback = name.empty();
    if (fallback) name = L"设备已连接";
    SetStatusText(name);
    ShowControl(window, kMainDeviceName, true);
    PlaceDeviceName(name);
    ShowControl(window, kMainConnectedTop, !fallback);
    ShowControl(window, kMainConnectedBottom, !fallback);
    if (offline_) offline_->ShowDialog(SW_HIDE);
  } else {
    SetStatusText(L"设备已连接");
    ShowControl(window, kMainConnectedTop, false);
    ShowControl(window, kMainConnectedBottom, false);
    ShowControl(window, kMainDeviceName, true);
    PlaceDeviceName(L"设备已连接");
    if (installed_) installed_->ShowDialog(SW_HIDE);
  }
}

// Hides the dialogs as well as the window, then decides whether the link to the hall stays open.
// Unlike HideWithOwnedDialogs, it can also end the launcher and release the pipe.
void CMainDlg::HideToTray() {
  HideDeviceDialogs();
  if (startHelp_) ShowWindow(startHelp_->hwnd(), SW_HIDE);
  if (help0_) ShowWindow(help0_->hwnd(), SW_HIDE);
  for (auto* dialog : {disconnected_.get(), storageFull_.get()}) {
    if (dialog) dialog->ShowDialog(SW_HIDE);
  }
  for (auto* dialog : {installed_.get(), offline_.get()}) {
    if (dialog) dialog->ShowDialog(SW_HIDE);
  }
  if (wifiStep_) ShowWindow(wifiStep_->hwnd(), SW_HIDE);
  if (tips_) ShowWindow(tips_->hwnd(), SW_HIDE);
  SetTimer(hwnd(), kTimerHallWatch, 1000, nullptr);
  ShowWindow(hwnd(), SW_HIDE);
  // With a command line there is no tray icon yet; WatchHall adds one if the hall later ends and
  // this process stays.
  if (g_strCmdLine.empty()) AddTrayIcon();
  // The link is kept only if it is not meant to end on hiding and the hall accepted the notice.
  // Otherwise the launcher is ended and the pipe is told to exit before it is released.
  if (!g_bEndLinkOnHide && SendPipeCommand(kHallMsgHidden)) return;
  KillByName(kLauncherName);
  SendPipeExit();
  ReleasePipe();
}

void CMainDlg::WatchHall() {
  if (CountByName(kHallName) > 0) return;
  KillByName(kLauncherName);
  // The default record supplies the flag when the logic window has no context, so the decision
  // below always has a value.
  uint32_t controlFlag = StartRspInfo().controlFlag;
  if (AppContext* context = LogicWindowContext()) controlFlag = context->GetStartRsp().controlFlag;
  std::string link = g_strCmdLine;
  const bool scheme = IsProtocolUrl(link);
  const bool silence = g_strCmdLine.find("silence") != std::string::npos;
  const bool visible = IsWindowVisible(hwnd()) != FALSE;
  char line[1024];
  std::snprintf(line, sizeof line,
                "Hall Exit: iConctrlFlag = %u, g_strCmdLine = %s, IsProtocolUrl = %d, bSilence = %d, "
                "bVisible = %d\r\n",
                controlFlag, g_strCmdLine.c_str(), scheme ? 1 : 0, silence ? 1 : 0, visible ? 0 : 1);
  DebugText(line);
  // The process ends only if all four hold: the flag is 1, the command line is neither empty nor a
  // scheme link, and the window is hidden. In other cases it stays with a tray icon. The silence
  // word is only logged and does not affect the choice.
  if (controlFlag == 1 && !scheme && !g_strCmdLine.empty() && !visible) {
    Exit();
    return;
  }
  AddTrayIcon();
  // Stops the watch so that the launcher is not killed again every second; hiding the window
  // starts it again.
  KillTimer(hwnd(), kTimerHallWatch);
}

// DestroyWindow runs OnDestroy, which normally ends the process there. The quit message matters
// only when a replacement for the process end returns.
void CMainDlg::Exit() {
  HWND window = hwnd();
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  DestroyWindow(window);
  PostQuitMessage(0);
}

void CMainDlg::OnTimer(UINT_PTR id) {
  HWND window = hwnd();
  UIStateFlags& flags = GetUIStateFlags();
  switch (id) {
    case kTimerConnect:
      // Windows timers repeat until they are killed, so the one-time ones stop themselves first,
      // before work that might take long or set them again.
      KillTimer(window, id);
      flags.connectTimedOut = 1;
      break;
    case kTimerPageLoaded:
      KillTimer(window, id);
      RefreshStatusArea();
      break;
    case kTimerRefreshTask:
      KillTimer(window, id);
      // The old list is cleared and its flag reset before the new job starts, so the page does not
      // show old entries while the job runs.
      PhoneCmd(L"phone.status", L"connecting", L"", L"");
      PhoneCmd(L"list.clear", L"", L"", L"");
      flags.gameListShown = 0;
      StartGetGameListJob(1, true);
      break;
    case kTimerHallWatch:
      WatchHall();
      break;
    case kTimerHide:
      KillTimer(window, id);
      HideToTray();
      break;
    case kTimerSignInAnimation:
      if (app::CGdiPngButton* animation = button(kMainSignInAnimation)) {
        if (IsWindowVisible(animation->hwnd())) animation->NextFrame();
      }
      break;
    default:
      break;
  }
}

void CMainDlg::ShowAccountPicture(int16_t faceIndex) {
  const int number = FacePictureNumber(faceIndex);
  std::wstring hall;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Halvorn\\Pelmar\\SYS", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    wchar_t value[MAX_PATH] = {};
    // One character is held back and the buffer starts zeroed, so the text ends properly even if
    // the registry value was stored without a terminator.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"HallDirectory", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) == ERROR_SUCCESS && type == REG_SZ) {
      hall = value;
    }
    RegCloseKey(key);
  }
  // The hall folder is joined with exactly one backslash, whether or not it ends in one.
  while (!hall.empty() && (hall.back() == L'\\' || hall.back() == L'/')) hall.pop_back();
  const std::wstring source = hall + L"\\Face\\" + std::to_wstring(number) + L"-40.png";
  const std::wstring folder = AnsiToCString(GetAppDataFaceDir());
  // The result is not tested: the folder usually exists already, and a real failure shows up as a
  // failed copy below.
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring copy = folder;
  while (!copy.empty() && copy.back() == L'\\') copy.pop_back();
  // The copy is named by the face index while the source is named by the picture number, so index
  // 4 copies 173-40.png to 4-40.png.
  copy += L"\\" + std::to_wstring(faceIndex) + L"-40.png";
  std::wstring shown = copy;
  // The empty test comes first, because the source would otherwise point at a Face folder in the
  // root of the current drive. An existing copy is overwritten, and any failure falls back to the
  // program's own picture.
  if (hall.empty() || !CopyFileW(source.c_str(), copy.c_str(), FALSE)) {
    shown = app::MakeProgramPath(L"\\image\\1-40.png");
  }
  accountPicture_ = shown;
  if (app::CGdiPngButton* b = button(kMainAccount)) {
    b->SetImageFile(shown.c_str(), 1, 0, false);
    InvalidateRect(b->hwnd(), nullptr, FALSE);
  }
}

// Runs on its own thread until the destructor sets stopDot_. It sleeps 8 ms after each step and 10
// ms when there is no path.
void CMainDlg::RunDot() {
  while (!stopDot_.load()) {
    FlyingDot::Step step;
    if (!dot_.Next(step)) {
      Sleep(10);
      continue;
    }
    HWND dot = AddTaskDot() ? AddTaskDot()->hwnd() : nullptr;
    if (dot) {
      POINT screen = step.point;
      ClientToScreen(hwnd(), &screen);
      // SWP_ASYNCWINDOWPOS only posts the request to the thread that owns the dot. Without it this
      // thread could wait for the window thread while the destructor there waits in join.
      const UINT flags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;
      SetWindowPos(dot, nullptr, screen.x, screen.y, 0, 0,
                   flags | (step.hide ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
    }
    Sleep(8);
  }
}

void CMainDlg::OnTaskStarted(int show) {
  if (show) {
    HidePopups();
    SetPageState(kPageTask, true);
    ShowWindow(hwnd(), SW_SHOW);
    BringToFront();
  }
  POINT cursor = {};
  GetCursorPos(&cursor);
  // The path is kept in client coordinates, as kDotTarget is, and RunDot converts each point when
  // it is used, so the dot follows a window moved during the flight.
  ScreenToClient(hwnd(), &cursor);
  dot_.Replace(FlyingDotPath(cursor, kDotTarget));
}

void CMainDlg::OnDestroy() {
  // Guards against a second run, which would shut down the provider and the logic twice if the
  // process end has been replaced.
  if (destroyed_) return;
  destroyed_ = true;
  RemoveTrayIcon();
  GetPhoneSessionState().loginManager.provider.Uninitialize();
  if (windowIcon_) {
    DestroyIcon(windowIcon_);
    // Cleared so that the destructor does not destroy the icon again.
    windowIcon_ = nullptr;
  }
  // The page logic was given a pointer to the logic window, so it is finished first, while that
  // window still works.
  if (mainLogic_) mainLogic_->Finalize();
  if (logicWindow_) logicWindow_->Shutdown();
  for (auto& entry : deviceDialogs_) {
    if (entry.second->hwnd()) DestroyWindow(entry.second->hwnd());
  }
  if (ui::MessageLoop* loop = ui::AppModule::Instance().GetMessageLoop()) {
    // The loop was given this object's address in OnInitDialog, so it has to be taken out before
    // the object goes.
    loop->RemoveMessageFilter(this);
    loop->RemoveIdleHandler(this);
  }
  KillByName(kLauncherName);
  SendPipeExit();
  SetHallMessageWindow(nullptr);
  // Destroying the main window ends the process with code 1 here, so by default wWinMain does not
  // get to the clean-up after RunMainWindow.
  EndProcess(1);
}

// True means the message is finished with its result set; false leaves it to default handling, as
// for WM_SHOWWINDOW and WM_DESTROY. Messages without a case go to the logic handler, then the
// frame handler, then the base dialog, and the first to accept one ends the search.
bool CMainDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_INITDIALOG:
      OnInitDialog();
      result = TRUE;
      return true;
    case WM_SHOWWINDOW:
      OnShowWindow(wp != 0);
      return false;
    case WM_MAIN_HALL_MESSAGE: {
      // The message arrives as a heap pointer in lp and is owned from here on, so the sender must
      // not free it or send the same pointer twice.
      std::unique_ptr<HallMessage> message(reinterpret_cast<HallMessage*>(lp));
      if (message) HandleHallMessage(*message, *this);
      result = 0;
      return true;
    }
    case WM_TIMER:
      OnTimer(wp);
      result = 0;
      return true;
    case WM_PAINT:
    case WM_NCPAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(dc);
      EndPaint(hwnd, &ps);
      // The test follows EndPaint, so the background is complete, and a paint while the window is
      // hidden does not use up the single call.
      if (msg == WM_PAINT && firstVisiblePaint_ && IsWindowVisible(hwnd)) {
        firstVisiblePaint_ = false;
        OnFirstVisiblePaint();
      }
      result = 0;
      return true;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wp));
      result = 0;
      return true;
    case WM_ERASEBKGND:
      // Says that the background is done, since Paint fills the whole client area itself; a
      // separate erase would flicker.
      result = 1;
      return true;
    case WM_DESTROY:
      OnDestroy();
      return false;
    default:
      break;
  }
  if (OnLogicMessage(msg, wp, lp, result)) return true;
  if (OnFrameMessage(msg, wp, lp, result)) return true;
  return ui::Dialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}
