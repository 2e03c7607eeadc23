/*
 * Signs accounts in through a separately installed COM component and reports each outcome to a
 * window as a posted LoginResult. Initialize finds and loads the component, creates the event
 * window and registers the program, which yields the handle and access key that later calls pass
 * along. Login and QuickLogin only start a request; the answer arrives as WM_COPYDATA at the event
 * window, where OnEvent unpacks it and hands it to OnTicketResult or OnVerifyPicture. The flags
 * and the credential kept from the request decide how that answer is handled, and the saved
 * accounts list is updated from it.
 */
#include "app/sso_data_provider.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "foundation/unhandled.h"
#include "foundation/window_messages.h"

namespace {

// The one provider that has been initialised; the event window forwards to it.
sso_data_provider* g_provider = nullptr;

const wchar_t kEventClass[] = L"SSODataRecvWndSy";
const wchar_t kLibraryName[] = L"BrevoCore.dll";

// Messages the component may send to the event window besides its events.
constexpr UINT kMsgCheckAccounts = 3004;
constexpr UINT kMsgTicketSignIn = 3008;

// Declared apart from its definition because the format attribute, which lets the compiler check
// the arguments, goes on a declaration.
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLine(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Longer text is cut at 255 characters and stays terminated.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

// A folder of the same name does not count as the file.
bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns empty text for a missing key or value, a value that is not text, and one too long for
// the buffer. REG_EXPAND_SZ comes back with its variables unexpanded, and bytes is written only on
// success.
std::wstring ReadHklmText(const wchar_t* key, const wchar_t* value, DWORD* bytes = nullptr) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return L"";
  wchar_t text[MAX_PATH] = {};
  // One character of the zeroed buffer is held back, because registry text may be stored without a
  // terminator.
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  LONG rc = RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
  if (bytes) *bytes = size;
  return text;
}

// The result has no trailing slash; a bare file name gives empty text.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

// The common-files copy; the versioned folder first when "Version" names one.
std::wstring CommonCopy() {
  DWORD bytes = 0;
  std::wstring version = ReadHklmText(L"SOFTWARE\\Halvorn\\Brevo", L"Version", &bytes);
  // The shortest version text, "1.1.1.1", is 7 bytes.
  bool versioned = bytes >= 7 && !version.empty();
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, folder)) || !folder[0]) {
    return L"";
  }
  std::wstring base = folder;
  if (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  if (versioned) {
    std::wstring path = base + L"\\Halvorn\\Brevo\\" + version + L"\\Bin\\" + kLibraryName;
    // When the version's folder lacks the library, the search goes on to the folder without a
    // version.
    if (FileExists(path)) return path;
  }
  std::wstring path = base + L"\\Halvorn\\Brevo\\Bin\\" + kLibraryName;
  return FileExists(path) ? path : L"";
}

// Empty both when the registry value is missing and when the library is not there, so the caller
// needs only one test.
std::wstring HallCopy() {
  std::wstring hall = ReadHklmText(L"Software\\Halvorn\\Pelmar\\SYS", L"HallDirectory");
  if (hall.empty()) return L"";
  std::wstring path = hall + L"\\Brevo\\Bin\\BrevoCore.dll";
  return FileExists(path) ? path : L"";
}

// The fixed file version, high pair first; 0 when the file has none.
uint64_t FileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (!size) return 0;
  std::vector<BYTE> block(size);
  // Will point into block, so the numbers must be read before block goes.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) {
    return 0;
  }
  return (static_cast<uint64_t>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
}

// Asks the library itself for its class factory, so the class need not be registered on the
// machine. On success the caller owns the reference in core.
HRESULT CreateCore(const std::wstring& path, HMODULE& module, IBrevoCore** core) {
  *core = nullptr;
  // A copy already loaded in the process is used again, without taking a further reference on it.
  module = GetModuleHandleW(path.c_str());
  if (!module) module = CoLoadLibrary(const_cast<LPOLESTR>(path.c_str()), TRUE);
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (!get) return CO_E_DLLNOTFOUND;
  IClassFactory* factory = nullptr;
  HRESULT hr = get(CLSID_BrevoCore, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  // A call that reports success but gives no factory is turned into an error, so the next line
  // never uses null.
  if (FAILED(hr) || !factory) return FAILED(hr) ? hr : E_NOINTERFACE;
  hr = factory->CreateInstance(nullptr, IID_IBrevoCore, reinterpret_cast<void**>(core));
  factory->Release();
  return hr;
}

// Clears the pointer as well, so releasing twice does nothing and the variable can be filled
// again.
template <class T>
void ReleaseOf(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A BSTR that frees itself.
struct Text {
  BSTR value = nullptr;
  ~Text() { SysFreeString(value); }
  // Frees the present string first, so the same object can be filled repeatedly without a leak.
  BSTR* out() {
    SysFreeString(value);
    value = nullptr;
    return &value;
  }
  // Takes the length from the BSTR, which may hold null characters inside.
  std::wstring str() const { return value ? std::wstring(value, SysStringLen(value)) : L""; }
};

// On failure the fallback is returned even if the call had already written to value. ByteOf works
// the same way.
DWORD U32Of(IBrevoBag* bag, const wchar_t* name, DWORD fallback) {
  DWORD value = fallback;
  return SUCCEEDED(bag->GetU32(name, &value)) ? value : fallback;
}

BYTE ByteOf(IBrevoBag* bag, const wchar_t* name, BYTE fallback) {
  BYTE value = fallback;
  return SUCCEEDED(bag->GetByte(name, &value)) ? value : fallback;
}

bool BoolOf(IBrevoBag* bag, const wchar_t* name) {
  BOOL value = FALSE;
  return SUCCEEDED(bag->GetBool(name, &value)) && value;
}

// The call's result is not checked: when no string arrives the text is empty, so callers cannot
// tell a missing field from an empty one.
std::wstring TextOf(IBrevoBag* bag, const wchar_t* name) {
  Text text;
  bag->GetText(name, text.out());
  return text.str();
}

// True when the account's ticket list has an entry for the service. A missing list counts as no
// ticket, and an entry without an id is read as service 0.
bool HoldsServiceTicket(IBrevoBag* account, DWORD service) {
  IBrevoList* tickets = nullptr;
  if (FAILED(account->GetList(L"SSO_Account_TGTInfoList", &tickets)) || !tickets) return false;
  bool held = false;
  for (ULONG i = 0; i < tickets->Count() && !held; ++i) {
    IBrevoBag* ticket = nullptr;
    if (SUCCEEDED(tickets->Item(i, &ticket)) && ticket) {
      held = U32Of(ticket, L"dwTGTServiceID", 0) == service;
      ticket->Release();
    }
  }
  tickets->Release();
  return held;
}

}  // namespace

// With both copies present the newer file wins and a tie goes to the common one. A file without
// version data counts as 0, so it loses to one that has a version. With neither copy, chosen stays
// empty and Initialize returns kSsoNotFound.
BrevoLocation LocateBrevoCore() {
  BrevoLocation where;
  where.commonCopy = CommonCopy();
  where.hallCopy = HallCopy();
  if (!where.commonCopy.empty() && !where.hallCopy.empty()) {
    where.chosen = FileVersion(where.hallCopy) > FileVersion(where.commonCopy) ? where.hallCopy
                                                                                : CommonCopy();
  } else {
    where.chosen = where.commonCopy.empty() ? where.hallCopy : where.commonCopy;
  }
  return where;
}

sso_data_provider::~sso_data_provider() {
  // Comes before DestroyWindow, so messages sent during the destruction go to DefWindowProcW and
  // not to an object being torn down.
  if (g_provider == this) g_provider = nullptr;
  if (eventWindow_) DestroyWindow(eventWindow_);
  entries_.clear();
  ClearCredential();
  // Objects obtained from the component are released before the component itself. Unregistering
  // the program is left to Uninitialize.
  ReleaseOf(savedAccounts_);
  ReleaseOf(core_);
}

// Buffer and type change together: Login reads credential_ without a null check whenever the type
// is not the digest one.
void sso_data_provider::ClearCredential() {
  ReleaseOf(credential_);
  credentialType_ = kBrevoCredentialDigest;
}

// Can be called again: an existing window and component are kept, while registration and the saved
// accounts are renewed. kSsoOk needs a result bag from RegisterApp; a non-zero code from the
// component's own Initialize is returned as it is.
int sso_data_provider::Initialize() {
  g_provider = this;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // While a window of this class exists both this and the registration below fail, and the class
  // stays as it was.
  UnregisterClassW(kEventClass, instance);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &sso_data_provider::EventProc;
  wc.hInstance = instance;
  wc.lpszClassName = kEventClass;
  RegisterClassW(&wc);
  if (!eventWindow_) {
    // Never shown; it exists to receive messages. It has to be there before RegisterApp, which is
    // given its handle.
    eventWindow_ = CreateWindowExW(0, kEventClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   instance, nullptr);
    SetWindowLongPtrW(eventWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  if (!core_) {
    BrevoLocation where = LocateBrevoCore();
    if (where.chosen.empty()) return kSsoNotFound;
    HRESULT hr = CreateCore(where.chosen, module_, &core_);
    if (FAILED(hr) || !core_) {
      DebugLine("sign-on component not created (0x%08lx)", static_cast<unsigned long>(hr));
      ReleaseOf(core_);
      return kSsoFailed;
    }
    // Kept for SenderTrusted, which compares it with the folder of a sending process.
    componentFolder_ = FolderOf(where.chosen);
  }
  // Tells the account queries and LogoutAll that a component exists; it stays set even if a later
  // step here fails.
  created_ = true;

  int outcome = kSsoFailed;
  LONG init = core_->Initialize(0, 0);
  if (init != 0) return init;
  IBrevoBag* versions = nullptr;
  if (SUCCEEDED(core_->CreateBag(&versions)) && versions) {
    versions->PutByte(L"cAppIMHeaderMainVer", 33);
    versions->PutByte(L"cAppIMHeaderSubVer", 1);
    versions->PutByte(L"cAppNonIMHeaderMainVer", 80);
    versions->PutByte(L"cAppNonIMHeaderSubVer", 6);
    IBrevoBag* result = nullptr;
    core_->RegisterApp(GetCurrentProcessId(), L"SSO_Program", eventWindow_, 256, versions, &result);
    // The bag's presence decides, not the call's return value. Handle and key belong together, and
    // later requests need both.
    if (result) {
      app_ = U32Of(result, L"dwSSO_Init_hAppHandle", 0);
      accessKey_ = TextOf(result, L"strSSO_Init_strAccessKey");
      result->Release();
      outcome = kSsoOk;
    }
    versions->Release();
  }

  // Failure in this part does not change the outcome: the previous ticket priority stays and the
  // saved list may be null, which its users check for.
  IBrevoAccountManager* manager = nullptr;
  if (SUCCEEDED(core_->GetAccountManager(app_, accessKey_.c_str(), &manager)) && manager) {
    IBrevoBag* info = nullptr;
    if (SUCCEEDED(manager->ReadServiceInfo(kBrevoServiceInfo, kServiceId, &info)) && info) {
      ticketPriority_ = U32Of(info, L"dwServiceTGTPriority", ticketPriority_);
      info->Release();
    }
    // The call below overwrites the pointer, so the old list has to be released first.
    ReleaseOf(savedAccounts_);
    manager->ReadSavedAccounts(kBrevoSavedAccounts, kServiceId, &savedAccounts_);
    manager->Release();
  }
  return outcome;
}

// The window goes last, so it can still take messages sent during the shutdown. core_ is kept, and
// a later Initialize starts the same object again.
void sso_data_provider::Uninitialize() {
  if (core_) {
    core_->UnregisterApp(app_, accessKey_.c_str());
    core_->Shutdown();
  }
  if (eventWindow_) DestroyWindow(eventWindow_);
  eventWindow_ = nullptr;
}

// The caller must release the result. Null stands both for no component and for a refused request,
// and a non-null result proves core_ is set.
IBrevoLogin* sso_data_provider::LoginInterface() {
  IBrevoLogin* login = nullptr;
  if (!core_ || FAILED(core_->GetLogin(app_, accessKey_.c_str(), &login))) return nullptr;
  return login;
}

// Starts a sign-in with the given digest or, without one, with the credential saved for the
// account. kSsoOk only means that the component accepted the request; the outcome comes later
// through OnTicketResult.
int sso_data_provider::Login(const std::wstring& account, const uint8_t* digest, int length,
                             bool remember, int /*reserved*/) {
  if (account.empty()) return kSsoEmpty;
  // Both flags are stored for the answer: OnTicketResult reads quickLogin_ and UpdateSavedAccounts
  // reads remember_.
  quickLogin_ = false;
  remember_ = remember;

  bool noDigest = true;
  // A digest counts as given once one byte is not zero: 0, 0, 7 stops at the third byte. Null,
  // length 0 and all zeros count as none.
  for (int i = 0; digest && i < length && noDigest; ++i) noDigest = digest[i] == 0;
  if (!digest) noDigest = true;
  // Drops what an earlier sign-in left, so its credential cannot be sent for this account.
  ClearCredential();
  if (noDigest && savedAccounts_) {
    for (ULONG i = 0; i < savedAccounts_->Count(); ++i) {
      IBrevoBag* item = nullptr;
      if (FAILED(savedAccounts_->Item(i, &item)) || !item) continue;
      // The text must match exactly. The first match ends the search even when it holds no usable
      // credential.
      if (TextOf(item, L"strAccountValue") == account) {
        BYTE type = ByteOf(item, L"cSCT", 0);
        IBrevoBuffer* saved = nullptr;
        if (BoolOf(item, L"bSavedPwd") && type != 0 && SUCCEEDED(item->GetBuffer(L"pSC", &saved)) &&
            saved && saved->Size() > 0) {
          credentialType_ = type;
          credential_ = saved;
          // The reference now belongs to credential_; clearing saved keeps the ReleaseOf below
          // from giving it away.
          saved = nullptr;
        }
        ReleaseOf(saved);
        item->Release();
        break;
      }
      item->Release();
    }
  }

  if (!core_) return kSsoFailed;
  IBrevoLogin* login = LoginInterface();
  if (!login) return kSsoFailed;
  IBrevoBuffer* buffer = nullptr;
  IBrevoBag* options = nullptr;
  int outcome = kSsoFailed;
  if (SUCCEEDED(core_->CreateBuffer(&buffer)) && buffer && SUCCEEDED(core_->CreateBag(&options)) &&
      options) {
    // With neither a digest nor a saved credential the request still goes out, with an empty
    // buffer.
    if (credentialType_ == kBrevoCredentialDigest) {
      if (!noDigest && length > 0) buffer->Assign(digest, static_cast<ULONG>(length));
    } else {
      buffer->Assign(credential_->Data(), credential_->Size());
    }
    if (remember) {
      IBrevoBag* specify = nullptr;
      if (SUCCEEDED(core_->CreateBag(&specify)) && specify) {
        specify->PutBool(L"bRememberPwdLogin", TRUE);
        options->PutBag(L"dataSpecifyLoginData", specify);
        specify->Release();
      }
    }
    options->PutBool(L"bNotifyPicError", TRUE);
    outcome = login->Login(app_, accessKey_.c_str(), kServiceId, account.c_str(), credentialType_,
                           buffer, options) == 0
                  ? kSsoOk
                  : kSsoFailed;
  }
  ReleaseOf(options);
  ReleaseOf(buffer);
  login->Release();
  return outcome;
}

// Signs in with the ticket credential type and no buffer, for an account that is already signed in
// to the component. quickLogin_ makes OnTicketResult leave the saved accounts alone, as there is
// no new credential to keep.
int sso_data_provider::QuickLogin(const std::wstring& account) {
  if (account.empty()) return kSsoEmpty;
  quickLogin_ = true;
  IBrevoLogin* login = LoginInterface();
  if (!login) return kSsoFailed;
  IBrevoBag* options = nullptr;
  int outcome = kSsoFailed;
  // core_ needs no check here, because LoginInterface returns null without it.
  if (SUCCEEDED(core_->CreateBag(&options)) && options) {
    options->PutBool(L"bNotifyPicError", TRUE);
    outcome = login->Login(app_, accessKey_.c_str(), kServiceId, account.c_str(),
                           kBrevoCredentialTicket, nullptr, options) == 0
                  ? kSsoOk
                  : kSsoFailed;
    options->Release();
  }
  login->Release();
  return outcome;
}

int sso_data_provider::CancelLogin(const std::wstring& account) {
  if (account.empty()) return kSsoEmpty;
  IBrevoLogin* login = LoginInterface();
  // Without a login interface there is no request to cancel, so this counts as success.
  if (!login) return kSsoOk;
  int outcome = login->Cancel(app_, accessKey_.c_str(), kServiceId, account.c_str()) == 0 ? kSsoOk
                                                                                         : kSsoFailed;
  login->Release();
  return outcome;
}

// Calls visit for each account bag that can be read and releases the bag right after, so visit
// must copy what it needs. False means that the list could not be fetched.
template <class Visit>
bool sso_data_provider::WalkAccounts(Visit visit) {
  IBrevoList* accounts = nullptr;
  if (!core_ || FAILED(core_->GetAllAccounts(&accounts)) || !accounts) return false;
  for (ULONG i = 0; i < accounts->Count(); ++i) {
    IBrevoBag* account = nullptr;
    if (SUCCEEDED(accounts->Item(i, &account)) && account) {
      visit(account);
      account->Release();
    }
  }
  accounts->Release();
  return true;
}

// Lists accounts signed in to the component that hold no ticket for this service yet, which are
// the candidates for QuickLogin. out is written only on success; finding no account gives
// kSsoFailed.
int sso_data_provider::GetLoggedInAccounts(std::vector<SsoAccountEntry>& out) {
  entries_.clear();
  if (!created_) return kSsoNotCreated;
  IBrevoLogin* login = LoginInterface();
  if (!login) return kSsoFailed;
  // The interface is fetched only to see that the component answers, and is released unused.
  login->Release();
  WalkAccounts([this](IBrevoBag* account) {
    ByteOf(account, L"cSSO_Account_cAccountType", 2);
    // A missing priority becomes 4294967295, the largest DWORD, so that the comparison below
    // rejects the account.
    DWORD maxPriority = U32Of(account, L"dwMaxTGTPriority", static_cast<DWORD>(-1));
    if (HoldsServiceTicket(account, kServiceId)) return;
    DWORD number = U32Of(account, L"dwSSO_Account_dwAccountUin", 0);
    // Example: with ticketPriority_ at 5, an account at 5 is listed and one at 6 is not. Number 0
    // means that no account number was read.
    if (maxPriority > ticketPriority_ || number == 0) return;
    SsoAccountEntry entry;
    entry.accountNumber = number;
    IBrevoList* values = nullptr;
    if (SUCCEEDED(account->GetList(L"SSO_Account_AccountValueList", &values)) && values) {
      Text text;
      // Only the first of the account's texts is used; without one accountText stays empty.
      if (values->Count() > 0 && SUCCEEDED(values->ItemText(0, text.out()))) entry.accountText = text.str();
      values->Release();
    }
    entry.nickName = TextOf(account, L"strSSO_Account_strNickName");
    entries_.push_back(entry);
  });
  if (entries_.empty()) return kSsoFailed;
  out = entries_;
  return kSsoOk;
}

int sso_data_provider::HasLoggedInAccount(uint32_t& accountNumber) {
  if (!created_) return kSsoNotCreated;
  IBrevoLogin* login = LoginInterface();
  if (!login) return kSsoFailed;
  login->Release();
  WalkAccounts([this, &accountNumber](IBrevoBag* account) {
    DWORD maxPriority = U32Of(account, L"dwMaxTGTPriority", static_cast<DWORD>(-1));
    DWORD number = U32Of(account, L"dwSSO_Account_dwAccountUin", 0);
    if (HoldsServiceTicket(account, kServiceId) || (maxPriority <= ticketPriority_ && number != 0)) {
      accountNumber = number;
    }
  });
  return kSsoFailed;
}

// Changes only the list in memory; UpdateSavedAccounts is what writes it back.
int sso_data_provider::RemoveSavedAccount(uint32_t accountNumber) {
  if (!savedAccounts_) return kSsoFailed;
  for (ULONG i = 0; i < savedAccounts_->Count(); ++i) {
    IBrevoBag* item = nullptr;
    if (FAILED(savedAccounts_->Item(i, &item)) || !item) continue;
    bool match = U32Of(item, L"dwAccoutUin", 0) == accountNumber;
    item->Release();
    // Returns straight after the removal, so the shifted positions do not matter to the loop. Only
    // the first match goes.
    if (match) return SUCCEEDED(savedAccounts_->RemoveAt(i)) ? kSsoOk : kSsoFailed;
  }
  return kSsoFailed;
}

// kSsoOk says that the component took the call, not that the code was right.
int sso_data_provider::SubmitVerifyCode(const wchar_t* code, uint32_t accountNumber) {
  if (!code) return kSsoEmpty;
  IBrevoLogin* login = LoginInterface();
  if (!login) return kSsoFailed;
  int outcome = login->SubmitVerifyCode(app_, accessKey_.c_str(), accountNumber, code, 0, 0) == 0
                    ? kSsoOk
                    : kSsoFailed;
  login->Release();
  return outcome;
}

int sso_data_provider::RefreshVerifyPicture(uint32_t accountNumber) {
  return SubmitVerifyCode(L"", accountNumber);
}

// Keeps the list's order, in which UpdateSavedAccounts puts the latest sign-in first. Without a
// list the result is empty and still kSsoOk.
int sso_data_provider::GetSavedAccounts(std::vector<SsoAccountEntry>& out) {
  out.clear();
  for (ULONG i = 0; savedAccounts_ && i < savedAccounts_->Count(); ++i) {
    IBrevoBag* item = nullptr;
    if (FAILED(savedAccounts_->Item(i, &item)) || !item) continue;
    SsoAccountEntry entry;
    entry.accountText = TextOf(item, L"strAccountValue");
    entry.accountNumber = U32Of(item, L"dwAccoutUin", 0);
    entry.passwordSaved = BoolOf(item, L"bSavedPwd");
    entry.passwordSavedInWindow = BoolOf(item, L"bSavedPwdUi");
    out.push_back(entry);
    item->Release();
  }
  return kSsoOk;
}

// Signs out only accounts that hold this service's ticket. The numbers are collected first, so the
// account list is no longer being walked when Logout changes it.
void sso_data_provider::LogoutAll() {
  if (!created_) return;
  std::vector<DWORD> numbers;
  WalkAccounts([&numbers](IBrevoBag* account) {
    if (HoldsServiceTicket(account, kServiceId)) {
      numbers.push_back(U32Of(account, L"dwSSO_Account_dwAccountUin", 0));
    }
  });
  IBrevoLogin* login = LoginInterface();
  if (!login) return;
  for (DWORD number : numbers) {
    // Logout takes the number as text: 12345 becomes "12345".
    login->Logout(app_, accessKey_.c_str(), std::to_wstring(number).c_str());
  }
  login->Release();
}

int sso_data_provider::AutoLogin() {
  std::vector<SsoAccountEntry> saved;
  GetSavedAccounts(saved);
  // The first entry is the latest sign-in. The null digest makes Login look up the saved
  // credential, and the length then plays no part.
  if (!saved.empty()) Login(saved.front().accountText, nullptr, 16, true, 0);
  return kSsoOk;
}

// Takes ownership of result. Once posted, it belongs to the window that receives the message,
// which must delete it; without a window or when posting fails, it is deleted here.
void sso_data_provider::Post(LoginResult* result) {
  if (!resultWindow_ ||
      !PostMessageW(resultWindow_, WM_MAIN_LOGIN_RESULT, reinterpret_cast<WPARAM>(result), 0)) {
    delete result;
  }
}

// Events come from the component's own window; a component installed elsewhere may send from a
// helper process of its own, whose image then lies in the component's folder. Anything else on
// the desktop could forge a sign-in.
bool sso_data_provider::SenderTrusted(HWND sender) const {
  DWORD process = 0;
  if (!sender || !GetWindowThreadProcessId(sender, &process) || !process) return false;
  if (process == GetCurrentProcessId()) return true;
  // An unknown folder has to be refused here, since it would otherwise equal the empty folder of
  // an image path without one.
  if (componentFolder_.empty()) return false;
  using QueryImage = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
  // Looked up at run time because Windows before Vista lacks it; there query is null and a sender
  // in another process is refused.
  auto query = reinterpret_cast<QueryImage>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW")));
  HANDLE handle = OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */, FALSE, process);
  if (!handle) return false;
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  bool ok = query && query(handle, 0, image, &size);
  CloseHandle(handle);
  // The whole folder must match, ignoring case; a program in a subfolder does not qualify.
  return ok && lstrcmpiW(FolderOf(image).c_str(), componentFolder_.c_str()) == 0;
}

// Keeps exceptions from passing through the window procedure into Windows. It goes by g_provider
// and not the window's user data, because the first messages arrive inside CreateWindowExW, before
// that data is set.
LRESULT CALLBACK sso_data_provider::EventProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  LRESULT answer = 0;
  bool handled = mimsa::CallGuarded("sign-on event window", [&] {
    if (g_provider) {
      answer = g_provider->OnEvent(window, message, wParam, lParam);
    } else {
      answer = DefWindowProcW(window, message, wParam, lParam);
    }
  });
  return handled ? answer : 0;
}

// Uses the window it is given and not eventWindow_, which is still null while the window is being
// created.
LRESULT sso_data_provider::OnEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (!data) return 1;
      ULONG_PTR kind = data->dwData;
      // Other data kinds are answered before the sender's process is looked up, which is the
      // costlier step.
      if (kind != kBrevoTicketResult && kind != kBrevoVerifyPicture &&
          kind != kBrevoAccountChanged && kind != kBrevoTicketExpired &&
          kind != kBrevoServiceNotice) {
        return 1;
      }
      if (!SenderTrusted(reinterpret_cast<HWND>(wParam))) {
        DebugLine("sign-on event %lu from an unknown sender dropped", static_cast<unsigned long>(kind));
        return 1;
      }
      if (!core_) return 1;
      IBrevoBuffer* buffer = nullptr;
      IBrevoBag* bag = nullptr;
      // Each step needs the one before it, and any failure drops the event. Both pointers start as
      // null, so the releases below suit every way out.
      if (SUCCEEDED(core_->CreateBuffer(&buffer)) && buffer &&
          SUCCEEDED(buffer->Assign(static_cast<const BYTE*>(data->lpData), data->cbData)) &&
          SUCCEEDED(core_->CreateBag(&bag)) && bag && SUCCEEDED(bag->Load(buffer))) {
        std::wstring account = TextOf(bag, L"strSSO_In_Params_strInAccountValue");
        DWORD number = U32Of(bag, L"dwSSO_Account_dwAccountUin", 0);
        U32Of(bag, L"dwSSO_In_Params_dwInServiceID", 0);
        if (kind == kBrevoTicketResult) OnTicketResult(bag, account, number);
        if (kind == kBrevoVerifyPicture) OnVerifyPicture(bag, number);
      }
      ReleaseOf(bag);
      ReleaseOf(buffer);
      return 1;
    }
    case WM_DESTROY:
      return 0;
    case kMsgCheckAccounts: {
      uint32_t ignored = 0;
      HasLoggedInAccount(ignored);
      return 1;
    }
    case kMsgTicketSignIn: {
      // wParam carries the service and lParam the account number; a request for another service is
      // ignored.
      IBrevoLogin* login = static_cast<DWORD>(wParam) == kServiceId ? LoginInterface() : nullptr;
      if (login) {
        login->Login(app_, accessKey_.c_str(), kServiceId,
                     std::to_wstring(static_cast<DWORD>(lParam)).c_str(), kBrevoCredentialTicket,
                     nullptr, nullptr);
        login->Release();
      }
      return 1;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Puts the account that has just signed in at the head of the saved list, with the credential the
// component issued, and writes list and ticket priority back. OnTicketResult calls it only for
// sign-ins that succeeded and were not quick ones.
void sso_data_provider::UpdateSavedAccounts(IBrevoBag* bag, const std::wstring& account,
                                            DWORD number) {
  IBrevoBag* info = nullptr;
  if (SUCCEEDED(bag->GetBag(L"SSO_Account_ServiceInfo", &info)) && info) {
    DWORD priority = U32Of(info, L"dwServiceTGTPriority", 0);
    // Zero is read as missing and leaves the known priority in place.
    if (priority) ticketPriority_ = priority;
    info->Release();
  }
  IBrevoBuffer* issued = nullptr;
  BYTE type = 0;
  bool withCredential = false;
  // A credential is of use only with its type. If the type is missing, the buffer is released
  // below and the previous pair stays.
  if (SUCCEEDED(bag->GetBuffer(L"bufSSO_Account_S2SC", &issued)) && issued &&
      SUCCEEDED(bag->GetByte(L"cSSO_Account_S2SCType", &type))) {
    ReleaseOf(credential_);
    credential_ = issued;
    credentialType_ = type;
    issued = nullptr;
    withCredential = true;
  }
  ReleaseOf(issued);

  IBrevoBag* item = nullptr;
  if (FAILED(core_->CreateBag(&item)) || !item) return;
  item->PutText(L"strAccountValue", account.c_str());
  item->PutU32(L"dwAccoutUin", number);
  // bSavedPwd says that a credential is stored with the entry, and Login tests it before reading
  // pSC. bSavedPwdUi holds the remember argument given to Login, so the two can differ.
  item->PutBool(L"bSavedPwd", withCredential);
  item->PutBool(L"bSavedPwdUi", remember_);
  if (withCredential) {
    item->PutByte(L"cSCT", credentialType_);
    item->PutBuffer(L"pSC", credential_);
  }
  // Tries once more when Initialize got no list. If this fails too, nothing is written.
  if (!savedAccounts_) {
    IBrevoAccountManager* manager = nullptr;
    if (SUCCEEDED(core_->GetAccountManager(app_, accessKey_.c_str(), &manager)) && manager) {
      manager->ReadSavedAccounts(kBrevoSavedAccounts, kServiceId, &savedAccounts_);
      manager->Release();
    }
  }
  if (savedAccounts_) {
    // The old entry goes before the new one comes in, so a number is not listed twice: 111, 222,
    // 333 becomes 222, 111, 333 after 222 signs in.
    RemoveSavedAccount(number);
    savedAccounts_->InsertAt(0, item);
  }
  item->Release();

  IBrevoAccountManager* manager = nullptr;
  if (savedAccounts_ && SUCCEEDED(core_->GetAccountManager(app_, accessKey_.c_str(), &manager)) &&
      manager) {
    manager->WriteSavedAccounts(kBrevoSavedAccounts, kServiceId, savedAccounts_);
    IBrevoBag* service = nullptr;
    // The stored bag is read and changed, so its other fields survive the write; a new one is made
    // only when none can be read.
    if (FAILED(manager->ReadServiceInfo(kBrevoServiceInfo, kServiceId, &service)) || !service) {
      core_->CreateBag(&service);
    }
    if (service) {
      service->PutU32(L"dwServiceTGTPriority", ticketPriority_);
      manager->WriteServiceInfo(kBrevoServiceInfo, kServiceId, service);
      service->Release();
    }
    manager->Release();
  }
}

// Posts one LoginResult on each path, so the waiting window hears of every answer that gets here.
void sso_data_provider::OnTicketResult(IBrevoBag* bag, const std::wstring& account, DWORD number) {
  if (!BoolOf(bag, L"bSSO_Result_bSucceed")) {
    auto* failed = new LoginResult;
    failed->accountNumber = number;
    failed->kind = LoginResult::kFailed;
    // Read as unsigned and turned back to signed: 0xFFFFFFFF becomes -1.
    failed->errorType = static_cast<int32_t>(U32Of(bag, L"nSSO_Result_nErrorType", 0));
    Post(failed);
    return;
  }
  // Runs before the HTTP ticket is checked, so the saved entry is renewed even when the sign-in is
  // then reported as failed.
  if (!quickLogin_) UpdateSavedAccounts(bag, account, number);

  // A sign-in without the service's HTTP ticket cannot be used: it is reported as a failure only.
  bool ticket = false;
  IBrevoBag* info = nullptr;
  if (SUCCEEDED(bag->GetBag(L"SSO_Account_ServiceInfo", &info)) && info) {
    ticket = info->Has(L"bufServiceTicketHttp") != FALSE;
    info->Release();
  }
  auto* result = new LoginResult;
  result->accountNumber = number;
  if (!ticket) {
    result->kind = LoginResult::kFailed;
    Post(result);
    return;
  }
  result->kind = LoginResult::kSignedIn;
  WORD face = 0;
  // Without the field, faceIndex keeps the value LoginResult starts with.
  if (SUCCEEDED(bag->GetU16(L"wSSO_Account_wFaceIndex", &face))) result->faceIndex = static_cast<int16_t>(face);
  if (bag->Has(L"strSSO_Account_strNickName")) result->nickName = TextOf(bag, L"strSSO_Account_strNickName");
  Post(result);
}

// Without a picture nothing is posted.
void sso_data_provider::OnVerifyPicture(IBrevoBag* bag, DWORD number) {
  IBrevoBuffer* picture = nullptr;
  if (FAILED(bag->GetBuffer(L"bufVerifyPic", &picture)) || !picture) return;
  auto* result = new LoginResult;
  result->accountNumber = number;
  result->kind = LoginResult::kVerifyPicture;
  const BYTE* data = picture->Data();
  // The bytes are copied because the result is read after the component's buffer has been
  // released.
  if (data) result->picture.assign(data, data + picture->Size());
  picture->Release();
  Post(result);
}
