// The operating system's device tree (configuration manager) and driver-update library.
#include "tools/driver-installer/driver_installer.h"

#include <cfgmgr32.h>
#include <newdev.h>

namespace {

using UpdateDriverFn = BOOL(WINAPI*)(HWND, LPCWSTR, LPCWSTR, DWORD, PBOOL);

// LoadUpdateLibrary fills the two fields and FreeUpdateLibrary clears them; UpdateDriver needs to
// run between the two, while the device tree methods use neither.
class SystemBackend : public DriverBackend {
 public:
  bool LoadUpdateLibrary() override {
    // By its full path: the caller's current folder must not supply the library.
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, and the buffer then holds no path.
    if (n == 0 || n >= MAX_PATH) return false;
    library_ = LoadLibraryW((std::wstring(system) + L"\\newdev.dll").c_str());
    if (!library_) return false;
    // A missing export still counts as loaded; UpdateDriver then fails with ERROR_PROC_NOT_FOUND.
    update_ = reinterpret_cast<UpdateDriverFn>(
        reinterpret_cast<void*>(GetProcAddress(library_, "UpdateDriverForPlugAndPlayDevicesW")));
    return true;
  }

  void FreeUpdateLibrary() override {
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
    // The pointer leads into the freed library, so it is cleared along with the handle.
    update_ = nullptr;
  }

  bool LocateNode(const std::wstring& instanceId, DWORD* node) override {
    DEVINST found = 0;
    // The normal flag finds only devices that are in the device tree now.
    if (CM_Locate_DevNodeW(&found, const_cast<DEVINSTID_W>(instanceId.c_str()), CM_LOCATE_DEVNODE_NORMAL) !=
        CR_SUCCESS)
      return false;
    *node = found;
    return true;
  }

  bool FirstChild(DWORD node, DWORD* child) override {
    DEVINST found = 0;
    // Having no children and a failed query look the same to the caller; both end the walk.
    if (CM_Get_Child(&found, node, 0) != CR_SUCCESS || found == 0) return false;
    *child = found;
    return true;
  }

  bool NextSibling(DWORD node, DWORD* sibling) override {
    DEVINST found = 0;
    if (CM_Get_Sibling(&found, node, 0) != CR_SUCCESS || found == 0) return false;
    *sibling = found;
    return true;
  }

  bool HardwareIds(DWORD node, std::vector<std::wstring>* ids) override {
    ULONG type = 0, bytes = 0;
    // The first call passes no buffer and only asks for the size, so CR_BUFFER_SMALL is the
    // expected answer.
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, nullptr, &bytes, 0) != CR_BUFFER_SMALL ||
        bytes == 0)
      return false;
    // Room for the list's two terminators even when the stored value lacks them.
    std::vector<wchar_t> list(bytes / sizeof(wchar_t) + 2, L'\0');
    ULONG size = bytes;
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, &type, list.data(), &size, 0) != CR_SUCCESS)
      return false;
    // The strings lie end to end, and an empty one closes the list: "A\0B\0\0" gives A and B.
    for (const wchar_t* id = list.data(); *id; id += wcslen(id) + 1) ids->push_back(id);
    return !ids->empty();
  }

  bool UpdateDriver(const std::wstring& hardwareId, const std::wstring& infPath, DWORD flags,
                    DWORD* error) override {
    if (!update_) {
      *error = ERROR_PROC_NOT_FOUND;
      return false;
    }
    if (update_(nullptr, hardwareId.c_str(), infPath.c_str(), flags, nullptr)) return true;
    *error = GetLastError();
    return false;
  }

 private:
  HMODULE library_ = nullptr;
  UpdateDriverFn update_ = nullptr;
};

}  // namespace

DriverBackend& SystemDriverBackend() {
  // Built on the first call and kept until the process ends, so the pointer in the options stays
  // valid for the worker.
  static SystemBackend backend;
  return backend;
}
