/*
 * Builds the path of a usage beacon from an event code and sends it as one GET on a thread made
 * for it. ReportEvent hands the path on the heap to BeaconThread, which runs SendBeacon and then
 * frees it. SendBeacon reads the deployment settings when it runs, so a change made after
 * ReportEvent returned can still affect that beacon.
 */
#include "protocol/web/stat_reporter.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "foundation/deployment_settings.h"
#include "foundation/general.h"
#include "foundation/unhandled.h"
#include "platform/inet/inet_session.h"

namespace {

constexpr wchar_t kBeaconFormat[] =
    L"/cgi-bin/zuk_stat_new_oss_no_skey?billType=10&fieldCount=26&field1=-1&field2=-1&field3=-1"
    L"&field4=-1&field5=-1&field6=0&field7=-1&field8=-1&field9=-1&field10=-1&field11=-1"
    L"&field12=%d&field13=-1&field14=0&field15=-1&field16=-1&field17=40001&field18=2013022501"
    L"&field19=%d&field20=%d&field21=3&field22=0&field23=0&field24=0&field25=0&field26=0";

DWORD WINAPI BeaconThread(LPVOID parameter) {
  std::wstring* path = static_cast<std::wstring*>(parameter);
  // An exception leaving a thread procedure would end the whole process, so it stops here and the
  // delete below still runs.
  try {
    StatReporter::SendBeacon(*path);
  } catch (...) {
    mimsa::LogUnhandledException("beacon thread");
  }
  delete path;
  return 0;
}

}  // namespace

std::wstring StatReporter::BeaconPath(int32_t eventCode) {
  std::vector<wchar_t> buffer(1024, L'\0');
  // The arguments fill field12, field19 and field20 in that order: code 900002 gives field12=-1,
  // field19=32 and field20=900002.
  swprintf(buffer.data(), 1023, kBeaconFormat, -1, 32, eventCode);
  return std::wstring(buffer.data());
}

void StatReporter::ReportEvent(int32_t eventCode) {
  std::wstring* path = new std::wstring(BeaconPath(eventCode));
  HANDLE thread = CreateThread(nullptr, 0, &BeaconThread, path, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else {
    // No thread took the path over, so it is freed here; otherwise BeaconThread owns it.
    delete path;
  }
}

void StatReporter::SendBeacon(const std::wstring& path) {
  const DeploymentSettings settings = GetDeploymentSettings();
  std::string host;
  uint16_t port = 80;
  if (!SplitHostPort(settings.statisticsHost, host, port)) return;
  const std::wstring referrer = AnsiToCString(settings.statisticsReferrer);

  inet::InternetSession session(L"Morvane", 0, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  try {
    std::unique_ptr<inet::HttpConnection> connection =
        session.GetHttpConnection(AnsiToCString(host), port);
    if (!connection) return;
    std::unique_ptr<inet::HttpRequest> request =
        connection->OpenRequest(L"GET", path, referrer.c_str(), L"HTTP/1.0", 0);
    if (!request) return;
    request->Send(std::wstring(), nullptr, 0);
  } catch (const inet::InternetException&) {
    // A beacon that cannot be sent is not worth telling anyone about.
  }
}
