// The pop-up the main window shows when a phone has connected: a note that unfinished tasks are
// being installed, with a button to look at them (kind 0), or the platform's recommendation page
// in an embedded browser (kind 1).
#pragma once

#include <windows.h>

#include <string>

#include "app/skinned_dialog.h"

namespace app {

// What the pop-up needs of the page side: its embedded browser, handed to the page bridge, and
// the task list's phone condition. The page bridge gives the program's; tests their own.
class PopupPageHost {
 public:
  // Creates the browser as a child of the pop-up at the place and hands it to the page bridge
  // (which binds it to the pop-up's script channel); answers its window.
  virtual HWND CreatePopupBrowser(HWND parent, const RECT& place) = 0;
  virtual void Navigate(const std::wstring& address) = 0;
  // The task list's hallReady: 0 when the phone lacks the hall app, any other value otherwise
  // (also while it is unknown).
  virtual int HallReady() = 0;

 protected:
  ~PopupPageHost() = default;
};

class CPopWin : public CSkinnedDialog {
 public:
  enum Kind : int { kUnfinishedTasks = 0, kRecommendations = 1 };
  enum : int {
    kTitle = 1043,
    kClose = 1044,
    kTemplateText1 = 1046,
    kTemplateText2 = 1049,
    kLink2 = 1050,
    kHeading = 1054,
    kText = 1055,
    kAction = 1056,
    kPicture = 1057,
  };
  static constexpr int kWidth = 380;
  static constexpr int kHeight = 257;
  static constexpr size_t kMaxQuery = 2045;

  CPopWin(int kind, HWND mainWindow, PopupPageHost* pages);

  int kind() const { return kind_; }
  HWND browser() const { return browser_; }
  void CenterOnWorkArea();

  // "f=%d&h=%d&id=%s" of the recommendation page: f is 1 only on the first one ever (the
  // setting "FirstTimePopTips"), h the phone condition, id each phone game's page id and ",".
  std::wstring RecommendationQuery();
  // The page's whole address on the platform's page server.
  std::wstring RecommendationAddress();

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  COLORREF StaticTextColour(int id) override;
  void OnFrameReady() override;

 private:
  void OnShow(bool shown);
  void Act();

  int kind_;
  HWND mainWindow_;
  PopupPageHost* pages_;
  HWND browser_ = nullptr;
};

}  // namespace app
