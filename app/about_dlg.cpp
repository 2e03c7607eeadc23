/*
 * Builds two windows from one skinned dialog class and, separately, saves shell links. A FrameLook
 * made here gives the base class the size, the title and the control ids; overridden hooks then
 * supply fonts, the logo and the final layout, and the message handler serves the close button and
 * the two links. The dot window reuses all of this with its own template and look, then makes
 * itself transparent. The shortcut code does not depend on the dialogs: it finds the desktop
 * folder and writes a link through COM.
 */
#include "app/about_dlg.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "app/button_factories.h"
#include "foundation/deployment_settings.h"
#include "platform/ui/shell_open.h"

namespace app {

namespace {

FrameLook AboutLook() {
  FrameLook look;
  look.backgroundStrip = 224;
  look.width = CAboutDlg::kWidth;
  look.height = CAboutDlg::kHeight;
  look.windowText = L"关于Morvane";
  look.titleId = CAboutDlg::kTitle;
  look.closeId = CAboutDlg::kClose;
  look.shadowFirst = false;
  return look;
}

FrameLook DotLook() {
  // Starts from the About look, so the title and close ids match the controls that the shared
  // CAboutDlg code handles.
  FrameLook look = AboutLook();
  look.width = CAddTaskDot::kSize;
  look.height = CAddTaskDot::kSize;
  look.dotShadow = true;
  return look;
}

void Move(HWND dialog, int id, int x, int y) {
  SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Each char becomes one wchar_t with no code page conversion, which is exact for ASCII text such
// as a plain URL.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

CAboutDlg::CAboutDlg() : CAboutDlg(100, AboutLook()) {}

CAboutDlg::CAboutDlg(UINT templateId, const FrameLook& look) : CSkinnedDialog(templateId, look) {}

void CAboutDlg::SkinStatic(HWND control, int id) {
  // The version and notice lines keep the template's own font.
  if (id == kTitle) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont()), FALSE);
  } else if (id == kPortalLink || id == kAgreementLink) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(normalFont()), FALSE);
  }
}

bool CAboutDlg::SkinPictureButton(HWND control, int id) {
  if (id != kLogo) return false;
  CreatePngButton(control, L"\\image\\AboutDlg_logo.png", 1, 0, false);
  return true;
}

void CAboutDlg::OnFrameReady() {
  HWND dialog = hwnd();
  // Placed from the right edge of the current look: 382 - 44 = 338 in the About box, and 40 - 44 =
  // -4 in the dot window, which runs the same layout.
  SetWindowPos(GetDlgItem(dialog, kClose), nullptr, look().width - 44, 1, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Move(dialog, kLogo, 1, 24);
  Move(dialog, kPicture, 2, 30);
  ShowWindow(GetDlgItem(dialog, kPicture), SW_HIDE);
  Move(dialog, kVersion, 20, 143);
  Move(dialog, kNotice1, 20, 171);
  Move(dialog, kNotice2, 20, 190);
  Move(dialog, kPortalLink, 20, 212);
  Move(dialog, kOk, 286, 219);
  ShowWindow(GetDlgItem(dialog, kOk), SW_HIDE);
  ShowWindow(GetDlgItem(dialog, kAgreementLink), SW_HIDE);
  SetDlgItemTextW(dialog, kPortalLink, Wide(GetDeploymentSettings().portalUrl).c_str());
  portalLink_.SubclassWindow(GetDlgItem(dialog, kPortalLink));
  agreementLink_.SubclassWindow(GetDlgItem(dialog, kAgreementLink));
}

bool CAboutDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                     LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      // Closing only hides the window, so the same object can be shown again. Every WM_COMMAND
      // ends here and does not reach the base class.
      if (LOWORD(wp) == kClose || LOWORD(wp) == kOk) ShowDialog(SW_HIDE);
      result = 0;
      return true;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (header->code == NM_CLICK && header->idFrom == static_cast<UINT_PTR>(kPortalLink)) {
        ui::ShellOpen(Wide(GetDeploymentSettings().portalUrl).c_str());
      } else if (header->code == NM_CLICK &&
                 header->idFrom == static_cast<UINT_PTR>(kAgreementLink)) {
        ui::ShellOpen(Wide(GetDeploymentSettings().makerHomeUrl).c_str());
      }
      result = 0;
      return true;
    }
    default:
      return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

CAddTaskDot::CAddTaskDot() : CAboutDlg(260, DotLook()) {}

void CAddTaskDot::OnFrameReady() {
  CAboutDlg::OnFrameReady();
  // The window itself is fully transparent; its shadow in dot mode draws the dot.
  SetLayeredWindowAttributes(hwnd(), 0, 0, LWA_ALPHA);
}

bool GetDesktopFolder(wchar_t* folder) {
  LPITEMIDLIST items = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &items)) || items == nullptr) {
    return false;
  }
  BOOL found = SHGetPathFromIDListW(items, folder);
  // The shell allocates the item list and the caller must free it, whether or not a path was
  // found.
  CoTaskMemFree(items);
  return found != FALSE;
}

bool CreateShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* fileName,
                    const wchar_t* replacementTarget, DWORD hotkey, const wchar_t* description,
                    int showCommand) {
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  // COM must already be initialized on this thread. If creation fails, the second call is skipped
  // and link is still null; if only QueryInterface fails, link has to be released.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (link != nullptr) link->Release();
    return false;
  }
  wchar_t program[MAX_PATH] = {};
  if (target == nullptr) GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The order of choice is the replacement, the target, then the running program, whose path was
  // fetched only for a null target.
  link->SetPath(replacementTarget != nullptr ? replacementTarget
                                             : target != nullptr ? target : program);
  // Only the low word counts: 0x00010041 sets 0x0041, and 0x00010000 sets nothing.
  if (LOWORD(hotkey) != 0) link->SetHotkey(LOWORD(hotkey));
  if (description != nullptr) link->SetDescription(description);
  link->SetShowCmd(showCommand);
  std::wstring path = std::wstring(folder) + L"\\" + fileName;
  // The link exists only in memory until Save, whose result is the function's answer.
  bool saved = SUCCEEDED(file->Save(path.c_str(), TRUE));
  file->Release();
  link->Release();
  return saved;
}

bool CreateDesktopShortcut() {
  wchar_t desktop[MAX_PATH] = {};
  if (!GetDesktopFolder(desktop)) return false;
  return CreateShortcut(nullptr, desktop, L"Morvane.lnk", nullptr, 0, L"Morvane", SW_SHOWNORMAL);
}

}  // namespace app
