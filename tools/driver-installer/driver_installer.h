// The driver installer: a windowless program, run elevated by the main program, that installs the
// driver package named on its command line on one device node and its direct children, and that
// can be told to stop over the loopback stop channel at any moment. Its exit code is its answer.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

// Exit codes.
enum InstallerExit : int {
  kInstallerInstalled = 0,   // a driver went onto the device or a child, or a stop arrived
  kInstallerNothing = 1,     // nothing was installed
  kInstallerNoLibrary = 2,   // the driver-update library could not be loaded
};

// An argument of this many characters or more installs nothing.
constexpr size_t kInstallerArgumentLimit = 260;
// How often the main thread looks at the stop channel and at the worker.
constexpr DWORD kInstallerPollMs = 2000;
// How long an accepted stop connection may take to deliver its 17 bytes.
constexpr DWORD kStopReadMs = 1000;

// The device tree and the driver-update library: the operating system's in the shipped program,
// a fixture's in the test build and in the tests.
class DriverBackend {
 public:
  virtual ~DriverBackend() = default;
  // Loads the driver-update library; false when it cannot be loaded.
  virtual bool LoadUpdateLibrary() = 0;
  virtual void FreeUpdateLibrary() = 0;
  // The node of a device instance id (located normally); false when there is none.
  virtual bool LocateNode(const std::wstring& instanceId, DWORD* node) = 0;
  virtual bool FirstChild(DWORD node, DWORD* child) = 0;
  virtual bool NextSibling(DWORD node, DWORD* sibling) = 0;
  // The node's hardware ids in their order; false when it has none or they cannot be read.
  virtual bool HardwareIds(DWORD node, std::vector<std::wstring>* ids) = 0;
  // Installs the INF's driver for the hardware id with the install flags; on failure *error holds
  // the system error code.
  virtual bool UpdateDriver(const std::wstring& hardwareId, const std::wstring& infPath, DWORD flags,
                            DWORD* error) = 0;
};

// The record the two threads share.
struct WorkerRecord {
  std::atomic<int> result{kInstallerNothing};
  std::atomic<bool> done{false};
  std::wstring commandLine;
  DriverBackend* backend = nullptr;
};

// What the program's entry passes in besides the command line.
struct InstallerOptions {
  DriverBackend* backend = nullptr;
  // A stop ends the process at once (no library detach code runs); tests that run the loop
  // in-process turn this off and get the result back instead.
  bool terminateOnStop = true;
  // Called after a stop arrived, before the process ends (the test build logs it).
  void (*onStop)() = nullptr;
};

// The program's entry: runs the worker and the stop channel, returns the exit code.
int InstallerMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show,
                  const InstallerOptions& options);

// The worker: loads the library, writes "ulog.txt", installs, sets the done flag last.
DWORD WINAPI DriverUpdateThread(LPVOID record);

// The two quoted arguments (the text inside the first and the second pair of double quotes);
// false when there are not two, or when one has kInstallerArgumentLimit characters or more.
bool ParseInstallerArguments(const std::wstring& commandLine, std::wstring* location, std::wstring* instanceId);

// Whether a file name is tried as an INF: it ends in "inf" or "INF", exactly these two forms.
bool IsInfFileName(const std::wstring& name);

// Searches the folder (depth first, in listing order, never into reparse points) and tries every
// INF found; a location that names a file is tried as the one INF. Non-zero when any installation
// succeeded.
int FindInfAndInstall(DriverBackend& backend, const std::wstring& location, const std::wstring& instanceId);

// The located node, then each direct child; non-zero when any of them was updated.
int InstallInfOnDeviceTree(DriverBackend& backend, const std::wstring& infPath, const std::wstring& instanceId);

// The node's first hardware id, updated with the INF; 1 on success, 0 otherwise.
int UpdateDeviceDriver(DriverBackend& backend, const std::wstring& infPath, DWORD node);

// The debug line written for an update that failed with this system error.
const char* UpdateErrorText(DWORD error);

// One bind attempt per count; after each failure the port goes up by one.
bool BindWithRetry(sockaddr_in* address, SOCKET s, int count);

// Opens the stop channel on 127.0.0.1:13978; INVALID_SOCKET when any step fails.
SOCKET OpenStopChannel();

// Takes one pending connection and reads it until 17 bytes arrived, the peer closed or
// kStopReadMs passed; true when it carried the stop frame. The connection is never answered.
bool AcceptStopPacket(SOCKET listener);

// Rewrites "ulog.txt" in the current folder with the command line, written through to disk. An
// existing file that is a reparse point or has more than one hard link is left alone.
bool WriteCommandLineLog(const std::wstring& commandLine);

// The operating system's device tree and "newdev.dll" from the system folder.
DriverBackend& SystemDriverBackend();
