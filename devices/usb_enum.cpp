#include "devices/usb_enum.h"

#include <tlhelp32.h>

#include <cstring>
#include <mutex>
#include <set>

#include "adb/command/adb_commands.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"

const wchar_t kNewHardwareWizardTitle[] = L"找到新的硬件向导";

namespace {

// ---- seams ----

class SystemUsbHostIo : public UsbHostIo {
 public:
  HANDLE Open(const std::wstring& path) override {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  bool Control(HANDLE device, DWORD code, void* buffer, DWORD inSize, DWORD outSize) override {
    DWORD returned = 0;
    return DeviceIoControl(device, code, buffer, inSize, buffer, outSize, &returned, nullptr) != FALSE;
  }
  void Close(HANDLE device) override { CloseHandle(device); }
};

typedef CONFIGRET(WINAPI* DevNodeStatusFn)(PULONG status, PULONG problem, DEVINST node, ULONG flags);

class SystemDevNodeStatus : public DevNodeStatusSource {
 public:
  Availability Available() override {
    HMODULE module = GetModuleHandleW(L"SetupApi.dll");
    if (module == nullptr) return kModuleMissing;
    function_ = reinterpret_cast<DevNodeStatusFn>(reinterpret_cast<void*>(GetProcAddress(module, "CM_Get_DevNode_Status")));
    return function_ ? kAvailable : kFunctionMissing;
  }
  bool Read(DEVINST node, const std::wstring&, ULONG* status) override {
    ULONG problem = 0;
    *status = 0;  // Wine answers success without writing it
    return function_ && function_(status, &problem, node, 0) == CR_SUCCESS;
  }

 private:
  DevNodeStatusFn function_ = nullptr;
};

std::atomic<UsbHostIo*> g_hostIo{nullptr};
std::atomic<DevNodeStatusSource*> g_statusSource{nullptr};

UsbHostIo& HostIo() {
  static SystemUsbHostIo system;
  UsbHostIo* io = g_hostIo.load();
  return io ? *io : system;
}

DevNodeStatusSource& StatusSource() {
  static SystemDevNodeStatus system;
  DevNodeStatusSource* source = g_statusSource.load();
  return source ? *source : system;
}

bool Stopping() { return GetDriverFlowState().stopFlag.load() != 0; }

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// All present devices of all classes; the visitor answers true to stop.
template <class Visit>
bool ForEachPresentDevice(Visit visit) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool stopped = false;
  SP_DEVINFO_DATA device;
  for (DWORD i = 0;; ++i) {
    device = SP_DEVINFO_DATA{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
    if (visit(set, &device)) {
      stopped = true;
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return stopped;
}

std::wstring InstanceId(HDEVINFO set, SP_DEVINFO_DATA* device) {
  DWORD needed = 0;
  SetupDiGetDeviceInstanceIdW(set, device, nullptr, 0, &needed);
  if (needed == 0) return std::wstring();
  std::vector<wchar_t> text(needed + 1, L'\0');
  if (!SetupDiGetDeviceInstanceIdW(set, device, text.data(), needed, nullptr)) return std::wstring();
  return std::wstring(text.data());
}

// The first of the ids that holds both texts, empty when none does.
std::wstring FirstIdWith(const std::vector<std::wstring>& ids, const std::wstring& a, const std::wstring& b) {
  for (const std::wstring& id : ids)
    if (Contains(id, a) && Contains(id, b)) return id;
  return std::wstring();
}

bool IsAdbClassId(const std::wstring& id) { return Contains(id, L"usb\\class_ff") && Contains(id, L"subclass_42"); }

bool IsPhoneMaker(int32_t vendorId) {
  static const int32_t makers[] = {0x04E8, 0x0BB4, 0x12D1, 0x17EF, 0x19D2, 0x22B8};
  for (int32_t m : makers)
    if (m == vendorId) return true;
  return false;
}

bool ListHolds(const std::vector<UsbDeviceId>& list, int32_t vendorId, int32_t productId) {
  for (const UsbDeviceId& id : list)
    if (id.vendorId == vendorId && id.productId == productId) return true;
  return false;
}

// ---- the walk ----

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Hub names are at most this long (bytes of the answer); a longer claim is not believed.
constexpr uint32_t kNameAnswerLimit = 4096;

// Asks a name in two steps: a small request tells the answer's length (u32 at lengthAt), the
// second request of that length carries the name from nameAt on. Empty on any failure.
std::wstring AskName(HANDLE device, DWORD code, uint32_t port, size_t firstSize, size_t lengthAt, size_t nameAt) {
  std::vector<uint8_t> first(firstSize, 0);
  if (nameAt == 8) std::memcpy(first.data(), &port, 4);
  if (!HostIo().Control(device, code, first.data(), static_cast<DWORD>(first.size()),
                        static_cast<DWORD>(first.size())))
    return std::wstring();
  const uint32_t length = U32At(first, lengthAt);
  if (length <= nameAt || length > kNameAnswerLimit) return std::wstring();
  std::vector<uint8_t> answer(length, 0);
  if (nameAt == 8) std::memcpy(answer.data(), &port, 4);
  if (!HostIo().Control(device, code, answer.data(), length, length)) return std::wstring();
  std::wstring name;
  for (size_t at = nameAt; at + 1 < answer.size(); at += 2) {
    wchar_t c = static_cast<wchar_t>(answer[at] | (answer[at + 1] << 8));
    if (c == L'\0') break;
    name += c;
  }
  return name;
}

constexpr size_t kNodeInformationSize = 76;
constexpr size_t kPortCountAt = 6;
constexpr size_t kConnectionInformationSize = 365;
constexpr size_t kVendorAt = 12, kProductAt = 14, kIsHubAt = 24, kStatusAt = 31;
constexpr uint32_t kDeviceConnected = 1;

void WalkHub(const std::wstring& hubName, bool collect, int depth);

void WalkPorts(HANDLE hub, int ports, bool collect, int depth) {
  DriverFlowState& state = GetDriverFlowState();
  for (uint32_t port = 1; port <= static_cast<uint32_t>(ports); ++port) {
    std::vector<uint8_t> info(kConnectionInformationSize, 0);
    std::memcpy(info.data(), &port, 4);
    if (!HostIo().Control(hub, kIoctlConnectionInformation, info.data(), static_cast<DWORD>(info.size()),
                          static_cast<DWORD>(info.size())))
      continue;
    if (info[kIsHubAt]) {
      std::wstring child = AskName(hub, kIoctlConnectionName, port, 10, 4, 8);
      if (!child.empty()) WalkHub(child, collect, depth + 1);
      if (IsAdbCandidate(state.currentVendorId.load(), state.currentProductId.load())) return;
      continue;
    }
    if (U32At(info, kStatusAt) != kDeviceConnected) continue;
    const int32_t vendor = U16At(info, kVendorAt);
    const int32_t product = U16At(info, kProductAt);
    bool candidate = true;
    if (collect) {
      candidate = IsAdbCandidate(vendor, product);
      CollectDeviceInterfaces(vendor, product);
    }
    AppendDetectedUsbDevice({vendor, product});
    if (candidate && IsUsbDeviceNotIgnored(vendor, product)) {
      state.currentVendorId = static_cast<uint16_t>(vendor);
      state.currentProductId = static_cast<uint16_t>(product);
      return;
    }
  }
}

// USB allows five tiers of hubs; a topology that claims more is not followed.
constexpr int kHubDepthLimit = 7;

void WalkHub(const std::wstring& hubName, bool collect, int depth) {
  if (depth > kHubDepthLimit) return;
  HANDLE hub = HostIo().Open(L"\\\\.\\" + hubName);
  if (hub == INVALID_HANDLE_VALUE) return;
  std::vector<uint8_t> node(kNodeInformationSize, 0);
  if (HostIo().Control(hub, kIoctlNodeInformation, node.data(), static_cast<DWORD>(node.size()),
                       static_cast<DWORD>(node.size()))) {
    WalkPorts(hub, node[kPortCountAt], collect, depth);
  }
  HostIo().Close(hub);
}

}  // namespace

void SetUsbHostIo(UsbHostIo* io) { g_hostIo = io; }
void SetDevNodeStatusSource(DevNodeStatusSource* source) { g_statusSource = source; }

std::string UsbIdText(int32_t id) {
  char text[16];
  snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

std::string UsbIdPattern(int32_t vendorId, int32_t productId) {
  return "vid_" + UsbIdText(vendorId) + "&pid_" + UsbIdText(productId);
}

bool IsIgnoredUsbDevice(int32_t vendorId, int32_t productId) {
  std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
  return ListHolds(IgnoredUsbDevices(), vendorId, productId);
}

bool IsUsbDeviceNotIgnored(int32_t vendorId, int32_t productId) { return !IsIgnoredUsbDevice(vendorId, productId); }

bool HasDriverInfoForUsbDevice(int32_t vendorId, int32_t productId) {
  std::lock_guard<mimsa::lock::critical_section> hold(DeviceListLock());
  return ListHolds(DriverInfoUsbDevices(), vendorId, productId);
}

bool IsAcceptableInterfaceDescription(const std::string& description) {
  for (const char* word : {"modem", "wlan", "video", "webcam"})
    if (description.find(word) != std::string::npos) return false;
  return true;
}

// The first read takes 1024 bytes; a plain string that needs more is read again with the size
// the system reports, a bounded number of times (it may grow between reads). Two zero
// characters always follow the data, so a list that fills its buffer still ends.
std::unique_ptr<wchar_t[]> ReadDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  DWORD size = 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD chars = size / sizeof(wchar_t) + 2;
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[chars]());
    DWORD type = 0, needed = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(buffer.get()),
                                          size, &needed)) {
      buffer[chars - 1] = L'\0';
      buffer[chars - 2] = L'\0';
      return buffer;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || type != REG_SZ || needed <= size) return nullptr;
    size = needed;
  }
  return nullptr;
}

std::vector<std::wstring> ReadDeviceIdList(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  std::vector<std::wstring> ids;
  std::unique_ptr<wchar_t[]> data = ReadDeviceRegistryProperty(set, device, property);
  if (!data) return ids;
  for (const wchar_t* p = data.get(); *p; p += wcslen(p) + 1) ids.push_back(Lower(p));
  return ids;
}

bool IsAdbCandidate(int32_t vendorId, int32_t productId) {
  if (vendorId == 0 || productId == 0) return false;
  const std::wstring vendor = Wide(UsbIdText(vendorId));
  const std::wstring product = Wide(UsbIdText(productId));
  const UsbDeviceId id{vendorId, productId};
  bool answer = ForEachPresentDevice([&](HDEVINFO set, SP_DEVINFO_DATA* device) {
    for (const std::wstring& compatible : ReadDeviceIdList(set, device, SPDRP_COMPATIBLEIDS)) {
      if (IsAdbClassId(compatible)) {
        return !FirstIdWith(ReadDeviceIdList(set, device, SPDRP_HARDWAREID), vendor, product).empty();
      }
      if (IsPhoneMaker(vendorId)) {
        if (FirstIdWith(ReadDeviceIdList(set, device, SPDRP_HARDWAREID), vendor, product).empty()) return false;
        std::unique_ptr<wchar_t[]> service = ReadDeviceRegistryProperty(set, device, SPDRP_SERVICE);
        if (service) {
          const std::wstring name = Lower(service.get());
          if (Contains(name, L"hid") || Contains(name, L"video") || Contains(name, L"print")) return false;
        }
        for (const UsbInterfaceRecord& record : UsbInterfaceRecords(id))
          if (!IsAcceptableInterfaceDescription(record.description)) return false;
        return true;
      }
    }
    return false;
  });
  return answer || HasDriverInfoForUsbDevice(vendorId, productId);
}

void CollectDeviceInterfaces(int32_t vendorId, int32_t productId) {
  if (vendorId == 0 || productId == 0) return;
  const std::wstring vendor = Wide(UsbIdText(vendorId));
  const std::wstring product = Wide(UsbIdText(productId));
  ForEachPresentDevice([&](HDEVINFO set, SP_DEVINFO_DATA* device) {
    // The hardware id as the system stores it; the search ignores case.
    std::unique_ptr<wchar_t[]> ids = ReadDeviceRegistryProperty(set, device, SPDRP_HARDWAREID);
    if (!ids) return false;
    for (const wchar_t* p = ids.get(); *p; p += wcslen(p) + 1) {
      const std::wstring lower = Lower(p);
      if (!Contains(lower, vendor) || !Contains(lower, product)) continue;
      std::unique_ptr<wchar_t[]> text = ReadDeviceRegistryProperty(set, device, SPDRP_DEVICEDESC);
      std::string description = text ? CStringToAnsi(text.get()) : std::string();
      MakeLower(description);
      if (!description.empty()) AddUsbInterfaceRecord({vendorId, productId}, {description, CStringToAnsi(p)});
      break;
    }
    return false;
  });
}

std::vector<std::wstring> FindDeviceInstanceIds(int32_t vendorId, int32_t productId, bool productWanted) {
  std::vector<std::wstring> found;
  // Without the product only the vendor must be known (the vendor-only fallback needs this).
  if (vendorId == 0 || (productWanted && productId == 0)) return found;
  const std::wstring vendor = Wide(UsbIdText(vendorId));
  const std::wstring product = Wide(UsbIdText(productId));
  ForEachPresentDevice([&](HDEVINFO set, SP_DEVINFO_DATA* device) {
    const std::wstring id = Lower(InstanceId(set, device));
    if (Contains(id, vendor) && (!productWanted || Contains(id, product))) found.push_back(id);
    return false;
  });
  return found;
}

void WalkUsbControllers(bool collect) {
  for (int n = 0; n < kUsbHostControllers; ++n) {
    HANDLE controller = HostIo().Open(L"\\\\.\\HCD" + std::to_wstring(n));
    if (controller == INVALID_HANDLE_VALUE) continue;
    std::wstring root = AskName(controller, kIoctlRootHubName, 0, 6, 0, 4);
    if (!root.empty()) WalkHub(root, collect, 0);
    HostIo().Close(controller);
  }
}

int DetectPhoneUsbMode(bool collect) {
  DriverFlowState& state = GetDriverFlowState();
  state.currentVendorId = 0;
  state.currentProductId = 0;
  WalkUsbControllers(collect);
  for (const UsbDeviceId& id : DetectedUsbDevices())
    if (IsAdbCandidate(id.vendorId, id.productId)) return 1;
  return 0;
}

int CheckAdbInterface(int32_t vendorId, int32_t productId) {
  CloseNewHardwareWizard();
  if (vendorId == 0 || productId == 0) return 0;
  const std::wstring pattern = Wide(UsbIdPattern(vendorId, productId));
  const std::wstring vendor = Wide(UsbIdText(vendorId));
  const std::wstring product = Wide(UsbIdText(productId));
  bool adbSeen = false, found = false;
  int answer = 0;
  bool answered = ForEachPresentDevice([&](HDEVINFO set, SP_DEVINFO_DATA* device) {
    if (!adbSeen) {
      for (const std::wstring& id : ReadDeviceIdList(set, device, SPDRP_COMPATIBLEIDS))
        if (IsAdbClassId(id) || (Contains(id, vendor) && Contains(id, product))) adbSeen = true;
    }
    if (!adbSeen) return false;
    for (const std::wstring& id : ReadDeviceIdList(set, device, SPDRP_HARDWAREID)) {
      if (!Contains(id, pattern)) continue;
      found = true;
      DevNodeStatusSource& source = StatusSource();
      const DevNodeStatusSource::Availability availability = source.Available();
      if (availability == DevNodeStatusSource::kModuleMissing) {
        answer = 0;
        return true;
      }
      if (availability == DevNodeStatusSource::kFunctionMissing) continue;
      ULONG status = 0;
      const std::wstring instanceId = InstanceId(set, device);
      bool read = source.Read(device->DevInst, instanceId, &status);
      // A node that went away meanwhile keeps failing: a few tries, then "not loaded".
      for (int retry = 0; !read && retry < kDevNodeStatusRetries && !Stopping(); ++retry) {
        Sleep(1000);
        read = source.Read(device->DevInst, instanceId, &status);
      }
      if (!read || !(status & kDevNodeDriverLoaded)) {
        answer = 0;
      } else if (status & kDevNodeStarted) {
        DriverFlowState& state = GetDriverFlowState();
        state.readyVendorId = static_cast<uint16_t>(vendorId);
        state.readyProductId = static_cast<uint16_t>(productId);
        answer = 1;
      } else {
        answer = -2;
      }
      return true;
    }
    return false;
  });
  if (answered) return answer;
  if (!adbSeen) return -1;
  return found ? 1 : 0;
}

int CheckCurrentDeviceAdbInterface() {
  DriverFlowState& state = GetDriverFlowState();
  return CheckAdbInterface(state.currentVendorId.load(), state.currentProductId.load());
}

int CheckDeviceAdbReady() {
  const int rc = CheckCurrentDeviceAdbInterface();
  CloseNewHardwareWizard();
  if (rc == 1 || WaitForAdbDevice()) return 1;
  return rc;
}

namespace {

// Asks adb for its devices on the driver route when a server runs, else starts one.
void AskAdbOrStartServer() {
  if (IsAdbServerRunning()) {
    QueueAdbDevices(kAdbRouteDriver);
  } else {
    StartAdbServerProcess();
  }
}

}  // namespace

void RestartAdbServer() {
  KillProcessesByName("adb.exe");
  AskAdbOrStartServer();
}

bool QueryAdbDevicesAndWait() {
  DriverFlowState& state = GetDriverFlowState();
  state.deviceSeen = 0;
  state.waiting = 1;
  AskAdbOrStartServer();
  for (int i = 0; i < 100 && !Stopping(); ++i) {
    Sleep(10);
    if (state.deviceSeen.load() == 1) {
      state.waiting = 0;
      return true;
    }
  }
  state.waiting = 0;
  return false;
}

bool WaitForAdbDevice() {
  DriverFlowState& state = GetDriverFlowState();
  state.deviceSeen = 0;
  state.waiting = 1;
  KillProcessesByName("adb.exe");
  AskAdbOrStartServer();
  ArmDriverTimer(4000);
  bool answer = false;
  if (!Stopping()) {
    if (state.deviceSeen.load() == 1) {
      answer = true;
    } else {
      // The answer counts only when it came before this first look; the walks below only tell
      // whether the phone is still there.
      for (int i = 0; i < 3 && state.deviceSeen.load() == 0 && !Stopping(); ++i) {
        ClearDetectedUsbDevices();
        if (DetectPhoneUsbMode(true) == 0) break;
        Sleep(200);
      }
    }
  }
  state.waiting = 0;
  return answer;
}

void CloseNewHardwareWizard() {
  HWND wizard = FindWindowW(nullptr, kNewHardwareWizardTitle);
  if (wizard == nullptr) return;
  DWORD owner = 0;
  GetWindowThreadProcessId(wizard, &owner);
  if (owner == 0 || owner == GetCurrentProcessId()) return;
  // Only the wizard's own rundll32.exe, whatever other rundll32.exe run.
  std::set<DWORD> rundll;
  FindProcessesByName("rundll32.exe", &rundll);
  if (rundll.count(owner) == 0) return;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, owner);
  if (process == nullptr) return;
  if (TerminateProcess(process, static_cast<UINT>(-1))) DebugLog("devices", "ended the new-hardware wizard\n");
  CloseHandle(process);
}
