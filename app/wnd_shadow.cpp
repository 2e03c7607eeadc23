/*
 * Draws a picture around a dialog in a separate layered window that follows the dialog about.
 * Initialize finds the system functions and registers the window class, and has to come before
 * Create. Create records the object under the dialog's handle in a shared map and puts ShadowProc
 * in place of the dialog's window procedure. ShadowProc finds the object again by that handle, and
 * OnParentMessage moves, redraws or hides the shadow and passes the message on to the saved
 * procedure. The bits in status_ record whether the shadow is enabled and visible.
 */
#include "app/wnd_shadow.h"

#include <map>

#include "app/program_path.h"
#include "foundation/unhandled.h"

namespace app {

namespace {

const wchar_t kShadowClass[] = L"QuillShadowWnd";
constexpr UINT kDwmCompositionChanged = 0x031E;  // WM_DWMCOMPOSITIONCHANGED

struct Platform {
  bool initialised = false;
  CWndShadow::UpdateLayeredWindowFn update = nullptr;
  CWndShadow::DwmIsCompositionEnabledFn dwm = nullptr;
  HINSTANCE instance = nullptr;
  std::map<HWND, CWndShadow*> shadows;  // UI thread only
};

// A local static is built on first use, so it does not depend on the order in which other static
// objects are initialised.
Platform& ThePlatform() {
  static Platform p;
  return p;
}

bool CompositionOn() {
  BOOL on = FALSE;
  auto dwm = ThePlatform().dwm;
  // A missing function or a failed call counts as composition being off.
  return dwm != nullptr && SUCCEEDED(dwm(&on)) && on;
}

// {x, y, width, height} of a square of the nine-slice picture.
RECT Square(int x, int y, int cell) { return {x, y, cell, cell}; }

}  // namespace

CWndShadow::~CWndShadow() {
  // Gone before its window: the window keeps working without it.
  auto& shadows = ThePlatform().shadows;
  for (auto it = shadows.begin(); it != shadows.end();) {
    if (it->second != this) {
      ++it;
      continue;
    }
    HWND dialog = it->first;
    // Put back only while ShadowProc is still the installed procedure; otherwise a later subclass
    // would be cut out of the chain.
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(dialog, GWLP_WNDPROC)) == &ShadowProc) {
      SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(parentProc_));
    }
    // erase returns the next entry, which keeps the loop valid.
    it = shadows.erase(it);
  }
  // The shadow is owned by the dialog, so the system may already have destroyed it together with
  // the dialog.
  if (shadowWnd_ != nullptr && IsWindow(shadowWnd_)) DestroyWindow(shadowWnd_);
}

// Returns true for the one call that does the setup. When UpdateLayeredWindow is missing it
// returns false before marking anything, so it can be called again.
bool CWndShadow::Initialize(HINSTANCE instance) {
  Platform& p = ThePlatform();
  if (p.initialised) return false;
  HMODULE user32 = GetModuleHandleW(L"USER32.DLL");
  auto update = user32 != nullptr ? reinterpret_cast<UpdateLayeredWindowFn>(reinterpret_cast<void*>(
                                        GetProcAddress(user32, "UpdateLayeredWindow")))
                                  : nullptr;
  if (update == nullptr) return false;
  p.initialised = true;
  p.update = update;
  // Never unloaded here, because the stored function pointer leads into this library.
  if (HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll")) {
    p.dwm = reinterpret_cast<DwmIsCompositionEnabledFn>(
        reinterpret_cast<void*>(GetProcAddress(dwmapi, "DwmIsCompositionEnabled")));
  }
  p.instance = instance;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  // The shadow window needs no behaviour of its own: its content comes entirely from Update.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kShadowClass;
  RegisterClassExW(&wc);
  return true;
}

// A null update makes later Create calls stop before they touch the dialog; a null dwm reads as
// composition off.
void CWndShadow::SetPlatformFunctions(UpdateLayeredWindowFn update, DwmIsCompositionEnabledFn dwm) {
  ThePlatform().update = update;
  ThePlatform().dwm = dwm;
}

void CWndShadow::Create(HWND dialog, int unit, const wchar_t* relativePath, bool useDot) {
  useDotImage_ = useDot;
  shadowImage_ = ui::LoadPicture(MakeProgramPath(relativePath).c_str());
  unit_ = unit;
  // The picture is a square of 3 by 3 cells, each two units wide. With unit 5 a cell is 10, the
  // right column starts at 20 and the whole picture measures 30 by 30.
  cell_ = 2 * unit;
  topLeft_ = Square(0, 0, cell_);
  topRight_ = Square(4 * unit, 0, cell_);
  bottomLeft_ = Square(0, 4 * unit, cell_);
  bottomRight_ = Square(4 * unit, 4 * unit, cell_);
  top_ = Square(cell_, 0, cell_);
  left_ = Square(0, cell_, cell_);
  right_ = Square(4 * unit, cell_, cell_);
  bottom_ = Square(cell_, 4 * unit, cell_);
  dotImage_ = ui::LoadPicture(MakeProgramPath(L"\\image\\MainDlg_NumDot.png").c_str());

  Platform& p = ThePlatform();
  if (p.update == nullptr) return;
  // Entered before the procedure is replaced, since ShadowProc gives any handle it cannot find to
  // DefWindowProcW, bypassing the dialog's own procedure.
  p.shadows[dialog] = this;
  // WS_EX_TRANSPARENT on a layered window lets mouse input through to what lies below. Passing the
  // dialog as parent makes it the owner of this pop-up, so both are destroyed together.
  shadowWnd_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT, kShadowClass, nullptr,
                               WS_POPUPWINDOW, CW_USEDEFAULT, 0, 0, 0, dialog, nullptr,
                               p.instance, nullptr);
  status_ = kEnabled;
  if (CompositionOn()) status_ |= kOffByComposition;
  Show(dialog);
  parentProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWndShadow::ShadowProc)));
}

void CWndShadow::Show(HWND dialog) {
  // Keeps the two lasting bits and works the visibility bits out afresh from the dialog's style. A
  // minimised dialog that has WS_VISIBLE gets kParentVisible but not kShadowVisible, and its
  // shadow is hidden.
  status_ &= kEnabled | kOffByComposition;
  if ((status_ & kEnabled) != 0 && (status_ & kOffByComposition) == 0) {
    LONG_PTR style = GetWindowLongPtrW(dialog, GWL_STYLE);
    if ((style & WS_VISIBLE) != 0) {
      status_ |= kParentVisible;
      if ((style & (WS_MINIMIZE | WS_MAXIMIZE)) == 0) status_ |= kShadowVisible;
    }
  }
  if ((status_ & kShadowVisible) != 0) {
    ShowWindow(shadowWnd_, SW_SHOWNA);
    Update(dialog);
  } else {
    ShowWindow(shadowWnd_, SW_HIDE);
  }
}

void CWndShadow::DrawNineSlice(Gdiplus::Graphics& g, int width, int height) {
  const int c = cell_;
  auto piece = [&](const RECT& src, int x, int y, int w, int h) {
    // Source and target have the same size, so pieces are copied without stretching; only left and
    // top of the source are used.
    g.DrawImage(shadowImage_.get(), Gdiplus::Rect(x, y, w, h), src.left, src.top, w, h,
                Gdiplus::UnitPixel);
  };
  piece(topLeft_, 0, 0, c, c);
  piece(topRight_, width - c, 0, c, c);
  piece(bottomLeft_, 0, height - c, c, c);
  piece(bottomRight_, width - c, height - c, c, c);
  // Whole squares along each edge, then one cropped to what is left.
  for (int done = 0; done < width - 2 * c; done += c) {
    // With width 45 and a cell of 10, the 25 between the corners is filled by pieces of 10, 10 and
    // 5. At a width of 20 or less the loop does not run.
    int w = width - 2 * c - done < c ? width - 2 * c - done : c;
    piece(top_, c + done, 0, w, c);
    piece(bottom_, c + done, height - c, w, c);
  }
  for (int done = 0; done < height - 2 * c; done += c) {
    int h = height - 2 * c - done < c ? height - 2 * c - done : c;
    piece(left_, 0, c + done, c, h);
    piece(right_, width - c, c + done, c, h);
  }
}

// Builds the whole picture again in a temporary bitmap and hands it to the layered window together
// with its position and size. A 300 by 200 dialog gets a 320 by 220 bitmap.
void CWndShadow::Update(HWND dialog) {
  RECT rc;
  GetWindowRect(dialog, &rc);
  const int width = rc.right - rc.left + 20;
  const int height = rc.bottom - rc.top + 20;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;  // bottom-up
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Without a bitmap the shadow window keeps its last content and place.
  if (dib == nullptr) {
    DeleteDC(memory);
    return;
  }
  // Zero alpha is fully transparent, so whatever is not drawn, such as the middle of the
  // nine-slice, stays invisible.
  ZeroMemory(bits, static_cast<size_t>(width) * height * 4);
  HGDIOBJ old = SelectObject(memory, dib);
  // WM_MOVE uses the same formula; change both together or the shadow jumps when the dialog is
  // moved.
  POINT at = {rc.left + offsetX_ - size_ - 15, rc.top + offsetY_ - size_ - 15};

  // The bitmap wrapper and the graphics object end with this block, so drawing is finished before
  // the pixels are handed over.
  if (ui::EnsureGdiplus()) {
    // Drawn straight into the DIB as premultiplied ARGB, as per-pixel alpha wants it; the rows
    // run bottom-up, so the first scan line is the last in memory.
    const int pitch = width * 4;
    Gdiplus::Bitmap target(width, height, -pitch,
                           PixelFormat32bppPARGB,
                           static_cast<BYTE*>(bits) + static_cast<ptrdiff_t>(height - 1) * pitch);
    Gdiplus::Graphics g(&target);
    // Nearest neighbour with half-pixel offset copies pixels exactly, without blending in those of
    // the adjoining squares.
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    if (useDotImage_) {
      if (dotImage_ != nullptr) {
        g.DrawImage(dotImage_.get(), 0, 0, static_cast<int>(dotImage_->GetWidth()),
                    static_cast<int>(dotImage_->GetHeight()));
      }
    } else if (shadowImage_ != nullptr && cell_ > 0) {
      DrawNineSlice(g, width, height);
    }
  }

  MoveWindow(shadowWnd_, at.x, at.y, width, height, FALSE);
  POINT source = {0, 0};
  SIZE size = {width, height};
  // A constant alpha of 255 leaves the transparency to the pixels' own alpha.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (auto update = ThePlatform().update) {
    update(shadowWnd_, nullptr, &at, &size, memory, &source, 0, &blend, ULW_ALPHA);
  }
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
}

LRESULT CALLBACK CWndShadow::ShadowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Platform& p = ThePlatform();
  auto it = p.shadows.find(hwnd);
  if (it == p.shadows.end()) return DefWindowProcW(hwnd, msg, wp, lp);
  CWndShadow* self = it->second;
  LRESULT result = 0;
  if (!mimsa::CallGuarded("shadow procedure",
                          [&] { result = self->OnParentMessage(hwnd, msg, wp, lp); })) {
    // When the guarded call fails, the dialog still gets the message through its own procedure.
    result = CallWindowProcW(self->parentProc_, hwnd, msg, wp, lp);
  }
  return result;
}

LRESULT CWndShadow::OnParentMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC parent = parentProc_;
  switch (msg) {
    case WM_DESTROY:
      DestroyWindow(shadowWnd_);
      // Cleared so that the destructor does not destroy it a second time.
      shadowWnd_ = nullptr;
      break;
    case WM_MOVE:
      // Moving leaves the picture as it is, so only the position is set, without taking the focus.
      if ((status_ & kShadowVisible) != 0) {
        RECT rc;
        GetWindowRect(hwnd, &rc);
        SetWindowPos(shadowWnd_, nullptr, rc.left + offsetX_ - size_ - 15,
                     rc.top + offsetY_ - size_ - 15, 0, 0,
                     SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
      }
      break;
    case WM_SIZE:
      if ((status_ & kEnabled) != 0) {
        if (wp == SIZE_MAXIMIZED || wp == SIZE_MINIMIZED) {
          ShowWindow(shadowWnd_, SW_HIDE);
          status_ &= ~kShadowVisible;
        } else if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE) {
          status_ |= kParentVisible;
          if ((status_ & kShadowVisible) == 0) {
            status_ |= kShadowVisible;
            // Drawn before it is shown, so that no outdated picture appears; the pending flag
            // repeats the drawing at the dialog's next paint.
            Update(hwnd);
            ShowWindow(shadowWnd_, SW_SHOWNA);
            updatePending_ = true;
          } else if (LOWORD(lp) > LOWORD(parentSize_) || HIWORD(lp) > HIWORD(parentSize_)) {
            // Growing: wait for the window's own paint, so the shadow does not run ahead of it.
            updatePending_ = true;
          } else {
            // Same size or smaller: drawn at once. A change from 300 by 200 to 310 by 180 still
            // counts as growing, because one side is enough.
            Update(hwnd);
          }
        }
        // Kept packed as it came, width in the low word and height in the high word, for
        // comparison with the next WM_SIZE.
        parentSize_ = lp;
      }
      break;
    case WM_PAINT:
      if (updatePending_) {
        Update(hwnd);
        updatePending_ = false;
      }
      break;
    case WM_SHOWWINDOW:
      if ((status_ & kEnabled) != 0) {
        // The dialog's procedure runs first here and its answer is returned below, so the message
        // is not forwarded twice.
        LRESULT answer = CallWindowProcW(parent, hwnd, msg, wp, lp);
        if (wp != 0) {
          updatePending_ = true;
          Show(hwnd);
          status_ |= kShadowVisible;
          Update(hwnd);
          ShowWindow(shadowWnd_, SW_SHOWNA);
          updatePending_ = true;
        } else {
          ShowWindow(shadowWnd_, SW_HIDE);
          status_ &= ~(kShadowVisible | kParentVisible);
        }
        return answer;
      }
      break;
    case WM_NCDESTROY:
      // Removed with the window's last message, since the system may give the same handle to a new
      // window. The message itself still goes on to the saved procedure.
      ThePlatform().shadows.erase(hwnd);
      break;
    case WM_EXITSIZEMOVE:
      if ((status_ & kShadowVisible) != 0) Update(hwnd);
      break;
    case kDwmCompositionChanged:
      // Without the query function the bit keeps its value; Show then decides from whatever it
      // holds.
      if (ThePlatform().dwm != nullptr) {
        if (CompositionOn()) {
          status_ |= kOffByComposition;
        } else {
          status_ &= ~kOffByComposition;
        }
      }
      Show(hwnd);
      break;
    default:
      break;
  }
  return CallWindowProcW(parent, hwnd, msg, wp, lp);
}

}  // namespace app
