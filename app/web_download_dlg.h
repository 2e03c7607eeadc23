// The small frameless window that shows the download and installation of one game on the phone:
// its icon, name, size and version, a status line, a progress bar or a busy animation, the
// percentage, a retry and a close button. The main window keeps one per package name and
// drives it with web-download notices.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "app/pn_ani.h"
#include "app/pn_button.h"
#include "app/pn_label.h"
#include "app/pn_prog_bar.h"
#include "app/skinned_dialog.h"
#include "foundation/window_messages.h"

namespace app {

// What one status shows.
struct WebDownloadView {
  const wchar_t* statusText;
  COLORREF statusColour;
  int progress;  // 0 to 100; other values leave the bar as it is
  int foreground;
  bool hidePercent;
  bool showRetry;
  bool showBar;
  bool showAnimation;
};

constexpr COLORREF kWebDownloadGrey = RGB(140, 140, 140);
constexpr COLORREF kWebDownloadRed = RGB(229, 95, 96);

// The view of a status code with the notice's percent; null for a code that changes nothing.
const WebDownloadView* FindWebDownloadView(int32_t statusCode, int32_t percent,
                                           WebDownloadView& storage);

// "1023B", "1K", "1M", "1G": the size truncated in the largest unit it reaches.
std::wstring FormatSize(int64_t size);

class CWebDownloadDlg : public CSkinnedDialog {
 public:
  // Timer 1 steps the animation every 50 ms.
  static constexpr UINT_PTR kAnimationTimer = 1;
  static constexpr UINT kAnimationPeriodMs = 50;

  explicit CWebDownloadDlg(HWND owner);

  // Creates the hidden window, owned by the owner given to the constructor.
  HWND Create();

  // Kind 2: the game's information, centred on the desktop and shown, waiting to download.
  void ShowInfo(const WebDownloadNotice& notice);
  // Kind 1: the view of the notice's status.
  void SetState(const WebDownloadNotice& notice);
  // Kind 0: the game's icon from the notice's local path.
  void SetIcon(const WebDownloadNotice& notice);

  const std::string& key() const { return key_; }
  void SetKey(const std::string& key) { key_ = key; }
  int lastProgress() const { return lastProgress_; }

  // The controls, for the owner's tests.
  CpnLabel& title() { return title_; }
  CpnLabel& heading() { return heading_; }
  CpnLabel& gameName() { return gameName_; }
  CpnLabel& gameInfo() { return gameInfo_; }
  CpnLabel& status() { return status_; }
  CpnLabel& percentage() { return percentage_; }
  CpnButton& closeButton() { return close_; }
  CpnButton& icon() { return icon_; }
  CpnButton& retry() { return retry_; }
  CpnProgBar& bar() { return bar_; }
  CpnAni& animation() { return animation_; }

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void OnFrameReady() override;
  void OnFirstVisiblePaint() override;

 private:
  void CreateControls();
  void Apply(const WebDownloadView& view);
  void OnClick(HWND control);

  HWND owner_;
  std::string key_;
  int lastProgress_ = 0;
  CpnLabel title_;
  CpnLabel heading_;
  CpnLabel gameName_;
  CpnLabel gameInfo_;
  CpnLabel status_;
  CpnLabel percentage_;
  CpnButton close_;
  CpnButton icon_;
  CpnButton retry_;
  CpnProgBar bar_;
  CpnAni animation_;
};

}  // namespace app
