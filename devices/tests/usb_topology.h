// A USB topology for the host-controller walk: controllers with root hubs, hubs with ports, each
// port empty, a device or another hub. It answers the hub requests with the byte layouts the
// system uses, so the walk's own offset reading is what the tests exercise.
#pragma once

#include <windows.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/usb_enum.h"

namespace usbtest {

struct Port {
  enum Kind { kEmpty, kDevice, kHub } kind = kEmpty;
  uint16_t vendor = 0, product = 0;
  std::wstring hub;          // kHub: the child hub's name
  bool failInfo = false;     // the port's connection request fails
};

inline Port Device(uint16_t vendor, uint16_t product) {
  Port p;
  p.kind = Port::kDevice;
  p.vendor = vendor;
  p.product = product;
  return p;
}
inline Port Hub(const std::wstring& name) {
  Port p;
  p.kind = Port::kHub;
  p.hub = name;
  return p;
}
inline Port Empty() { return Port(); }

class Topology : public UsbHostIo {
 public:
  std::map<int, std::wstring> controllers;               // n -> root hub name
  std::map<std::wstring, std::vector<Port>> hubs;         // name -> ports 1..
  std::map<int, uint32_t> claimedRootNameLength;          // n -> a length the controller claims

  // The controller prefix has seven characters, so its number starts at index 7; a hub's name
  // starts at index 4. A path that is in neither map fails and is not recorded in opens, which
  // therefore lists successful opens only.
  HANDLE Open(const std::wstring& path) override {
    std::wstring target;
    if (path.rfind(L"\\\\.\\HCD", 0) == 0) {
      int n = _wtoi(path.c_str() + 7);
      if (!controllers.count(n)) return INVALID_HANDLE_VALUE;
      target = path;
    } else if (path.rfind(L"\\\\.\\", 0) == 0 && hubs.count(path.substr(4))) {
      target = path;
    } else {
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1000 + open_.size() * 4 + 4 * (++opened_)));
    open_[h] = target;
    opens.push_back(path);
    return h;
  }

  // The handle's path decides the answer: a controller gives only its root hub name, a hub its
  // port count or the data of one port. Other codes and unknown handles fail. Requests about a
  // port carry its number, counted from 1, in the first four bytes, so 0 and numbers past the last
  // port fail.
  bool Control(HANDLE device, DWORD code, void* buffer, DWORD inSize, DWORD outSize) override {
    auto it = open_.find(device);
    if (it == open_.end()) return false;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    const std::wstring& path = it->second;
    if (path.rfind(L"\\\\.\\HCD", 0) == 0) {
      int n = _wtoi(path.c_str() + 7);
      if (code != kIoctlRootHubName) return false;
      // A claimed length replaces only the number; the name written after it stays the true one.
      uint32_t length = claimedRootNameLength.count(n) ? claimedRootNameLength[n] : NameLength(controllers[n], 4);
      return PutName(b, outSize, 0, 4, length, controllers[n]);
    }
    std::vector<Port>& ports = hubs[path.substr(4)];
    if (code == kIoctlNodeInformation && inSize == 76) {
      std::memset(b, 0, outSize);
      b[6] = static_cast<uint8_t>(ports.size());
      return true;
    }
    uint32_t port = 0;
    std::memcpy(&port, b, 4);
    if (port == 0 || port > ports.size()) return false;
    const Port& p = ports[port - 1];
    if (code == kIoctlConnectionInformation) {
      if (p.failInfo || outSize < 365) return false;
      // The port number in the first four bytes stays. The fields go to fixed byte offsets, and
      // the status at 31 is not aligned, hence the memcpy calls.
      std::memset(b + 4, 0, outSize - 4);
      std::memcpy(b + 12, &p.vendor, 2);
      std::memcpy(b + 14, &p.product, 2);
      b[24] = p.kind == Port::kHub;
      // A hub counts as connected as well, so the flag at byte 24 is what tells it from a device.
      uint32_t status = p.kind == Port::kEmpty ? 0 : 1;
      std::memcpy(b + 31, &status, 4);
      return true;
    }
    if (code == kIoctlConnectionName && p.kind == Port::kHub) {
      return PutName(b, outSize, 4, 8, NameLength(p.hub, 8), p.hub);
    }
    return false;
  }

  void Close(HANDLE device) override {
    open_.erase(device);
    ++closes;
  }

  size_t StillOpen() const { return open_.size(); }

  std::vector<std::wstring> opens;
  int closes = 0;

 private:
  // Counts the header, the characters and the terminating zero in bytes: CHILD behind the 8 byte
  // header gives 8 + 6 * 2 = 20.
  static uint32_t NameLength(const std::wstring& name, uint32_t header) {
    return header + static_cast<uint32_t>((name.size() + 1) * sizeof(wchar_t));
  }
  // Writes the full length even if the name does not fit, then as many whole characters as do, and
  // still succeeds. A caller can therefore ask with a short buffer first and learn the size it
  // needs.
  static bool PutName(uint8_t* b, DWORD size, size_t lengthAt, size_t nameAt, uint32_t length, const std::wstring& name) {
    if (size < lengthAt + 4) return false;
    std::memcpy(b + lengthAt, &length, 4);
    for (size_t i = 0; i <= name.size() && nameAt + i * 2 + 1 < size; ++i) {
      wchar_t c = i < name.size() ? name[i] : L'\0';
      b[nameAt + i * 2] = static_cast<uint8_t>(c & 0xFF);
      b[nameAt + i * 2 + 1] = static_cast<uint8_t>(c >> 8);
    }
    return true;
  }

  std::map<HANDLE, std::wstring> open_;
  int opened_ = 0;
};

}  // namespace usbtest
