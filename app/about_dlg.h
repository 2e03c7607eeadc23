// The About box, the invisible dot window whose shadow draws the flying dot of an added task,
// and the desktop shortcut of the program.
#pragma once

#include <windows.h>

#include "app/skinned_dialog.h"
#include "platform/ui/hyperlink.h"

namespace app {

class CAboutDlg : public CSkinnedDialog {
 public:
  enum : int {
    kPicture = 1042,
    kTitle = 1043,
    kClose = 1044,
    kVersion = 1045,
    kNotice2 = 1046,
    kNotice1 = 1047,
    kOk = 1048,
    kPortalLink = 1049,
    kAgreementLink = 1050,
    kLogo = 1052,
  };
  static constexpr int kWidth = 382;
  static constexpr int kHeight = 257;

  CAboutDlg();

 protected:
  // The dot window shares the code with its own template and size.
  CAboutDlg(UINT templateId, const FrameLook& look);
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void SkinStatic(HWND control, int id) override;
  bool SkinPictureButton(HWND control, int id) override;
  void OnFrameReady() override;

 private:
  ui::HyperLink portalLink_;
  ui::HyperLink agreementLink_;
};

class CAddTaskDot : public CAboutDlg {
 public:
  static constexpr int kSize = 40;
  CAddTaskDot();

 protected:
  void OnFrameReady() override;
};

// The desktop folder from the shell into a buffer of 260 characters; false when there is none.
bool GetDesktopFolder(wchar_t* folder);

// A shell link saved as folder\fileName. Target null: the running program; a replacement target
// is set as the path instead; a hotkey whose low word is 0 and a null description are left out.
bool CreateShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* fileName,
                    const wchar_t* replacementTarget, DWORD hotkey, const wchar_t* description,
                    int showCommand);

// "Morvane.lnk" on the desktop for the running program (an existing one is overwritten).
bool CreateDesktopShortcut();

}  // namespace app
