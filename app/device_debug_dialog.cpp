/*
 * Shows one step of connecting a phone, chosen by the state number given at construction, which
 * indexes two parallel tables of texts, places and pictures. The skinning hooks put picture
 * buttons over the controls, and OnFrameReady lays the window out and starts the timer in states
 * with an animation. The numbered frames are loaded at the first visible paint, and each tick asks
 * the animated button for the next one. Clicks become calls on a sink that the dialog does not
 * own. A second class shows a help picture; the wizard creates it at the first click on the help
 * link and then reuses it.
 */
#include "app/device_debug_dialog.h"

#include "app/bitmap_button_ex.h"
#include "app/button_factories.h"
#include "app/program_path.h"
#include "app/ui_action_report.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "platform/ui/shell_open.h"
#include "protocol/web/stat_reporter.h"

namespace app {

namespace {

constexpr COLORREF kDarkText = RGB(85, 85, 85);
constexpr COLORREF kWarningText = RGB(255, 127, 0);
constexpr COLORREF kGreyText = RGB(140, 140, 140);
constexpr wchar_t kFeedbackPath[] = L"/discuss/698_1.shtml";

struct Position {
  int x, y;  // x < 0: hidden
};
// Only x is tested for hiding, so LayOut's shift returns such a place unchanged.
constexpr Position kHidden = {-1, -1};

// What each state shows: texts and where, links, retry and icon.
struct StateLook {
  const wchar_t* mainText;
  Position main;
  const wchar_t* subText;  // null: hidden
  Position sub;
  Position helpLink;
  Position feedbackLink;
  Position retry;
  bool warningIcon;
};

// Indexed by the State value, so the rows must stay in the enum's order; the empty row 0 puts
// state 1 in the second row. The places in a row are those of the main text, sub text, help link,
// feedback link and retry button.
const StateLook kStates[] = {
    {},  // no state 0
    {L"检测USB连接...", {140, 192}, nullptr, kHidden, kHidden, kHidden, kHidden, false},
    {L"正在检测驱动信息...", {130, 192}, L"请不要拔除您的数据线！", {145, 222}, kHidden, kHidden,
     kHidden, true},
    {L"正在下载驱动，请稍候...", {120, 192}, L"请不要拔除您的数据线！", {145, 222}, kHidden,
     kHidden, kHidden, true},
    {L"Windows正在安装驱动...", {115, 182}, L"请不要拔除您的数据线！", {145, 227}, kHidden,
     kHidden, kHidden, true},
    {L"正在检测设备信息...", {130, 192}, L"请不要拔除您的数据线！", {145, 222}, kHidden, kHidden,
     kHidden, true},
    {L"您的手机还没连接电脑", {160, 95},
     L"插入数据线即可连接。\n如果已连接，请确认您的USB调试模式\n是否打开，请查看", {160, 126},
     {262, 160}, {257, 121}, kHidden, false},
    {L"驱动安装失败。", {160, 90}, L"请确认打开手机调试模式，再重试。", {160, 115}, {248, 149},
     kHidden, {160, 145}, false},
    {L"下载驱动失败，请重试。", {160, 92}, nullptr, kHidden, kHidden, kHidden, {160, 135}, false},
    {L"获取设备信息失败，请重试。", {160, 92}, nullptr, kHidden, kHidden, kHidden, {160, 135},
     false},
    {L"请选择需要一键安装的设备", {113, 162}, nullptr, kHidden, kHidden, kHidden, kHidden, false},
    {L"检测您手机的USB调试模式\n未打开", {160, 95}, L"请查看", {160, 150}, {200, 149}, kHidden,
     kHidden, false},
};

// The picture 1024 and the animation 1025 of each state.
struct Pictures {
  const wchar_t* picture;  // null: hidden
  Position picturePlace;
  const wchar_t* animation;  // the first frame; null: hidden
  Position animationPlace;
  // The sequence's files are numbered from 1 to this value; 0 where there is no animation.
  int frames;
};

constexpr wchar_t kConfiging[] =
    L"\\image\\DeviceDebugDlg_Configing_Ani\\DeviceDebugDlg_Configing_1.png";
// Indexed by state like kStates. The rows with an animation must agree with Animates, which
// decides whether the timer runs: states 1 to 6 and 11.
const Pictures kPictures[] = {
    {},
    {L"\\image\\DeviceDebugDlg_DetectingUSB.png", {45, 48}, kConfiging, {38, 43}, 9},
    {L"\\image\\DeviceDebugDlg_Configing.png", {38, 43}, kConfiging, {38, 43}, 9},
    {L"\\image\\DeviceDebugDlg_Configing.png", {38, 43}, kConfiging, {38, 43}, 9},
    {L"\\image\\DeviceDebugDlg_Configing.png", {38, 43}, kConfiging, {38, 43}, 9},
    {nullptr, kHidden, L"\\image\\DeviceDebugDlg_Loading_Ani\\DeviceDebugDlg_Loading_1.png",
     {148, 43}, 8},
    {nullptr, kHidden, L"\\image\\DeviceDebugDlg_Plugin_Ani\\DeviceDebugDlg_Plugin_1.png",
     {50, 65}, 10},
    {L"\\image\\Comm_PicWarn.png", {55, 90}, nullptr, kHidden, 0},
    {L"\\image\\Comm_PicWarn.png", {55, 90}, nullptr, kHidden, 0},
    {L"\\image\\Comm_PicWarn.png", {55, 90}, nullptr, kHidden, 0},
    {L"\\image\\DeviceDebugDlg_DeviceSelection.png", {100, 38}, nullptr, kHidden, 0},
    {nullptr, kHidden, L"\\image\\DeviceDebugDlg_DebugMode_Ani\\DeviceDebugDlg_DebugMode_1.png",
     {50, 65}, 11},
};

// Given to the picture or animation control when the state has none for it; LayOut hides that
// control.
constexpr wchar_t kHiddenPicture[] = L"\\image\\Comm_IconError.png";

// Turns a number outside 1 to 11 into state 1, so 0 and 12 both give kDetectingUsb. The tables are
// indexed by state_ without another check and their row 0 holds null pointers, so a state must
// pass through here first.
int ValidState(int state) {
  return state >= CDeviceDebugDialog::kDetectingUsb && state <= CDeviceDebugDialog::kDebuggingOff
             ? state
             : CDeviceDebugDialog::kDetectingUsb;
}

bool Animates(int state) {
  return (state >= CDeviceDebugDialog::kDetectingUsb && state <= CDeviceDebugDialog::kNotConnected) ||
         state == CDeviceDebugDialog::kDebuggingOff;
}

// States 2 to 5, the same ones whose kStates rows set warningIcon. Change both together, or the
// icon and the orange sub text no longer appear in the same states.
bool WarnsNotToUnplug(int state) {
  return state >= CDeviceDebugDialog::kCheckingDriver && state <= CDeviceDebugDialog::kReadingDevice;
}

// Moves a control without resizing it, or hides it when x is negative. It does not make a hidden
// control visible, so LayOut shows all children before using it.
void Place(HWND dialog, int id, Position at) {
  HWND control = GetDlgItem(dialog, id);
  if (at.x < 0) {
    ShowWindow(control, SW_HIDE);
    return;
  }
  SetWindowPos(control, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

FrameLook WizardLook() {
  FrameLook look;
  look.backgroundStrip = 224;
  look.width = CDeviceDebugDialog::kWidth;
  look.height = CDeviceDebugDialog::kHeight;
  look.windowText = L"提示信息";
  look.titleId = CDeviceDebugDialog::kTitle;
  look.closeId = CDeviceDebugDialog::kClose;
  look.checksSystem = true;
  look.shadowFirst = false;
  return look;
}

struct HelpLook {
  int width, height;
  UINT strip;
  const wchar_t* picture;
  Position at;
};
// Indexed by the help window's kind, 0 to 2. The size, strip, picture and corner of a row belong
// together.
const HelpLook kHelpLooks[] = {
    {742, 378, 273, L"\\image\\DebugHelperDlg_DebugHelper.png", {9, 42}},
    {500, 257, 224, L"\\image\\DebugHelperDlg_Win7.png", {45, 55}},
    {742, 524, 254, L"\\image\\DebugHelperDlg_WaitPnPXP.png", {12, 35}},
};

// Another kind falls back to row 0. The dialog still keeps the number it was given, so kind() may
// return 5 while the window looks like kind 0.
const HelpLook& HelpLookOf(int kind) { return kHelpLooks[kind >= 0 && kind <= 2 ? kind : 0]; }

FrameLook HelperFrame(int kind) {
  const HelpLook& help = HelpLookOf(kind);
  FrameLook look;
  look.backgroundStrip = help.strip;
  look.width = help.width;
  look.height = help.height;
  look.windowText = L"提示信息";
  look.titleId = CDebugHelperDialog::kTitle;
  look.closeId = CDebugHelperDialog::kClose;
  return look;
}

// Copies each byte into one wide character without a code page, so it suits plain ASCII such as a
// host name.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// ---- CDebugHelperDialog ----

CDebugHelperDialog::CDebugHelperDialog(int kind) : CSkinnedDialog(220, HelperFrame(kind)), kind_(kind) {}

void CDebugHelperDialog::SkinStatic(HWND control, int) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont()), FALSE);
}

// The picture's corner comes from the row of the kind, so the control is moved here as well as
// skinned.
bool CDebugHelperDialog::SkinPictureButton(HWND control, int id) {
  if (id != kPicture) return false;
  const HelpLook& help = HelpLookOf(kind_);
  CreatePngButton(control, help.picture, 1, 0, false);
  SetWindowPos(control, nullptr, help.at.x, help.at.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

bool CDebugHelperDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                              LRESULT& result) {
  // Takes every command as handled. Close only hides the window, because the wizard keeps the
  // object and shows it again at the next click on its help link.
  if (msg == WM_COMMAND) {
    if (LOWORD(wp) == kClose) ShowDialog(SW_HIDE);
    result = 0;
    return true;
  }
  return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

// ---- CDeviceDebugDialog ----

CDeviceDebugDialog::CDeviceDebugDialog(int state)
    : CSkinnedDialog(223, WizardLook()), state_(ValidState(state)) {}

// Stops the ticks before the members go, since OnTick receives this object as a raw pointer. Once
// the base destructor runs, messages no longer reach this class's WM_DESTROY branch, so the stop
// cannot be left to that branch alone.
CDeviceDebugDialog::~CDeviceDebugDialog() {
  timer_.Stop();
  help_.reset();
}

void CDeviceDebugDialog::SkinStatic(HWND control, int id) {
  HFONT font = id == kTitle ? boldFont() : id == kMainText ? bigBoldFont() : normalFont();
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

bool CDeviceDebugDialog::SkinPictureButton(HWND control, int id) {
  const Pictures& pictures = kPictures[state_];
  switch (id) {
    case kRetry:
      return false;  // a text button
    // Created with enabled false, which disables the controls; the device buttons therefore cannot
    // be clicked until SetDeviceList enables them.
    case kWarningIcon:
    case kFirstDevice:
    case kSecondDevice:
    case kThirdDevice:
      CreatePngButton(control, L"\\image\\Comm_IconWarn.png", 1, 0, false);
      return true;
    case kPicture:
      CreatePngButton(control, pictures.picture != nullptr ? pictures.picture : kHiddenPicture, 1,
                      0, false);
      return true;
    case kAnimation:
      // The only place that sets animation_, so it stays null in states without an animation, and
      // OnTick and OnFirstVisiblePaint test for that. The button starts with the first frame's
      // file; OnFirstVisiblePaint adds the numbered sequence.
      if (pictures.animation != nullptr) {
        animation_ = CreateGdiPngButton(control, pictures.animation, 1, 0, false);
      } else {
        CreatePngButton(control, kHiddenPicture, 1, 0, false);
      }
      return true;
    default:
      return false;
  }
}

COLORREF CDeviceDebugDialog::StaticTextColour(int id) {
  switch (id) {
    case kMainText:
    case kSlowText:
      return kDarkText;
    case kSubText:
      // Orange where the text asks the user not to unplug the cable, grey for the advice in other
      // states.
      return WarnsNotToUnplug(state_) ? kWarningText : kGreyText;
    default:
      return RGB(0, 0, 0);
  }
}

void CDeviceDebugDialog::OnFrameReady() {
  LayOut();
  // Hiding the window does not stop the timer; it runs until WM_DESTROY or the destructor.
  if (Animates(state_)) {
    timer_.SetTick(&CDeviceDebugDialog::OnTick, kFramePeriod, this);
    timer_.Start();
  }
}

// Shows all children first and hides the unwanted ones afterwards, as Place can only hide. A
// control that is in the dialog but not handled below therefore stays visible.
void CDeviceDebugDialog::LayOut() {
  HWND dialog = hwnd();
  // Before Vista the texts and links sit 2 pixels lower, so a main text at y 192 goes to 194. The
  // retry button, the icon and the pictures are not shifted.
  const int shift = IsVistaOrLater() ? 0 : 2;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    ShowWindow(child, SW_SHOW);
  }
  const StateLook& look = kStates[state_];
  auto shifted = [shift](Position p) { return p.x < 0 ? p : Position{p.x, p.y + shift}; };

  SetDlgItemTextW(dialog, kMainText, look.mainText);
  // The width ends 4 pixels before the window's right edge: for x 140 it is 382 - 140 - 4 = 238,
  // so the text stops at 378. This call sets only the size and Place only the position.
  SetWindowPos(GetDlgItem(dialog, kMainText), nullptr, 0, 0, kWidth - look.main.x - 4, 44,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Place(dialog, kMainText, shifted(look.main));
  if (look.subText != nullptr) {
    SetDlgItemTextW(dialog, kSubText, look.subText);
    SetWindowPos(GetDlgItem(dialog, kSubText), nullptr, 0, 0, kWidth - look.sub.x - 4, 54,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Place(dialog, kSubText, shifted(look.sub));
  // Only this state has a line between the main text at y 182 and the sub text at 227. In the
  // others the control stays shown with an empty text.
  if (state_ == kInstallingDriver) {
    SetDlgItemTextW(dialog, kSlowText, L"某些驱动安装可能比较慢, 请稍候");
    Place(dialog, kSlowText, shifted({110, 202}));
  } else {
    SetDlgItemTextW(dialog, kSlowText, L"");
  }

  SetDlgItemTextW(dialog, kHelpLink, L"手机调试模式帮助");
  SetDlgItemTextW(dialog, kFeedbackLink, L"反馈给我们");
  helpLink_.SubclassWindow(GetDlgItem(dialog, kHelpLink));
  feedbackLink_.SubclassWindow(GetDlgItem(dialog, kFeedbackLink));
  Place(dialog, kHelpLink, shifted(look.helpLink));
  Place(dialog, kFeedbackLink, shifted(look.feedbackLink));

  HWND retry = GetDlgItem(dialog, kRetry);
  SetWindowTextW(retry, L"重试");
  SendMessageW(retry, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont()), FALSE);
  Place(dialog, kRetry, look.retry);

  // The icon stands level with the sub text, which the table puts at y 227 while installing and at
  // 222 in the other warning states.
  Place(dialog, kWarningIcon, look.warningIcon ? Position{120, state_ == kInstallingDriver ? 227 : 222}
                                               : kHidden);
  const Pictures& pictures = kPictures[state_];
  Place(dialog, kPicture, pictures.picture != nullptr ? pictures.picturePlace : kHidden);
  Place(dialog, kAnimation, pictures.animation != nullptr ? pictures.animationPlace : kHidden);
  // The loop at the top has just shown these too. SetDeviceList must be called after this layout,
  // or its buttons would be hidden again here.
  for (int id : {kFirstDevice, kSecondDevice, kThirdDevice}) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
}

// The timer takes a plain function, so the dialog comes back as the argument given to SetTick.
void CDeviceDebugDialog::OnTick(void* self) {
  auto* dialog = static_cast<CDeviceDebugDialog*>(self);
  if (dialog->animation_ != nullptr) dialog->animation_->NextFrame();
}

// Runs once, as the flag is cleared before the test for an animation. Paint has already drawn the
// frame on dc, and the background is captured before the button is repainted over it.
void CDeviceDebugDialog::OnFirstVisiblePaint(HDC dc) {
  firstVisiblePaintPending_ = false;
  if (animation_ == nullptr) return;
  animation_->SnapshotBackground();
  CGdiPngButton::RepaintOnParent(dc, animation_);
  std::wstring prefix = kPictures[state_].animation;
  // Cuts the five characters of "1.png" off the first frame's path, so that path must end in them.
  // For state 6 the name ending in "Plugin_1.png" leaves "Plugin_", and its 10 frames become
  // "Plugin_1.png" to "Plugin_10.png".
  prefix.resize(prefix.size() - wcslen(L"1.png"));
  for (int i = 1; i <= kPictures[state_].frames; ++i) {
    animation_->AddFrame(MakeProgramPath((prefix + std::to_wstring(i) + L".png").c_str()).c_str());
  }
}

void CDeviceDebugDialog::Paint(HDC dc, bool onScreen) {
  PaintFrame(dc);
  // A paint that is not on screen, or one of a hidden window, leaves the flag set, so the frames
  // are loaded at a later paint.
  if (onScreen && firstVisiblePaintPending_ && IsWindowVisible(hwnd())) OnFirstVisiblePaint(dc);
}

// Does nothing in states other than the device choice. There the names are kept whatever their
// number, but the buttons change only for two or three names.
void CDeviceDebugDialog::SetDeviceList(const std::vector<std::wstring>& names) {
  if (state_ != kChooseDevice) return;
  devices_ = names;
  HWND dialog = hwnd();
  struct Button {
    int id;
    Position two, three;
  };
  const Button buttons[] = {{kFirstDevice, {50, 205}, {5, 205}},
                            {kSecondDevice, {200, 205}, {131, 205}},
                            {kThirdDevice, kHidden, {257, 205}}};
  if (names.size() != 2 && names.size() != 3) return;
  for (size_t i = 0; i < 3; ++i) {
    HWND button = GetDlgItem(dialog, buttons[i].id);
    // With two names the third button gets kHidden and is skipped before names[2] would be read.
    // The other two stand at x 50 and 200, against 5 and 131 when there are three.
    Position at = names.size() == 2 ? buttons[i].two : buttons[i].three;
    if (at.x < 0) {
      ShowWindow(button, SW_HIDE);
      continue;
    }
    SetWindowPos(button, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextW(button, names[i].c_str());
    // Labelled buttons can be chosen.
    EnableWindow(button, TRUE);
    ShowWindow(button, SW_SHOW);
  }
}

void CDeviceDebugDialog::HideWithOwner() {
  CSkinnedDialog::HideWithOwner();
  if (help_ != nullptr) help_->HideWithOwner();
}

void CDeviceDebugDialog::RestoreWithOwner() {
  CSkinnedDialog::RestoreWithOwner();
  if (help_ != nullptr) help_->RestoreWithOwner();
}

void CDeviceDebugDialog::OnHelpLink() {
  ReportUIAction(kActionDebugHelpLink);
  StatReporter::ReportEvent(StatReporter::kEventDebugHelperPage);
  // Created at the first click and then kept, so later clicks only centre it over the wizard's
  // current place and show it.
  if (help_ == nullptr) {
    help_ = std::make_unique<CDebugHelperDialog>(0);
    help_->Create(hwnd());
  }
  RECT own;
  GetWindowRect(hwnd(), &own);
  help_->CenterInRect(own);
  help_->ShowDialog(SW_SHOW);
  // Showing the help window may take the keyboard focus, so it is set back to the wizard.
  SetFocus(hwnd());
  InvalidateRect(hwnd(), nullptr, TRUE);
}

void CDeviceDebugDialog::OnFeedbackLink() {
  ReportUIAction(kActionFeedbackLink);
  StatReporter::ReportEvent(StatReporter::kEventFeedbackLink);
  std::wstring address = L"http://" + Wide(GetDeploymentSettings().supportSite) + kFeedbackPath;
  ui::ShellOpen(address.c_str());
  SetFocus(hwnd());
  InvalidateRect(hwnd(), nullptr, TRUE);
}

// On close and retry the window is hidden before the sink is called, so the sink finds it already
// gone from the screen. Without a sink these clicks only hide it.
void CDeviceDebugDialog::OnCommand(int id) {
  switch (id) {
    case kFirstDevice:
    case kSecondDevice:
    case kThirdDevice:
      if (sink_ != nullptr) {
        // The ids 1000, 1032 and 1033 are not consecutive, so each is mapped by hand to its index
        // in the names given to SetDeviceList.
        sink_->OnDeviceChosen(id == kFirstDevice ? 0 : id == kSecondDevice ? 1 : 2);
      }
      break;
    case kClose:
      ShowDialog(SW_HIDE);
      // Closing the not-connected window is not reported; for other states the sink is told which
      // one was closed.
      if (state_ != kNotConnected && sink_ != nullptr) sink_->OnDialogClosed(state_);
      break;
    case kRetry:
      ShowDialog(SW_HIDE);
      if (sink_ == nullptr) break;
      if (state_ == kDownloadFailed) sink_->OnRetryDriverDownload();
      if (state_ == kInstallFailed) sink_->OnRetryDriverInstall();
      break;
    default:
      break;
  }
}

bool CDeviceDebugDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                              LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp));
      result = 0;
      return true;
    // A link click arrives as NM_CLICK with the control's id in idFrom. Other notifications count
    // as handled too, so the base class sees none of them.
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (header->code == NM_CLICK && header->idFrom == static_cast<UINT_PTR>(kHelpLink)) {
        OnHelpLink();
      } else if (header->code == NM_CLICK &&
                 header->idFrom == static_cast<UINT_PTR>(kFeedbackLink)) {
        OnFeedbackLink();
      }
      result = 0;
      return true;
    }
    case WM_DESTROY:
      // Stopped before the base class handles the message, so that no further ticks are started
      // for a window being destroyed.
      timer_.Stop();
      return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
    default:
      return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

}  // namespace app
