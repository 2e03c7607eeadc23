#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/deployment_settings.h"
#include "foundation/code_page.h"
#include "foundation/general.h"
#include "foundation/tests/temp_folder.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

TEST(DeploymentFile, KeysPresentWithUsableValuesReplaceTheShippedOnes) {
  TempFolder folder;
  const std::string path = folder.File("deployment.ini");
  WriteText(path,
            "[Deployment]\r\n"
            "gameHallServer = 127.0.0.1:8080\r\n"
            "webServer=127.0.0.1\r\n"
            "supportSite=127.0.0.1:0\r\n"        // no such port: kept
            "appsServer=\r\n"                    // empty: kept
            "portalUrl=http://127.0.0.1:9/\r\n"
            "makerHomeUrl=file:///c:/x\r\n"      // not a web address: kept
            "[Other]\r\nimageServer=127.0.0.1\r\n");
  DeploymentSettings settings;
  const DeploymentSettings shipped;
  ASSERT_TRUE(ReadDeploymentFile(AnsiToCString(path), settings));
  EXPECT_EQ("127.0.0.1:8080", settings.gameHallServer);
  EXPECT_EQ("127.0.0.1", settings.webServer);
  EXPECT_EQ("http://127.0.0.1:9/", settings.portalUrl);
  EXPECT_EQ(shipped.supportSite, settings.supportSite);
  EXPECT_EQ(shipped.appsServer, settings.appsServer);
  EXPECT_EQ(shipped.makerHomeUrl, settings.makerHomeUrl);
  EXPECT_EQ(shipped.imageServer, settings.imageServer);
  EXPECT_EQ(shipped.statisticsHost, settings.statisticsHost);
}

TEST(DeploymentFile, AMissingFileChangesNothing) {
  TempFolder folder;
  DeploymentSettings settings;
  settings.webServer = "kept";
  EXPECT_FALSE(ReadDeploymentFile(AnsiToCString(folder.File("deployment.ini")), settings));
  EXPECT_EQ("kept", settings.webServer);
}

TEST(DeploymentFile, OnlyTheProgramFoldersFileIsRead) {
  // Its hosts decide where updates and driver packages come from, so a file that any program of
  // the user can write, or one lying in whatever folder the program was started from, must not
  // count: neither the current folder nor the user's data folders, nor the Windows folder.
  TempFolder current;
  const std::string appData = GetAppDataSubDir("");
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  struct Place {
    const char* what;
    std::string folder;
  };
  const Place places[] = {
      {"the current folder", current.path()},
      {"the user's data folder", appData},
      {"the user's configuration folder", GetAppDataConfigDir()},
      {"the user's program data folder", appData + "\\PelmarMorvane"},
      // Where the profile functions look for a file named without a folder.
      {"the Windows folder", windows},
  };
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(current.wpath().c_str()));
  const DeploymentSettings before = GetDeploymentSettings();
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    ASSERT_NE(GetExeDirA(), place.folder);
    CreateDirectoryA(place.folder.c_str(), nullptr);
    const std::string planted = place.folder + "\\deployment.ini";
    WriteText(planted, "[Deployment]\r\nwebServer=planted.example\r\ngameHallServer=planted.example\r\n");
    LoadProgramDeploymentSettings();
    EXPECT_EQ(before.webServer, GetDeploymentSettings().webServer);
    EXPECT_EQ(before.gameHallServer, GetDeploymentSettings().gameHallServer);
    DeleteFileA(planted.c_str());
    SetDeploymentSettings(before);
  }
  SetCurrentDirectoryW(previous);

  // Beside the program it is.
  const std::wstring beside = std::wstring(GetExeDirW()) + L"\\deployment.ini";
  WriteText(CStringToAnsi(beside), "[Deployment]\r\nwebServer=127.0.0.1:8081\r\n");
  LoadProgramDeploymentSettings();
  EXPECT_EQ("127.0.0.1:8081", GetDeploymentSettings().webServer);
  DeleteFileW(beside.c_str());
  SetDeploymentSettings(before);
}

}  // namespace
