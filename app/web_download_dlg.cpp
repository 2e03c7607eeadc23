/*
 * Turns download notices into what one small window displays. ShowInfo centres and shows the
 * window and puts it in the waiting state; each later SetState looks its status code up in a table
 * and passes the resulting view to Apply, which sets the status line, bar, percentage, retry
 * button and animation together. lastProgress_ filters out downloading notices that bring no
 * progress. Closing only hides the window and clears its key, so the same object can be shown
 * again, and a retry hands that key to the logic window's tasks.
 */
#include "app/web_download_dlg.h"

#include <cstdio>
#include <initializer_list>

#include "app/program_path.h"
#include "app/resources/resource.h"
#include "app/logic_window_tasks.h"
#include "app/ui_action_report.h"
#include "foundation/general.h"

namespace app {

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 257;
constexpr int kCaptionBelow = 90;
constexpr int kNoProgress = -1;
// The notice's own percent, for the download view.
constexpr int kNoticePercent = -2;
// The old click command the window also takes from its buttons.
constexpr WORD kLegacyClickCommand = 1078;
constexpr int32_t kStatusDownloading = 1;
// The usage report of a window that shows a game.
constexpr int32_t kReportWebDownloadShown = 8;

FrameLook WebDownloadLook() {
  FrameLook look;
  look.backgroundStrip = IDB_BG_WIZARD;
  look.width = kWidth;
  look.height = kHeight;
  look.captionBelow = kCaptionBelow;
  look.windowText = L"右下角弹窗提示";
  return look;
}

// One view shared by several status codes. Aggregate initialisation gives the arrays behind codes
// the lifetime of the static table; assigning a braced list to codes later would leave it pointing
// at a dead array. In each row exactly one of the bar and the animation is shown, because both
// controls sit at the same place in the window.
struct StatusRow {
  std::initializer_list<int32_t> codes;
  WebDownloadView view;
};

// Flags: hide percentage, show retry, show bar, show animation.
const StatusRow kStatusViews[] = {
    {{1}, {L"正在下载...", kWebDownloadGrey, kNoticePercent, 1, false, false, true, false}},
    {{3}, {L"等待下载...", kWebDownloadGrey, 0, 1, true, false, true, false}},
    {{4, 11}, {L"下载失败，请重新下载", kWebDownloadRed, 0, 1, false, true, true, false}},
    {{5}, {L"等待安装...", kWebDownloadGrey, 100, 2, true, false, true, false}},
    {{6, 12}, {L"正在安装...", kWebDownloadGrey, 0, 2, true, false, false, true}},
    {{7}, {L"安装失败，请重试", kWebDownloadRed, 100, 2, true, true, true, false}},
    {{8}, {L"安装完成", kWebDownloadGrey, 100, 2, true, false, true, false}},
    {{10, 91}, {L"安装失败，请确认你的手机是否已经连接至电脑", kWebDownloadRed, 100, 2, true, true, true, false}},
    {{92, 93}, {L"正在检测驱动信息...", kWebDownloadGrey, 0, 2, true, false, false, true}},
    {{94, 95}, {L"驱动安装失败，请确认打开手机调试模式，再重试", kWebDownloadRed, 0, 2, true, true, true, false}},
    {{96}, {L"安装失败，手机存储空间不足", kWebDownloadRed, 100, 2, true, true, true, false}},
};

// Holds the same values as the row for code 3, but is applied by ShowInfo without a status code.
const WebDownloadView kWaitingView = {L"等待下载...", kWebDownloadGrey, 0, 1, true, false, true, false};

// Turns a position and size into the edges a RECT holds: At(336, 1, 43, 26) gives right 379 and
// bottom 27, just inside the 380 wide window.
RECT At(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

// SW_SHOWNA shows the control without activating it.
void Show(PnControl& control, bool show) { ShowWindow(control.hwnd(), show ? SW_SHOWNA : SW_HIDE); }

}  // namespace

// Copies the matching row into storage and returns its address, so the result lives only as long
// as the caller's storage. An unknown code returns null and leaves storage untouched.
const WebDownloadView* FindWebDownloadView(int32_t statusCode, int32_t percent,
                                           WebDownloadView& storage) {
  for (const StatusRow& row : kStatusViews) {
    for (int32_t code : row.codes) {
      if (code != statusCode) continue;
      storage = row.view;
      // Only the downloading row takes the notice's percent: code 1 with 42 gives progress 42,
      // while code 5 gives 100 whatever the notice says.
      if (storage.progress == kNoticePercent) storage.progress = percent;
      return &storage;
    }
  }
  return nullptr;
}

std::wstring FormatSize(int64_t size) {
  struct Unit {
    int64_t bytes;
    const wchar_t* suffix;
  };
  // Ordered from the largest unit down, because the loop stops at the first one the size reaches.
  // 1048575 misses M by one byte and becomes 1023K; 1572864 becomes 1M, the half being cut off.
  const Unit units[] = {{1073741824, L"G"}, {1048576, L"M"}, {1024, L"K"}};
  wchar_t text[32];
  for (const Unit& u : units) {
    if (size >= u.bytes) {
      swprintf(text, 32, L"%d%ls", static_cast<int>(size / u.bytes), u.suffix);
      return text;
    }
  }
  swprintf(text, 32, L"%dB", static_cast<int>(size));
  return text;
}

CWebDownloadDlg::CWebDownloadDlg(HWND owner)
    : CSkinnedDialog(IDD_WEB_DOWNLOAD, WebDownloadLook()), owner_(owner) {}

// The qualified name is needed because this Create hides the base class's function of the same
// name.
HWND CWebDownloadDlg::Create() { return ui::Dialog::Create(owner_); }

void CWebDownloadDlg::OnFrameReady() {
  CreateControls();
  // The timer runs from creation on, so the animation is stepped even while it is hidden.
  SetTimer(hwnd(), kAnimationTimer, kAnimationPeriodMs, nullptr);
}

// Builds the child controls in code, with placeholder texts and a bar position of 80. ShowInfo
// replaces the name, the information line, the status, the percentage and the bar position before
// the user needs them.
void CWebDownloadDlg::CreateControls() {
  HWND dlg = hwnd();
  title_.Create(dlg, At(33, 6, 230, 18));
  title_.SetFont(-12, false, true, false);
  title_.SetColor(RGB(57, 69, 85));
  title_.SetText(L"Morvane 应用安装");

  heading_.Create(dlg, At(107, 64, 270, 18));
  heading_.SetFont(-12, false, false, false);
  heading_.SetText(L"Morvane正在为你安装");

  gameName_.Create(dlg, At(107, 86, 270, 18));
  gameName_.SetFont(-14, false, true, false);
  gameName_.SetColor(RGB(85, 85, 85));
  gameName_.SetText(L"游戏名");

  gameInfo_.Create(dlg, At(107, 109, 270, 18));
  gameInfo_.SetFont(-12, false, false, false);
  gameInfo_.SetText(L"游戏信息");

  status_.Create(dlg, At(21, 149, 290, 14));
  status_.SetFont(-12, false, false, false);
  status_.SetText(L"正在下载...");

  percentage_.Create(dlg, At(330, 149, 50, 14));
  percentage_.SetFont(-12, false, false, false);
  percentage_.SetText(L"10%");

  close_.Create(dlg, At(336, 1, 43, 26));
  close_.SetImage(MakeProgramPath(L"image\\Com_Close.png").c_str(), 3, 43, true);

  icon_.Create(dlg, At(16, 61, 71, 71));
  icon_.SetSize(71, 71);
  icon_.SetImage(MakeProgramPath(L"image\\WebDownloadDlg_DefaultIcon.png").c_str(), 1, 0, false);
  // A disabled child takes no mouse input; the system gives it to the parent instead. The bar and
  // the animation are disabled in the same way.
  EnableWindow(icon_.hwnd(), FALSE);

  // Created without WS_VISIBLE, so the button stays hidden until Apply meets a view with
  // showRetry.
  retry_.Create(dlg, At(286, 215, 0, 20), kPnControlStyle & ~WS_VISIBLE);
  retry_.SetImage(MakeProgramPath(L"image\\Com_BtnBg1.png").c_str(), 4, 77, true);
  retry_.SetFont(-14, false, true, true);
  retry_.SetTextColors(RGB(255, 255, 255), RGB(255, 255, 255), RGB(200, 216, 239),
                       RGB(160, 160, 160));
  retry_.SetText(L"重  试");

  bar_.Create(dlg, At(13, 170, 350, 20));
  // Edges, not sizes: the three slices cover x from 0 to 5, 5 to 11 and 11 to 16 of a strip 10
  // high.
  const RECT left = {0, 0, 5, 10}, middle = {5, 0, 11, 10}, right = {11, 0, 16, 10};
  bar_.SetSliceImage(L"bg", MakeProgramPath(L"\\image\\Comm_ProgBg.png").c_str(), left, middle, right);
  bar_.SetSliceImage(L"fg1", MakeProgramPath(L"\\image\\Comm_Progfg1.png").c_str(), left, middle, right);
  bar_.SetSliceImage(L"fg2", MakeProgramPath(L"\\image\\Comm_Progfg2.png").c_str(), left, middle, right);
  bar_.barWidth = 350;
  bar_.barHeight = 20;
  bar_.maximum = 100.0f;
  bar_.SetPos(80);
  EnableWindow(bar_.hwnd(), FALSE);

  animation_.Create(dlg, At(13, 170, 350, 10));
  for (int i = 1; i <= 15; ++i) {
    wchar_t name[96];
    // Two digits with a leading zero, so the file names run from 01 to 15.
    swprintf(name, 96, L"image\\WebDlDlg_Inst_Ani\\WebDlDlg_Inst_Ani_%02d.png", i);
    animation_.AddFrame(MakeProgramPath(name).c_str());
  }
  EnableWindow(animation_.hwnd(), FALSE);
}

void CWebDownloadDlg::ShowInfo(const WebDownloadNotice& notice) {
  RECT desktop;
  GetClientRect(GetDesktopWindow(), &desktop);
  int cx = (desktop.left + desktop.right) / 2;
  int cy = (desktop.top + desktop.bottom) / 2;
  // On a 1920 by 1080 desktop the centre is 960, 540, which puts the window at 770, 412; half of
  // 257 is rounded down to 128.
  MoveWindow(hwnd(), cx - kWidth / 2, cy - kHeight / 2, kWidth, kHeight, TRUE);
  ShowDialog(SW_SHOW);
  gameName_.SetText(AnsiToCString(notice.gameName));
  wchar_t info[256];
  swprintf(info, 256, L"大小：%ls   |   版本：%ls", FormatSize(notice.size).c_str(),
           AnsiToCString(notice.version).c_str());
  gameInfo_.SetText(info);
  // Without this reset, a window used again after reaching 80 percent would ignore the next
  // download's notices up to 80.
  lastProgress_ = 0;
  Apply(kWaitingView);
  ReportUIAction(kReportWebDownloadShown);
}

void CWebDownloadDlg::SetState(const WebDownloadNotice& notice) {
  WebDownloadView storage;
  const WebDownloadView* view = FindWebDownloadView(notice.statusCode, notice.percent, storage);
  // A code missing from the table leaves the display as it is.
  if (view == nullptr) return;
  if (notice.statusCode == kStatusDownloading) {
    // Progress must rise to be shown: after 40, another 40 or a 39 is dropped and 41 passes. 100
    // is let through even when repeated.
    if (notice.percent < 100 && notice.percent < lastProgress_ + 1) return;
    lastProgress_ = notice.percent;
  }
  Apply(*view);
}

void CWebDownloadDlg::SetIcon(const WebDownloadNotice& notice) {
  icon_.SetImage(AnsiToCString(notice.localPath).c_str(), 1, 0, false);
}

void CWebDownloadDlg::Apply(const WebDownloadView& view) {
  status_.SetText(view.statusText);
  status_.SetColor(view.statusColour);
  Show(retry_, view.showRetry);
  bar_.SetForeground(view.foreground);
  // A value outside 0 to 100 moves neither the bar nor the text; the previous percentage then
  // stays unless the view hides it.
  const bool inRange = view.progress >= 0 && view.progress <= 100;
  if (inRange) bar_.SetPos(static_cast<float>(view.progress));
  if (view.hidePercent) {
    percentage_.SetText(L"");
  } else if (inRange) {
    wchar_t text[16];
    swprintf(text, 16, L"%d%%", view.progress);
    percentage_.SetText(text);
  }
  Show(bar_, view.showBar);
  Show(animation_, view.showAnimation);
}

void CWebDownloadDlg::OnClick(HWND control) {
  if (control == close_.hwnd()) {
    icon_.SetImage(MakeProgramPath(L"image\\WebDownloadDlg_DefaultIcon.png").c_str(), 1, 0, false);
    // From here on key() returns an empty string, until SetKey gives the window a new one.
    key_.clear();
    ShowDialog(SW_HIDE);
  } else if (control == retry_.hwnd()) {
    status_.SetText(L"重试中...");
    status_.SetColor(kWebDownloadGrey);
    // Hidden at once, so the button cannot be pressed again before another status brings it back.
    Show(retry_, false);
    percentage_.SetText(L"");
    bar_.SetPos(0);
    bar_.SetForeground(1);
    // The display has already changed by now; without a logic window nothing else happens.
    if (LogicWindowTasks* logic = GetLogicWindowTasks()) logic->RetryTask(key_);
  }
}

void CWebDownloadDlg::OnFirstVisiblePaint() {
  // The element type is spelled out because the braces mix pointers to different control classes,
  // from which no common type would be deduced.
  for (PnControl* control : std::initializer_list<PnControl*>{
           &title_, &heading_, &gameName_, &gameInfo_, &status_, &percentage_, &close_, &icon_,
           &retry_, &bar_, &animation_}) {
    control->SnapshotBackground();
  }
}

bool CWebDownloadDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                           LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      // The low word holds a click command rather than a control id, so OnClick tells the buttons
      // apart by the window handle in lp.
      if (LOWORD(wp) == kPnClickCommand || LOWORD(wp) == kLegacyClickCommand) {
        OnClick(reinterpret_cast<HWND>(lp));
        result = 0;
        return true;
      }
      break;
    case WM_TIMER:
      if (wp == kAnimationTimer) {
        animation_.NextFrame();
        result = 0;
        return true;
      }
      break;
    default:
      break;
  }
  return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
}

}  // namespace app
