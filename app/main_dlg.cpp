#include "app/main_dlg.h"

#include <memory>

#include "foundation/debug_log.h"
#include "foundation/general.h"

void CMainDlg::ShowWithOwnedDialogs() { ShowWindow(hwnd(), SW_SHOW); }

void CMainDlg::HideWithOwnedDialogs() { ShowWindow(hwnd(), SW_HIDE); }

void CMainDlg::BringToFront() {
  ShowWindow(hwnd(), SW_SHOW);
  SetForegroundWindow(hwnd());
}

void CMainDlg::SetPageState(int page, bool force) {
  DebugLog("main window", "page %d%s\n", page, force ? " (forced)" : "");
}

void CMainDlg::StartTask(int32_t gameId, const std::wstring& parameter, const std::wstring& source) {
  DebugLog("main window", "start task %ld with \"%s\" from %s\n", static_cast<long>(gameId),
           CStringToAnsi(parameter).c_str(), CStringToAnsi(source).c_str());
}

bool CMainDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowTextW(hwnd, L"Morvane");
      SetHallMessageWindow(hwnd);
      result = TRUE;
      return true;
    case WM_SHOWWINDOW:
      if (wp) RaiseThroughHall();
      return false;
    case WM_MAIN_HALL_MESSAGE: {
      std::unique_ptr<HallMessage> message(reinterpret_cast<HallMessage*>(lp));
      if (message) HandleHallMessage(*message, *this);
      result = 0;
      return true;
    }
    case WM_CLOSE:
      SendPipeExit();
      ReleasePipe();
      DestroyWindow(hwnd);
      result = 0;
      return true;
    case WM_DESTROY:
      SetHallMessageWindow(nullptr);
      return false;
    default:
      return ui::Dialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

void CMainDlg::OnFinalMessage(HWND) { PostQuitMessage(0); }
