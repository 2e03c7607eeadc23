// The program's page side of the recommendation pop-ups: each pop-up gets a browser of its own,
// bound by the page bridge to the pop-up's script channel, and the phone condition comes from
// the task list.
#pragma once

#include <functional>
#include <memory>

#include "app/pop_win.h"
#include "platform/ui/custom_web_browser.h"

class CMorvaneMainLogic;

namespace app {

class BridgePopupPages : public PopupPageHost {
 public:
  // hallReady answers the task list's hallReady; empty answers "unknown" (1).
  BridgePopupPages(CMorvaneMainLogic& bridge, std::function<int()> hallReady);
  ~BridgePopupPages();

  // A new browser for each pop-up built; the previous one goes once the channel is bound to
  // the new one.
  HWND CreatePopupBrowser(HWND parent, const RECT& place) override;
  void Navigate(const std::wstring& address) override;
  int HallReady() override;

  ui::CCustomWebBrowser* browser() const { return browser_.get(); }

 private:
  CMorvaneMainLogic& bridge_;
  std::function<int()> hallReady_;
  std::unique_ptr<ui::CCustomWebBrowser> browser_;
};

}  // namespace app
