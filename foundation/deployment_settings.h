// Deployment settings: the host names of the platform's servers that this build talks to. They
// live here and nowhere else (README, "Deployment settings"); the values below are the ones the
// program ships with. A host may carry ":port" (default 80); the tests point every one of them
// at 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

struct DeploymentSettings {
  // The game-hall server: the server channel's "POST /devud/m" and the check-install
  // "/trelohall/m".
  std::string gameHallServer = "mhall.pelmar.com";
  // The statistics server of the usage beacon, and the referrer the beacon sends.
  std::string statisticsHost = "stat.pelmar.com";
  std::string statisticsReferrer = "http://www.pelmar.com/";
  // The maker's support forum server: the wizard's feedback page.
  std::string supportSite = "bbs.pelmar.com";
  // The platform's portal (the About box's link) and the maker's home page.
  std::string portalUrl = "http://www.pelmar.com/";
  std::string makerHomeUrl = "http://www.halvorn.com/";
  // The platform's page server (host[:port]): the pop-up's recommendation page.
  std::string webServer = "mobile.pelmar.com";
  // The apps web server of the mobile hall's SMS request ("/cgi-bin/sy/sms/send.cgi").
  std::string appsServer = "apps.pelmar.com";
  // The image server of the mobile hall's QR code.
  std::string imageServer = "img.pelmar.com";
};

// The optional file beside the program that replaces shipped values: section "Deployment", one
// key per setting named as its field ("gameHallServer=127.0.0.1:8080"). Read from the program's
// own folder only, never from the current folder: its hosts decide where updates come from.
constexpr wchar_t kDeploymentFileName[] = L"deployment.ini";

// Reads the file into `settings`: each key present with a usable value (a host that
// SplitHostPort takes, an address beginning with "http://" or "https://") replaces the field;
// others leave it. False, nothing changed, when the file does not exist.
bool ReadDeploymentFile(const std::wstring& path, DeploymentSettings& settings);
// At start: the program folder's file, when there is one, over the shipped values.
void LoadProgramDeploymentSettings();

// A copy of the settings in force; any thread.
DeploymentSettings GetDeploymentSettings();
// Replaces them (start-up, tests); any thread. Requests already built keep what they read.
void SetDeploymentSettings(const DeploymentSettings& settings);

// "host" or "host:port" into its parts; the port is 80 when none is given. False (the outputs
// untouched) for an empty host or a port that is not a number from 1 to 65535.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port);

// The value of an HTTP Host line: the host, with ":port" only when the port is not 80.
std::string HostLineValue(const std::string& host, uint16_t port);

// "http://" + the game-hall server (with its port when not 80) + path.
std::string GameHallServerUrl(const std::string& path);
