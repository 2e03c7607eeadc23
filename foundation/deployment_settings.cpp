/*
 * Holds the process-wide deployment settings and fills them from an ini-style file beside the
 * program. A value replaces the current one only if it passes its check, so missing or malformed
 * keys keep what was there. The host helpers at the end split and rebuild host and port text for
 * URLs.
 */
#include "foundation/deployment_settings.h"

#include <windows.h>

#include <vector>

#include "foundation/code_page.h"
#include "foundation/general.h"
#include "foundation/mimsa_lock.h"

namespace {

// A local static is built on first use, so the settings also work when called from another file's
// static initialiser.
mimsa::lock::critical_section& SettingsLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

DeploymentSettings& Settings() {
  static DeploymentSettings settings;
  return settings;
}

}  // namespace

// Returns a copy made under the lock, so callers can use it without holding the lock.
DeploymentSettings GetDeploymentSettings() {
  mimsa::lock::scoped_lock<> guard(SettingsLock());
  return Settings();
}

void SetDeploymentSettings(const DeploymentSettings& settings) {
  mimsa::lock::scoped_lock<> guard(SettingsLock());
  Settings() = settings;
}

namespace {

// A missing key yields an empty string, which both checks below reject. Values longer than 1023
// characters are cut to fit the buffer.
std::string ReadKey(const std::wstring& path, const wchar_t* key) {
  std::vector<wchar_t> buffer(1024);
  GetPrivateProfileStringW(L"Deployment", key, L"", buffer.data(), static_cast<DWORD>(buffer.size()),
                           path.c_str());
  return CStringToAnsi(buffer.data());
}

bool IsWebAddress(const std::string& text) {
  return text.compare(0, 7, "http://") == 0 || text.compare(0, 8, "https://") == 0;
}

}  // namespace

// False means only that the file does not exist. With the file present the result is true, even if
// no value was accepted.
bool ReadDeploymentFile(const std::wstring& path, DeploymentSettings& settings) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  struct Host {
    const wchar_t* key;
    std::string DeploymentSettings::*field;
  };
  const Host hosts[] = {
      {L"gameHallServer", &DeploymentSettings::gameHallServer},
      {L"statisticsHost", &DeploymentSettings::statisticsHost},
      {L"supportSite", &DeploymentSettings::supportSite},
      {L"webServer", &DeploymentSettings::webServer},
      {L"appsServer", &DeploymentSettings::appsServer},
      {L"imageServer", &DeploymentSettings::imageServer},
  };
  for (const Host& h : hosts) {
    const std::string value = ReadKey(path, h.key);
    std::string host;
    uint16_t port = 0;
    // The split serves only as a check; the field keeps the text as written, port included.
    if (SplitHostPort(value, host, port)) settings.*h.field = value;
  }
  const Host addresses[] = {
      {L"statisticsReferrer", &DeploymentSettings::statisticsReferrer},
      {L"portalUrl", &DeploymentSettings::portalUrl},
      {L"makerHomeUrl", &DeploymentSettings::makerHomeUrl},
  };
  for (const Host& a : addresses) {
    const std::string value = ReadKey(path, a.key);
    if (IsWebAddress(value)) settings.*a.field = value;
  }
  return true;
}

void LoadProgramDeploymentSettings() {
  // Starting from the current settings lets keys absent from the file keep their values.
  DeploymentSettings settings = GetDeploymentSettings();
  const std::wstring path = std::wstring(GetExeDirW()) + L"\\" + kDeploymentFileName;
  if (ReadDeploymentFile(path, settings)) SetDeploymentSettings(settings);
}

// "a.example:8080" gives a.example and 8080; "a.example" gives port 80. The outputs are written
// only on success, so a failed call leaves them untouched.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
  const size_t colon = text.rfind(':');
  std::string name = text.substr(0, colon);
  uint32_t number = 80;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    // Five digits at most keep the number below 100000, so the sum cannot overflow before the
    // range check.
    if (digits.empty() || digits.size() > 5) return false;
    number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
  }
  if (name.empty()) return false;
  host = name;
  port = static_cast<uint16_t>(number);
  return true;
}

// Port 80 is the http default and is left out.
std::string HostLineValue(const std::string& host, uint16_t port) {
  return port == 80 ? host : host + ":" + std::to_string(port);
}

// An unusable server setting gives an empty string. The path is appended as it is, so it must
// bring its own leading slash.
std::string GameHallServerUrl(const std::string& path) {
  std::string host;
  uint16_t port = 80;
  if (!SplitHostPort(GetDeploymentSettings().gameHallServer, host, port)) return std::string();
  return "http://" + HostLineValue(host, port) + path;
}
