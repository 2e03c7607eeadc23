// The program's one facade over the platform's sign-on component BrevoCore.dll: it finds and
// creates the component without registration, registers the program, signs accounts in and out
// and turns the component's events into LoginResult records posted to the result window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/signon/brevo_core.h"

// Codes of the facade's operations.
enum SsoCode : int {
  kSsoOk = 0,
  kSsoFailed = -1,
  kSsoEmpty = -2,
  kSsoNotCreated = -3,
  kSsoNotFound = -4,
};

struct SsoAccountEntry {
  uint32_t accountNumber = 0;
  uint32_t passwordSaved = 0;
  std::wstring accountText;
  std::wstring nickName;
  uint32_t passwordSavedInWindow = 0;
};

// Posted with WM_MAIN_LOGIN_RESULT (1076) in wParam; the receiver deletes it.
struct LoginResult {
  enum Kind : int32_t { kSignedIn = 0, kFailed = 1, kVerifyPicture = 2 };
  uint32_t accountNumber = 0;
  int32_t kind = kFailed;
  int16_t faceIndex = -1;
  std::wstring nickName;
  std::vector<uint8_t> picture;  // the verify picture's bytes; empty when none
  int32_t errorType = 0;
};

// Where the component is looked for; tests point it elsewhere only through the registry and the
// folders, as on a user's PC.
struct BrevoLocation {
  std::wstring commonCopy;  // empty when there is none
  std::wstring hallCopy;    // empty when there is none
  std::wstring chosen;      // the copy to load; empty when none was found
};
BrevoLocation LocateBrevoCore();

class sso_data_provider {
 public:
  static constexpr DWORD kServiceId = 615002033;
  static constexpr DWORD kDefaultTicketPriority = 1000;

  sso_data_provider() = default;
  sso_data_provider(const sso_data_provider&) = delete;
  sso_data_provider& operator=(const sso_data_provider&) = delete;
  virtual ~sso_data_provider();

  virtual int Initialize();
  virtual void Uninitialize();
  // digest: the password's 16-byte MD5, or null / all zero for the account's saved credential.
  virtual int Login(const std::wstring& account, const uint8_t* digest, int length, bool remember,
                    int reserved);
  virtual int QuickLogin(const std::wstring& account);
  virtual int CancelLogin(const std::wstring& account);
  virtual int GetLoggedInAccounts(std::vector<SsoAccountEntry>& out);
  virtual int HasLoggedInAccount(uint32_t& accountNumber);
  virtual int RemoveSavedAccount(uint32_t accountNumber);
  // code null: -2; an empty code asks for a new picture.
  virtual int SubmitVerifyCode(const wchar_t* code, uint32_t accountNumber);
  virtual int RefreshVerifyPicture(uint32_t accountNumber);
  virtual int GetSavedAccounts(std::vector<SsoAccountEntry>& out);
  virtual void LogoutAll();
  virtual int AutoLogin();

  void SetResultWindow(HWND window) { resultWindow_ = window; }
  HWND EventWindow() const { return eventWindow_; }
  DWORD TicketPriority() const { return ticketPriority_; }

 private:
  static LRESULT CALLBACK EventProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool SenderTrusted(HWND sender) const;
  void OnTicketResult(IBrevoBag* bag, const std::wstring& account, DWORD number);
  void OnVerifyPicture(IBrevoBag* bag, DWORD number);
  void UpdateSavedAccounts(IBrevoBag* bag, const std::wstring& account, DWORD number);
  void Post(LoginResult* result);
  IBrevoLogin* LoginInterface();
  template <class Visit>
  bool WalkAccounts(Visit visit);
  void ClearCredential();

  IBrevoCore* core_ = nullptr;
  IBrevoList* savedAccounts_ = nullptr;
  IBrevoBuffer* credential_ = nullptr;
  BYTE credentialType_ = kBrevoCredentialDigest;
  DWORD app_ = 0;
  std::wstring accessKey_;
  HWND eventWindow_ = nullptr;
  DWORD ticketPriority_ = kDefaultTicketPriority;
  bool created_ = false;
  std::vector<SsoAccountEntry> entries_;
  HWND resultWindow_ = nullptr;
  bool remember_ = false;
  bool quickLogin_ = false;
  std::wstring componentFolder_;
  HMODULE module_ = nullptr;
};
