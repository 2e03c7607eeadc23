// The one sign-in manager of the program, held by the phone session state so that every window
// reaches the same one: the main window's handle, the saved accounts of "dlc" and the facade over
// the sign-on component. It reads nothing when it is constructed (the saved accounts are read on
// request).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "app/sso_data_provider.h"
#include "protocol/hall_records.h"

class LoginManager {
 public:
  LoginManager() = default;
  LoginManager(const LoginManager&) = delete;
  LoginManager& operator=(const LoginManager&) = delete;

  // Set by the main window when it is built.
  std::atomic<HWND> mainWindow{nullptr};
  // The decoded "dlc"; kept as it was read, never written back.
  SavedAccountList savedAccounts;
  sso_data_provider provider;

  // Reads "dlc" in the program's folder (called by the login window when it opens).
  void LoadSavedAccounts();
  // The same from a given file. A file that is missing, unreadable or does not decode leaves the
  // list empty; its bytes are never logged.
  void LoadSavedAccountsFrom(const std::wstring& path);
};
