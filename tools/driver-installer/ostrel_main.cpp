// The shipped driver installer: the operating system's device tree and driver library.
#include "tools/driver-installer/driver_installer.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  InstallerOptions options;
  options.backend = &SystemDriverBackend();
  return InstallerMain(instance, previous, commandLine, show, options);
}
