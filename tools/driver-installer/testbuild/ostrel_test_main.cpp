// The driver installer's test build: the same program over a fake device tree read from
// "ostrel_fixture.txt" beside it, writing every update and a received stop to "ostrel_calls.txt"
// beside it. Never shipped.
#include "foundation/general.h"
#include "tools/driver-installer/testbuild/fake_backend.h"

namespace {

FakeDriverBackend& Backend() {
  static FakeDriverBackend backend;
  return backend;
}

void LogStop() { Backend().LogStop(); }

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  std::wstring folder = std::wstring(GetExeDirW()) + L"\\";
  Backend().LoadFile(folder + L"ostrel_fixture.txt");
  Backend().SetCallLog(folder + L"ostrel_calls.txt");
  InstallerOptions options;
  options.backend = &Backend();
  options.onStop = LogStop;
  return InstallerMain(instance, previous, commandLine, show, options);
}
