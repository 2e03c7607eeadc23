// Devices registered in the prefix's SetupAPI data, which the enumeration then finds as present
// devices. They outlive the test process, so every test that makes them holds the CTest lock
// "fakedevices", and a fixture removes those a crashed run left behind.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fakedev {

// Every fake device's instance id ends in this and a number (in its last part), so that
// leftovers can be found.
constexpr wchar_t kMark[] = L"PMFAKE";

inline GUID FakeClass() {
  // {6b1bf1c2-32d5-4c6e-9a55-d2b1e0c0f0a1}, a class of our own.
  return GUID{0x6b1bf1c2, 0x32d5, 0x4c6e, {0x9a, 0x55, 0xd2, 0xb1, 0xe0, 0xc0, 0xf0, 0xa1}};
}

inline std::vector<BYTE> MultiString(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const std::wstring& s : items) text += s + L'\0';
  text += L'\0';
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
  return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
}

struct DeviceSpec {
  std::wstring instanceId;  // kMark and a number are appended
  std::vector<std::wstring> hardwareIds;
  std::vector<std::wstring> compatibleIds;
  std::wstring service;     // empty: none
  std::wstring description; // empty: none
};

// Removes every device whose instance id holds kMark.
inline void RemoveLeftovers() {
  GUID cls = FakeClass();
  HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, 0);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device;
  for (DWORD i = 0;; ++i) {
    device = SP_DEVINFO_DATA{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
    wchar_t id[512] = {};
    if (SetupDiGetDeviceInstanceIdW(set, &device, id, 512, nullptr) && wcsstr(_wcsupr(id), kMark)) {
      SetupDiRemoveDevice(set, &device);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
}

class Devices {
 public:
  Devices() { RemoveLeftovers(); }
  ~Devices() { RemoveLeftovers(); }

  // Registers the device; its full instance id.
  std::wstring Add(const DeviceSpec& wanted) {
    GUID cls = FakeClass();
    std::wstring id = wanted.instanceId + kMark + std::to_wstring(++count_);
    HDEVINFO set = SetupDiCreateDeviceInfoList(&cls, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    EXPECT_TRUE(SetupDiCreateDeviceInfoW(set, id.c_str(), &cls, nullptr, nullptr, 0, &device)) << GetLastError();
    auto set_list = [&](DWORD property, const std::vector<std::wstring>& items) {
      if (items.empty()) return;
      std::vector<BYTE> bytes = MultiString(items);
      EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &device, property, bytes.data(), static_cast<DWORD>(bytes.size())));
    };
    auto set_text = [&](DWORD property, const std::wstring& text) {
      if (text.empty()) return;
      EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &device, property, reinterpret_cast<const BYTE*>(text.c_str()),
                                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    };
    set_list(SPDRP_HARDWAREID, wanted.hardwareIds);
    set_list(SPDRP_COMPATIBLEIDS, wanted.compatibleIds);
    set_text(SPDRP_SERVICE, wanted.service);
    set_text(SPDRP_DEVICEDESC, wanted.description);
    EXPECT_TRUE(SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) << GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    return id;
  }

 private:
  int count_ = 0;
};

}  // namespace fakedev
