// The main program's entry in the Windows Firewall's list of authorised applications, shared by
// the main program and the launcher. The routines reach the firewall through three steps (open
// the current profile, look an entry up, add a new one) behind FirewallBackend, so tests put a
// fake in place of the system's COM interfaces.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

// "PelmarMorvane": the entry's name, whichever program registers it.
extern const wchar_t kFirewallEntryName[];
// The remote addresses the entry admits: the PC's own subnets and the private ranges, where the
// phones of the Wi-Fi link live; never any host.
extern const wchar_t kFirewallRemoteAddresses[];

// A new entry being filled before it is added.
class FirewallEntry {
 public:
  virtual ~FirewallEntry() = default;
  virtual HRESULT SetImagePath(const std::wstring& path) = 0;
  virtual HRESULT SetName(const std::wstring& name) = 0;
  // A custom scope of the given remote addresses.
  virtual HRESULT SetCustomScope(const std::wstring& remoteAddresses) = 0;
};

// The current profile of the firewall.
class FirewallProfile {
 public:
  virtual ~FirewallProfile() = default;
  // The entry of the image path: S_OK with *found false when there is none, else *enabled is
  // its state. A failure means the list itself could not be read.
  virtual HRESULT LookUp(const std::wstring& imagePath, bool* found, bool* enabled) = 0;
  virtual HRESULT NewEntry(std::unique_ptr<FirewallEntry>* entry) = 0;
  virtual HRESULT AddEntry(FirewallEntry* entry) = 0;
};

class FirewallBackend {
 public:
  virtual ~FirewallBackend() = default;
  // The current profile of the local policy; COM must be initialised on the thread.
  virtual HRESULT OpenProfile(std::unique_ptr<FirewallProfile>* profile) = 0;
};

// The system's firewall through its COM interfaces (the default backend).
FirewallBackend& SystemFirewall();
// Replaces the backend the routines below use (null: the system's); returns the previous one.
FirewallBackend* SetFirewallBackend(FirewallBackend* backend);

// Opens the current profile into *profile (null on failure).
HRESULT WindowsFirewallInitialize(FirewallProfile** profile);
void ReleaseFirewallProfile(FirewallProfile* profile);
// *authorised is true only when an entry of the path exists and is enabled.
HRESULT IsFirewallAppAuthorized(FirewallProfile* profile, const wchar_t* imagePath, bool* authorised);
// Adds an entry of the path, name and the private scope, unless an enabled one exists; when the
// scope cannot be set nothing is added.
HRESULT AddFirewallApp(FirewallProfile* profile, const wchar_t* imagePath, const wchar_t* name);
// The main program's path: the program folder and "\PelmarMorvaneUI.exe", wide (system code
// page); false when the conversion fails.
bool MainProgramFirewallPath(std::wstring& path);
// The whole registration of the main program; failures are only traced.
void RegisterFirewallRule();
