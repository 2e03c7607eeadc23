// The window base: one C++ object per window, its message map a virtual function that derived
// classes chain to their base's, `this` found from the window handle in the static procedures.
#pragma once

#include <windows.h>

namespace ui {

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  HWND hwnd() const { return hwnd_; }

  // Registers a window class whose procedure routes to the object given to Create. False when
  // the class cannot be registered (an existing class of the same name counts as registered).
  static bool RegisterWindowClass(const wchar_t* className, UINT classStyle = 0,
                                  HCURSOR cursor = nullptr, HBRUSH background = nullptr);

  // Creates a window of a class registered above; `this` is stored at WM_NCCREATE, so every
  // message from then on reaches ProcessWindowMessage. Null on failure.
  HWND Create(const wchar_t* className, HWND parent, const wchar_t* title, DWORD style,
              DWORD exStyle, const RECT& rect, HMENU menuOrId = nullptr);

  // Takes over an existing window's procedure; the previous one runs as the default. Several
  // subclasses of this layer, and later foreign ones, can stack on one window. False when the
  // object already holds a window or the window has no free slot left.
  bool SubclassWindow(HWND hwnd);
  // Gives the window back its previous procedure, when no later subclass sits above this one.
  HWND UnsubclassWindow();

 protected:
  // The message map. Answers true, with result set, when the message was handled; a derived
  // map passes what it does not handle to its base's map.
  virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // Runs after the window's last message (WM_NCDESTROY); the handle is already cleared.
  virtual void OnFinalMessage(HWND) {}

  // The processing the window would get without this object: the previous procedure of a
  // subclassed window, DefWindowProc otherwise.
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp);
  // DefaultProc for the message being handled now.
  LRESULT DefaultProc();

 private:
  template <int Slot>
  friend struct SubclassSlot;
  static LRESULT CALLBACK CreatedProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Route(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;
  WNDPROC previousProc_ = nullptr;
  WNDPROC ownProc_ = nullptr;
  int slot_ = -1;
  const MSG* current_ = nullptr;
};

}  // namespace ui
