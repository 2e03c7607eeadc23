// The guide that shows in four steps, two pictures each, how the phone's game-hall app connects
// to the PC over Wi-Fi and gives the verification code the page asks for; with links to the
// platform's web site and to the mobile hall download dialog.
#pragma once

#include <windows.h>

#include <memory>

#include "app/download_hall_dlg.h"
#include "app/gdi_png_button.h"
#include "app/skinned_dialog.h"
#include "platform/ui/hyperlink.h"

namespace app {

enum WifiStepControl {
  kWifiTitle = 1043,
  kWifiClose = 1044,
  kWifiOk = 1048,
  kWifiPortalLink = 1049,
  kWifiHallLink = 1050,
  kWifiPhonePicture = 1068,
  kWifiPrevious = 1069,
  kWifiNext = 1070,
  kWifiHeading = 1071,
  kWifiStepNumber = 1072,
  kWifiStepText = 1073,
  kWifiLinePicture = 1074,
  kWifiHint = 1075,
  kWifiHiddenPicture = 1042,
};

class CWifiStepDlg : public CSkinnedDialog {
 public:
  static constexpr int kStepCount = 4;

  CWifiStepDlg();
  ~CWifiStepDlg() override;

  // Moves the step by +1 or -1, kept within the four steps, with the texts and pictures.
  void Step(int direction);
  // Hides the mobile hall download dialog when it exists.
  void HideHallDialog();

  int step() const { return step_; }
  CDownloadHallDlg* hallDialog() const { return hall_.get(); }
  CGdiPngButton* phonePicture() const { return phone_; }
  CGdiPngButton* linePicture() const { return line_; }

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  COLORREF StaticTextColour(int id) override;
  void OnFrameReady() override;
  void OnFirstVisiblePaint() override;

 private:
  void OpenHallDialog();

  int step_ = -1;
  CGdiPngButton* phone_ = nullptr;
  CGdiPngButton* line_ = nullptr;
  CGdiPngButton* previous_ = nullptr;
  CGdiPngButton* next_ = nullptr;
  ui::HyperLink portalLink_;
  ui::HyperLink hallLink_;
  std::unique_ptr<CDownloadHallDlg> hall_;
  HFONT stepFont_ = nullptr;
};

}  // namespace app
