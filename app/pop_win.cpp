/*
 * Fills a skinned frame with one of two contents, fixed by the kind given at construction.
 * OnFrameReady sets the texts, places the controls and asks the page host for a browser; OnShow
 * then decides which of them are visible and, for recommendations, loads the page. The action
 * button hides the pop-up and posts its kind to the main window, which does the actual work. A
 * null page host is allowed and leaves the pop-up without a browser.
 */
#include "app/pop_win.h"

#include "app/button_factories.h"
#include "app/ui_action_report.h"
#include "app/ui_config.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/deployment_settings.h"
#include "foundation/mimsa_lock.h"
#include "foundation/window_messages.h"
#include "phone/phone_session_state.h"

namespace app {

namespace {

constexpr wchar_t kRecommendationPage[] = L"/appdir/mobile/app_v61/tips_recom.html";
constexpr wchar_t kFirstTimeKey[] = L"FirstTimePopTips";

FrameLook PopLook() {
  FrameLook look;
  look.backgroundStrip = 279;
  look.width = CPopWin::kWidth;
  look.height = CPopWin::kHeight;
  look.captionBelow = 29;
  look.windowText = L"右下角弹窗提示";
  look.titleId = CPopWin::kTitle;
  look.closeId = CPopWin::kClose;
  look.shadowFirst = false;
  return look;
}

void Move(HWND dialog, int id, int x, int y) {
  SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Widens each char by itself with no code page conversion, so only ASCII text comes out right.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

CPopWin::CPopWin(int kind, HWND mainWindow, PopupPageHost* pages)
    : CSkinnedDialog(259, PopLook()), kind_(kind), mainWindow_(mainWindow), pages_(pages) {}

void CPopWin::SkinStatic(HWND control, int id) {
  HFONT font = id == kTitle ? boldFont() : id == kHeading ? bigBoldFont() : normalFont();
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

bool CPopWin::SkinPictureButton(HWND control, int id) {
  if (id == kPicture) {
    CreatePngButton(control, L"\\image\\Comm_PicOK.png", 1, 0, false);
    return true;
  }
  if (id == kAction) {
    CreatePngButton(control,
                    kind_ == kUnfinishedTasks ? L"\\image\\PopWin_BtnCheck.png"
                                              : L"\\image\\PopWin_BtnGame.png",
                    3, 77, true);
    return true;
  }
  return false;
}

COLORREF CPopWin::StaticTextColour(int id) {
  switch (id) {
    case kHeading:
      return RGB(85, 85, 85);
    case kText:
      return RGB(140, 140, 140);
    default:
      return RGB(0, 0, 0);
  }
}

void CPopWin::OnFrameReady() {
  HWND dialog = hwnd();
  SetDlgItemTextW(dialog, kTitle, L"手机游戏管理  ");
  SetDlgItemTextW(dialog, kHeading, L"设备已成功连接电脑");
  SetDlgItemTextW(dialog, kText, kind_ == kUnfinishedTasks
                                     ? L"您还有未完成的任务，正在为你安装。"
                                     : L"看看大家最爱玩的手机游戏，总有一款是你的菜。");
  Move(dialog, kPicture, 60, 85);
  Move(dialog, kHeading, 140, 96);
  Move(dialog, kText, 140, 120);
  Move(dialog, kAction, 292, 217);
  // These two template texts are not wanted here and are put far below the 257 pixel high window,
  // out of sight.
  Move(dialog, kTemplateText1, 20, 19000);
  Move(dialog, kTemplateText2, 20, 21200);
  RECT place = {2, 60, 2 + 370, 60 + 180};
  // Asked for whatever the kind, since OnShow settles its visibility; the answer may be null.
  if (pages_ != nullptr) browser_ = pages_->CreatePopupBrowser(dialog, place);
}

void CPopWin::CenterOnWorkArea() {
  RECT area = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  SetWindowPos(hwnd(), nullptr, (area.right - kWidth) / 2, (area.bottom - kHeight) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring CPopWin::RecommendationQuery() {
  int first = ReadUIConfigInt(kFirstTimeKey, 1);
  // Building the query uses up the first-time setting: a first call gives f=1 and stores 0, so a
  // later one gives f=0.
  if (first == 1) WriteUIConfigString(kFirstTimeKey, L"0");
  // Without a page host the hall app counts as present, the same answer as for an unknown state.
  int hall = pages_ == nullptr || pages_->HallReady() != 0 ? 1 : 0;
  std::wstring ids;
  AppContext* context = LogicWindowContext();
  if (context != nullptr && context->GetPhoneDataModel() != nullptr) {
    const uint64_t base = context->GetStartRsp().gameIdBase;
    // Held for the whole walk over the game list and released at the end of this block, before the
    // query is put together.
    mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
    for (const TGameInfo& game : context->GetPhoneDataModel()->GetGames()) {
      // Each id brings its own comma, the last one too: page ids 12 and 34 give "12,34,". With no
      // context or phone model the list stays empty.
      ids += PhonePageIdText(game.gameId, base) + L",";
    }
  }
  std::wstring query = L"f=" + std::to_wstring(first) + L"&h=" + std::to_wstring(hall) +
                       L"&id=" + ids;
  // A long game list is cut at 2045 characters; f and h stand in front, so they survive the cut.
  if (query.size() > kMaxQuery) query.resize(kMaxQuery);
  return query;
}

std::wstring CPopWin::RecommendationAddress() {
  return L"http://" + Wide(GetDeploymentSettings().webServer) + kRecommendationPage + L"?" +
         RecommendationQuery();
}

void CPopWin::OnShow(bool shown) {
  if (!shown) return;
  HWND dialog = hwnd();
  if (kind_ == kRecommendations) {
    for (int id : {kPicture, kHeading, kText, kAction}) {
      ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
    }
    if (browser_ != nullptr) ShowWindow(browser_, SW_SHOW);
    // Runs on every showing, so the page is loaded anew and its query built again each time.
    if (pages_ != nullptr) pages_->Navigate(RecommendationAddress());
  } else if (browser_ != nullptr) {
    ShowWindow(browser_, SW_HIDE);
  }
}

void CPopWin::Act() {
  ReportUIAction(kActionPopupButton);
  ShowDialog(SW_HIDE);
  // Posted rather than sent, so Act returns without waiting for the main window to handle it.
  PostMessageW(mainWindow_, WM_MAIN_POPUP_ACTION, static_cast<WPARAM>(kind_), 0);
}

bool CPopWin::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_SHOWWINDOW:
      OnShow(wp != FALSE);
      return false;
    case WM_COMMAND:
      if (LOWORD(wp) == kAction) {
        Act();
      } else if (LOWORD(wp) == kClose) {
        ReportUIAction(kActionPopupClose);
        ShowDialog(SW_HIDE);
      }
      result = 0;
      return true;
    case WM_LBUTTONUP:
      // For unfinished tasks a click on the pop-up's own surface counts as the action button; for
      // recommendations it does nothing.
      if (kind_ == kUnfinishedTasks) Act();
      result = 0;
      return true;
    default:
      return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

}  // namespace app
