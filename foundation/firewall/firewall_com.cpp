// The firewall through the Windows Firewall COM interfaces: manager, local policy, current
// profile, its authorised applications.
#include <windows.h>
#include <initguid.h>
#include <netfw.h>
#include <oleauto.h>

#include "foundation/firewall/firewall.h"

namespace {

// One COM reference, released when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }
  // No AddRef is made on a copy, so two holders of one pointer would release it twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // Drops the held reference before a COM call writes a new one over it; without this the old one
  // would leak.
  T** Out() { Reset(); return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Owns a BSTR for the length of a call. The explicit length gives even an empty text a real BSTR,
// so a null get() means that the allocation failed, which users test before passing it on.
// SysFreeString accepts null.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// An entry backed by a COM object. It starts empty: NewEntry fills it through Out(), and the
// setters use app_ without a test, so they may run only after that has succeeded.
class ComEntry : public FirewallEntry {
 public:
  INetFwAuthorizedApplication* app() const { return app_.get(); }
  INetFwAuthorizedApplication** Out() { return app_.Out(); }

  HRESULT SetImagePath(const std::wstring& path) override { return Put(path, &INetFwAuthorizedApplication::put_ProcessImageFileName); }
  HRESULT SetName(const std::wstring& name) override { return Put(name, &INetFwAuthorizedApplication::put_Name); }
  HRESULT SetCustomScope(const std::wstring& remoteAddresses) override {
    HRESULT hr = Put(remoteAddresses, &INetFwAuthorizedApplication::put_RemoteAddresses);
    if (FAILED(hr)) return hr;
    // The address list makes the scope custom; say so where the firewall has not done it.
    NET_FW_SCOPE scope = NET_FW_SCOPE_ALL;
    // A scope that cannot be read is treated like a wrong one: put_Scope is tried and its result
    // becomes the answer.
    if (SUCCEEDED(app_->get_Scope(&scope)) && scope == NET_FW_SCOPE_CUSTOM) return S_OK;
    return app_->put_Scope(NET_FW_SCOPE_CUSTOM);
  }

 private:
  // The member pointer picks the property, so the three setters share one conversion and one
  // allocation check. An input BSTR stays the caller's under COM rules, hence it is freed here
  // after the call.
  HRESULT Put(const std::wstring& text, HRESULT (STDMETHODCALLTYPE INetFwAuthorizedApplication::*put)(BSTR)) {
    Bstr value(text);
    if (!value.get()) return E_OUTOFMEMORY;
    return (app_.get()->*put)(value.get());
  }

  ComRef<INetFwAuthorizedApplication> app_;
};

class ComProfile : public FirewallProfile {
 public:
  INetFwProfile** Out() { return profile_.Out(); }

  // A failure to fetch the list is returned as an error, while a failed search in it is the normal
  // answer "no entry".
  HRESULT LookUp(const std::wstring& imagePath, bool* found, bool* enabled) override {
    *found = false;
    *enabled = false;
    ComRef<INetFwAuthorizedApplications> apps;
    HRESULT hr = profile_->get_AuthorizedApplications(apps.Out());
    if (FAILED(hr)) return hr;
    Bstr path(imagePath);
    if (!path.get()) return E_OUTOFMEMORY;
    ComRef<INetFwAuthorizedApplication> app;
    // A failed look-up means there is no such entry.
    if (FAILED(apps->Item(path.get(), app.Out())) || !app.get()) return S_OK;
    *found = true;
    VARIANT_BOOL on = VARIANT_FALSE;
    hr = app->get_Enabled(&on);
    // *found is already true here, so callers must look at the result before the outputs.
    if (FAILED(hr)) return hr;
    *enabled = on != VARIANT_FALSE;
    return S_OK;
  }

  HRESULT NewEntry(std::unique_ptr<FirewallEntry>* entry) override {
    // Held by a unique_ptr from the start, so a failed creation frees the wrapper and *entry stays
    // as it was.
    std::unique_ptr<ComEntry> made(new ComEntry);
    const HRESULT hr = CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_INetFwAuthorizedApplication, reinterpret_cast<void**>(made->Out()));
    if (FAILED(hr)) return hr;
    *entry = std::move(made);
    return S_OK;
  }

  HRESULT AddEntry(FirewallEntry* entry) override {
    ComRef<INetFwAuthorizedApplications> apps;
    const HRESULT hr = profile_->get_AuthorizedApplications(apps.Out());
    if (FAILED(hr)) return hr;
    // The cast is unchecked: the entry must come from NewEntry of this class, not from another
    // backend.
    return apps->Add(static_cast<ComEntry*>(entry)->app());
  }

 private:
  ComRef<INetFwProfile> profile_;
};

// Walks from manager to local policy to current profile. The first two references are released on
// return; the profile keeps its own reference inside ComProfile.
class ComFirewall : public FirewallBackend {
 public:
  HRESULT OpenProfile(std::unique_ptr<FirewallProfile>* profile) override {
    ComRef<INetFwMgr> manager;
    HRESULT hr = CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                                  reinterpret_cast<void**>(manager.Out()));
    if (FAILED(hr)) return hr;
    ComRef<INetFwPolicy> policy;
    hr = manager->get_LocalPolicy(policy.Out());
    if (FAILED(hr)) return hr;
    // Handed over only after get_CurrentProfile succeeds, so callers do not receive a ComProfile
    // with an empty profile_.
    std::unique_ptr<ComProfile> opened(new ComProfile);
    hr = policy->get_CurrentProfile(opened->Out());
    if (FAILED(hr)) return hr;
    *profile = std::move(opened);
    return S_OK;
  }
};

}  // namespace

FirewallBackend& SystemFirewall() {
  // One stateless object, built at the first call and kept until the program ends; callers do not
  // free it.
  static ComFirewall firewall;
  return firewall;
}
