// Our host for one OLE control (the embedded browser's) in a child window, in place of ATL's
// control-host window: it creates the control, activates it in place over the whole window,
// follows the window's size and closes the control when the window goes. Its client site answers
// IDocHostUIHandler, whose GetExternal gives pages the dispatch set here as their external
// object. UI thread only.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>

namespace ui {

class AxSite;

class AxHost {
 public:
  AxHost();
  ~AxHost();
  AxHost(const AxHost&) = delete;
  AxHost& operator=(const AxHost&) = delete;

  // The child window at the place and the control of clsid in it, activated in place. False
  // when the window could not be made; a control that cannot be created or activated leaves
  // the window without one (control() is null).
  bool Create(HWND parent, const RECT& place, DWORD style, REFCLSID clsid);
  HWND hwnd() const { return window_; }

  // The control (borrowed), null when there is none.
  IUnknown* control() const { return control_; }
  // QueryInterface on the control; E_NOINTERFACE without one.
  HRESULT QueryControl(REFIID iid, void** out) const;

  // The object pages get as their external object (a reference is kept); null for none.
  void SetExternalDispatch(IDispatch* external);
  IDispatch* externalDispatch() const { return external_; }

  // The client site the control was given (borrowed); tests ask it for IDocHostUIHandler.
  IOleClientSite* clientSite() const;

  // Runs just before the control is closed (by Destroy or by the window's destruction), while
  // it is still whole: the owner ends its event connection there.
  void SetBeforeClose(std::function<void()> beforeClose) { beforeClose_ = std::move(beforeClose); }

  // Closes and releases the control and destroys the window; nothing when there is none.
  void Destroy();

 private:
  friend class AxSite;
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void CloseControl();
  void FitControl();

  HWND window_ = nullptr;
  IUnknown* control_ = nullptr;
  IDispatch* external_ = nullptr;
  AxSite* site_ = nullptr;
  std::function<void()> beforeClose_;
};

}  // namespace ui
