/*
 * Puts one OLE control into a child window and answers the calls the control makes back to its
 * container. Create makes the window first, then the site, then the control, and activates it in
 * place; during activation the control asks the site for its window, frame and rectangles. The
 * site reads these from the host through a plain pointer, which CloseControl cuts before it gives
 * up its own reference. Window messages drive the rest: a size change refits the control, and
 * destruction closes it. CloseControl is the one teardown path, reached from a failed activation,
 * from Destroy and from WM_DESTROY.
 */
#include "platform/ui/ax_host.h"

#include <mshtmhst.h>

#include "foundation/unhandled.h"

namespace ui {

namespace {
const wchar_t kHostClass[] = L"PelmarAxHost";
}

// The control's client site, in-place site and frame, and its document host: one object, counted
// by the control's references and the host's. The host's pointer goes (Detach) before the host.
class AxSite final : public IOleClientSite,
               public IOleInPlaceSite,
               public IOleInPlaceFrame,
               public IDocHostUIHandler {
 public:
  explicit AxSite(AxHost* host) : host_(host) {}
  // The control may keep its reference to the site beyond the host's life. From here on GetWindow
  // answers E_FAIL and GetExternal S_FALSE, where they would otherwise read a dead host.
  void Detach() { host_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Each base has its own vtable, so the cast must match the interface asked for. IUnknown goes
    // through IOleClientSite each time, because COM compares IUnknown pointers to tell whether two
    // interfaces belong to one object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(iid, IID_IDocHostUIHandler)) {
      *out = static_cast<IDocHostUIHandler*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  // The count is kept in a local because refs_ no longer exists after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  // A refused out pointer is still set to null, so a control that ignores the result does not pick
  // up an uninitialised one. GetContainer, GetDropTarget and the others with an out pointer do the
  // same.
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (of the in-place site and of the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    // One override serves both the in-place site and the frame, since both are the same window
    // here. It fails once the host is detached or has dropped its window.
    if (out == nullptr) return E_POINTER;
    *out = host_ != nullptr ? host_->window_ : nullptr;
    return *out != nullptr ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // The host window is both frame and position: for a client area of 300 by 200, pos and clip both
  // become {0, 0, 300, 200}. A null doc tells the control that the document window is the frame
  // itself.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT pos, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    return mimsa::GuardedResult("AxSite::GetWindowContext", E_UNEXPECTED, [&]() -> HRESULT {
      if (frame == nullptr || doc == nullptr || pos == nullptr || clip == nullptr) return E_POINTER;
      *frame = static_cast<IOleInPlaceFrame*>(this);
      // Counts the frame pointer just handed out; the control releases it.
      AddRef();
      *doc = nullptr;
      // Stays {0, 0, 0, 0} when the host is already detached.
      RECT client = {};
      if (host_ != nullptr) GetClientRect(host_->window_, &client);
      *pos = client;
      *clip = client;
      if (info != nullptr) {
        info->cb = sizeof(*info);
        info->fMDIApp = FALSE;
        info->hwndFrame = host_ != nullptr ? host_->window_ : nullptr;
        // No accelerator table, hence the count of zero below.
        info->haccel = nullptr;
        info->cAccelEntries = 0;
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  // The control asks for a new place and gets it unchanged, as both position and clip. Nothing
  // happens while the control is being closed, because CloseControl clears control_ first.
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT place) override {
    return mimsa::GuardedResult("AxSite::OnPosRectChange", E_UNEXPECTED, [&]() -> HRESULT {
      if (place == nullptr || host_ == nullptr || host_->control_ == nullptr) return S_OK;
      IOleInPlaceObject* inPlace = nullptr;
      if (SUCCEEDED(host_->control_->QueryInterface(IID_IOleInPlaceObject,
                                                    reinterpret_cast<void**>(&inPlace)))) {
        inPlace->SetObjectRects(place, place);
        inPlace->Release();
      }
      return S_OK;
    });
  }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no menus, borders or toolbars of ours.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler: the control's own menus and keys, no 3-D border, and our external object.
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    // S_OK would mean that the host has shown a menu, and the control's own would not appear.
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override {
    return S_OK;
  }
  // S_FALSE leaves the key to the control; S_OK would swallow it. This overload belongs to
  // IDocHostUIHandler, the two-argument one above to the frame.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override {
    return S_FALSE;
  }
  // Without a key path the control uses its default registry settings.
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key != nullptr) *key = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  // The host keeps its own reference to the external object, so the caller gets a separate one to
  // release.
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override {
    return mimsa::GuardedResult("AxSite::GetExternal", E_UNEXPECTED, [&]() -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = host_ != nullptr ? host_->external_ : nullptr;
      if (*out == nullptr) return S_FALSE;
      (*out)->AddRef();
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }

 private:
  // Private, so the site can only live on the heap and end through Release.
  ~AxSite() = default;
  // The first reference belongs to the host, which releases it in CloseControl.
  LONG refs_ = 1;
  // Borrowed, and null after Detach: test it before each use.
  AxHost* host_;
};

AxHost::AxHost() = default;

// The control goes first, since its pages may still use the external object while it closes.
AxHost::~AxHost() {
  Destroy();
  SetExternalDispatch(nullptr);
}

IOleClientSite* AxHost::clientSite() const { return site_; }

HRESULT AxHost::QueryControl(REFIID iid, void** out) const {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (control_ == nullptr) return E_NOINTERFACE;
  return control_->QueryInterface(iid, out);
}

// The new object is counted before the old one is released. Setting the same object again takes
// its count from 1 to 2 and back to 1, where the other order would pass through 0 and destroy it.
void AxHost::SetExternalDispatch(IDispatch* external) {
  if (external != nullptr) external->AddRef();
  if (external_ != nullptr) external_->Release();
  external_ = external;
}

// The result speaks of the window alone; ask control() whether there is a control. With a window
// already there, the call returns at once and ignores the new place, style and class.
bool AxHost::Create(HWND parent, const RECT& place, DWORD style, REFCLSID clsid) {
  if (window_ != nullptr) return true;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kHostClass;
  RegisterClassExW(&wc);  // fails harmlessly once the class exists
  // The last argument carries this object to WM_NCCREATE. Messages sent during creation find
  // control_ still null, so FitControl does nothing yet.
  window_ = CreateWindowExW(0, kHostClass, L"", style, place.left, place.top,
                            place.right - place.left, place.bottom - place.top, parent, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) return false;

  site_ = new AxSite(this);
  IOleObject* object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&object));
  // The window stays empty; the site is kept until CloseControl releases it.
  if (FAILED(hr)) return true;
  // Takes over the reference from CoCreateInstance.
  control_ = object;
  // The site must be set before the verb, because in-place activation works through it.
  hr = object->SetClientSite(site_);
  RECT client = {};
  GetClientRect(window_, &client);
  if (SUCCEEDED(hr)) {
    hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, window_, &client);
  }
  // Also runs the owner's before-close callback, which must therefore cope with a control that
  // never became active.
  if (FAILED(hr)) CloseControl();
  return true;
}

void AxHost::FitControl() {
  if (control_ == nullptr) return;
  IOleInPlaceObject* inPlace = nullptr;
  if (FAILED(control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    return;
  }
  RECT client = {};
  GetClientRect(window_, &client);
  inPlace->SetObjectRects(&client, &client);
  inPlace->Release();
}

// May be called repeatedly: the control and the site are each tested and cleared separately, as
// the site can exist without a control.
void AxHost::CloseControl() {
  if (control_ != nullptr) {
    // Called while control_ is still set, so the owner can reach the control through QueryControl.
    if (beforeClose_) mimsa::CallGuarded("AxHost: before close", beforeClose_);
    // Holds because Create stored an IOleObject pointer in control_.
    IOleObject* object = static_cast<IOleObject*>(control_);
    // Cleared before the closing calls, which can come back into the site or the window procedure;
    // those then find no control.
    control_ = nullptr;
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject,
                                         reinterpret_cast<void**>(&inPlace)))) {
      // Deactivation comes before Close, while the host window still exists.
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    object->Close(OLECLOSE_NOSAVE);
    // Makes the control give up its reference to the site.
    object->SetClientSite(nullptr);
    object->Release();
  }
  if (site_ != nullptr) {
    site_->Detach();
    site_->Release();
    site_ = nullptr;
  }
}

void AxHost::Destroy() {
  CloseControl();
  if (window_ != nullptr) {
    HWND window = window_;
    // Cleared first, so that hwnd() is already null while the window is being destroyed.
    window_ = nullptr;
    if (IsWindow(window)) {
      // Without the pointer, WindowProc leaves the coming WM_DESTROY to the default handling and
      // does not touch the host again.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
  }
}

LRESULT CALLBACK AxHost::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  bool handled = false;
  mimsa::CallGuarded("AxHost::WindowProc", [&] {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // The message still goes on to DefWindowProcW, whose answer lets the creation continue.
      return;
    }
    auto* host = reinterpret_cast<AxHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // True before WM_NCCREATE and again after the host has let go of the window.
    if (host == nullptr) return;
    switch (msg) {
      case WM_SIZE:
        host->FitControl();
        break;
      case WM_ERASEBKGND:
        // The control paints the whole window while it is there.
        if (host->control_ != nullptr) {
          // Claims the background as erased, which avoids a white flash beneath the control on
          // resizing.
          result = 1;
          handled = true;
        }
        break;
      case WM_DESTROY:
        // The parent went first: the control is closed while the window is still there.
        host->CloseControl();
        // The host forgets the window, so a later Destroy does nothing and Create can make a new
        // one.
        host->window_ = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
      default:
        break;
    }
  });
  return handled ? result : DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace ui
