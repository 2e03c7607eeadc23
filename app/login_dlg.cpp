/*
 * Runs the sign-in window as three pages in one frame: accounts already signed in, account with
 * password, and verify code. OnFrameReady prepares the controls; each show then refills both
 * account lists from the provider and picks the page, unless verify mode is on. Window messages
 * arrive through ProcessWindowMessage and keys through PreTranslateMessage, and both lead to the
 * sign-in and verify steps, where the provider is called and the window hidden. The remember_,
 * autoLogin_ and passwordTyped_ flags link the handlers: they decide which tick pictures show and
 * whether a typed or a saved password is used.
 */
#include "app/login_dlg.h"

#include <commctrl.h>

#include <array>
#include <cwchar>

#include "app/button_factories.h"
#include "app/login_digest.h"
#include "app/ui_config.h"
#include "foundation/window_messages.h"
#include "phone/phone_session_state.h"
#include "platform/ui/gdi.h"

namespace app {

namespace {

constexpr COLORREF kLinkColour = RGB(69, 122, 192);
constexpr COLORREF kLabelColour = RGB(85, 85, 85);
constexpr COLORREF kSelectedRow = RGB(202, 217, 236);
constexpr COLORREF kRowText = RGB(68, 72, 81);
// Fills the password box for an account with a saved password. It also gets such an account past
// the empty-password check in SignIn.
constexpr wchar_t kSavedPasswordMask[] = L"##########";

FrameLook LoginLook() {
  FrameLook look;
  look.backgroundStrip = 278;
  look.width = CLoginDlg::kWidth;
  look.height = CLoginDlg::kHeight;
  look.captionBelow = 90;
  look.windowText = L"右下角弹窗提示";
  look.titleId = CLoginDlg::kTitle;
  look.closeId = CLoginDlg::kClose;
  look.shadowFirst = false;
  return look;
}

// The pages share the same area, and the ticked and unticked picture of a choice share one
// position, so SetPage and ShowChoices must keep the unused ones hidden.
const ControlPlace kPlaces[] = {
    {CLoginDlg::kTitle, 33, 6000, 0, 0},
    {CLoginDlg::kClose, 288, 1, 0, 0},
    {CLoginDlg::kAccountLabel, 18, 115, 0, 0},
    {CLoginDlg::kPasswordLabel, 18, 150, 0, 0},
    {CLoginDlg::kAccountBox, 48, 110, 183, 26},
    {CLoginDlg::kPasswordBox, 48, 144, 183, 26},
    {CLoginDlg::kRememberTicked, 48, 182, 0, 0},
    {CLoginDlg::kRememberUnticked, 48, 182, 0, 0},
    {CLoginDlg::kAutoTicked, 150, 182, 0, 0},
    {CLoginDlg::kAutoUnticked, 150, 182, 0, 0},
    {CLoginDlg::kSignIn, 245, 110, 0, 0},
    {CLoginDlg::kListLabel, 13, 96, 0, 0},
    {CLoginDlg::kAccountList, 13, 115, 305, 75},
    {CLoginDlg::kOtherAccountLink, 224, 194, 0, 0},
    {CLoginDlg::kCodeLabel, 35, 102, 0, 0},
    {CLoginDlg::kCodeBox, 81, 98, 132, 28},
    {CLoginDlg::kVerifyPicture, 82, 133, 0, 0},
    {CLoginDlg::kConfirm, 220, 115, 0, 0},
    {CLoginDlg::kRefreshLink, 81, 192, 0, 0},
};

const std::array<int, 3> kPage0 = {CLoginDlg::kListLabel, CLoginDlg::kAccountList,
                                   CLoginDlg::kOtherAccountLink};
const std::array<int, 5> kPage1 = {CLoginDlg::kAccountLabel, CLoginDlg::kPasswordLabel,
                                   CLoginDlg::kAccountBox, CLoginDlg::kPasswordBox,
                                   CLoginDlg::kSignIn};
const std::array<int, 5> kPage2 = {CLoginDlg::kVerifyPicture, CLoginDlg::kCodeLabel,
                                   CLoginDlg::kCodeBox, CLoginDlg::kConfirm,
                                   CLoginDlg::kRefreshLink};
// Kept apart from kPage1 because only one picture of each pair may show; ShowChoices picks it from
// the flags.
const std::array<int, 4> kChoices = {CLoginDlg::kRememberTicked, CLoginDlg::kRememberUnticked,
                                     CLoginDlg::kAutoTicked, CLoginDlg::kAutoUnticked};

// The buffer has one place more than the text for the terminator, and the final resize drops it:
// five characters need six places and come back as five. An empty window gives an empty string.
std::wstring WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(GetWindowTextW(window, &text[0], length + 1));
  return text;
}

}  // namespace

// A null manager means the one shared by the phone session. The first page holds only until the
// window is shown, when OnShow chooses again.
CLoginDlg::CLoginDlg(int firstPage, HWND mainWindow, LoginManager* manager)
    : CSkinnedDialog(263, LoginLook()),
      mainWindow_(mainWindow),
      manager_(manager != nullptr ? manager : &GetPhoneSessionState().loginManager),
      page_(firstPage) {}

// The message loop must let go of this object before it dies. The window goes before the font,
// because its controls use the font until they are destroyed.
CLoginDlg::~CLoginDlg() {
  if (ui::MessageLoop* loop = ui::AppModule::Instance().GetMessageLoop()) {
    loop->RemoveMessageFilter(this);
    loop->RemoveIdleHandler(this);
  }
  if (hwnd() != nullptr) DestroyWindow(hwnd());
  if (boxFont_ != nullptr) DeleteObject(boxFont_);
}

sso_data_provider& CLoginDlg::provider() { return manager_->provider; }

// Does nothing until the picture control has been skinned, so bytes that come earlier are dropped.
void CLoginDlg::SetVerifyPicture(const void* bytes, size_t size) {
  if (verifyPicture_ != nullptr) verifyPicture_->SetImageFromMemory(bytes, size);
}

void CLoginDlg::SkinStatic(HWND control, int id) {
  SendMessageW(control, WM_SETFONT,
               reinterpret_cast<WPARAM>(id == kTitle ? boldFont() : normalFont()), FALSE);
}

// Answers false for an id that gets no picture here. A choice has two separate buttons, one for
// each state, rather than one button that changes its picture.
bool CLoginDlg::SkinPictureButton(HWND control, int id) {
  switch (id) {
    case kRememberTicked:
      CreatePngButton(control, L"\\image\\LoginDlg_PWD_Check.png", 3, 73, true);
      return true;
    case kRememberUnticked:
      CreatePngButton(control, L"\\image\\LoginDlg_PWD_Uncheck.png", 3, 73, true);
      return true;
    case kAutoTicked:
      CreatePngButton(control, L"\\image\\LoginDlg_AL_Check.png", 3, 73, true);
      return true;
    case kAutoUnticked:
      CreatePngButton(control, L"\\image\\LoginDlg_AL_Uncheck.png", 3, 73, true);
      return true;
    case kSignIn:
    case kConfirm: {
      CGdiPngButton* button = CreateGdiPngButton(
          control, id == kSignIn ? L"\\image\\LoginDlg_DoLogin.png" : L"\\image\\LoginDlg_DoOK.png",
          3, 68, true);
      button->SetHoverCursor(LoadCursorW(nullptr, IDC_HAND));
      return true;
    }
    case kVerifyPicture:
      // Starts with a picture from disk; SetVerifyPicture later replaces it through the pointer
      // kept here.
      verifyPicture_ = CreateGdiPngButton(control, L"\\image\\aa.png", 1, 0, false);
      return true;
    default:
      return false;
  }
}

void CLoginDlg::SkinCloseButton(HWND control) {
  close_ = CreateGdiPngButton(control, L"\\image\\Com_Close.png", 3, 43, true);
}

COLORREF CLoginDlg::StaticTextColour(int id) {
  switch (id) {
    case kAccountLabel:
    case kPasswordLabel:
    case kListLabel:
    case kCodeLabel:
      return kLabelColour;
    default:
      return RGB(0, 0, 0);
  }
}

void CLoginDlg::OnFrameReady() {
  boxFont_ = ui::CreateFaceFont(L"微软雅黑", -14, FW_NORMAL, DEFAULT_CHARSET);
  SetWindowTextW(Item(kTitle), L"提示信息");
  for (int id : {kAccountBox, kPasswordBox, kCodeBox, kAccountList}) {
    SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(boxFont_), FALSE);
  }
  // The links must be attached to their controls before the colour is set on them.
  otherAccountLink_.SubclassWindow(Item(kOtherAccountLink));
  refreshLink_.SubclassWindow(Item(kRefreshLink));
  otherAccountLink_.SetLinkColor(kLinkColour);
  refreshLink_.SetLinkColor(kLinkColour);
  manager_->LoadSavedAccounts();
  PlaceControls();
  SetUpList();
}

void CLoginDlg::PlaceControls() {
  // The qualifier is needed: inside the class the plain name would find this method and call it
  // again without end.
  app::PlaceControls(hwnd(), kPlaces);
  // The box's own field is 26 pixels high; its drop-down list hangs below it.
  HWND box = Item(kAccountBox);
  // With -1 the message sets the height of the box's own field, not of the rows in its list.
  SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 20);
  // Comes after the table, which gave the box a height of 26 only; the full height is now 146, and
  // the position stays as it was.
  SetWindowPos(box, nullptr, 0, 0, 183, 26 + 120, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CLoginDlg::SetUpList() {
  HWND list = Item(kAccountList);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
  LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
  SetWindowLongPtrW(list, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_HSCROLL | WS_VSCROLL));
  struct Column {
    const wchar_t* title;
    int width;
  };
  // The last column has width 0: it keeps the account number out of sight for QuickSignIn. The
  // widths add up to 275, inside the 305 pixels of the list.
  const Column columns[] = {{L"昵称和Kiwo号码", 200}, {L"Kiwo号码", 75}, {L"操作", 0}};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(columns[i].title);
    column.cx = columns[i].width;
    ListView_InsertColumn(list, i, &column);
  }
  ShowScrollBar(list, SB_HORZ, FALSE);
}

void CLoginDlg::Paint(HDC dc, bool onScreen) {
  PaintFrame(dc);
  DrawPngFile(dc, L"\\image\\LoginDlg_Banner.png", 1, 1, 0, 0);
  // One pixel up and left of the verify picture, which kPlaces puts at 82, 133, so the background
  // shows around its edge.
  if (page_ == kPageVerify) DrawPngFile(dc, L"\\image\\LoginDlg_Verify_bg.png", 81, 132, 0, 0);
  // Runs once, at the first paint on screen with the window visible. It comes after the frame and
  // banner are drawn, so the close button's background is taken from a finished picture.
  if (onScreen && !closeDrawn_ && close_ != nullptr && IsWindowVisible(hwnd())) {
    closeDrawn_ = true;
    close_->SnapshotBackground();
    CGdiPngButton::RepaintOnParent(dc, close_);
  }
}

// The filter and idle handler are registered only while the window is shown, so a hidden dialog
// does not take keys from the loop.
void CLoginDlg::OnShow(bool shown) {
  ui::MessageLoop* loop = ui::AppModule::Instance().GetMessageLoop();
  if (!shown) {
    if (loop != nullptr) {
      loop->RemoveMessageFilter(this);
      loop->RemoveIdleHandler(this);
    }
    return;
  }
  if (loop != nullptr) {
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
  }
  // Verify mode belongs to a sign-in under way, so the lists, the chosen account and
  // accountNumber_ are left alone.
  if (verifyMode_) {
    SetPage(kPageVerify);
    SetFocus(Item(kCodeBox));
    return;
  }
  signedIn_.clear();
  provider().GetLoggedInAccounts(signedIn_);
  HWND list = Item(kAccountList);
  ListView_DeleteAllItems(list);
  for (const SsoAccountEntry& account : signedIn_) {
    // Nickname Ann with account 12345 gives "Ann ( 12345 )". The list copies the text, so this
    // local string may go after the insert.
    std::wstring shown = account.nickName + L" ( " + account.accountText + L" )";
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = 0;  // always at the top
    item.pszText = &shown[0];
    // Since each row goes in at index 0, the provider's last account ends up first. The returned
    // index ties the hidden number to the same row.
    int at = ListView_InsertItem(list, &item);
    ListView_SetItemText(list, at, 2, const_cast<wchar_t*>(account.accountText.c_str()));
  }
  saved_.clear();
  provider().GetSavedAccounts(saved_);
  HWND box = Item(kAccountBox);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (const SsoAccountEntry& account : saved_) {
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(account.accountText.c_str()));
  }
  SendMessageW(box, CB_SETCURSEL, 0, 0);
  // Selecting by message sends no CBN_SELCHANGE, so the password box and the flags have to be
  // brought into line by hand.
  ApplyAccountSelection();
  SetPage(signedIn_.empty() ? kPagePassword : kPageAccounts);
  SetFocus(box);
}

// Hides the controls of all pages, then shows those of one; a value other than the password or
// verify page shows the account list. page_ is set first because ShowChoices and Paint read it.
void CLoginDlg::SetPage(int page) {
  page_ = page;
  for (int id : kPage0) ShowWindow(Item(id), SW_HIDE);
  for (int id : kPage1) ShowWindow(Item(id), SW_HIDE);
  for (int id : kPage2) ShowWindow(Item(id), SW_HIDE);
  for (int id : kChoices) ShowWindow(Item(id), SW_HIDE);
  if (page == kPagePassword) {
    for (int id : kPage1) ShowWindow(Item(id), SW_SHOW);
    remember_ = false;
    autoLogin_ = false;
    // The remember choice follows the saved entry for the text now in the account box; automatic
    // sign-in starts unticked each time this page opens.
    if (const SsoAccountEntry* account = FindSaved(AccountText())) {
      remember_ = account->passwordSaved != 0;
    }
    ShowChoices();
  } else if (page == kPageVerify) {
    for (int id : kPage2) ShowWindow(Item(id), SW_SHOW);
    SetWindowTextW(Item(kCodeBox), L"");
  } else {
    for (int id : kPage0) ShowWindow(Item(id), SW_SHOW);
  }
  // Paint draws the verify background for one page only, so a page change has to repaint the whole
  // window, children included.
  RedrawWindow(hwnd(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void CLoginDlg::ShowChoices() {
  // On the other pages the choices stay hidden, though the flags may still change.
  if (page_ != kPagePassword) return;
  ShowWindow(Item(kRememberTicked), remember_ ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kRememberUnticked), remember_ ? SW_HIDE : SW_SHOW);
  ShowWindow(Item(kAutoTicked), autoLogin_ ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kAutoUnticked), autoLogin_ ? SW_HIDE : SW_SHOW);
}

// Needs an exact match of the text. The pointer leads into saved_ and holds only until OnShow
// fills that list again.
const SsoAccountEntry* CLoginDlg::FindSaved(const std::wstring& accountText) const {
  for (const SsoAccountEntry& account : saved_) {
    if (account.accountText == accountText) return &account;
  }
  return nullptr;
}

std::wstring CLoginDlg::AccountText() const { return WindowText(Item(kAccountBox)); }

// Reads the text of the chosen list row, not of the window: when CBN_SELCHANGE arrives, the edit
// field may still hold the previous account.
void CLoginDlg::ApplyAccountSelection() {
  HWND box = Item(kAccountBox);
  LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
  if (index != CB_ERR) {
    LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, index, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    SendMessageW(box, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(wcslen(text.c_str()));
    if (const SsoAccountEntry* account = FindSaved(text)) {
      remember_ = account->passwordSaved != 0;
      autoLogin_ = false;
      SetWindowTextW(Item(kPasswordBox), remember_ ? kSavedPasswordMask : L"");
      ShowChoices();
    }
  }
  // Must stay last: setting the password box above sends EN_CHANGE, which marks the password as
  // typed. Cleared here, the flag turns true again only when the box changes later.
  passwordTyped_ = false;
}

// Checks the input before anything is changed, so an empty account or password leaves the present
// sign-in and the window alone. After that the old session ends, the window hides and the provider
// gets the login.
void CLoginDlg::SignIn() {
  std::wstring account = AccountText();
  HWND passwordBox = Item(kPasswordBox);
  wchar_t password[256] = {};
  GetWindowTextW(passwordBox, password, 256);
  if (account.empty()) {
    MessageBoxW(hwnd(), L"请输入帐号", nullptr, MB_OK);
    return;
  }
  if (password[0] == L'\0') {
    MessageBoxW(hwnd(), L"请输入密码", nullptr, MB_OK);
    return;
  }
  // Every account number is unsigned: ten digits above 2147483647 are still an account.
  accountNumber_ = static_cast<uint32_t>(wcstoul(account.c_str(), nullptr, 10));
  WriteUIConfigString(L"AutoLogin", autoLogin_ ? L"1" : L"0");

  std::array<uint8_t, 16> digest;
  {
    std::wstring typed(password);
    // The digest is taken before the plain text is wiped; from here on only the digest is needed.
    digest = LoginPasswordDigest(typed);
    SecureZeroMemory(&typed[0], typed.size() * sizeof(wchar_t));
  }
  SecureZeroMemory(password, sizeof password);

  // Signed out first, then signing in: the main window's look ends on "signing in".
  provider().LogoutAll();
  PostMessageW(mainWindow_, WM_MAIN_LOGGED_OUT, 0, 0);
  PostMessageW(mainWindow_, WM_MAIN_LOGGED_IN, 0, 0);
  ShowDialog(SW_HIDE);

  const SsoAccountEntry* saved = FindSaved(account);
  // With an untouched mask the digest above is that of the mask, not of a password, so null is
  // passed in its place. Once the box has changed, the digest goes out even if a password is
  // saved.
  bool useSaved = !passwordTyped_ && saved != nullptr && saved->passwordSaved != 0;
  provider().Login(account, useSaved ? nullptr : digest.data(), 16, remember_, 0);
  SecureZeroMemory(digest.data(), digest.size());
  // This also sets passwordTyped_ through EN_CHANGE; the next show outside verify mode resets it
  // in ApplyAccountSelection.
  SetWindowTextW(passwordBox, L"");
}

void CLoginDlg::QuickSignIn() {
  HWND list = Item(kAccountList);
  int selected = ListView_GetNextItem(list, -1, LVNI_SELECTED);
  // Returns before LogoutAll, so a double click on empty space does not end the current session.
  if (selected < 0) return;
  wchar_t account[256] = {};
  // Column 2 holds the bare account number that OnShow stored; column 0 has the nickname mixed in.
  ListView_GetItemText(list, selected, 2, account, 256);
  provider().LogoutAll();
  PostMessageW(mainWindow_, WM_MAIN_LOGGED_OUT, 0, 0);
  provider().QuickLogin(account);
  PostMessageW(mainWindow_, WM_MAIN_LOGGED_IN, 0, 0);
  ShowDialog(SW_HIDE);
}

void CLoginDlg::Confirm() {
  std::wstring code = WindowText(Item(kCodeBox));
  // An empty code must not go out from here, because the refresh link submits exactly that.
  if (code.empty()) {
    MessageBoxW(hwnd(), L"请输入验证码", nullptr, MB_OK);
    return;
  }
  ShowDialog(SW_HIDE);
  provider().SubmitVerifyCode(code.c_str(), accountNumber_);
}

void CLoginDlg::Close() {
  // Only the verify page has a sign-in waiting for an answer, so only there is one cancelled.
  if (page_ == kPageVerify) provider().CancelLogin(std::to_wstring(accountNumber_));
  ShowDialog(SW_HIDE);
}

bool CLoginDlg::IsAccountBoxWindow(HWND window) const {
  HWND box = Item(kAccountBox);
  // The typing field of the combo box is its child window and receives the keys itself, so both
  // handles count as the account box.
  return window != nullptr && (window == box || GetParent(window) == box);
}

// True means the message is used up. Messages for windows outside this dialog are let through at
// once.
bool CLoginDlg::PreTranslateMessage(MSG* msg) {
  HWND dialog = hwnd();
  if (dialog == nullptr || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return false;
  // Tab moves only between the account and password boxes; anywhere else in the dialog it is
  // swallowed without effect.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
    if (IsAccountBoxWindow(msg->hwnd)) {
      SetFocus(Item(kPasswordBox));
    } else if (msg->hwnd == Item(kPasswordBox)) {
      SetFocus(Item(kAccountBox));
    }
    return true;
  }
  // Enter acts by the box that has the key: account and password sign in, the code box confirms,
  // and other controls swallow it.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    if (IsAccountBoxWindow(msg->hwnd) || msg->hwnd == Item(kPasswordBox)) {
      SignIn();
    } else if (msg->hwnd == Item(kCodeBox)) {
      Confirm();
    }
    return true;
  }
  if (msg->message == WM_CHAR && IsAccountBoxWindow(msg->hwnd)) {
    wchar_t c = static_cast<wchar_t>(msg->wParam);
    bool digit = c >= L'0' && c <= L'9';
    // Typing 'a' is dropped here, while a digit passes as long as the box holds fewer than
    // kMaxAccountDigits. Backspace passes even when the box is full.
    if (!digit && c != VK_BACK && c != VK_TAB && c != VK_RETURN) return true;
    if (digit && GetWindowTextLengthW(Item(kAccountBox)) >= kMaxAccountDigits) return true;
    return false;
  }
  return ui::Dialog::PreTranslateMessage(msg);
}

void CLoginDlg::OnCommand(int id, int code) {
  switch (id) {
    case kSignIn:
      SignIn();
      break;
    case kConfirm:
      Confirm();
      break;
    case kClose:
      Close();
      break;
    // The id names the picture that was clicked, so a click on the ticked one unticks it.
    // Automatic sign-in needs a remembered password: clearing this choice clears both, and ticking
    // automatic sign-in ticks both.
    case kRememberTicked:
      remember_ = false;
      autoLogin_ = false;
      ShowChoices();
      break;
    case kRememberUnticked:
      remember_ = true;
      ShowChoices();
      break;
    case kAutoTicked:
      autoLogin_ = false;
      ShowChoices();
      break;
    case kAutoUnticked:
      autoLogin_ = true;
      remember_ = true;
      ShowChoices();
      break;
    case kAccountBox:
      if (code == CBN_SELCHANGE) {
        ApplyAccountSelection();
      } else if (code == CBN_EDITCHANGE) {
        // A password belongs to the account it was entered for, so editing the account empties it.
        // The resulting EN_CHANGE also stops SignIn from using a saved password.
        SetWindowTextW(Item(kPasswordBox), L"");
      } else if (code == CBN_SETFOCUS) {
        focusedBox_ = kAccountBox;
      }
      break;
    case kPasswordBox:
      if (code == EN_CHANGE) passwordTyped_ = true;
      if (code == EN_SETFOCUS) focusedBox_ = kPasswordBox;
      break;
    case kCodeBox:
      if (code == EN_SETFOCUS) focusedBox_ = kCodeBox;
      break;
    default:
      break;
  }
}

// The list first asks about the whole control and must be told to ask again for each row; without
// that answer the row stage would not come.
LRESULT CLoginDlg::DrawListItem(NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      HWND list = draw->nmcd.hdr.hwndFrom;
      int item = static_cast<int>(draw->nmcd.dwItemSpec);
      RECT rc = {};
      ListView_GetItemRect(list, item, &rc, LVIR_BOUNDS);
      bool selected = ListView_GetItemState(list, item, LVIS_SELECTED) != 0;
      HBRUSH brush = CreateSolidBrush(selected ? kSelectedRow : RGB(255, 255, 255));
      FillRect(draw->nmcd.hdc, &rc, brush);
      DeleteObject(brush);
      wchar_t text[256] = {};
      ListView_GetItemText(list, item, 0, text, 256);
      SetBkMode(draw->nmcd.hdc, TRANSPARENT);
      SetTextColor(draw->nmcd.hdc, kRowText);
      RECT textRect = rc;
      textRect.left += 4;
      DrawTextW(draw->nmcd.hdc, text, -1, &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      // The row is fully painted by now, so the list must not draw over it. Only the text of
      // column 0 is shown.
      return CDRF_SKIPDEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// The custom draw answer has to get back to the list, so it is returned as the message result; the
// other notices return 0.
LRESULT CLoginDlg::OnNotify(NMHDR* header) {
  if (header->idFrom == static_cast<UINT_PTR>(kAccountList)) {
    if (header->code == NM_CUSTOMDRAW) {
      return DrawListItem(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
    }
    if (header->code == NM_DBLCLK) QuickSignIn();
  } else if (header->code == NM_CLICK) {
    if (header->idFrom == static_cast<UINT_PTR>(kOtherAccountLink)) {
      SetPage(kPagePassword);
    } else if (header->idFrom == static_cast<UINT_PTR>(kRefreshLink)) {
      // An empty code with the pending account number stands for the refresh request; the page
      // stays open.
      provider().SubmitVerifyCode(L"", accountNumber_);
    }
  }
  return 0;
}

bool CLoginDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_SHOWWINDOW:
      OnShow(wp != FALSE);
      result = 0;
      return true;
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      result = 0;
      return true;
    case WM_NOTIFY:
      result = OnNotify(reinterpret_cast<NMHDR*>(lp));
      return true;
    // Ends here, so the base class does not see the button release.
    case WM_LBUTTONUP:
      result = 0;
      return true;
    default:
      return CSkinnedDialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

}  // namespace app
