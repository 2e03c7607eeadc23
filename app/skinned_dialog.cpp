/*
 * Turns a dialog template into the shared frame and keeps it painted and shown. WM_INITDIALOG runs
 * SetUpFrame, which loads the icon, fonts and strip before it places the window and skins the
 * children, and then calls OnFrameReady for the derived dialog. Painting later reads the strip and
 * icon made there. ShowDialog, HideWithOwner and RestoreWithOwner share two flags, one for what
 * was asked for and one for whether the owner is hidden.
 */
#include "app/skinned_dialog.h"

#include <vector>

#include "app/bitmap_button_ex.h"
#include "app/button_factories.h"
#include "app/program_path.h"
#include "app/three_piece.h"
#include "foundation/general.h"
#include "platform/ui/gdi.h"

namespace app {

namespace {

// Width in pixels of one strip piece; loading and drawing must agree on it.
constexpr int kStripPiece = 3;

BOOL CALLBACK CollectChild(HWND child, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(child);
  return TRUE;
}

// Window class names ignore case, so the comparison does too.
bool IsClass(HWND hwnd, const wchar_t* name) {
  wchar_t cls[32] = {};
  GetClassNameW(hwnd, cls, 32);
  return lstrcmpiW(cls, name) == 0;
}

}  // namespace

UINT_PTR LinkClickId(LPARAM notifyLp) {
  const auto* header = reinterpret_cast<const NMHDR*>(notifyLp);
  if (header == nullptr || header->code != static_cast<UINT>(NM_CLICK)) return 0;
  return header->idFrom;
}

CSkinnedDialog::CSkinnedDialog(UINT templateId, const FrameLook& look)
    : ui::Dialog(templateId), look_(look) {}

CSkinnedDialog::~CSkinnedDialog() {
  // The window goes first, while the shadow that subclasses it still exists.
  if (hwnd() != nullptr) DestroyWindow(hwnd());
  // The icon comes from a file without LR_SHARED, so it belongs to the dialog and must be
  // destroyed here.
  if (captionIcon_ != nullptr) DestroyIcon(captionIcon_);
  if (strip_ != nullptr) ImageList_Destroy(strip_);
  // Controls only borrow a font sent by WM_SETFONT, so the fonts go after the window and its
  // children.
  for (HFONT f : {normalFont_, boldFont_, bigBoldFont_}) {
    if (f != nullptr) DeleteObject(f);
  }
}

const wchar_t* CSkinnedDialog::faceName() const {
  return look_.checksSystem && !IsVistaOrLater() ? L"宋体" : L"微软雅黑";
}

void CSkinnedDialog::CreateShadow() {
  shadow_.Create(hwnd(), 10, L"\\image\\Comm_WndShadow.png", look_.dotShadow);
}

void CSkinnedDialog::SetUpFrame() {
  HWND hwnd = this->hwnd();
  if (look_.shadowFirst) CreateShadow();

  if (look_.titleId != 0) {
    HWND title = GetDlgItem(hwnd, look_.titleId);
    SetWindowTextW(title, look_.windowText);
    SetWindowPos(title, nullptr, 33, 6, 200, 20, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Leaves one pixel free at the right: for a width of 400 the button starts at 356 and ends at
  // 399.
  if (look_.closeId != 0) {
    SetWindowPos(GetDlgItem(hwnd, look_.closeId), nullptr, look_.width - 44, 1, 43, 26,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A missing file leaves the icon null, and PaintFrame then skips it.
  captionIcon_ = static_cast<HICON>(LoadImageW(nullptr,
                                               MakeProgramPath(L"\\resources\\pelmar.ico").c_str(),
                                               IMAGE_ICON, 16, 16, LR_LOADFROMFILE));

  SetWindowTextW(hwnd, look_.windowText);
  const wchar_t* face = faceName();
  normalFont_ = ui::CreateFaceFont(face, -12, FW_NORMAL, DEFAULT_CHARSET);
  boldFont_ = ui::CreateFaceFont(face, -12, FW_BOLD, DEFAULT_CHARSET);
  bigBoldFont_ = ui::CreateFaceFont(face, -14, FW_BOLD, DEFAULT_CHARSET);

  strip_ = ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(look_.backgroundStrip),
                                kStripPiece, 3, RGB(0, 0, 0), IMAGE_BITMAP, LR_CREATEDIBSECTION);

  PlaceAndLayer();
  SkinChildren();
  if (!look_.shadowFirst) CreateShadow();
}

void CSkinnedDialog::PlaceAndLayer() {
  HWND hwnd = this->hwnd();
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so a dialog with only a border
  // loses that as well.
  if ((style & WS_CAPTION) != 0) SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~WS_CAPTION);
  SetWindowPos(hwnd, nullptr, 0, 0, look_.width, look_.height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

  // Over the owner when it is there to be seen, else over the work area; inside it either way.
  HWND owner = GetWindow(hwnd, GW_OWNER);
  // A minimised owner still counts as visible but its rectangle is no use for centring, hence the
  // extra test.
  bool overOwner = owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner);
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(MonitorFromWindow(overOwner ? owner : hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  RECT area = mi.rcWork;
  RECT centre = area;
  if (overOwner) GetWindowRect(owner, &centre);
  int x = centre.left + (centre.right - centre.left) / 2 - look_.width / 2;
  int y = centre.top + (centre.bottom - centre.top) / 2 - look_.height / 2;
  // Example: centred on an owner from 1700 to 1900 a 400 wide dialog gets x = 1600; with a work
  // area ending at 1920 it moves back to 1520. Left and top are checked last, so a dialog larger
  // than the area keeps its top left corner in view.
  if (x + look_.width > area.right) x = area.right - look_.width;
  if (y + look_.height > area.bottom) y = area.bottom - look_.height;
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(DS_MODALFRAME));
  LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // WS_EX_LAYERED has to be set before SetLayeredWindowAttributes below, which fails on a window
  // without it.
  ex = (ex & ~static_cast<LONG_PTR>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE)) | WS_EX_LAYERED;
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex);
  // The frame the template's styles gave goes with them: the client area is the whole window.
  SetWindowPos(hwnd, nullptr, 0, 0, look_.width, look_.height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // With LWA_COLORKEY alone the 255 is not used: key-coloured pixels vanish and the others stay
  // opaque.
  SetLayeredWindowAttributes(hwnd, kFrameColourKey, 255, LWA_COLORKEY);
}

void CSkinnedDialog::SkinStatic(HWND control, int) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(normalFont_), FALSE);
}

void CSkinnedDialog::SkinCloseButton(HWND control) {
  CreatePngButton(control, L"\\image\\Com_Close.png", 3, 43, true);
}

void CSkinnedDialog::SkinChildren() {
  HWND hwnd = this->hwnd();
  std::vector<HWND> children;
  // Handles are collected first, so windows created while skinning are not visited.
  EnumChildWindows(hwnd, &CollectChild, reinterpret_cast<LPARAM>(&children));
  const bool preVista = look_.checksSystem && !IsVistaOrLater();
  for (HWND child : children) {
    // EnumChildWindows also reports the children of children; only direct ones are skinned.
    if (GetParent(child) != hwnd) continue;
    int id = GetDlgCtrlID(child);
    LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (IsClass(child, L"Static")) {
      // Without SS_NOTIFY a static lets the mouse through, so a text in the top band can still
      // drag the dialog. Bitmap statics lose the style too, before they are skipped.
      SetWindowLongPtrW(child, GWL_STYLE, style & ~static_cast<LONG_PTR>(SS_NOTIFY));
      if ((style & SS_TYPEMASK) == SS_BITMAP) continue;
      SkinStatic(child, id);
      if (preVista) {
        RECT rc;
        GetWindowRect(child, &rc);
        // SetWindowPos on a child wants the parent's client coordinates, while GetWindowRect gives
        // screen ones.
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&rc), 2);
        SetWindowPos(child, nullptr, rc.left, rc.top + look_.preVistaTextShift, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
    } else if (IsClass(child, L"Button")) {
      LONG_PTR type = style & BS_TYPEMASK;
      // Check boxes, radio buttons, group boxes and owner-drawn buttons keep their own look.
      if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) continue;
      if (id == look_.closeId && look_.closeId != 0) {
        SkinCloseButton(child);
      } else if (!SkinPictureButton(child, id)) {
        // The caption is read before subclassing and set again afterwards; it is cut at 127
        // characters.
        wchar_t text[128] = {};
        GetWindowTextW(child, text, 128);
        auto* button = new CBitmapButtonEx(kButtonAutoSize);
        button->AddExtendedStyle(kButtonHoverMode);
        button->SubclassWindow(child);
        button->AttachImageList(LoadTextButtonImages(), true);
        button->SetImages(0, 1, 3, 2, 4);
        SetWindowTextW(child, text);
      }
    }
  }
}

void CSkinnedDialog::PaintFrame(HDC dc) {
  RECT rc;
  GetClientRect(hwnd(), &rc);
  if (strip_ != nullptr) {
    StretchThreePieces(kStripPiece, rc.right, [&](int piece, int x) {
      ImageList_Draw(strip_, piece, dc, x, 0, ILD_NORMAL);
    });
  }
  if (captionIcon_ != nullptr) DrawIconEx(dc, 8, 6, captionIcon_, 16, 16, 0, nullptr, DI_NORMAL);
}

void CSkinnedDialog::Paint(HDC dc, bool) { PaintFrame(dc); }

// SW_SHOW while the owner is hidden is only remembered, and RestoreWithOwner carries it out. Other
// commands clear the request and take effect at once.
void CSkinnedDialog::ShowDialog(int showCommand) {
  if (showCommand == SW_SHOW) {
    showRequested_ = true;
    if (hiddenWithOwner_) return;
  } else {
    showRequested_ = false;
  }
  ShowWindow(hwnd(), showCommand);
}

// Leaves showRequested_ alone, since RestoreWithOwner decides by it whether the dialog comes back.
void CSkinnedDialog::HideWithOwner() {
  hiddenWithOwner_ = true;
  if (IsWindowVisible(hwnd())) ShowWindow(hwnd(), SW_HIDE);
}

void CSkinnedDialog::RestoreWithOwner() {
  hiddenWithOwner_ = false;
  if (showRequested_) {
    ShowWindow(hwnd(), SW_SHOW);
    BringWindowToTop(hwnd());
  }
}

// For a top-level dialog the rectangle is in screen coordinates. Unlike PlaceAndLayer, this does
// not keep the result inside the work area.
void CSkinnedDialog::CenterInRect(const RECT& rect) {
  RECT own;
  GetWindowRect(hwnd(), &own);
  int width = own.right - own.left;
  int height = own.bottom - own.top;
  int x = rect.left + (rect.right - rect.left) / 2 - width / 2;
  int y = rect.top + (rect.bottom - rect.top) / 2 - height / 2;
  MoveWindow(hwnd(), x, y, width, height, TRUE);
}

bool CSkinnedDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp,
                                          LRESULT& result) {
  switch (msg) {
    case WM_INITDIALOG:
      SetUpFrame();
      OnFrameReady();
      result = TRUE;
      return true;
    case WM_PAINT:
    // WM_NCPAINT is answered here as well, so the default window frame is not drawn.
    case WM_NCPAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(dc, true);
      EndPaint(hwnd, &ps);
      if (msg == WM_PAINT && firstPaint_ && IsWindowVisible(hwnd)) {
        // Cleared before the hook runs, so a repaint started by the hook cannot call it a second
        // time.
        firstPaint_ = false;
        OnFirstVisiblePaint();
      }
      result = 0;
      return true;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wp), false);
      result = 0;
      return true;
    case WM_ERASEBKGND:
      // Reports the background as erased, which avoids a flash of the default brush before Paint.
      result = 1;
      return true;
    case WM_NCHITTEST: {
      // The casts keep the sign: on a monitor left of the primary one, 0xFF9C must be read as
      // -100.
      POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      ScreenToClient(hwnd, &pt);
      result = pt.y < look_.captionBelow ? HTCAPTION : HTCLIENT;
      return true;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, StaticTextColour(GetDlgCtrlID(reinterpret_cast<HWND>(lp))));
      // The hollow brush leaves the dialog's painted background visible behind the text.
      result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      return true;
    }
    case WM_SETFONT:
      // Noted for WM_GETFONT, while returning false leaves the message itself unhandled here.
      if (wp != 0) font_ = reinterpret_cast<HFONT>(wp);
      return false;
    case WM_GETFONT:
      result = reinterpret_cast<LRESULT>(font_);
      return true;
    default:
      return ui::Dialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
  }
}

}  // namespace app
