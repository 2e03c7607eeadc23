// The shipped build over WinUSB, as far as it can be checked without a USB device: it loads, its
// enumeration finds nothing, and the calls fail cleanly on names and handles that do not exist.
#include "gtest/gtest.h"
#include "platform/adbwinapi/adb_api.h"

namespace {

const GUID kAndroidClass = {0xF72FE0D4, 0xCBCB, 0x407D,
                            {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

TEST(AdbWinApiWinUsb, FindsNoInterfaceWhereNoDeviceIsPlugged) {
  ADBAPIHANDLE e = AdbEnumInterfaces(kAndroidClass, true, true, true);
  if (e != nullptr) {
    char entry[2048];
    unsigned long size = sizeof(entry);
    EXPECT_FALSE(AdbNextInterface(e, reinterpret_cast<AdbInterfaceInfo*>(entry), &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(AdbCloseHandle(e));
  }
}

TEST(AdbWinApiWinUsb, UnknownNamesAndHandlesFail) {
  EXPECT_EQ(AdbCreateInterfaceByName(L"\\\\?\\usb#vid_18d1&pid_4ee7#none#{f72fe0d4-cbcb-407d-"
                                     L"8814-9ed673d0dd6b}"),
            nullptr);
  unsigned long n = 0;
  char buffer[16];
  EXPECT_FALSE(AdbReadEndpointSync(reinterpret_cast<ADBAPIHANDLE>(0x1234), buffer, 16, &n, 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(AdbCloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
