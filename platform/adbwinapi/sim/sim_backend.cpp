// The tests' build of the library: every call goes over loopback to the USB-bus simulator
// (tests/tools/usb-bus-sim), whose port the test run puts into ADBWINAPI_SIM_PORT.
//
// Wire form, little-endian: a request is four u32 (operation, two arguments, data length) and
// the data; a reply is three u32 (system error, 0 for success; a value; data length) and the
// data. Each endpoint keeps one connection of its own, so that closing the endpoint can wake a
// transfer blocked on it by shutting that connection down; other calls use a short connection.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/adbwinapi/backend.h"

namespace adbwinapi {
namespace {

enum Operation : uint32_t {
  kOpEnumerate = 1,  // -> names, UTF-8, each ended by a NUL
  kOpOpen = 2,       // data: UTF-8 name -> value: device instance id
  kOpDescribe = 3,   // arg0: instance -> data: the device's description record
  kOpRead = 4,       // arg0: instance, arg1: most bytes, data: u32 timeout -> data: the bytes
  kOpWrite = 5,      // arg0: instance, arg1: timeout, data: the bytes -> value: bytes taken
};

// The reply to kOpDescribe.
#pragma pack(push, 1)
struct Description {
  uint16_t vendor_id;
  uint16_t product_id;
  uint8_t interface_class;
  uint8_t interface_subclass;
  uint8_t interface_protocol;
  uint8_t endpoint_count;
  uint16_t max_packet_size;
  uint8_t has_serial;
  // the serial number, UTF-8, follows
};
#pragma pack(pop)

// Replies to a request can wait for a read's timeout; this is the margin on top of it after
// which a silent simulator counts as gone.
const DWORD kReplyMarginMs = 15000;

bool StartWinsock() {
  static std::atomic<LONG> started{0};
  LONG notStarted = 0;
  if (started.compare_exchange_strong(notStarted, 1)) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      started.store(0);
      return false;
    }
  }
  return true;
}

int SimulatorPort() {
  char text[16];
  DWORD n = GetEnvironmentVariableA("ADBWINAPI_SIM_PORT", text, sizeof(text));
  if (n == 0 || n >= sizeof(text)) return 0;
  int port = atoi(text);
  return port > 0 && port < 65536 ? port : 0;
}

SOCKET ConnectSimulator() {
  int port = SimulatorPort();
  if (port == 0 || !StartWinsock()) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
  return s;
}

bool SendAll(SOCKET s, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    int n = send(s, p, static_cast<int>(length), 0);
    if (n <= 0) return false;
    p += n;
    length -= n;
  }
  return true;
}

// Waits in short slices so that a closing in another thread (*stop set) ends the wait: a socket
// shut down under a blocked recv does not wake it everywhere (Wine does not).
bool RecvAll(SOCKET s, void* data, size_t length, DWORD wait_ms, const std::atomic<LONG>* stop) {
  char* p = static_cast<char*>(data);
  DWORD start = GetTickCount();
  while (length > 0) {
    for (;;) {
      if (stop && stop->load() != 0) return false;
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s, &readable);
      timeval slice = {0, 50 * 1000};
      int ready = select(0, &readable, nullptr, nullptr, &slice);
      if (ready < 0) return false;
      if (ready > 0) break;
      if (GetTickCount() - start > wait_ms) return false;
    }
    int n = recv(s, p, static_cast<int>(length), 0);
    if (n <= 0) return false;
    p += n;
    length -= n;
  }
  return true;
}

struct Reply {
  uint32_t error = ERROR_DEVICE_NOT_CONNECTED;
  uint32_t value = 0;
  std::string data;
};

// One request and its reply on a connected socket; false when the connection failed or *stop
// was set while waiting.
bool Exchange(SOCKET s, uint32_t op, uint32_t arg0, uint32_t arg1, const void* data,
              uint32_t length, DWORD wait_ms, Reply* reply, const std::atomic<LONG>* stop = nullptr) {
  DWORD wait = wait_ms + kReplyMarginMs;
  uint32_t head[4] = {op, arg0, arg1, length};
  // Head and data in one send: every socket call is a round trip to the wine server.
  std::string request(reinterpret_cast<const char*>(head), sizeof(head));
  if (length > 0) request.append(static_cast<const char*>(data), length);
  if (!SendAll(s, request.data(), request.size())) return false;
  uint32_t answer[3];
  if (!RecvAll(s, answer, sizeof(answer), wait, stop)) return false;
  if (answer[2] > (1u << 24)) return false;
  reply->error = answer[0];
  reply->value = answer[1];
  reply->data.resize(answer[2]);
  return answer[2] == 0 || RecvAll(s, &reply->data[0], answer[2], wait, stop);
}

// A request on a connection of its own. A simulator that cannot be reached is a bus without
// devices: the device is reported as not connected.
Reply Call(uint32_t op, uint32_t arg0, uint32_t arg1, const std::string& data) {
  Reply reply;
  SOCKET s = ConnectSimulator();
  if (s == INVALID_SOCKET) return reply;
  if (!Exchange(s, op, arg0, arg1, data.data(), static_cast<uint32_t>(data.size()), 0, &reply)) {
    reply = Reply();
  }
  closesocket(s);
  return reply;
}

std::string ToUtf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                              0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
  }
  return out;
}

std::wstring FromUtf8(const char* text, size_t length) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n);
  return out;
}

class SimEndpoint : public Endpoint {
 public:
  SimEndpoint(uint32_t instance, SOCKET s) : instance_(instance), socket_(s) {
    InitializeCriticalSection(&lock_);
  }
  ~SimEndpoint() override {
    closesocket(socket_);
    DeleteCriticalSection(&lock_);
  }

  bool Read(void* buffer, ULONG length, ULONG* done, ULONG timeout_ms) override {
    uint32_t timeout = timeout_ms;
    Reply reply;
    if (!Transfer(kOpRead, length, &timeout, sizeof(timeout), timeout_ms, &reply)) return false;
    size_t n = reply.data.size() < length ? reply.data.size() : length;
    memcpy(buffer, reply.data.data(), n);
    *done = static_cast<ULONG>(n);
    return true;
  }

  bool Write(const void* data, ULONG length, ULONG* done, ULONG timeout_ms) override {
    Reply reply;
    if (!Transfer(kOpWrite, timeout_ms, data, length, timeout_ms, &reply)) return false;
    *done = reply.value;
    return true;
  }

  void Close() override {
    closed_ = 1;
    shutdown(socket_, SD_BOTH);
  }

 private:
  bool Transfer(uint32_t op, uint32_t arg1, const void* data, uint32_t length, DWORD wait_ms,
                Reply* reply) {
    EnterCriticalSection(&lock_);
    bool sent =
        !closed_ && Exchange(socket_, op, instance_, arg1, data, length, wait_ms, reply, &closed_);
    LeaveCriticalSection(&lock_);
    if (closed_) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if (!sent) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return false;
    }
    if (reply->error != 0) {
      SetLastError(reply->error);
      return false;
    }
    return true;
  }

  uint32_t instance_;
  SOCKET socket_;
  std::atomic<LONG> closed_{0};
  CRITICAL_SECTION lock_;
};

class SimInterface : public Interface {
 public:
  explicit SimInterface(uint32_t instance) : instance_(instance) {}

  bool GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* d) override {
    Description info;
    if (!Describe(&info, nullptr)) return false;
    memset(d, 0, sizeof(*d));
    d->bLength = sizeof(*d);
    d->bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d->bcdUSB = info.max_packet_size >= 512 ? 0x0200 : 0x0110;
    d->bMaxPacketSize0 = 64;
    d->idVendor = info.vendor_id;
    d->idProduct = info.product_id;
    d->iSerialNumber = info.has_serial ? 3 : 0;
    d->bNumConfigurations = 1;
    return true;
  }

  bool GetInterfaceDescriptor(USB_INTERFACE_DESCRIPTOR* d) override {
    Description info;
    if (!Describe(&info, nullptr)) return false;
    memset(d, 0, sizeof(*d));
    d->bLength = sizeof(*d);
    d->bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
    d->bNumEndpoints = info.endpoint_count;
    d->bInterfaceClass = info.interface_class;
    d->bInterfaceSubClass = info.interface_subclass;
    d->bInterfaceProtocol = info.interface_protocol;
    return true;
  }

  bool GetEndpointInformation(UCHAR index, AdbEndpointInformation* out) override {
    Description info;
    if (!Describe(&info, nullptr)) return false;
    if (index >= info.endpoint_count) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    memset(out, 0, sizeof(*out));
    out->max_packet_size = info.max_packet_size;
    out->max_transfer_size = 1 << 20;
    out->endpoint_type = AdbEndpointTypeBulk;
    out->endpoint_address = index == 0 ? 0x81 : static_cast<UCHAR>(index + 1);
    return true;
  }

  bool GetSerialNumber(std::wstring* serial) override {
    Description info;
    std::string text;
    if (!Describe(&info, &text)) return false;
    if (!info.has_serial) {
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    *serial = FromUtf8(text.data(), text.size());
    return true;
  }

  std::shared_ptr<Endpoint> OpenBulkRead() override { return OpenEndpoint(); }
  std::shared_ptr<Endpoint> OpenBulkWrite() override { return OpenEndpoint(); }
  void Close() override {}

 private:
  bool Describe(Description* info, std::string* serial) {
    Reply reply = Call(kOpDescribe, instance_, 0, std::string());
    if (reply.error != 0 || reply.data.size() < sizeof(Description)) {
      SetLastError(reply.error != 0 ? reply.error : ERROR_GEN_FAILURE);
      return false;
    }
    memcpy(info, reply.data.data(), sizeof(*info));
    if (serial) serial->assign(reply.data, sizeof(Description), std::string::npos);
    return true;
  }

  std::shared_ptr<Endpoint> OpenEndpoint() {
    // The device must still be there; its endpoint then gets a connection of its own.
    Description info;
    if (!Describe(&info, nullptr)) return nullptr;
    SOCKET s = ConnectSimulator();
    if (s == INVALID_SOCKET) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return nullptr;
    }
    return std::make_shared<SimEndpoint>(instance_, s);
  }

  uint32_t instance_;
};

class SimBackend : public Backend {
 public:
  bool Enumerate(const GUID&, bool, std::vector<std::wstring>* names) override {
    Reply reply = Call(kOpEnumerate, 0, 0, std::string());
    if (reply.error != 0) {
      SetLastError(reply.error);
      return false;
    }
    size_t start = 0;
    while (start < reply.data.size()) {
      size_t end = reply.data.find('\0', start);
      if (end == std::string::npos) end = reply.data.size();
      if (end > start) names->push_back(FromUtf8(reply.data.data() + start, end - start));
      start = end + 1;
    }
    return true;
  }

  std::shared_ptr<Interface> OpenInterface(const std::wstring& name) override {
    Reply reply = Call(kOpOpen, 0, 0, ToUtf8(name));
    if (reply.error != 0) {
      SetLastError(reply.error);
      return nullptr;
    }
    return std::make_shared<SimInterface>(reply.value);
  }
};

}  // namespace

Backend& TheBackend() {
  static SimBackend backend;
  return backend;
}

}  // namespace adbwinapi
