/*
 * Runs two skinned message boxes whose texts, pictures, buttons and way of closing follow from the
 * kind given at construction. The skin hooks supply fonts, pictures and colours, and OnFrameReady
 * lays out the controls for the kind. After that, window messages drive the dialog: WM_SHOWWINDOW
 * refreshes text holding the game name, and WM_COMMAND either ends the dialog with a result or
 * just hides it. The install-success kinds of both classes share one stored do-not-show setting,
 * and a loaded setting that is on turns CenterInRect into a no-op.
 */
#include "app/message_dialog.h"

#include <memory>

#include "app/button_factories.h"
#include "app/image_decode.h"
#include "app/program_path.h"
#include "app/ui_config.h"
#include "foundation/general.h"

namespace app {

namespace {

constexpr COLORREF kGreyText = RGB(140, 140, 140);
constexpr COLORREF kDarkText = RGB(85, 85, 85);
constexpr COLORREF kOrangeText = RGB(255, 127, 0);
constexpr wchar_t kInstallDoneKey[] = L"DoNotShowInstallDone";
constexpr wchar_t kPhoneConnectedKey[] = L"DoNotShowPhoneConnected";

// A width of 0 means move only: SWP_NOSIZE makes Windows ignore both width and height.
// Move(dialog, kPicture, 58, 90) therefore keeps the picture's present size, while passing 66, 26
// resizes as well.
void Move(HWND dialog, int id, int x, int y, int width = 0, int height = 0) {
  SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | (width == 0 ? SWP_NOSIZE : 0));
}

void Show(HWND dialog, int id, bool shown) {
  ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE);
}

void SetText(HWND dialog, int id, const wchar_t* text) { SetDlgItemTextW(dialog, id, text); }

FrameLook MessageLook() {
  FrameLook look;
  look.backgroundStrip = 211;
  look.width = CMessageDialog::kWidth;
  look.height = CMessageDialog::kHeight;
  look.windowText = L"提示信息";
  look.titleId = CMessageDialog::kTitle;
  look.closeId = CMessageDialog::kClose;
  look.checksSystem = true;
  return look;
}

// One row per kind: the message, the picture's path below the program folder, and the captions of
// the two buttons.
struct MessageKind {
  const wchar_t* message;
  const wchar_t* picture;
  const wchar_t* confirm;  // null: hidden
  const wchar_t* second;
};

// Indexed directly by the kind constants of CMessageDialog, so rows must stay in the order of
// those constants, and a new kind needs its row at the matching position.
const MessageKind kMessageKinds[] = {
    {L"您确定要取消当前游戏的下载吗？", L"\\image\\Comm_PicQuery.png", L"确定", L"取消"},
    {L"您确定要取消当前游戏的安装吗？", L"\\image\\Comm_PicQuery.png", L"确定", L"取消"},
    {L"手机连接已断开，\n请重新连接手机已完成安装。", L"\\image\\Comm_PicWarn.png", nullptr,
     L"我知道了"},
    {L"手机空间不足，\n无法正确安装游戏。", L"\\image\\Comm_PicWarn.png", nullptr, L"我知道了"},
    {L"游戏安装成功。", L"\\image\\Comm_PicOK.png", nullptr, L"我知道了"},
    {L"", L"\\image\\Comm_PicQuery.png", L"确定", L"取消"},
    {L"手机离线，建议重新拔插一下手机，\n如果仍然不行，请重启下手机。", L"\\image\\Comm_PicWarn.png",
     nullptr, L"确定"},
};

// A kind below 0 or above kPhoneOffline falls back to row 0, so the lookup stays inside the table.
// A kind added after kPhoneOffline would also land on row 0 until this bound is raised.
const MessageKind& MessageKindOf(int kind) {
  return kMessageKinds[kind >= 0 && kind <= CMessageDialog::kPhoneOffline ? kind : 0];
}

}  // namespace

// ---- CMessageDialog ----

CMessageDialog::CMessageDialog(int kind) : CSkinnedDialog(209, MessageLook()), kind_(kind) {}

// For these kinds the second and close buttons only hide the window, so no result is delivered and
// the same dialog can be shown again. The other kinds end with a result code.
bool CMessageDialog::HidesOnButtons() const {
  return kind_ == kPhoneDisconnected || kind_ == kStorageFull || kind_ == kInstallDone;
}

void CMessageDialog::SkinStatic(HWND control, int id) {
  SendMessageW(control, WM_SETFONT,
               reinterpret_cast<WPARAM>(id == kTitle ? boldFont() : normalFont()), FALSE);
}

// Answers true just for the picture control, whose image comes from the row of the dialog's kind;
// for other ids nothing is created.
bool CMessageDialog::SkinPictureButton(HWND control, int id) {
  if (id != kPicture) return false;
  CreatePngButton(control, MessageKindOf(kind_).picture, 1, 0, false);
  return true;
}

void CMessageDialog::OnFrameReady() {
  HWND dialog = hwnd();
  // Loaded before the check box is set below and before CenterInRect consults it. The other kinds
  // do not read the setting.
  if (kind_ == kInstallDone) checkState_ = ReadUIConfigInt(kInstallDoneKey, 0);
  SetWindowLongPtrW(dialog, GWL_STYLE,
                    GetWindowLongPtrW(dialog, GWL_STYLE) | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  const MessageKind& look = MessageKindOf(kind_);
  for (int id : {kConfirm, kSecond}) {
    SendMessageW(GetDlgItem(dialog, id), WM_SETFONT, reinterpret_cast<WPARAM>(boldFont()), FALSE);
  }
  Move(dialog, kConfirm, 231, 222, 66, 26);
  Move(dialog, kSecond, 307, 222, 66, 26);
  // A null caption must not reach SetText; such kinds keep the confirm button hidden and offer the
  // second button alone.
  if (look.confirm != nullptr) SetText(dialog, kConfirm, look.confirm);
  Show(dialog, kConfirm, look.confirm != nullptr);
  SetText(dialog, kSecond, look.second);

  const int shift = faceName()[0] == L'宋' ? 2 : 0;  // text moved down before Vista
  // The install-done message sits 8 pixels higher, leaving room for the check box row: it spans y
  // 97 to 137 and the box starts at 155. With a shift of 2 it spans 99 to 139.
  if (kind_ == kInstallDone) {
    Move(dialog, kMessage, 155, 97 + shift, 240, 40);
  } else {
    Move(dialog, kMessage, 133, 105 + shift, 240, 40);
  }
  SetText(dialog, kMessage, look.message);
  // Must follow the general SetText above, which would otherwise overwrite the text built from the
  // game name.
  if (kind_ == kUninstall) SetUninstallText();
  Move(dialog, kPicture, 58, 90);
  Move(dialog, kCheck, 156, 155, 14, 14);
  Move(dialog, kCheckLabel, 172, 153 + shift);
  SendMessageW(GetDlgItem(dialog, kCheck), BM_SETCHECK, checkState_ ? BST_CHECKED : BST_UNCHECKED,
               0);
  Show(dialog, kCheck, kind_ == kInstallDone);
  Show(dialog, kCheckLabel, kind_ == kInstallDone);
}

// Builds the question from the current gameName_. It runs at layout and again on WM_SHOWWINDOW, so
// a name assigned after the window was created still appears.
void CMessageDialog::SetUninstallText() {
  std::wstring text = L"您确定要卸载“" + gameName_ + L"”吗？";
  SetText(hwnd(), kMessage, text.c_str());
}

void CMessageDialog::CenterInRect(const RECT& rect) {
  // Once the do-not-show box is ticked, whether loaded or clicked, the base class is not called at
  // all.
  if (checkState_ != 0) return;
  CSkinnedDialog::CenterInRect(rect);
}

// Ids without a case are ignored. The confirm button ends the dialog for every kind, though kinds
// without a confirm caption have it hidden.
void CMessageDialog::OnCommand(int id) {
  switch (id) {
    case kConfirm:
      EndDialog(kConfirmed);
      break;
    case kSecond:
      if (HidesOnButtons()) {
        ShowDialog(SW_HIDE);
        // The setting is written on this button alone, and only when the box is ticked; leaving
        // through the close button stores nothing.
        if (kind_ == kInstallDone && checkState_ != 0) WriteUIConfigString(kInstallDoneKey, L"1");
      } else {
        EndDialog(kDeclined);
      }
      break;
    case kClose:
      if (HidesOnButtons()) {
        ShowDialog(SW_HIDE);
      } else {
        EndDialog(kClosed);
      }
      break;
    case kCheck:
      // Reads the state back from the control, so checkState_ becomes exactly 1 or 0 after a
      // click.
      checkState_ = SendMessageW(GetDlgItem(hwnd(), kCheck), BM_GETCHECK, 0, 0) == BST_CHECKED;
      break;
    default:
      break;
  }
}

bool CMessageDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                          LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      // The low word of wParam is the control id. The notification code in the high word is not
      // examined, so any notification a control sends by WM_COMMAND acts like a click.
      OnCommand(LOWORD(wp));
      result = 0;
      return true;
    case WM_SHOWWINDOW:
      // Refreshes the name on hiding as well as on showing, since wParam is not tested. Returning
      // false reports the message as unhandled.
      if (kind_ == kUninstall) SetUninstallText();
      return false;
    default:
      return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

// ---- CMessageDialog2 ----

namespace {

FrameLook Message2Look(int kind) {
  FrameLook look;
  // The comparison relies on the order of the kind constants: kConnected and those below it take
  // one background, higher ones the other.
  look.backgroundStrip = kind <= CMessageDialog2::kConnected ? 271 : 273;
  look.width = CMessageDialog2::kWidth;
  look.height = CMessageDialog2::kHeight;
  look.windowText = L"提示信息";
  look.titleId = CMessageDialog2::kTitle;
  look.closeId = CMessageDialog2::kClose;
  look.checksSystem = true;
  return look;
}

// The kind-0 animation, shared by the class.
struct InstalledAnimation {
  CPngButton* button = nullptr;
  HBITMAP frames[3] = {};
};
InstalledAnimation g_animation;

}  // namespace

// The base class is constructed before kind_, so the look has to be chosen from the parameter, not
// from the member.
CMessageDialog2::CMessageDialog2(int kind)
    : CSkinnedDialog(258, Message2Look(kind)), kind_(kind) {}

CMessageDialog2::~CMessageDialog2() {
  // The animation timer belongs to the window, so there is nothing to stop once the handle is
  // null.
  if (hwnd() != nullptr) KillTimer(hwnd(), kAnimationTimer);
}

CPngButton* CMessageDialog2::AnimationButton() { return g_animation.button; }

// Frames count from 1, as in the picture file names: frame 1 is slot 0 and frame 3 is slot 2.
// Numbers such as 0 or 4 give null, which Step checks for.
HBITMAP CMessageDialog2::AnimationFrame(int frame) {
  return frame >= 1 && frame <= 3 ? g_animation.frames[frame - 1] : nullptr;
}

// Meaningful for kInstalled and kConnected, the kinds with a stored choice; anything other than
// kInstalled gets the phone key. The install key is the one CMessageDialog uses too, so a choice
// made in either dialog affects both.
const wchar_t* CMessageDialog2::SettingKey() const {
  return kind_ == kInstalled ? kInstallDoneKey : kPhoneConnectedKey;
}

void CMessageDialog2::SkinStatic(HWND control, int id) {
  HFONT font = id == kTitle ? boldFont() : id == kHeading ? bigBoldFont() : normalFont();
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

bool CMessageDialog2::SkinPictureButton(HWND control, int id) {
  switch (id) {
    case kPicture:
      if (kind_ == kInstalled) {
        g_animation.button =
            CreatePngButton(control, L"\\image\\MsgDlg2_InstallOK_1.png", 1, 183, false);
        for (int i = 0; i < 3; ++i) {
          // A filled slot is kept, so a second kInstalled dialog decodes nothing; a slot still
          // null is tried again.
          if (g_animation.frames[i] != nullptr) continue;
          std::wstring path =
              MakeProgramPath((L"\\image\\MsgDlg2_InstallOK_" + std::to_wstring(i + 1) + L".png").c_str());
          g_animation.frames[i] = DecodeImageFile(path.c_str());
        }
      } else if (kind_ == kConnected) {
        CreatePngButton(control, L"\\image\\MsgDlg2_Phone.png", 1, 283, false);
      } else if (kind_ == kOffline) {
        CreatePngButton(control, L"\\image\\MsgDlg2_Offline.png", 1, 0, false);
      } else {
        // kMethod also comes through here, but OnFrameReady hides its picture.
        CreatePngButton(control, L"\\image\\Comm_IconError.png", 1, 0, false);
      }
      return true;
    case kUsb:
      CreatePngButton(control, L"\\image\\MsgDlg2_USB.png", 3, 166, true);
      return true;
    case kWifi:
      CreatePngButton(control, L"\\image\\MsgDlg2_WIFI.png", 3, 166, true);
      return true;
    case kTicked:
      CreatePngButton(control, L"\\image\\MsgDlg2_Check.png", 3, 95, true);
      return true;
    case kUnticked:
      CreatePngButton(control, L"\\image\\MsgDlg2_Uncheck.png", 3, 95, true);
      return true;
    default:
      return false;
  }
}

COLORREF CMessageDialog2::StaticTextColour(int id) {
  switch (id) {
    case kTitle:
      return RGB(0, 0, 0);
    case kHeading:
      // Only the connection-method heading changes colour at run time; SelectMethod sets
      // methodColour_ before it forces the repaint.
      return kind_ == kMethod ? methodColour_ : kDarkText;
    case kHallName:
      return kOrangeText;
    default:
      return kGreyText;
  }
}

void CMessageDialog2::OnFrameReady() {
  HWND dialog = hwnd();
  if (kind_ == kInstalled || kind_ == kConnected) {
    // Both flags start from the stored value, then part ways: clicks on the tick pictures change
    // doNotShow_, whereas CenterInRect looks at checkState_.
    checkState_ = ReadUIConfigInt(SettingKey(), 0) != 0;
    doNotShow_ = checkState_ != 0;
  }
  SendMessageW(GetDlgItem(dialog, kCheck), BM_SETCHECK, checkState_ ? BST_CHECKED : BST_UNCHECKED,
               0);
  const bool vista = IsVistaOrLater();
  const int shift = vista ? 0 : 2;
  // The ticked and unticked pictures lie on the same spot, so one must be hidden;
  // ShowChoicePictures does that when the dialog is shown.
  Move(dialog, kTicked, 15, 353, 95, 19);
  Move(dialog, kUnticked, 15, 353, 95, 19);
  Move(dialog, kFirstButton, 321, 348, 66, 26);
  Move(dialog, kOk, 397, 348, 66, 26);
  for (int id : {kFirstButton, kOk}) {
    SendMessageW(GetDlgItem(dialog, id), WM_SETFONT, reinterpret_cast<WPARAM>(boldFont()), FALSE);
  }
  SetText(dialog, kOk, L"确定");
  for (int id : {kCheck, kCheckLabel, kFirstButton, kHidden1, kHidden2}) Show(dialog, id, false);
  Move(dialog, kCheckLabel, 35, 351 + shift);

  bool choice = kind_ == kInstalled || kind_ == kConnected;
  Show(dialog, kTicked, choice);
  Show(dialog, kUnticked, choice);
  Show(dialog, kOk, choice);
  Show(dialog, kUsb, kind_ == kMethod);
  Show(dialog, kWifi, kind_ == kMethod);
  Show(dialog, kAdvice, kind_ == kOffline);
  Show(dialog, kText, kind_ != kMethod);
  Show(dialog, kPicture, kind_ != kMethod);
  // From Vista on, the orange name is a separate label laid over a gap of spaces in the grey text.
  // Earlier systems hide the label and carry the name in the text itself, so changing the wording
  // or the font means realigning the gap and the label.
  Show(dialog, kHallName, vista && choice);
  switch (kind_) {
    case kInstalled:
      SetText(dialog, kHeading, L"游戏安装成功。");
      Move(dialog, kHeading, 210, 150 + shift, 250, 24);
      // The text starts at the same height as the heading on purpose: OnShow begins it with two
      // line breaks, which push its words below the heading.
      Move(dialog, kText, 210, 150 + shift, 250, 80);
      SetText(dialog, kHallName, L"Pelmar大厅");
      Move(dialog, kHallName, 303, 201 + shift, 80, 20);
      Move(dialog, kPicture, 15, 60);
      break;
    case kConnected:
      SetText(dialog, kHeading, L"您的手机已成功连接电脑");
      Move(dialog, kHeading, 250, 166 + shift, 210, 24);
      SetText(dialog, kText, vista ? L"立即去           安装游戏吧！" : L"立即去游戏库安装游戏吧！");
      Move(dialog, kText, 250, 193 + shift, 210, 24);
      SetText(dialog, kHallName, L"游戏库");
      // The label lies 40 pixels right of the text's left edge (290 against 250) and on the same
      // line, where the run of spaces leaves room for it.
      Move(dialog, kHallName, 290, 193 + shift, 60, 20);
      Move(dialog, kPicture, 0, 44);
      break;
    case kMethod:
      SetText(dialog, kHeading,
              L"WiFi连接功能暂未开放，敬请期待\n请使用USB连接方式连接您的手机和电脑。");
      Move(dialog, kHeading, 65, 258 + shift, 380, 44);
      Move(dialog, kUsb, 65, 67);
      Move(dialog, kWifi, 247, 67);
      // Replaces the heading text just set and moves the heading without resizing it, so the 380
      // by 44 size given above remains.
      SelectMethod(true);
      break;
    case kOffline:
      SetText(dialog, kHeading, L"您的手机已离线，请通过以下方式来重新连接手机");
      Move(dialog, kHeading, 30, 51 + shift, 420, 24);
      SetText(dialog, kText, L"手机上出现以下图示，请点击确定进行授权");
      Move(dialog, kText, 30, 78 + shift, 420, 20);
      SetText(dialog, kAdvice,
              L"手机上未出现上述图标，建议进行以下操作\n尝试重新插拔数据线 / 更换USB接口 / "
              L"重启手机后进行连接");
      Move(dialog, kAdvice, 30, 328 + shift, 420, 40);
      Move(dialog, kPicture, 22, 107);
      break;
    default:
      break;
  }
}

void CMessageDialog2::CenterInRect(const RECT& rect) {
  // Follows the value loaded in OnFrameReady, or the kCheck box; a picture clicked in this dialog
  // does not alter it.
  if (checkState_ != 0) return;
  CSkinnedDialog::CenterInRect(rect);
}

// Exactly one of the two overlapping pictures is visible, chosen by doNotShow_.
void CMessageDialog2::ShowChoicePictures() {
  Show(hwnd(), kTicked, doNotShow_);
  Show(hwnd(), kUnticked, !doNotShow_);
}

// Disables the button of the chosen method and enables the other, so only a switch can be clicked.
// The colour has to be stored before the redraw, because StaticTextColour hands it out while the
// heading paints.
void CMessageDialog2::SelectMethod(bool usb) {
  HWND dialog = hwnd();
  EnableWindow(GetDlgItem(dialog, kUsb), usb ? FALSE : TRUE);
  EnableWindow(GetDlgItem(dialog, kWifi), usb ? TRUE : FALSE);
  methodColour_ = usb ? RGB(0, 0, 0) : RGB(128, 128, 128);
  SetText(dialog, kHeading, usb ? L"使用USB数据线连接电脑。" : L"Wi-Fi功能即将开放，敬请期待。");
  Move(dialog, kHeading, 65, 258 + (IsVistaOrLater() ? 0 : 2));
  HWND heading = GetDlgItem(dialog, kHeading);
  RedrawWindow(heading, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // Transparent text repaints over the background only when the control is shown anew.
  ShowWindow(heading, SW_HIDE);
  ShowWindow(heading, SW_SHOW);
}

// Runs for showing and hiding alike. A kMethod dialog returns to USB each time, whatever was
// picked before.
void CMessageDialog2::OnShow(bool shown) {
  HWND dialog = hwnd();
  if (kind_ == kMethod) SelectMethod(true);
  if (kind_ == kInstalled) {
    if (shown) {
      SetText(dialog, kHeading, L"游戏安装成功！");
      std::wstring text = L"\n\n恭喜您，\"" + gameName_ + L"\"已成功安装，\n请打开手机中的 \"" +
                          (IsVistaOrLater() ? std::wstring(17, L' ') : std::wstring(L"Pelmar大厅")) +
                          L"\" 查看。";
      SetText(dialog, kText, text.c_str());
      if (g_animation.button != nullptr && g_animation.frames[0] != nullptr) {
        g_animation.button->SetImageBitmap(g_animation.frames[0], 1, 183, true);
      }
      // Restarts the cycle with the first frame already on the button. The first tick draws frame
      // 1 once more, so that frame stays for two periods at the start. Setting a timer with an id
      // the window already uses replaces it, so repeated shows do not stack timers.
      step_ = -1;
      SetTimer(dialog, kAnimationTimer, kAnimationPeriod, nullptr);
    } else {
      KillTimer(dialog, kAnimationTimer);
    }
  }
  if (kind_ == kInstalled || kind_ == kConnected) ShowChoicePictures();
}

// Cycles step_ through -1, 0 and 1 for frames 1, 2 and 3. From -1 it draws frame 1 and moves to 0;
// from 0 it draws frame 2 and moves to 1; from 1 it draws frame 3 and returns to -1. The step
// advances even when a bitmap is null, so a frame that did not load merely leaves the previous
// picture standing.
void CMessageDialog2::Step() {
  int c = step_;
  step_ = c + 1;
  int frame = c <= -1 ? 1 : c == 0 ? 2 : 3;
  if (c >= 1) step_ = -1;
  HBITMAP bitmap = AnimationFrame(frame);
  if (g_animation.button != nullptr && bitmap != nullptr) {
    g_animation.button->SetImageBitmap(bitmap, 1, 183, true);
  }
}

void CMessageDialog2::OnCommand(int id) {
  switch (id) {
    case kCheck:
      checkState_ = SendMessageW(GetDlgItem(hwnd(), kCheck), BM_GETCHECK, 0, 0) == BST_CHECKED;
      break;
    case kFirstButton:
      EndDialog(0);
      break;
    case kOk:
      // These two kinds hand back 1 and store nothing. Otherwise the dialog is hidden and the
      // choice is written either way, so an unticked choice overwrites an earlier "1" with "0".
      if (kind_ == kMethod || kind_ == kOffline) {
        EndDialog(1);
      } else {
        ShowDialog(SW_HIDE);
        WriteUIConfigString(SettingKey(), doNotShow_ ? L"1" : L"0");
      }
      break;
    case kClose:
      // Hides without saving: a choice clicked since the last OK stays in doNotShow_ but does not
      // reach the settings.
      ShowDialog(SW_HIDE);
      break;
    case kUsb:
      SelectMethod(true);
      break;
    case kWifi:
      SelectMethod(false);
      break;
    case kTicked:
      // Clicking a picture reverses what it shows, so the ticked one clears the choice and the
      // unticked one sets it.
      doNotShow_ = false;
      ShowChoicePictures();
      break;
    case kUnticked:
      doNotShow_ = true;
      ShowChoicePictures();
      break;
    default:
      break;
  }
}

bool CMessageDialog2::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                           LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp));
      result = 0;
      return true;
    case WM_SHOWWINDOW:
      // wParam is FALSE when the window is being hidden, which is how OnShow knows to stop the
      // timer.
      OnShow(wp != FALSE);
      return false;
    case WM_TIMER:
      // Other timers, and ticks in other kinds, are reported as unhandled without passing through
      // the base class.
      if (wp == kAnimationTimer && kind_ == kInstalled) {
        Step();
        result = 0;
        return true;
      }
      return false;
    default:
      return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

}  // namespace app
