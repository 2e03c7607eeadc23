// The shipped build of the library: adb interfaces driven through WinUSB.
//
// Interfaces are found with SetupAPI under the Android USB interface class and opened with
// CreateFile and WinUsb_Initialize. Transfers are overlapped, so that a timeout or the closing of
// the endpoint can abort the pipe and end the call. winusb.dll is loaded when first needed:
// systems without it (XP without a WinUSB driver) simply have no interfaces to offer.
#include <windows.h>
#include <setupapi.h>
#include <winusb.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/adbwinapi/backend.h"

namespace adbwinapi {
namespace {

// The function types come from winusb.h through decltype, which uses the declarations without
// calling them, so the library needs no import of winusb.dll. The pointers may be used only when
// loaded is true, that is, when all nine were found.
struct WinUsbApi {
  decltype(&::WinUsb_Initialize) Initialize = nullptr;
  decltype(&::WinUsb_Free) Free = nullptr;
  decltype(&::WinUsb_GetDescriptor) GetDescriptor = nullptr;
  decltype(&::WinUsb_QueryInterfaceSettings) QueryInterfaceSettings = nullptr;
  decltype(&::WinUsb_QueryPipe) QueryPipe = nullptr;
  decltype(&::WinUsb_ReadPipe) ReadPipe = nullptr;
  decltype(&::WinUsb_WritePipe) WritePipe = nullptr;
  decltype(&::WinUsb_AbortPipe) AbortPipe = nullptr;
  decltype(&::WinUsb_GetOverlappedResult) GetOverlappedResult = nullptr;
  bool loaded = false;
};

// The type F is deduced from the member that receives the address, so the cast always fits its
// destination. A missing function leaves null there.
template <class F>
bool Resolve(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

WinUsbApi LoadApi() {
  WinUsbApi api;
  HMODULE module = LoadLibraryW(L"winusb.dll");
  // The chain stops at the first function not found, leaving the later pointers null and loaded
  // false. The module is not freed, because the pointers lead into it for as long as the process
  // runs.
  api.loaded = module != nullptr && Resolve(module, "WinUsb_Initialize", &api.Initialize) &&
               Resolve(module, "WinUsb_Free", &api.Free) &&
               Resolve(module, "WinUsb_GetDescriptor", &api.GetDescriptor) &&
               Resolve(module, "WinUsb_QueryInterfaceSettings", &api.QueryInterfaceSettings) &&
               Resolve(module, "WinUsb_QueryPipe", &api.QueryPipe) &&
               Resolve(module, "WinUsb_ReadPipe", &api.ReadPipe) &&
               Resolve(module, "WinUsb_WritePipe", &api.WritePipe) &&
               Resolve(module, "WinUsb_AbortPipe", &api.AbortPipe) &&
               Resolve(module, "WinUsb_GetOverlappedResult", &api.GetOverlappedResult);
  return api;
}

// Null when winusb.dll or one of its functions is missing.
const WinUsbApi* Api() {
  static const WinUsbApi api = LoadApi();  // loaded once, by the first caller
  // A failed load is remembered as well: later calls set the error again but do not retry.
  if (!api.loaded) {
    SetLastError(ERROR_DLL_NOT_FOUND);
    return nullptr;
  }
  return &api;
}

// The opened device; endpoints share it, and it is freed with the last of them.
struct Device {
  // The initial values mark what has not been opened yet, so the destructor can clean up after an
  // opening that failed halfway.
  HANDLE file = INVALID_HANDLE_VALUE;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  USB_INTERFACE_DESCRIPTOR interface_descriptor = {};
  std::vector<WINUSB_PIPE_INFORMATION> pipes;

  ~Device() {
    // The WinUSB handle is built on the file handle and has to go first. Api() cannot be null
    // here, since usb is only set through a loaded table.
    if (usb) Api()->Free(usb);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

// One pipe of a shared device. Closing just signals an event; the event handle itself lives until
// the destructor, so a transfer still waiting on it in another thread keeps a valid handle as long
// as it holds the endpoint.
class WinUsbEndpoint : public Endpoint {
 public:
  WinUsbEndpoint(std::shared_ptr<Device> device, UCHAR pipe)
      : device_(std::move(device)), pipe_(pipe) {
    // A manual-reset event stays set, so one Close wakes all waiting transfers and also turns away
    // later ones. If it cannot be created, Transfer refuses to run.
    closed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~WinUsbEndpoint() override {
    if (closed_) CloseHandle(closed_);
  }

  bool Read(void* buffer, ULONG length, ULONG* done, ULONG timeout_ms) override {
    return Transfer(true, static_cast<UCHAR*>(buffer), length, done, timeout_ms);
  }

  bool Write(const void* data, ULONG length, ULONG* done, ULONG timeout_ms) override {
    // WinUsb_WritePipe takes a non-const pointer although it only reads the data, hence the cast
    // that lets both directions share Transfer.
    return Transfer(false, static_cast<UCHAR*>(const_cast<void*>(data)), length, done,
                    timeout_ms);
  }

  // Does not wait for running transfers; each of them notices the event and ends itself.
  void Close() override { SetEvent(closed_); }

 private:
  // Starts one overlapped transfer and waits for its completion, the closing of the endpoint or
  // the timeout, whichever comes first. A timeout of 0 means no limit. On failure the last error
  // tells the cause, and *done may still be above 0 if some bytes had moved.
  bool Transfer(bool read, UCHAR* buffer, ULONG length, ULONG* done, ULONG timeout_ms) {
    const WinUsbApi* api = Api();
    *done = 0;
    // Waiting with a timeout of 0 only looks at the event's state, which catches an endpoint
    // closed before the call.
    if (api == nullptr || closed_ == nullptr ||
        WaitForSingleObject(closed_, 0) == WAIT_OBJECT_0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    OVERLAPPED overlapped = {};
    // Each transfer has its own event, so that calls running at the same time do not take each
    // other's completion for their own.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) return false;
    BOOL started = read ? api->ReadPipe(device_->usb, pipe_, buffer, length, nullptr, &overlapped)
                        : api->WritePipe(device_->usb, pipe_, buffer, length, nullptr,
                                         &overlapped);
    // Saved at once, because later calls may overwrite the thread's last error.
    DWORD error = started ? ERROR_SUCCESS : GetLastError();
    bool ok = false;
    if (started || error == ERROR_IO_PENDING) {
      // If both events are set, the wait reports the lower index, so a transfer that has finished
      // counts as finished even when the endpoint was closed at the same moment.
      HANDLE waits[2] = {overlapped.hEvent, closed_};
      DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout_ms ? timeout_ms : INFINITE);
      DWORD moved = 0;
      if (woke == WAIT_OBJECT_0) {
        // The event is already set, so the result is fetched without waiting.
        ok = api->GetOverlappedResult(device_->usb, &overlapped, &moved, FALSE) != FALSE;
        error = ok ? ERROR_SUCCESS : GetLastError();
      } else {
        // Timed out or closed: the pipe is aborted and the aborted transfer waited for, so that
        // the buffer and the event are no longer in use when the call returns.
        api->AbortPipe(device_->usb, pipe_);
        api->GetOverlappedResult(device_->usb, &overlapped, &moved, TRUE);
        // Index 1 in waits is closed_, which separates a closed endpoint from an expired timeout.
        error = woke == WAIT_OBJECT_0 + 1 ? ERROR_INVALID_HANDLE : ERROR_SEM_TIMEOUT;
      }
      *done = moved;
    }
    CloseHandle(overlapped.hEvent);
    // Set after CloseHandle, which could otherwise replace the error the caller is to see.
    if (!ok) SetLastError(error);
    return ok;
  }

  // Keeps the file and WinUSB handles open while this endpoint exists, even if the interface
  // object has gone.
  std::shared_ptr<Device> device_;
  UCHAR pipe_;
  HANDLE closed_;
};

// The methods use Api() without a null check: an instance is created only after OpenInterface has
// got a loaded table, and that answer does not change later.
class WinUsbInterface : public Interface {
 public:
  explicit WinUsbInterface(std::shared_ptr<Device> device) : device_(std::move(device)) {}

  bool GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* descriptor) override {
    ULONG got = 0;
    if (!Api()->GetDescriptor(device_->usb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                              reinterpret_cast<PUCHAR>(descriptor), sizeof(*descriptor), &got)) {
      return false;
    }
    // A request can succeed with fewer bytes than asked for; a partly filled descriptor is
    // reported as a failure.
    if (got < sizeof(*descriptor)) {
      SetLastError(ERROR_BAD_LENGTH);
      return false;
    }
    return true;
  }

  // Answers from the copy taken on opening, so no request goes to the device.
  bool GetInterfaceDescriptor(USB_INTERFACE_DESCRIPTOR* descriptor) override {
    *descriptor = device_->interface_descriptor;
    return true;
  }

  bool GetEndpointInformation(UCHAR index, AdbEndpointInformation* info) override {
    // The index is the position in the pipe list built on opening, not the endpoint's address.
    if (index >= device_->pipes.size()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const WINUSB_PIPE_INFORMATION& pipe = device_->pipes[index];
    memset(info, 0, sizeof(*info));
    info->max_packet_size = pipe.MaximumPacketSize;
    // A fixed value; the driver is not asked for a limit.
    info->max_transfer_size = 0xFFFFFFFF;
    // A type that is not bulk, interrupt or isochronous is reported as control.
    info->endpoint_type = pipe.PipeType == UsbdPipeTypeBulk         ? AdbEndpointTypeBulk
                          : pipe.PipeType == UsbdPipeTypeInterrupt  ? AdbEndpointTypeInterrupt
                          : pipe.PipeType == UsbdPipeTypeIsochronous ? AdbEndpointTypeIsochronous
                                                                     : AdbEndpointTypeControl;
    info->endpoint_address = pipe.PipeId;
    info->polling_interval = pipe.Interval;
    return true;
  }

  // Reads the string descriptor that the device descriptor points to and unpacks its UTF-16 units.
  // The caller's string is left unchanged on failure, because it is cleared only after the last
  // check.
  bool GetSerialNumber(std::wstring* serial) override {
    USB_DEVICE_DESCRIPTOR device;
    if (!GetDeviceDescriptor(&device)) return false;
    // In USB, string index 0 means that the device has no such string.
    if (device.iSerialNumber == 0) {
      SetLastError(ERROR_NOT_FOUND);
      return false;
    }
    // String descriptor 0 lists the device's languages; the serial is read in the first one.
    UCHAR buffer[256];
    ULONG got = 0;
    // US English, used when the language list cannot be read or is empty.
    USHORT language = 0x0409;
    if (Api()->GetDescriptor(device_->usb, USB_STRING_DESCRIPTOR_TYPE, 0, 0, buffer,
                             sizeof(buffer), &got) &&
        got >= 4) {
      // Two header bytes come before the first language, which is stored low byte first: 09 04
      // gives 0x0409. That is why at least 4 bytes are needed.
      language = static_cast<USHORT>(buffer[2] | (buffer[3] << 8));
    }
    if (!Api()->GetDescriptor(device_->usb, USB_STRING_DESCRIPTOR_TYPE, device.iSerialNumber,
                              language, buffer, sizeof(buffer), &got)) {
      return false;
    }
    // The first byte is the descriptor's own length. It must not exceed what was received, or the
    // loop below would take in bytes left from the language list.
    if (got < 2 || buffer[0] > got) {
      SetLastError(ERROR_BAD_LENGTH);
      return false;
    }
    serial->clear();
    // A length of 8 gives i = 2, 4 and 6, so three characters. An odd last byte is left out, since
    // i + 1 must also lie within the length.
    for (ULONG i = 2; i + 1 < buffer[0]; i += 2) {
      serial->push_back(static_cast<wchar_t>(buffer[i] | (buffer[i + 1] << 8)));
    }
    return true;
  }

  std::shared_ptr<Endpoint> OpenBulkRead() override { return OpenBulk(true); }
  std::shared_ptr<Endpoint> OpenBulkWrite() override { return OpenBulk(false); }
  // Nothing to do here: the device is released when the last interface or endpoint holding it is
  // destroyed.
  void Close() override {}

 private:
  std::shared_ptr<Endpoint> OpenBulk(bool in) {
    for (const WINUSB_PIPE_INFORMATION& pipe : device_->pipes) {
      if (pipe.PipeType == UsbdPipeTypeBulk && USB_ENDPOINT_DIRECTION_IN(pipe.PipeId) == in) {
        return std::make_shared<WinUsbEndpoint>(device_, pipe.PipeId);
      }
    }
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }

  std::shared_ptr<Device> device_;
};

class WinUsbBackend : public Backend {
 public:
  // Appends the device paths to *names without clearing it. An interface whose details cannot be
  // read is left out, and finding none at all is still a success.
  bool Enumerate(const GUID& class_id, bool present_only,
                 std::vector<std::wstring>* names) override {
    DWORD flags = DIGCF_DEVICEINTERFACE | (present_only ? DIGCF_PRESENT : 0);
    HDEVINFO set = SetupDiGetClassDevsW(&class_id, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA data = {};
      data.cbSize = sizeof(data);
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &class_id, index, &data)) break;
      DWORD needed = 0;
      // Called without a buffer just to learn the size; its failure is expected.
      SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
      // The size stays 0 if the query gave none, and too small a value could not hold even the
      // fixed part written below.
      if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<char> buffer(needed);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
      // SetupAPI expects the size of the fixed structure here, not that of the whole buffer, which
      // is passed separately.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) {
        names->push_back(detail->DevicePath);
      }
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
  }

  // Each early return drops the only reference to the device, whose destructor closes whatever was
  // opened by then. The last error is left by the step that failed.
  std::shared_ptr<Interface> OpenInterface(const std::wstring& name) override {
    const WinUsbApi* api = Api();
    if (api == nullptr) return nullptr;
    auto device = std::make_shared<Device>();
    // WinUsb_Initialize requires a handle opened for overlapped I/O, and Transfer depends on it
    // for its timeouts.
    device->file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (device->file == INVALID_HANDLE_VALUE) return nullptr;
    if (!api->Initialize(device->file, &device->usb)) {
      // Makes sure that the destructor does not free a handle that was never set up.
      device->usb = nullptr;
      return nullptr;
    }
    if (!api->QueryInterfaceSettings(device->usb, 0, &device->interface_descriptor)) {
      return nullptr;
    }
    // The pipes are stored in the driver's order, which GetEndpointInformation uses as its index.
    for (UCHAR i = 0; i < device->interface_descriptor.bNumEndpoints; ++i) {
      WINUSB_PIPE_INFORMATION pipe = {};
      // A single unreadable pipe refuses the whole interface, so the list always matches
      // bNumEndpoints.
      if (!api->QueryPipe(device->usb, 0, i, &pipe)) return nullptr;
      device->pipes.push_back(pipe);
    }
    return std::make_shared<WinUsbInterface>(device);
  }
};

}  // namespace

// The backend is built on the first call and the same object is returned from then on.
Backend& TheBackend() {
  static WinUsbBackend backend;
  return backend;
}

}  // namespace adbwinapi
