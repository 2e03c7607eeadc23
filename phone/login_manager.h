// The one sign-in manager of the program, held by the phone session state so that every window
// reaches the same one. The sign-in code fills it; it reads nothing when it is constructed (the
// saved accounts are read on request).
#pragma once

class LoginManager {
 public:
  LoginManager() = default;
  LoginManager(const LoginManager&) = delete;
  LoginManager& operator=(const LoginManager&) = delete;
};
