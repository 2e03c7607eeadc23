// A recording app task manager for the page bridge's tests: each call as one line of text.
#pragma once

#include <string>
#include <vector>

#include "logic/app_task_face.h"

namespace bridge_test {

// Each wchar_t gives one output character and values from 0x80 up become '?', so L"a\x00e9" gives
// "a?" and the recorded lines stay plain ASCII.
inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The lines stay in the order the calls arrive, so a test can compare the whole vector.
// GetTaskStatusTexts, BuildInstalledAppStatus and BuildAppInitList answer without adding a line;
// their effect has to be checked through what the page receives.
struct RecordingTasks : AppTaskOperations {
  std::vector<std::string> calls;
  // The two Build methods return installed and appInit unchanged, so a test sets them before the
  // query whose answer it checks.
  std::wstring installed = L"5,0|";
  std::wstring appInit = L"5,1|";
  bool Initialize(HWND, CDownloadCenter* center, CApkInfoHelper* info) override {
    // One missing pointer is enough for the " (null)" ending, and the line does not tell which one
    // it was.
    calls.push_back(std::string("Initialize") + (center && info ? "" : " (null)"));
    return true;
  }
  void SetEventSink(IAppTaskManagerEvent* sink) override {
    calls.push_back(sink ? "SetEventSink" : "SetEventSink null");
  }
  void SetUIDlg(CPelmarUIDlg*) override { calls.push_back("SetUIDlg"); }
  void Finalize() override { calls.push_back("Finalize"); }
  void StartDownload(int id, const std::wstring& name, bool restart,
                     const std::string& source) override {
    // Id 123, name L"name", no restart and source "appWeb" give "StartDownload 123 name new
    // appWeb".
    calls.push_back("StartDownload " + std::to_string(id) + " " + Narrow(name) + " " +
                    (restart ? "restart" : "new") + " " + source);
  }
  void PauseTask(int id) override { calls.push_back("PauseTask " + std::to_string(id)); }
  void ResumeTask(int id) override { calls.push_back("ResumeTask " + std::to_string(id)); }
  void CancelTask(int id) override { calls.push_back("CancelTask " + std::to_string(id)); }
  void ReInstall(int id) override { calls.push_back("ReInstall " + std::to_string(id)); }
  void UninstallApp(int id, bool confirm) override {
    calls.push_back("UninstallApp " + std::to_string(id) + (confirm ? " confirm" : " at once"));
  }
  void CancelCurrentUninstall() override { calls.push_back("CancelCurrentUninstall"); }
  void GetTaskStatusTexts(std::wstring& ids, std::wstring& states,
                          std::wstring& percents) override {
    // The three lists run in parallel: task 1 has state 1 at 40 percent, task 2 has state 8 at
    // 100.
    ids = L"1|2|";
    states = L"1|8|";
    percents = L"40|100|";
  }
  std::wstring BuildInstalledAppStatus() override { return installed; }
  std::wstring BuildAppInitList() override { return appInit; }
  void RetryDriverDownload() override { calls.push_back("RetryDriverDownload"); }
  void RetryDriverInstall() override { calls.push_back("RetryDriverInstall"); }
  void SelectDevice(int index) override { calls.push_back("SelectDevice " + std::to_string(index)); }
  void AbortPendingInstall() override { calls.push_back("AbortPendingInstall"); }
  void HideDialogs() override { calls.push_back("HideDialogs"); }
  void RestoreDialogs() override { calls.push_back("RestoreDialogs"); }
};

}  // namespace bridge_test
