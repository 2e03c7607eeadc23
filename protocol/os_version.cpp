// Windows name and processor width for the request header.
#include <windows.h>

#include "protocol/server_records.h"

// Returns a code, not a bit count: 1 for 32-bit and 2 for x64 or Itanium. The native call matters
// because GetSystemInfo describes the emulated x86 machine to a 32-bit process on 64-bit Windows.
uint32_t GetOSBits() {
  SYSTEM_INFO info = {};
  // GetNativeSystemInfo is missing on Windows 2000; a system without it is 32-bit.
  typedef void(WINAPI * NativeInfoFn)(LPSYSTEM_INFO);
  // This handle adds no reference to the module, so it must not be passed to FreeLibrary.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  NativeInfoFn native =
      kernel ? reinterpret_cast<NativeInfoFn>(
                   reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
             : nullptr;
  if (native == nullptr) return 1;
  native(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                 info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64
             ? 2
             : 1;
}

// Depends only on the facts passed in. An unlisted minor of a known major gives an empty string,
// such as 5.3, while an unlisted major gives "unknown windows os".
std::string OsVersionNameFor(const OsVersionFacts& f) {
  const bool workstation = f.productType == VER_NT_WORKSTATION;
  switch (f.major) {
    case 4:
      // NT 4.0 and Windows 95 both report 4.0, so only the platform id tells them apart.
      if (f.minor == 0 && f.platformId == VER_PLATFORM_WIN32_NT) return "Microsoft Windows NT 4.0";
      if (f.minor == 0 && f.platformId == VER_PLATFORM_WIN32_WINDOWS) return "Microsoft Windows 95";
      if (f.minor == 10) return "Microsoft Windows 98";
      if (f.minor == 90) return "Microsoft Windows Me";
      return std::string();
    case 5:
      if (f.minor == 0) return "Microsoft Windows 2000";
      if (f.minor == 1) return "Microsoft Windows XP";
      if (f.minor == 2) {
        // Version 5.2 is shared by XP x64 and Server 2003, hence the extra checks on product type
        // and architecture.
        if (workstation && f.architecture == PROCESSOR_ARCHITECTURE_AMD64) {
          return "Microsoft Windows XP Professional x64 Edition";
        }
        return f.serverR2 == 0 ? "Microsoft Windows Server 2003"
                               : "Microsoft Windows Server 2003 R2";
      }
      return std::string();
    case 6:
      if (f.minor == 0) return workstation ? "Microsoft Windows Vista" : "Microsoft Windows Server 2008";
      if (f.minor == 1) return workstation ? "Microsoft Windows 7" : "Microsoft Windows Server 2008 R2";
      return std::string();
    default:
      return "unknown windows os";
  }
}

std::string GetOSVersionName() {
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  OSVERSIONINFOEXW version = {};
  // The size must be set before the call: it tells GetVersionExW that the longer structure, which
  // holds wProductType, is supplied.
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return "unknown windows os";
  OsVersionFacts facts;
  facts.major = version.dwMajorVersion;
  facts.minor = version.dwMinorVersion;
  facts.platformId = version.dwPlatformId;
  facts.productType = version.wProductType;
  facts.architecture = system.wProcessorArchitecture;
  facts.serverR2 = GetSystemMetrics(SM_SERVERR2);
  return OsVersionNameFor(facts);
}
