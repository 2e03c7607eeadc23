/*
 * Installs a phone's USB driver from a downloaded package. RunDriverInstall settles the vendor and
 * product id, checks the package's MD5, unpacks it into a fresh folder and reads driverConfig.xml
 * there. Without that file it runs Ostrel for the device instances; with it, it starts the
 * installer the package names and turns to Ostrel only if the phone does not show up and the
 * config asks for it. The waiting loops poll the shared DriverFlowState: deviceSeen at 1 means
 * success, and stopFlag ends them early. The description read from the config is shared under its
 * own lock.
 */
#include "devices/driver_flow.h"

#include <shellapi.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <tinyxml.h>

#include "devices/driver_flow_state.h"
#include "devices/usb_enum.h"
#include "devices/zip_archive.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "foundation/stop_channel.h"
#include "protocol/server_records.h"

namespace {

mimsa::lock::critical_section& DescriptionLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}
DriverPackageDescription& Description() {
  static DriverPackageDescription description;
  return description;
}

// Negative means no override. Zero could not serve for that, because it is itself an architecture
// value, 32-bit x86.
std::atomic<int> g_architectureOverride{-1};

mimsa::lock::critical_section& InstallerFolderLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}
std::wstring& InstallerFolderOverride() {
  static std::wstring folder;
  return folder;
}

std::wstring InstallerFolder() {
  std::lock_guard<mimsa::lock::critical_section> hold(InstallerFolderLock());
  if (!InstallerFolderOverride().empty()) return InstallerFolderOverride();
  return AnsiToCString(GetExeDirA());
}

bool Stopping() { return GetDriverFlowState().stopFlag.load() != 0; }

// Sleeps in short steps; false when the stop flag ended it early.
bool SleepUnlessStopping(DWORD ms) {
  // The flag is looked at before each 10 ms step, so a 300 ms pause notices a stop within about
  // one step. The check after the loop covers a stop during the last one.
  for (DWORD slept = 0; slept < ms; slept += 10) {
    if (Stopping()) return false;
    Sleep(10);
  }
  return !Stopping();
}

std::wstring ParentFolder(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  // "C:\pkg\setup.exe" gives "C:\pkg". A name without a separator gives an empty text, which the
  // start helpers pass on as no working folder.
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring FullPath(const std::wstring& path) {
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  DWORD written = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  // The first call counts the terminator and the second does not: for "C:\a" needed is 5 and
  // written is 4. A result of needed or more means the path grew between the calls, for example
  // through a changed current folder, and the buffer was not filled.
  if (written == 0 || written >= needed) return std::wstring();
  full.resize(written);
  return full;
}

std::wstring LowerW(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The package is downloaded code that runs elevated: it runs only when its file has the MD5
// that came with its link.
bool PackageHasItsMd5(const DriverPackage& package) {
  if (!IsMd5Text(package.md5)) {
    DebugLog("driver", "the driver package has no MD5: not run\n");
    return false;
  }
  std::string hex;
  if (!Md5FileHex(CStringToAnsi(package.packagePath), hex)) {
    DebugLog("driver", "the driver package cannot be read\n");
    return false;
  }
  if (hex != ToLowerAscii(package.md5)) {
    DebugLog("driver", "the driver package's MD5 does not match: not run\n");
    return false;
  }
  return true;
}

// Starts a program through the shell, hidden, and gives its process handle.
HANDLE ShellStart(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS makes the shell hand over the process handle, which the caller must close.
  // FLAG_NO_UI keeps error boxes away, and NOASYNC finishes the start before the call returns,
  // since this thread may have no message loop.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return nullptr;
  // Can be null although the call succeeded, when the shell started no new process; callers treat
  // that as not started.
  return info.hProcess;
}

// CreateProcessW with the program as the application name and the line as given, no window.
HANDLE CreateHidden(const std::wstring& program, std::wstring line, const std::wstring& folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, which is why line is taken by value. The
  // thread handle is closed here and the process handle goes to the caller, who must close it.
  if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for the process until it ends or the stop flag is set; true when it ended.
bool WaitUnlessStopping(HANDLE process) {
  while (!Stopping()) {
    // Anything but a timeout ends the wait, a failed wait included, so a bad handle cannot keep
    // the loop spinning.
    if (WaitForSingleObject(process, 200) != WAIT_TIMEOUT) return true;
  }
  return false;
}

// The copy of a ".template" INF with "$HARDWARE_ID$" replaced by the instance id; empty on failure.
std::wstring MakeInfFromTemplate(const std::wstring& path, const std::wstring& instanceId) {
  // Cuts the last extension: "usb.inf.template" becomes "usb.inf" beside it. The copy overwrites
  // one left from an earlier run.
  const size_t dot = path.find_last_of(L'.');
  const std::wstring infPath = path.substr(0, dot);
  if (!CopyFileW(path.c_str(), infPath.c_str(), FALSE)) return std::wstring();
  std::fstream file(CStringToAnsi(infPath), std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return std::wstring();
  std::ostringstream read;
  read << file.rdbuf();
  std::string text = read.str();
  const std::string marker = "$HARDWARE_ID$";
  const std::string id = CStringToAnsi(instanceId);
  size_t replaced = 0;
  // The search goes on behind the inserted id, so an id that contained the marker could not make
  // the loop replace its own output forever.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + id.size())) {
    text.replace(at, marker.size(), id);
    ++replaced;
  }
  file.close();
  // Without a marker the plain copy is already the result. Otherwise the file is written anew from
  // empty, because the new text can be shorter than the old.
  if (replaced > 0) {
    std::ofstream out(CStringToAnsi(infPath), std::ios::binary | std::ios::trunc);
    out << text;
  }
  return infPath;
}

// The process-wide time stamp of the installer watch, in seconds; -1 before its first use.
std::atomic<int64_t> g_watchStamp{-1};

int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

DriverPackageDescription GetDriverPackageDescription() {
  std::lock_guard<mimsa::lock::critical_section> hold(DescriptionLock());
  return Description();
}

void SetProcessorArchitectureOverride(int architecture) { g_architectureOverride = architecture; }

void SetDriverInstallerFolder(const std::wstring& folder) {
  std::lock_guard<mimsa::lock::critical_section> hold(InstallerFolderLock());
  InstallerFolderOverride() = folder;
}

uint16_t GetNativeProcessorArchitecture() {
  // Zero and above are taken as the architecture, so tests can force 32-bit x86 as well.
  const int forced = g_architectureOverride.load();
  if (forced >= 0) return static_cast<uint16_t>(forced);
  typedef void(WINAPI * NativeInfoFn)(LPSYSTEM_INFO);
  // Looked up at run time so that the program also loads where kernel32 lacks the function; the
  // answer is then 0, x86. Under WOW64 this call reports the real processor, while GetSystemInfo
  // would report x86 to a 32-bit program.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  NativeInfoFn native =
      kernel ? reinterpret_cast<NativeInfoFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
             : nullptr;
  if (native == nullptr) return 0;
  SYSTEM_INFO info = {};
  native(&info);
  return info.wProcessorArchitecture;
}

int InstallDriverAndWait() {
  if (!RunDriverInstall()) return 0;
  Sleep(3000);
  return 1;
}

bool UnzipDriverPackage(const std::wstring& packagePath, const std::wstring& folder) {
  ArchiveHandle* archive = OpenArchiveFile(packagePath.c_str(), nullptr);
  if (archive == nullptr) return false;
  SetExtractFolder(archive, folder.c_str());
  ArchiveEntryInfo info;
  // Index -1 asks about the archive itself, and info.index then holds the number of entries. If
  // this fails, count is 0 and whole is false, so the loop is skipped and the handle is still
  // closed.
  uint32_t code = GetArchiveEntry(archive, -1, &info);
  const int32_t count = code == kArchiveOk ? info.index : 0;
  bool whole = code == kArchiveOk;
  for (int32_t i = 0; i < count; ++i) {
    ArchiveEntryInfo entry;
    code = GetArchiveEntry(archive, i, &entry);
    if (code == kArchiveOk) code = ExtractArchiveEntry(archive, i, entry.name.c_str());
    // Every entry counts: a package with a missing file is not installed.
    if (code != kArchiveOk && code != kArchiveMoreData) whole = false;
  }
  CloseArchive(archive);
  return whole;
}

// Mode 0 asks only whether the name exists, so a plain file counts as well.
bool DriverFolderExists(const std::wstring& path) { return _waccess(path.c_str(), 0) == 0; }

void DriverConfigElements(const std::string& osName, uint16_t architecture, std::string* osElement,
                          std::string* architectureElement) {
  // Names must match exactly; every other system name reads the winxp element. Vista on x64, for
  // example, gives "vista" and "win64".
  if (osName == "Microsoft Windows 7") {
    *osElement = "win7";
  } else if (osName == "Microsoft Windows Vista") {
    *osElement = "vista";
  } else {
    *osElement = "winxp";
  }
  *architectureElement =
      architecture == kArchitectureX64 || architecture == kArchitectureItanium ? "win64" : "win32";
}

int GetDriverPackageType(const std::wstring& folder) {
  {
    // Cleared first because ReadDriverConfig leaves the description untouched when there is no
    // driverConfig.xml, and an earlier package's "true" would stay.
    std::lock_guard<mimsa::lock::critical_section> hold(DescriptionLock());
    Description().copyInfFlag.clear();
  }
  std::string osElement, architectureElement;
  DriverConfigElements(GetOSVersionName(), GetNativeProcessorArchitecture(), &osElement, &architectureElement);
  // False only when the file is missing. A file that cannot be parsed counts as read with empty
  // texts: the type becomes kPackageOther, and PackageInstallerPath then refuses the empty name.
  if (!ReadDriverConfig(folder, osElement, architectureElement)) return kPackageNoConfig;
  const std::string type = GetDriverPackageDescription().driverType;
  if (type == "msi") return kPackageMsi;
  if (type == "exe") return kPackageExe;
  if (type == "bat") return kPackageBat;
  return kPackageOther;
}

bool ReadDriverConfig(const std::wstring& folder, const std::string& osElement,
                      const std::string& architectureElement) {
  const std::wstring path = folder + L"\\driverConfig.xml";
  if (!FileExists(path)) return false;
  // Each package starts from empty texts: a missing element or an unreadable file must not keep
  // the previous package's type and name.
  DriverPackageDescription description;
  TiXmlDocument document;
  if (document.LoadFile(CStringToAnsi(path).c_str())) {
    const TiXmlElement* root = document.FirstChildElement();
    // Leaves out as it was, here empty, when the parent, the element or its text is missing.
    auto text = [](const TiXmlElement* parent, const char* name, std::string* out) {
      const TiXmlElement* element = parent ? parent->FirstChildElement(name) : nullptr;
      if (element && element->GetText()) *out = element->GetText();
    };
    if (root) {
      // The type stands directly below the root, while the name and the copy flag stand two levels
      // deeper, such as in win7 and then win64.
      text(root, "DriverType", &description.driverType);
      const TiXmlElement* os = root->FirstChildElement(osElement.c_str());
      const TiXmlElement* architecture = os ? os->FirstChildElement(architectureElement.c_str()) : nullptr;
      if (architecture) {
        text(architecture, "DriverName", &description.driverName);
        text(architecture, "IsNeedCopyInf", &description.copyInfFlag);
      }
    }
  }
  // Taken only after parsing, and the whole description is replaced at once, so a reader does not
  // see a mix of two packages.
  std::lock_guard<mimsa::lock::critical_section> hold(DescriptionLock());
  Description() = description;
  return true;
}

std::wstring PackageInstallerPath(const std::wstring& folder, const std::string& driverName) {
  // A drive or a stream name has no place in a name relative to the package.
  if (driverName.empty() || driverName.find(':') != std::string::npos) return std::wstring();
  const std::wstring base = FullPath(folder);
  // Resolving the path removes any "..": with folder "C:\pkg", the name "..\x.exe" becomes
  // "C:\x.exe" and fails the prefix test below.
  const std::wstring full = FullPath(folder + L"\\" + AnsiToCString(driverName));
  if (base.empty() || full.empty()) return std::wstring();
  std::wstring prefix = LowerW(base);
  // Without the closing backslash "C:\pkg2\a.exe" would pass as lying inside "C:\pkg".
  if (prefix.back() != L'\\') prefix += L'\\';
  // Only a file below the unpack folder: never the folder itself, never outside it.
  if (LowerW(full).compare(0, prefix.size(), prefix) != 0 || full.size() <= prefix.size()) return std::wstring();
  return full;
}

bool RunPackageInstaller(const std::wstring& path, int type) {
  const std::wstring folder = ParentFolder(path);
  HANDLE process = nullptr;
  // Only an exe can be created directly, with -s on its line. An msi, bat or other file goes
  // through the shell, which finds the program that opens it.
  if (type == kPackageExe) {
    process = CreateHidden(path, L"\"" + path + L"\" -s", folder);
  } else {
    // The folder goes to the installer as its working folder; the program's own stays as it is.
    process = ShellStart(path, std::wstring(), folder);
  }
  if (process == nullptr) {
    DebugLog("driver", "the package's installer did not start\n");
    return false;
  }
  // A short head start, not a wait for the end: the installer may still be running. The exit code
  // is not read, because the caller judges success by the phone appearing.
  WaitForSingleObject(process, 1000);
  CloseHandle(process);
  return true;
}

// Tries the instances in order and returns true at the first whose installer exits with 0, or once
// the phone has been seen. A nonzero exit moves on to the next instance. An empty list, a stop, a
// failed start or a phone that has gone ends the whole run with false.
bool RunOstrelForDevices(const std::vector<std::wstring>& instanceIds, const std::wstring& path) {
  if (instanceIds.empty()) return false;
  DriverFlowState& state = GetDriverFlowState();
  const bool x64 = GetNativeProcessorArchitecture() == kArchitectureX64;
  const std::wstring folder = InstallerFolder();
  for (const std::wstring& instanceId : instanceIds) {
    if (Stopping()) return false;
    std::wstring target = path;
    std::wstring generated;
    if (path.find(L".template") != std::wstring::npos) {
      generated = MakeInfFromTemplate(path, instanceId);
      if (generated.empty()) return false;
      target = generated;
    }
    // The generated INF carries one instance id, so every way out of this pass deletes it. When
    // path was used directly, generated is empty and nothing is deleted.
    auto dropGenerated = [&] {
      if (!generated.empty()) DeleteFileW(generated.c_str());
    };
    const std::wstring parameters = L"\"" + target + L"\" \"" + instanceId + L"\"";
    // The shell supplies the missing .exe extension; CreateHidden further down needs it written
    // out.
    HANDLE installer = ShellStart(folder + (x64 ? L"\\Ostrel64" : L"\\Ostrel32"), parameters, std::wstring());
    if (installer == nullptr) {
      DebugLog("driver", "the driver installer did not start\n");
      dropGenerated();
      return false;
    }
    // Reset for each instance, so a sighting from an earlier pass cannot count as this one's
    // success.
    state.deviceSeen = 0;
    state.waiting = 1;
    bool ended = false;
    while (!Stopping()) {
      RestartAdbServer();
      CloseNewHardwareWizard();
      if (WaitForSingleObject(installer, 200) != WAIT_TIMEOUT) {
        ended = true;
        break;
      }
      const int64_t now = NowSeconds();
      int64_t stamp = g_watchStamp.load();
      // The exchange stores the time only if no other thread has done so, and the second load
      // makes both work from the same stamp.
      if (stamp < 0) {
        g_watchStamp.compare_exchange_strong(stamp, now);
        stamp = g_watchStamp.load();
      }
      // Whole seconds are compared, so with a stamp of 100 the check runs at 105, not at 104. The
      // stamp outlives this loop, so a later instance may find it old and check straight away.
      if (now - stamp > 4) {
        g_watchStamp = now;
        ArmDriverTimer(0);
        // The phone has appeared, so the installer is told to stop instead of being waited for.
        if (state.deviceSeen.load() == 1) {
          SendStopPacket();
          state.waiting = 0;
          CloseHandle(installer);
          dropGenerated();
          return true;
        }
      }
      // Ten walks with 300 ms pauses watch the phone for about three seconds before the installer
      // is polled again. The list is emptied before each walk so that only current finds remain,
      // and a result of 0 gives up on the whole run.
      for (int walk = 0; walk < 10 && !Stopping(); ++walk) {
        ClearDetectedUsbDevices();
        if (DetectPhoneUsbMode(true) == 0) {
          SendStopPacket();
          state.waiting = 0;
          CloseHandle(installer);
          dropGenerated();
          return false;
        }
        SleepUnlessStopping(300);
      }
    }
    state.waiting = 0;
    if (!ended) {
      // Shutting down: the installer is told to stop and no further one starts.
      SendStopPacket();
      CloseHandle(installer);
      dropGenerated();
      return false;
    }
    // Starts as a failure, so an exit code that cannot be read does not pass as 0.
    DWORD code = 1;
    GetExitCodeProcess(installer, &code);
    CloseHandle(installer);
    if (code == 0) {
      dropGenerated();
      return true;
    }
    if (!x64 && code == kWow64SetupApiRefusal) {
      // A 32-bit installer cannot install on 64-bit Windows: the 64-bit one gets the same two
      // quoted arguments (its line begins with its own quoted path). Its answer changes nothing.
      const std::wstring program = folder + L"\\Ostrel64.exe";
      HANDLE wide = CreateHidden(program, L"\"" + program + L"\" " + parameters, std::wstring());
      if (wide != nullptr) {
        if (!WaitUnlessStopping(wide)) SendStopPacket();
        CloseHandle(wide);
      }
    }
    dropGenerated();
  }
  return false;
}

bool RunDriverInstall() {
  DriverFlowState& state = GetDriverFlowState();
  CloseNewHardwareWizard();
  // An id pair counts only when both halves are nonzero, and either pair will do. With neither, a
  // detected device of vendor 0x12D1 is required, and only the vendor half is filled in; the
  // product id stays as it was.
  if ((state.driverVendorId.load() == 0 || state.driverProductId.load() == 0) &&
      (state.currentVendorId.load() == 0 || state.currentProductId.load() == 0)) {
    const std::vector<UsbDeviceId> detected = DetectedUsbDevices();
    if (detected.empty()) return false;
    bool huawei = false;
    for (const UsbDeviceId& id : detected) huawei = huawei || id.vendorId == 0x12D1;
    if (!huawei) return false;
    state.driverVendorId = 0x12D1;
  }
  // One copy of the package texts for the whole run: the UI thread may write new ones.
  const DriverPackage package = state.Package();
  if (package.unpackFolder.empty()) return false;
  // Checked before the old folder is removed, so a refused package changes nothing on disk.
  if (!PackageHasItsMd5(package)) return false;
  // A fresh folder: nothing of an older unpacking is taken for part of this package.
  if (DriverFolderExists(package.unpackFolder)) RemoveFolderTree(package.unpackFolder);
  if (!UnzipDriverPackage(package.packagePath, package.unpackFolder)) {
    DebugLog("driver", "the driver package did not unpack\n");
    return false;
  }
  // An archive without entries counts as whole in UnzipDriverPackage, so its success alone does
  // not prove that the folder exists.
  if (!DriverFolderExists(package.unpackFolder)) return false;
  // A complete current pair wins; the driver pair is copied over only when a half is missing.
  if (state.currentVendorId.load() == 0 || state.currentProductId.load() == 0) {
    state.currentVendorId = state.driverVendorId.load();
    state.currentProductId = state.driverProductId.load();
  }
  const int32_t vendor = state.currentVendorId.load();
  const int32_t product = state.currentProductId.load();
  std::vector<std::wstring> instanceIds = FindDeviceInstanceIds(vendor, product, true);
  // If this finds nothing either, RunOstrelForDevices returns false at once, while a package's own
  // installer is still started.
  if (instanceIds.empty()) instanceIds = FindDeviceInstanceIds(vendor, product, false);
  state.readyVendorId = static_cast<uint16_t>(vendor);
  state.readyProductId = static_cast<uint16_t>(product);

  const int type = GetDriverPackageType(package.unpackFolder);
  if (type == kPackageNoConfig) return RunOstrelForDevices(instanceIds, package.unpackFolder);

  // Must follow GetDriverPackageType, which has just stored this package's texts in the shared
  // description.
  const DriverPackageDescription description = GetDriverPackageDescription();
  const std::wstring installer = PackageInstallerPath(package.unpackFolder, description.driverName);
  if (installer.empty()) {
    DebugLog("driver", "the package names no installer inside its folder\n");
    return false;
  }
  if (!RunPackageInstaller(installer, type)) return false;
  state.deviceSeen = 0;
  state.waiting = 1;
  bool phoneGone = false;
  // elapsed counts a nominal 4000 ms for each pass, 20 walks of 200 ms, rather than measured time.
  // The limit is reached after 30 passes, and the real wait is longer by what the detection itself
  // takes.
  for (int elapsed = 0; !Stopping() && !phoneGone;) {
    CloseNewHardwareWizard();
    RestartAdbServer();
    ArmDriverTimer(0);
    if (state.deviceSeen.load() == 1) break;
    for (int walk = 0; walk < 20 && !Stopping(); ++walk) {
      ClearDetectedUsbDevices();
      if (DetectPhoneUsbMode(true) == 0) {
        phoneGone = true;
        break;
      }
      SleepUnlessStopping(200);
    }
    elapsed += 4000;
    if (elapsed >= 120000) break;
  }
  state.waiting = 0;
  // Asked again after the loop and before the stop flag, so a sighting during the last walks still
  // counts as success.
  if (state.deviceSeen.load() == 1) return true;
  if (Stopping()) return false;
  // Reached when the time ran out or the phone went away. Only the exact text "true" asks for the
  // second attempt.
  if (description.copyInfFlag == "true") return RunOstrelForDevices(instanceIds, package.unpackFolder);
  return false;
}
