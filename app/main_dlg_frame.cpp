// The parts of the main window's frame that replace a system caption: its buttons and commands,
// the drag band, the settings and tray menus drawn by the owner, the tray icon and the UI
// thread's message filter.
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "app/about_dlg.h"
#include "app/gdi_png_button.h"
#include "app/login_dlg.h"
#include "app/main_dlg.h"
#include "app/pop_tips_dlg.h"
#include "foundation/window_messages.h"
#include "platform/ui/dialog.h"

namespace {

// Does by hand what a system caption and menu would do for the borderless window. Messages enter
// through OnFrameMessage, which answers hit tests, hands button clicks and menu picks to
// OnCommand, and passes menu drawing to handlers that share menuItems_. The settings and tray
// menus both open through TrackMenu; as a popup opens, its items are remembered and made
// owner-drawn, and the measuring and drawing that follow rely on that. PreTranslateMessage offers
// keys to the focused page before the dialog's own keyboard handling.
constexpr int kMenuItemWidth = 104;
constexpr int kMenuItemHeight = 26;
constexpr COLORREF kSeparatorColour = RGB(200, 200, 200);
constexpr COLORREF kDisabledText = RGB(171, 171, 171);
constexpr COLORREF kSelectedFill = RGB(186, 210, 252);
constexpr COLORREF kStaticText = RGB(125, 125, 125);
constexpr UINT kFrameworkAboutDialog = 100;
constexpr UINT kForwardMessage = 0x037F;  // WM_FORWARDMSG of the control hosts

}  // namespace

// y is left alone, since TrackPopupMenu shifts a menu vertically to fit the screen. With a work
// area from 0 to 1920, an off-screen x of 1990 becomes 1920.
POINT CMainDlg::MenuPoint(POINT pt) {
  if (MonitorFromPoint(pt, MONITOR_DEFAULTTONULL) != nullptr) return pt;
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &info);
  if (pt.x < info.rcWork.left) pt.x = info.rcWork.left;
  if (pt.x > info.rcWork.right) pt.x = info.rcWork.right;
  return pt;
}

void CMainDlg::AddTrayIcon() {
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = hwnd();
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_MAIN_TRAY_NOTIFY;
  data.hIcon = trayIcon_;
  lstrcpynW(data.szTip, L"Morvane", ARRAYSIZE(data.szTip));
  Shell_NotifyIconW(NIM_ADD, &data);
  trayIconAdded_ = true;
}

void CMainDlg::RemoveTrayIcon() {
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = hwnd();
  data.uID = kTrayIconId;
  // The shell finds the icon by window and id, so both must match what AddTrayIcon passed.
  Shell_NotifyIconW(NIM_DELETE, &data);
  trayIconAdded_ = false;
}

// A menu resource can't pop up itself, so its first submenu is shown. The pick comes back as
// WM_COMMAND carrying the item's id, so the menu can be destroyed here; that frees the submenu
// too.
void CMainDlg::TrackMenu(int menuId, POINT pt) {
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(menuId));
  if (menu == nullptr) return;
  HMENU popup = GetSubMenu(menu, 0);
  pt = MenuPoint(pt);
  if (popup) TrackPopupMenu(popup, TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd(), nullptr);
  DestroyMenu(menu);
}

void CMainDlg::OpenSettingsMenu() {
  RECT rect = {};
  GetWindowRect(GetDlgItem(hwnd(), kMainMenuButton), &rect);
  TrackMenu(kSettingsMenu, POINT{rect.left, rect.top + 27});
}

void CMainDlg::OpenTrayMenu() {
  // Without the foreground, the menu would stay open when the user clicks elsewhere.
  SetForegroundWindow(hwnd());
  POINT cursor = {};
  GetCursorPos(&cursor);
  TrackMenu(kTrayMenu, cursor);
}

void CMainDlg::OnTrayNotify(WPARAM wp, LPARAM lp) {
  if (wp != kTrayIconId) return;
  const UINT mouse = static_cast<UINT>(lp);
  // Drops mouse moves (0x200) and left presses (0x201), so the icon reacts on release (0x202),
  // double click (0x203) or right release (0x205).
  if (mouse <= WM_LBUTTONDOWN) return;
  if (mouse == WM_LBUTTONUP || mouse == WM_LBUTTONDBLCLK) {
    if (IsWindowVisible(hwnd())) {
      ShowWindow(hwnd(), SW_HIDE);
    } else {
      RemoveTrayIcon();
      ShowWindow(hwnd(), SW_SHOW);
      BringToFront();
    }
  } else if (mouse == WM_RBUTTONUP) {
    OpenTrayMenu();
  }
}

// The text is copied out before the item turns owner-drawn, because OnDrawItem has nothing but the
// id to find it by. Items past kMaxMenuItems stay unconverted and keep the system's drawing.
void CMainDlg::OnInitMenuPopup(HMENU menu) {
  menuItems_.clear();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count && menuItems_.size() < kMaxMenuItems; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING | MIIM_STATE;
    info.dwTypeData = text;
    info.cch = 255;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    const bool separator = (info.fType & MFT_SEPARATOR) != 0;
    MenuItem item;
    // Id 0 is how OnMeasureItem and OnDrawItem recognise a separator; it is written back to the
    // menu below.
    item.id = separator ? 0 : info.wID;
    item.text = text;
    menuItems_.push_back(item);
    MENUITEMINFOW drawn = {};
    drawn.cbSize = sizeof drawn;
    // The state is not in the mask, so a greyed item stays greyed and reaches OnDrawItem through
    // itemState.
    drawn.fMask = MIIM_FTYPE | MIIM_ID;
    drawn.fType = MFT_OWNERDRAW | (separator ? MFT_SEPARATOR : 0);
    drawn.wID = item.id;
    SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &drawn);
  }
}

void CMainDlg::OnMeasureItem(MEASUREITEMSTRUCT* item) {
  item->itemWidth = kMenuItemWidth;
  item->itemHeight = item->itemID == 0 ? 1 : kMenuItemHeight;
}

void CMainDlg::OnDrawItem(DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  RECT rect = item->rcItem;
  if (item->itemID == 0) {
    // The separator is one pixel high, so the frame alone fills it.
    RECT line = {rect.left + 2, rect.top, rect.right - 2, rect.bottom};
    HBRUSH brush = CreateSolidBrush(kSeparatorColour);
    FrameRect(dc, &line, brush);
    DeleteObject(brush);
    return;
  }
  // Repainting the whole item first removes the highlight of an earlier selection, as the text is
  // drawn without a background.
  FillRect(dc, &rect, GetSysColorBrush(COLOR_MENU));
  const bool disabled = (item->itemState & (ODS_DISABLED | ODS_GRAYED)) != 0;
  const bool selected = (item->itemState & ODS_SELECTED) != 0;
  RECT inner = rect;
  if (disabled || selected) inner.top += 1;
  COLORREF textColour = GetSysColor(COLOR_MENUTEXT);
  // Disabled wins over selected: a greyed item under the cursor gets no highlight.
  if (disabled) {
    textColour = kDisabledText;
  } else if (selected) {
    HBRUSH brush = CreateSolidBrush(kSelectedFill);
    FillRect(dc, &inner, brush);
    DeleteObject(brush);
  }
  std::wstring text;
  for (const MenuItem& remembered : menuItems_) {
    if (remembered.id == item->itemID) {
      text = remembered.text;
      break;
    }
  }
  RECT textRect = inner;
  textRect.left += 13;
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColour = SetTextColor(dc, textColour);
  // The font is selected out again afterwards, because the DC belongs to the system and a selected
  // font can't be deleted.
  HGDIOBJ oldFont = normalFont_ ? SelectObject(dc, normalFont_) : nullptr;
  DrawTextW(dc, text.c_str(), -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  if (oldFont) SelectObject(dc, oldFont);
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
}

void CMainDlg::OpenAbout() {
  if (!about_) {
    about_ = std::make_unique<app::CAboutDlg>();
    about_->Create(hwnd());
  }
  // Centred on each opening, since the main window may have moved since the dialog was created.
  about_->CenterInRect(WindowRect());
  ShowWindow(about_->hwnd(), SW_SHOW);
}

void CMainDlg::OnCommand(int id) {
  switch (id) {
    case kMainMinimise:
      PostMessageW(hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
      break;
    case kMainStoreTab:
      SetPageState(kPageStore, true);
      break;
    case kMainClose:
      HideToTray();
      break;
    case kMainPhoneTab:
    case kMainPhoneTabAlt:
      SetPageState(kPagePhone, true);
      break;
    case kMainMenuButton:
      OpenSettingsMenu();
      break;
    case kMainTaskTab:
      SetPageState(kPageTask, true);
      break;
    case kMainConnectPhone:
      SetPageState(kPagePhone, true);
      SendPhoneStatus(L"usb_connect");
      break;
    case kMainSignIn:
    case kMainAccount:
      OpenLogin(false);
      break;
    case kCmdFeedback:
      OpenFeedback();
      break;
    case kCmdAbout:
    case kCmdTrayAbout:
      OpenAbout();
      break;
    case kCmdExit:
    case kCmdTrayExit:
      Exit();
      break;
    case kCmdTrayOpen:
      ShowWindow(hwnd(), SW_SHOW);
      BringToFront();
      break;
    case kCmdDesktopIcon:
      app::CreateDesktopShortcut();
      break;
    case kCmdFrameworkAbout: {
      ui::Dialog about(kFrameworkAboutDialog);
      about.DoModal(GetActiveWindow());
      break;
    }
    default:
      break;
  }
}

bool CMainDlg::OnFrameMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  HWND window = hwnd();
  switch (msg) {
    case WM_COMMAND:
      // BN_CLICKED is 0, and a menu pick also has a zero high word, so this one test lets both
      // through. Other notifications are consumed without effect.
      if (HIWORD(wp) == BN_CLICKED) OnCommand(LOWORD(wp));
      result = 0;
      return true;
    case WM_CLOSE:
      result = 0;  // closing is the exit commands' and the watchdog's; the close button hides
      return true;
    case WM_MAIN_TRAY_NOTIFY:
      OnTrayNotify(wp, lp);
      result = 0;
      return true;
    case WM_NCHITTEST: {
      // The casts keep the sign: on a monitor left of the primary one, 0xFFF6 must read as -10,
      // not 65526.
      POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      ScreenToClient(window, &pt);
      // Calling client rows 0 to 63 the caption makes Windows drag the window there. Child buttons
      // take their own hit tests and still click.
      result = pt.y >= 0 && pt.y < kDragBandHeight ? HTCAPTION : HTCLIENT;
      return true;
    }
    case WM_SYSCOMMAND:
      // Windows uses the low four bits itself, so they are masked off before comparing. Consuming
      // the command means no WM_CLOSE follows; the timer takes over.
      if ((wp & 0xFFF0) == SC_CLOSE) {
        SetTimer(window, kTimerHide, 10, nullptr);
        result = 0;
        return true;
      }
      return false;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, id == kMainTitle || id == kMainDeviceLabel ? RGB(255, 255, 255) : kStaticText);
      result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      return true;
    }
    case WM_SETFONT:
      givenFont_ = reinterpret_cast<HFONT>(wp);
      // Returning false lets the default handling of the font go on as well.
      return false;
    case WM_GETFONT:
      result = reinterpret_cast<LRESULT>(givenFont_);
      return true;
    case WM_INITMENUPOPUP:
      OnInitMenuPopup(reinterpret_cast<HMENU>(wp));
      result = 0;
      return true;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (item == nullptr || item->CtlType != ODT_MENU) return false;
      OnMeasureItem(item);
      result = TRUE;
      return true;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (item == nullptr || item->CtlType != ODT_MENU) return false;
      OnDrawItem(item);
      result = TRUE;
      return true;
    }
    default:
      return false;
  }
}

bool CMainDlg::PreTranslateMessage(MSG* msg) {
  // IsDialogMessageW would turn Enter and Esc into the OK and Cancel commands, so they stop here
  // and reach neither the dialog nor the page.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    return true;
  }
  if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_RBUTTONDOWN ||
      msg->message == WM_RBUTTONUP) {
    // A hosted browser control translates its own keys when its host forwards them.
    HWND target = GetFocus();
    // Climbs at most three parents from the focused window; with fewer, the topmost one found gets
    // the message. A nonzero reply means it was used.
    for (int level = 0; level < 3 && target != nullptr; ++level) {
      HWND parent = GetParent(target);
      if (parent == nullptr) break;
      target = parent;
    }
    if (target != nullptr &&
        SendMessageW(target, kForwardMessage, 0, reinterpret_cast<LPARAM>(msg)) != 0) {
      return true;
    }
  }
  return hwnd() != nullptr && IsDialogMessageW(hwnd(), msg) != FALSE;
}
