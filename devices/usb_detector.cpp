#include "devices/usb_detector.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>

#include "foundation/unhandled.h"

std::atomic<int32_t> UsbChangeCount{0};

namespace {

// GUID_DEVINTERFACE_USB_DEVICE. With DEVICE_NOTIFY_ALL_INTERFACE_CLASSES Windows sends the
// notices of every class anyway; the filter still names one.
const GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Every interface path starts with "\\?\".
constexpr size_t kPathPrefixLength = 4;
constexpr wchar_t kUsbDevicePrefix[] = L"USB#VID";
constexpr size_t kUsbDevicePrefixLength = sizeof(kUsbDevicePrefix) / sizeof(wchar_t) - 1;

constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32, "the filter record is 32 bytes");

}  // namespace

bool InterfacePathToInstanceId(const std::wstring& path, std::wstring& instanceId) {
  if (path.size() < kPathPrefixLength) return false;
  std::wstring rest = path.substr(kPathPrefixLength);
  if (rest.size() < kUsbDevicePrefixLength ||
      _wcsnicmp(rest.c_str(), kUsbDevicePrefix, kUsbDevicePrefixLength) != 0) {
    return false;
  }
  // The last part names the interface class, not the device.
  const size_t classPart = rest.rfind(L'#');
  if (classPart != std::wstring::npos) rest.resize(classPart);
  std::replace(rest.begin(), rest.end(), L'#', L'\\');
  instanceId = rest;
  return true;
}

bool ReadInterfaceName(const DEV_BROADCAST_DEVICEINTERFACE_W* notice, std::wstring& name) {
  if (notice->dbcc_size < kNameOffset) return false;
  const size_t room = (notice->dbcc_size - kNameOffset) / sizeof(wchar_t);
  const wchar_t* text = notice->dbcc_name;
  size_t length = 0;
  while (length < room && text[length] != L'\0') ++length;
  name.assign(text, length);
  return true;
}

CUSBDetector::~CUSBDetector() { ReleaseWindow(); }

void CUSBDetector::ReleaseWindow() {
  if (notification_) {
    UnregisterDeviceNotification(notification_);
    notification_ = nullptr;
  }
  if (recvWindow_) {
    // Cleared first: should the window outlive this call (destroyed from a thread that does not
    // own it), its notices find no detector and are dropped.
    SetWindowLongPtrW(recvWindow_, GWLP_USERDATA, 0);
    DestroyWindow(recvWindow_);
    recvWindow_ = nullptr;
  }
}

bool CUSBDetector::Start() {
  if (!CreateRecvWindow()) return false;
  return RegisterNotification();
}

bool CUSBDetector::CreateRecvWindow() {
  // A second start must not leave a window behind that still points here.
  ReleaseWindow();
  // A registration the process left behind (a detector before this one) is replaced; it fails
  // while a window of the class still exists, and then the existing class serves.
  UnregisterClassW(kWindowName, nullptr);
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &CUSBDetector::WindowProc;
  windowClass.lpszClassName = kWindowName;
  RegisterClassW(&windowClass);
  recvWindow_ = CreateWindowExW(0, kWindowName, kWindowName, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (recvWindow_) SetWindowLongPtrW(recvWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

bool CUSBDetector::RegisterNotification() {
  if (!recvWindow_) return false;
  DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterfaceClass;
  // Kept only to be released with the window.
  notification_ = RegisterDeviceNotificationW(
      recvWindow_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  return notification_ != nullptr;
}

void CUSBDetector::AddListener(IUSBDetectorEvent* listener) {
  if (!listener) return;
  if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
}

void CUSBDetector::RemoveListener(IUSBDetectorEvent* listener) {
  auto found = std::find(listeners_.begin(), listeners_.end(), listener);
  if (found != listeners_.end()) listeners_.erase(found);
}

LRESULT CALLBACK CUSBDetector::WindowProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
  if (message != WM_DEVICECHANGE) return DefWindowProcW(window, message, wParam, lParam);
  mimsa::CallGuarded("USB detector window",
                     [&] { HandleDeviceChange(window, wParam, lParam); });
  return 0;
}

void CUSBDetector::HandleDeviceChange(HWND window, WPARAM event, LPARAM record) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
  // Some device-change events carry no record.
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
  if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) return;
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  // Empty until the window is set up, and again once the detector is gone.
  auto* detector = reinterpret_cast<CUSBDetector*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!detector) return;
  detector->OnDeviceChange(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header), event);
}

void CUSBDetector::OnDeviceChange(const DEV_BROADCAST_DEVICEINTERFACE_W* notice, WPARAM event) {
  std::wstring path;
  std::wstring instanceId;
  if (!notice || !ReadInterfaceName(notice, path)) return;
  if (!InterfacePathToInstanceId(path, instanceId)) return;
  // A copy: a listener may remove itself while it is told.
  const std::vector<IUSBDetectorEvent*> listeners = listeners_;
  for (IUSBDetectorEvent* listener : listeners) {
    if (event == DBT_DEVICEARRIVAL) {
      listener->OnNotifyUSBDeviceInsertion(instanceId);
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
      listener->OnNotifyUSBDeviceDeletion(instanceId);
    }
  }
}
