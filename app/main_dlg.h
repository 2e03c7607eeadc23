// The main window "Morvane" as start-up and the hall link need it so far: dialog 129, shown with
// the show command start-up gives, the window the hall's messages act on. Closing it tells the
// hall and ends the message loop.
#pragma once

#include <windows.h>

#include "app/hall_link.h"
#include "platform/ui/dialog.h"

constexpr UINT IDD_MAIN_DIALOG = 129;

class CMainDlg : public ui::Dialog, public HallWindowSink {
 public:
  CMainDlg() : ui::Dialog(IDD_MAIN_DIALOG) {}

  void ShowWithOwnedDialogs() override;
  void HideWithOwnedDialogs() override;
  void BringToFront() override;
  void SetPageState(int page, bool force) override;
  void StartTask(int32_t gameId, const std::wstring& parameter, const std::wstring& source) override;

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void OnFinalMessage(HWND) override;
};
