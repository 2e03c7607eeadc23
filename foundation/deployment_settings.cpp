#include "foundation/deployment_settings.h"

#include "foundation/mimsa_lock.h"

namespace {

mimsa::lock::critical_section& SettingsLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

DeploymentSettings& Settings() {
  static DeploymentSettings settings;
  return settings;
}

}  // namespace

DeploymentSettings GetDeploymentSettings() {
  mimsa::lock::scoped_lock<> guard(SettingsLock());
  return Settings();
}

void SetDeploymentSettings(const DeploymentSettings& settings) {
  mimsa::lock::scoped_lock<> guard(SettingsLock());
  Settings() = settings;
}

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
  const size_t colon = text.rfind(':');
  std::string name = text.substr(0, colon);
  uint32_t number = 80;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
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

std::string HostLineValue(const std::string& host, uint16_t port) {
  return port == 80 ? host : host + ":" + std::to_string(port);
}

std::string GameHallServerUrl(const std::string& path) {
  std::string host;
  uint16_t port = 80;
  if (!SplitHostPort(GetDeploymentSettings().gameHallServer, host, port)) return std::string();
  return "http://" + HostLineValue(host, port) + path;
}
