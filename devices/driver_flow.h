// The driver installation flow: unpacks the downloaded driver package, reads its
// "driverConfig.xml", runs the package's own installer and watches whether adb now sees the phone
// or the phone is gone, and runs the driver installer program once per device instance id of the
// phone, stopping it over its loopback stop channel as soon as the answer is known. Runs on the
// USB/driver thread, one run at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Package types of GetDriverPackageType.
enum DriverPackageType : int {
  kPackageNoConfig = 0,  // no "driverConfig.xml": the driver installer runs directly
  kPackageExe = 1,
  kPackageMsi = 2,
  kPackageBat = 3,
  kPackageOther = 4,
};

// The exit code a 32-bit SetupAPI process gets on 64-bit Windows.
constexpr DWORD kWow64SetupApiRefusal = 0xE0000235;
constexpr uint16_t kArchitectureX64 = 9;
constexpr uint16_t kArchitectureItanium = 6;

// What "driverConfig.xml" said (narrow texts, empty at start).
struct DriverPackageDescription {
  std::string driverType;
  std::string driverName;
  std::string copyInfFlag;
};
DriverPackageDescription GetDriverPackageDescription();

// RunDriverInstall; on success sleeps 3000 ms and answers 1, else 0.
int InstallDriverAndWait();
bool RunDriverInstall();

// Unpacks every entry into the folder; false when the archive cannot be opened or an entry fails.
bool UnzipDriverPackage(const std::wstring& packagePath, const std::wstring& folder);
bool DriverFolderExists(const std::wstring& path);
int GetDriverPackageType(const std::wstring& folder);
// The OS and architecture elements for a Windows name and a processor architecture.
void DriverConfigElements(const std::string& osName, uint16_t architecture, std::string* osElement,
                          std::string* architectureElement);
bool ReadDriverConfig(const std::wstring& folder, const std::string& osElement,
                      const std::string& architectureElement);
// The package's installer path for the driver name; empty when the name is empty or the path
// would leave the unpack folder.
std::wstring PackageInstallerPath(const std::wstring& folder, const std::string& driverName);
bool RunPackageInstaller(const std::wstring& path, int type);
bool RunOstrelForDevices(const std::vector<std::wstring>& instanceIds, const std::wstring& path);

uint16_t GetNativeProcessorArchitecture();

// ---- seams ----

// The architecture to answer instead of the system's; -1: the system's.
void SetProcessorArchitectureOverride(int architecture);
// The folder in which the driver installer programs are looked for (the program folder when empty).
void SetDriverInstallerFolder(const std::wstring& folder);
