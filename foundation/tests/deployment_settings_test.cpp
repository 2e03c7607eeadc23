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
  // A file in the current folder is not the program's.
  TempFolder folder;
  WriteText(folder.File("deployment.ini"), "[Deployment]\r\nwebServer=planted.example\r\n");
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folder.wpath().c_str());
  const DeploymentSettings before = GetDeploymentSettings();
  LoadProgramDeploymentSettings();
  EXPECT_EQ(before.webServer, GetDeploymentSettings().webServer);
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
