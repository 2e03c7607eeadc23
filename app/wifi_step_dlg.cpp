/*
 * Runs a four-step guide in a single window whose texts and pictures change in place. The skin
 * hooks attach fonts, links and picture buttons to the dialog's controls and keep the button
 * pointers. They have to run before OnFrameReady, whose first Step does nothing while the phone or
 * line picture is missing. After that the arrow buttons call Step through WM_COMMAND, and the
 * links arrive as WM_NOTIFY. Closing only hides the window, so the current step is kept.
 */
#include "app/wifi_step_dlg.h"

#include <commctrl.h>

#include <string>

#include "app/button_factories.h"
#include "app/program_path.h"
#include "app/resources/resource.h"
#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "platform/ui/gdi.h"
#include "platform/ui/shell_open.h"

namespace app {

namespace {

constexpr int kWidth = 558;
constexpr int kHeight = 383;
// Pictures are numbered from 1 to this count, one per step, so it has to change together with
// kStepCount.
constexpr int kFrameCount = 4;

FrameLook WifiStepLook() {
  FrameLook look;
  look.backgroundStrip = IDB_BG_MESSAGE2_ALT;
  look.width = kWidth;
  look.height = kHeight;
  look.windowText = L"提示信息";
  look.titleId = kWifiTitle;
  look.closeId = kWifiClose;
  return look;
}

const ControlPlace kPlaces[] = {
    {kWifiHiddenPicture, 2, 30}, {kWifiHeading, 265, 108},    {kWifiStepNumber, 265, 164},
    {kWifiStepText, 265, 196},   {kWifiHint, 265, 246},       {kWifiHallLink, 442, 245},
    {kWifiOk, 286, 219},         {kWifiPhonePicture, 21, 50}, {kWifiPrevious, 18, 176},
    {kWifiNext, 206, 176},       {kWifiLinePicture, 265, 138},
};

struct StepTexts {
  const wchar_t* number;
  const wchar_t* text;
};

// Indexed by step_, which Step keeps between 0 and kStepCount - 1.
const StepTexts kSteps[CWifiStepDlg::kStepCount] = {
    {L"步骤1", L"在手机的应用程序中找到“Pelmar”，并点击开启"},
    {L"步骤2", L"点击游戏大厅中“更多”板块，选择“连接电脑”"},
    {L"步骤3", L"点击“开启WI-FI”连接"},
    {L"步骤4", L"获取验证码，并将获取到的验证码输入Morvane"},
};

// InvalidateRect only marks the area, with its background to be erased so that no old text shows
// through; UpdateWindow then paints at once instead of waiting for the message queue.
void Repaint(HWND control) {
  InvalidateRect(control, nullptr, TRUE);
  UpdateWindow(control);
}

}  // namespace

CWifiStepDlg::CWifiStepDlg() : CSkinnedDialog(IDD_WIFI_STEP, WifiStepLook()) {}

CWifiStepDlg::~CWifiStepDlg() {
  // The hall dialog is owned by this window: it goes first.
  hall_.reset();
  // Destroyed here, while the members and overrides of this class still exist for the messages
  // that destruction sends.
  if (hwnd() != nullptr) DestroyWindow(hwnd());
  // WM_SETFONT does not hand the font over to the control, so it is freed here, after the controls
  // that use it are gone.
  if (stepFont_ != nullptr) DeleteObject(stepFont_);
}

void CWifiStepDlg::SkinStatic(HWND control, int id) {
  HFONT font = normalFont();
  if (id == kWifiTitle) font = boldFont();
  if (id == kWifiHeading || id == kWifiStepNumber) {
    // Made on first need and shared by the heading and the step number, so a second call does not
    // create another font.
    if (stepFont_ == nullptr) stepFont_ = ui::CreateFaceFont(faceName(), -16, FW_BOLD);
    font = stepFont_;
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (id == kWifiPortalLink) portalLink_.SubclassWindow(control);
  if (id == kWifiHallLink) hallLink_.SubclassWindow(control);
}

// Returns true only for the four ids that become picture buttons; the stored pointers are what
// Step and OnFirstVisiblePaint work on.
bool CWifiStepDlg::SkinPictureButton(HWND control, int id) {
  switch (id) {
    case kWifiPhonePicture:
      phone_ = CreateGdiPngButton(control, L"\\image\\WifiStep\\WifiStep_Phone1.png", 1, 0, false);
      return true;
    case kWifiPrevious:
      previous_ = CreateGdiPngButton(control, L"\\image\\WifiStep\\WifiStep_Left.png", 3, 31, true);
      return true;
    case kWifiNext:
      next_ = CreateGdiPngButton(control, L"\\image\\WifiStep\\WifiStep_Right.png", 3, 31, true);
      return true;
    case kWifiLinePicture:
      line_ = CreateGdiPngButton(control, L"\\image\\WifiStep\\WifiStep_Line1.png", 1, 0, false);
      return true;
    default:
      return false;
  }
}

COLORREF CWifiStepDlg::StaticTextColour(int id) {
  switch (id) {
    case kWifiHeading:
      return RGB(85, 85, 85);
    case kWifiStepNumber:
      return RGB(62, 133, 215);
    case kWifiStepText:
    case kWifiHint:
      return RGB(140, 140, 140);
    default:
      return RGB(0, 0, 0);
  }
}

void CWifiStepDlg::OnFrameReady() {
  HWND dlg = hwnd();
  PlaceControls(dlg, kPlaces);
  SetDlgItemTextW(dlg, kWifiOk, L"确定");
  SetDlgItemTextW(dlg, kWifiPortalLink, AnsiToCString(GetDeploymentSettings().portalUrl).c_str());
  // step_ starts at -1, so this brings it to 0 and fills in the first step's texts.
  Step(+1);
}

void CWifiStepDlg::Step(int direction) {
  if (phone_ == nullptr || line_ == nullptr) return;
  int step = step_ + direction;
  // Clamped at both ends: next on step 3 gives 4 and falls back to 3, previous on step 0 gives -1
  // and returns to 0.
  step_ = step < 0 ? 0 : step >= kStepCount ? kStepCount - 1 : step;
  HWND dlg = hwnd();
  SetDlgItemTextW(dlg, kWifiStepNumber, kSteps[step_].number);
  SetDlgItemTextW(dlg, kWifiStepText, kSteps[step_].text);
  Repaint(GetDlgItem(dlg, kWifiStepNumber));
  Repaint(GetDlgItem(dlg, kWifiStepText));
  // The pictures get a direction, not a step number, so their frames have to be added in step
  // order.
  phone_->StepFrame(direction > 0);
  line_->StepFrame(direction > 0);
  if (previous_ != nullptr) Repaint(previous_->hwnd());
  if (next_ != nullptr) Repaint(next_->hwnd());
}

void CWifiStepDlg::HideHallDialog() {
  if (hall_ != nullptr) hall_->ShowDialog(SW_HIDE);
}

void CWifiStepDlg::OpenHallDialog() {
  // Created on the first click and then kept; later clicks show the same dialog again.
  if (hall_ == nullptr) {
    hall_ = std::make_unique<CDownloadHallDlg>();
    hall_->Create(hwnd());
  }
  hall_->ShowDialog(SW_SHOW);
}

void CWifiStepDlg::OnFirstVisiblePaint() {
  for (CGdiPngButton* button : {phone_, previous_, next_, line_}) {
    // Any button the dialog did not supply is still null and is passed over.
    if (button != nullptr) button->SnapshotBackground();
  }
  for (int i = 1; i <= kFrameCount; ++i) {
    const std::wstring n = std::to_wstring(i);
    const std::wstring phoneFrame = L"\\image\\WifiStep\\WifiStep_Phone" + n + L".png";
    const std::wstring lineFrame = L"\\image\\WifiStep\\WifiStep_Line" + n + L".png";
    if (phone_ != nullptr) phone_->AddFrame(MakeProgramPath(phoneFrame.c_str()).c_str());
    if (line_ != nullptr) line_->AddFrame(MakeProgramPath(lineFrame.c_str()).c_str());
  }
}

bool CWifiStepDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                        LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kWifiClose:
        case kWifiOk:
          ShowDialog(SW_HIDE);
          break;
        case kWifiPrevious:
          Step(-1);
          break;
        case kWifiNext:
          Step(+1);
          break;
        default:
          // Commands of other controls go to the base class; the handled ones fall out of the
          // inner switch to the shared answer below.
          return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
      }
      result = 0;
      return true;
    case WM_NOTIFY: {
      const UINT_PTR link = LinkClickId(lp);
      // Zero means the notification is not a link click, so the base class gets it.
      if (link == 0) break;
      if (link == kWifiPortalLink) {
        // Read from the same setting as the link's text, so the address shown is the one opened.
        ui::ShellOpen(AnsiToCString(GetDeploymentSettings().portalUrl).c_str());
      } else if (link == kWifiHallLink) {
        OpenHallDialog();
      }
      result = 0;
      return true;
    }
    default:
      break;
  }
  return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

}  // namespace app
