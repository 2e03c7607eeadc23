/*
 * Owns the pop-up's browser and links it to the page bridge; Navigate does nothing until a browser
 * has been created.
 */
#include "app/popup_pages.h"

#include "logic/morvane_main_logic.h"

namespace app {

BridgePopupPages::BridgePopupPages(CMorvaneMainLogic& bridge, std::function<int()> hallReady)
    : bridge_(bridge), hallReady_(std::move(hallReady)) {}

BridgePopupPages::~BridgePopupPages() = default;

HWND BridgePopupPages::CreatePopupBrowser(HWND parent, const RECT& place) {
  auto fresh = std::make_unique<ui::CCustomWebBrowser>();
  if (!fresh->Create(parent, place.left, place.top, place.right - place.left,
                     place.bottom - place.top)) {
    return nullptr;
  }
  // The bridge gets a plain pointer while ownership stays here. An earlier browser is destroyed by
  // the move below, after the new one is attached.
  bridge_.AttachPopupBrowser(fresh.get());
  browser_ = std::move(fresh);
  return browser_->GetHWND();
}

void BridgePopupPages::Navigate(const std::wstring& address) {
  if (browser_ != nullptr) browser_->Navigate(address);
}

int BridgePopupPages::HallReady() { return hallReady_ ? hallReady_() : 1; }

}  // namespace app
