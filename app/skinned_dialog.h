// The frame every small window of the shell shares: a dialog made frameless and layered with
// the colour key magenta, its background stretched from a narrow strip, a caption icon, a drop
// shadow, a top band that drags it, transparent texts and push buttons drawn by the owner-drawn
// button classes; and the showing that follows the main window when it hides and returns.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "app/wnd_shadow.h"
#include "platform/ui/dialog.h"

namespace app {

constexpr COLORREF kFrameColourKey = RGB(255, 0, 255);

// What one dialog gives the frame.
struct FrameLook {
  UINT backgroundStrip = 0;  // bitmap resource: three pieces of 3 pixels
  int width = 0;             // the dialog's own size
  int height = 0;
  int captionBelow = 41;     // client y below this drags the window
  const wchar_t* windowText = L"";
  int titleId = 0;           // a static that shows windowText at (33, 6), 0 when none
  int closeId = 0;           // the close button, 0 when none
  bool checksSystem = false; // "宋体" and texts moved down before Vista
  int preVistaTextShift = 2;
  bool shadowFirst = true;   // the shadow made before the rest of the set-up
  bool dotShadow = false;    // the shadow shows the number dot instead
};

// A control's pixel position in a dialog's client area, and its size (0: the template's).
struct ControlPlace {
  int id;
  int x;
  int y;
  int width = 0;
  int height = 0;
};

// Moves each control of the dialog to its place.
template <size_t N>
void PlaceControls(HWND dialog, const ControlPlace (&places)[N]) {
  for (const ControlPlace& p : places) {
    const UINT keepSize = p.width == 0 ? SWP_NOSIZE : 0;
    SetWindowPos(GetDlgItem(dialog, p.id), nullptr, p.x, p.y, p.width, p.height,
                 keepSize | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The id of a link's click (WM_NOTIFY with NM_CLICK), or 0 for any other notification.
UINT_PTR LinkClickId(LPARAM notifyLp);

class CSkinnedDialog : public ui::Dialog {
 public:
  CSkinnedDialog(UINT templateId, const FrameLook& look);
  ~CSkinnedDialog() override;

  // Owner-follow showing.
  void ShowDialog(int showCommand);
  void HideWithOwner();
  void RestoreWithOwner();
  void CenterInRect(const RECT& rect);
  bool hiddenWithOwner() const { return hiddenWithOwner_; }
  bool showRequested() const { return showRequested_; }

  // Draws the background strip and the caption icon into dc.
  void PaintFrame(HDC dc);

  CWndShadow& shadow() { return shadow_; }
  HFONT normalFont() const { return normalFont_; }
  HFONT boldFont() const { return boldFont_; }
  HFONT bigBoldFont() const { return bigBoldFont_; }
  const wchar_t* faceName() const;
  HIMAGELIST backgroundStrip() const { return strip_; }

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  // Hooks for each dialog. A text static (not a bitmap static) after SS_NOTIFY is gone: by
  // default it gets the normal font.
  virtual void SkinStatic(HWND control, int id);
  // A push button other than the close button: true when the dialog made it a picture button;
  // otherwise it becomes a text button.
  virtual bool SkinPictureButton(HWND, int) { return false; }
  // The close button: a CPngButton from "\image\Com_Close.png" unless the dialog does its own.
  virtual void SkinCloseButton(HWND control);
  virtual COLORREF StaticTextColour(int) { return RGB(0, 0, 0); }
  // After the frame's set-up, inside WM_INITDIALOG.
  virtual void OnFrameReady() {}
  // What WM_PAINT and WM_NCPAINT (onScreen) and WM_PRINTCLIENT draw: the frame, unless the
  // dialog draws more.
  virtual void Paint(HDC dc, bool onScreen);
  // Once, after the frame's first paint while the window is visible: the moment a dialog's
  // controls take snapshots of the painted background.
  virtual void OnFirstVisiblePaint() {}

  const FrameLook& look() const { return look_; }
  void SetShowRequested(bool on) { showRequested_ = on; }

 private:
  void SetUpFrame();
  void CreateShadow();
  void SkinChildren();
  void PlaceAndLayer();

  FrameLook look_;
  CWndShadow shadow_;
  HICON captionIcon_ = nullptr;
  HIMAGELIST strip_ = nullptr;
  HFONT normalFont_ = nullptr;
  HFONT boldFont_ = nullptr;
  HFONT bigBoldFont_ = nullptr;
  HFONT font_ = nullptr;  // WM_SETFONT's
  bool hiddenWithOwner_ = false;
  bool showRequested_ = false;
  bool firstPaint_ = true;
};

}  // namespace app
