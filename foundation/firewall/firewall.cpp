/*
 * Registers the main program in the firewall's list of authorised applications through a
 * replaceable backend. RegisterFirewallRule opens the profile, builds the program's path, adds an
 * entry unless an enabled one exists, and releases the profile. The backend pointer is shared by
 * the whole process, has no lock and is not owned here, so it is to be swapped while no other
 * thread uses these routines.
 */
#include "foundation/firewall/firewall.h"

#include "foundation/debug_log.h"
#include "foundation/general.h"

const wchar_t kFirewallEntryName[] = L"PelmarMorvane";
const wchar_t kFirewallRemoteAddresses[] =
    L"LocalSubnet,10.0.0.0/255.0.0.0,172.16.0.0/255.240.0.0,192.168.0.0/255.255.0.0";

namespace {
const char kInitializeFailed[] = "WindowsFirewallInitialize fail.\n";
FirewallBackend* g_backend = nullptr;

// Chosen anew at each call; a profile already opened stays with the backend that made it.
FirewallBackend& Backend() { return g_backend ? *g_backend : SystemFirewall(); }
}  // namespace

FirewallBackend* SetFirewallBackend(FirewallBackend* backend) {
  FirewallBackend* previous = g_backend;
  g_backend = backend;
  return previous;
}

HRESULT WindowsFirewallInitialize(FirewallProfile** profile) {
  if (!profile) return E_POINTER;
  *profile = nullptr;
  std::unique_ptr<FirewallProfile> opened;
  const HRESULT hr = Backend().OpenProfile(&opened);
  if (FAILED(hr)) return hr;
  // A backend that reports success without a profile counts as failed, so S_OK guarantees a
  // non-null *profile. The caller then owns it and hands it to ReleaseFirewallProfile.
  if (!opened) return E_FAIL;
  *profile = opened.release();
  return S_OK;
}

void ReleaseFirewallProfile(FirewallProfile* profile) { delete profile; }

HRESULT IsFirewallAppAuthorized(FirewallProfile* profile, const wchar_t* imagePath, bool* authorised) {
  if (!authorised) return E_POINTER;
  *authorised = false;
  if (!profile) return E_POINTER;
  // LookUp takes a std::wstring, which must not be built from a null pointer.
  if (!imagePath) return E_OUTOFMEMORY;
  bool found = false;
  bool enabled = false;
  const HRESULT hr = profile->LookUp(imagePath, &found, &enabled);
  if (FAILED(hr)) return hr;
  *authorised = found && enabled;
  return S_OK;
}

HRESULT AddFirewallApp(FirewallProfile* profile, const wchar_t* imagePath, const wchar_t* name) {
  bool authorised = false;
  HRESULT hr = IsFirewallAppAuthorized(profile, imagePath, &authorised);
  // An enabled entry ends the work with S_OK. A disabled one counts as not authorised, so a new
  // entry is still added. This call has also checked profile and imagePath for the lines below.
  if (FAILED(hr) || authorised) return hr;
  if (!name || !*name) return E_OUTOFMEMORY;

  std::unique_ptr<FirewallEntry> entry;
  hr = profile->NewEntry(&entry);
  if (FAILED(hr)) return hr;
  if (!entry) return E_FAIL;
  hr = entry->SetImagePath(imagePath);
  if (FAILED(hr)) return hr;
  hr = entry->SetName(name);
  if (FAILED(hr)) return hr;
  // Every scope would open the Wi-Fi listeners to any host; an entry that cannot be kept to the
  // private ranges is not made at all.
  hr = entry->SetCustomScope(kFirewallRemoteAddresses);
  if (FAILED(hr)) {
    DebugLog("firewall", "the entry's scope could not be set (0x%08lx); nothing added\n",
             static_cast<unsigned long>(hr));
    return hr;
  }
  // The entry object is destroyed on return, so AddEntry must not keep this pointer.
  return profile->AddEntry(entry.get());
}

bool MainProgramFirewallPath(std::wstring& path) {
  const std::string narrow = GetExeDirA() + "\\PelmarMorvaneUI.exe";
  return MultiByteToWideString(narrow.c_str(), path, CP_ACP);
}

void RegisterFirewallRule() {
  FirewallProfile* profile = nullptr;
  if (FAILED(WindowsFirewallInitialize(&profile))) {
    DebugText(kInitializeFailed);
    return;
  }
  std::wstring path;
  if (MainProgramFirewallPath(path) && FAILED(AddFirewallApp(profile, path.c_str(), kFirewallEntryName)))
    DebugText(kInitializeFailed);
  ReleaseFirewallProfile(profile);
}
