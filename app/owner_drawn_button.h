// The input handling the three owner-drawn button classes share, after WTL's bitmap button:
// hover, focus and press tracked by the button itself, the image index chosen from them, the
// auto-repeat timers. Each class paints its own images through Paint.
#pragma once

#include <windows.h>

#include "platform/ui/window.h"

namespace app {

// Extended style bits (WTL's values).
constexpr DWORD kButtonHoverMode = 0x01;     // hover image follows the mouse, the button clicks itself
constexpr DWORD kButtonAutoSize = 0x08;      // the window takes the size of one image
constexpr DWORD kButtonSharedImages = 0x10;  // the image list is not destroyed with the button
constexpr DWORD kButtonAutoRepeat = 0x20;

// State bits.
constexpr int kButtonMouseOver = 1;
constexpr int kButtonFocus = 2;
constexpr int kButtonPressed = 4;

// The order of the five image indices.
enum ButtonImage { kImageNormal, kImageSelected, kImagePressed, kImageHover, kImageDisabled };

// Auto-repeat timers.
constexpr UINT_PTR kAutoRepeatFirstTimer = 1000;
constexpr UINT_PTR kAutoRepeatNextTimer = 1001;

// What the image index depends on.
struct ButtonLook {
  bool disabled = false;
  int state = 0;
  bool hoverMode = false;
  bool selected = false;     // the control id is the parent's selected button
  bool stayPressed = false;  // CGdiPngButton only
  bool alwaysNormal = false; // CGdiPngButton only
  int indices[5] = {-1, -1, -1, -1, -1};
};
int ChooseImageIndex(const ButtonLook& look);

// Auto-repeat intervals in milliseconds from the keyboard delay and speed settings.
int AutoRepeatFirstDelay(bool readable, int keyboardDelay);
int AutoRepeatNextDelay(bool readable, int keyboardSpeed);

// The private message a button sends its parent to learn the id of the selected button. A
// dialog answers WM_USER itself (it is DM_GETDEFID), which would show its default button
// selected; no window answers this one, so the answer is 0.
UINT SelectedButtonQuery();

class OwnerDrawnButton : public ui::Window {
 public:
  OwnerDrawnButton();
  ~OwnerDrawnButton() override;

  // Takes over a push button of a dialog: copies its text (at most 127 characters) and runs
  // InitButton.
  bool SubclassWindow(HWND hwnd);

  DWORD extendedStyle() const { return extendedStyle_; }
  void SetExtendedStyle(DWORD style) { extendedStyle_ = style; }
  void AddExtendedStyle(DWORD bits) { extendedStyle_ |= bits; }
  bool hoverMode() const { return (extendedStyle_ & kButtonHoverMode) != 0; }

  // Normal, selected, pressed, hover and disabled indices; -1 uses the normal one.
  void SetImages(int normal, int selected, int pressed, int hover, int disabled);
  const int* indices() const { return indices_; }
  int state() const { return state_; }
  const wchar_t* text() const { return text_; }
  void SetTextOffset(int offset) { textOffset_ = offset; }

  // The index this paint uses.
  int CurrentImageIndex();

  // Draws the button into dc at (x, y): WM_PAINT and WM_PRINTCLIENT come here.
  virtual void Paint(HDC dc, int x, int y) = 0;

 protected:
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  virtual void InitButton();
  // A look before the image index is chosen (the stay-pressed and always-normal flags).
  virtual void AdjustLook(ButtonLook&) {}
  virtual bool OnSetCursor() { return false; }
  void Repaint();
  void SizeToImage(int width, int height);
  void SendClick();

  wchar_t text_[128] = {};
  int textOffset_ = 0;

 private:
  DWORD extendedStyle_ = 0;
  int state_ = 0;
  int indices_[5] = {-1, -1, -1, -1, -1};
  HWND tooltip_ = nullptr;
};

}  // namespace app
