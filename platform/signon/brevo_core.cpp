// BrevoCore.dll: the sign-on component. It answers sign-ins from "BrevoScript.txt" in its own
// folder (accounts with the digest each accepts, verify pictures, failures, the accounts known on
// this PC), keeps the saved accounts and service data of each service in "BrevoStore.dat" (the
// whole store protected with DPAPI for the current user), and writes a call log,
// "BrevoCalls.log", that records lengths and outcomes, never a credential.
//
// Script lines (UTF-8, blank-separated, '#' starts a comment):
//   account TEXT NUMBER NICK FACE DIGEST-HEX   the account and the MD5 it accepts
//   picture TEXT PICTURE-HEX CODE              its sign-in first asks for this code
//   fail TEXT ERRORTYPE                        its sign-in fails with this error type
//   noticket TEXT                              its success carries no HTTP ticket
//   known NUMBER TEXT NICK MAXPRIORITY SERVICES  an account on this PC; SERVICES "1,2" or "-"
//   priority SERVICE VALUE                     the service's ticket priority
//   refuse init CODE | refuse register         the program is refused
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/signon/bag.h"

using namespace brevo;

namespace {

// Set in DllMain on process attach. While it is null, ModuleFolder would name the folder of the
// program instead of the DLL's.
HMODULE g_module = nullptr;

std::wstring ModuleFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_module, path, MAX_PATH);
  std::wstring folder = path;
  size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : folder.substr(0, slash);
}

// Needed because the event thread logs from deliver while other threads log from their calls.
std::mutex g_logLock;

// The attribute lets the compiler check the arguments from position 2 on against the format in
// position 1.
void CallLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CallLog(const char* format, ...) {
  // vsnprintf cuts a longer line at 511 characters and still ends it with a zero.
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(g_logLock);
  // Opened and closed for each line, so nothing waits in a buffer between calls. If the file
  // cannot be opened, the line is dropped and the caller carries on.
  FILE* f = _wfopen((ModuleFolder() + L"\\BrevoCalls.log").c_str(), L"ab");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

// The length -1 makes the first call count the ending zero as well: for "abc" n is 4, the string
// gets 3 characters, and the second call writes its zero onto the string's own terminator. An
// empty text gives n = 1 and skips the second call.
std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

// Sized like Narrow, with n counted in wchar_t units instead of bytes.
std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  return out;
}

// Reads two digits per byte: "0aff" gives 0A FF, and a single digit left at the end is dropped. A
// pair such as "zz" makes stoul throw, which ReadScript catches.
std::vector<BYTE> FromHex(const std::string& hex) {
  std::vector<BYTE> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// After ReadScript only pictureAnswered changes: SubmitVerifyCode sets it, and later sign-ins then
// pass without a picture until Initialize reads the script again.
struct ScriptAccount {
  std::wstring text;
  DWORD number = 0;
  std::wstring nick;
  WORD face = 0;
  std::vector<BYTE> digest;
  std::vector<BYTE> picture;
  std::wstring code;
  bool pictureAnswered = false;
  DWORD failure = 0;  // error type; 0 = none
  bool noTicket = false;
};

// services stands for the tickets held: sendSuccess adds to it, Logout empties it, and a ticket
// sign-in needs it to be non-empty. These changes live in memory and are not written to the store.
struct KnownAccount {
  DWORD number = 0;
  std::wstring text;
  std::wstring nick;
  DWORD maxPriority = 0;
  std::vector<DWORD> services;
};

struct Script {
  std::vector<ScriptAccount> accounts;
  std::vector<KnownAccount> known;
  std::vector<std::pair<DWORD, DWORD>> priorities;
  LONG refuseInit = 0;
  bool refuseRegister = false;

  // Returns a pointer into the vector, good only until accounts grows or the script is replaced.
  ScriptAccount* find(const std::wstring& text) {
    for (auto& a : accounts) {
      if (a.text == text) return &a;
    }
    return nullptr;
  }
  ScriptAccount* find(DWORD number) {
    for (auto& a : accounts) {
      if (a.number == number) return &a;
    }
    return nullptr;
  }
};

// Fills the script line by line; a missing file gives an empty script, with which no digest can
// match.
Script ReadScript() {
  Script script;
  FILE* f = _wfopen((ModuleFolder() + L"\\BrevoScript.txt").c_str(), L"rb");
  if (!f) return script;
  // One read takes at most 4095 characters, line end included, which limits a picture's length
  // since each of its bytes takes two hex digits.
  char raw[4096];
  while (fgets(raw, sizeof raw, f)) {
    std::string line = raw;
    // Cut before any parsing, so no field can contain '#'.
    if (line.find('#') != std::string::npos) line.erase(line.find('#'));
    std::istringstream in(line);
    std::string verb;
    if (!(in >> verb)) continue;
    try {
      if (verb == "account") {
        std::string text, nick, digest;
        ScriptAccount a;
        in >> text >> a.number >> nick >> a.face >> digest;
        a.text = Wide(text);
        a.nick = Wide(nick);
        a.digest = FromHex(digest);
        script.accounts.push_back(a);
      } else if (verb == "picture" || verb == "fail" || verb == "noticket") {
        std::string text;
        in >> text;
        // Only accounts already read are found, so the account line must stand above the lines
        // that refer to it; otherwise they are skipped.
        ScriptAccount* a = script.find(Wide(text));
        if (!a) continue;
        if (verb == "picture") {
          std::string picture, code;
          in >> picture >> code;
          a->picture = FromHex(picture);
          a->code = Wide(code);
        } else if (verb == "fail") {
          in >> a->failure;
        } else {
          a->noTicket = true;
        }
      } else if (verb == "known") {
        KnownAccount k;
        std::string text, nick, services;
        in >> k.number >> text >> nick >> k.maxPriority >> services;
        k.text = Wide(text);
        k.nick = Wide(nick);
        // "1,2" is split into services 1 and 2, while "-" leaves the list empty: the account is
        // known but holds no ticket.
        std::istringstream list(services);
        std::string id;
        while (services != "-" && std::getline(list, id, ',')) k.services.push_back(std::stoul(id));
        script.known.push_back(k);
      } else if (verb == "priority") {
        DWORD service = 0, value = 0;
        in >> service >> value;
        script.priorities.emplace_back(service, value);
      } else if (verb == "refuse") {
        std::string what;
        in >> what;
        if (what == "init") in >> script.refuseInit;
        if (what == "register") script.refuseRegister = true;
      }
    } catch (...) {
      // A malformed number leaves that line out.
    }
  }
  fclose(f);
  return script;
}

// The store: one bag with "info.<service>" bags and "saved.<service>" lists, saved and then
// protected with DPAPI as a whole.
Bag* ReadStore() {
  // Returned in every case, empty if the file is missing or cannot be opened up, so the caller
  // gets a bag it owns and need not test for null.
  Bag* store = new Bag;
  FILE* f = _wfopen((ModuleFolder() + L"\\BrevoStore.dat").c_str(), L"rb");
  if (!f) return store;
  std::vector<BYTE> sealed;
  BYTE chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) sealed.insert(sealed.end(), chunk, chunk + n);
  fclose(f);
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
  DATA_BLOB out{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail where it would otherwise show a prompt.
  if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // loadFrom takes its pointer by reference and may move it, so it gets a copy; out.pbData must
    // stay as it was for the wipe and LocalFree.
    const BYTE* p = out.pbData;
    if (!store->loadFrom(p, p + out.cbData, 0)) CallLog("store unreadable");
    // The clear bytes hold saved credentials, so they are wiped before the memory goes back.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
  } else {
    CallLog("store not readable for this user");
  }
  return store;
}

// Saves the bag, protects the bytes, writes them to a second file and moves that over the store.
// Nothing is returned; a failure shows only in the log.
void WriteStore(Bag* store) {
  std::vector<BYTE> plain;
  store->saveTo(plain);
  DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
  DATA_BLOB out{};
  BOOL sealed = CryptProtectData(&in, L"BrevoStore", nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out);
  // Done before the result is looked at, so the clear copy is wiped on the failing path too.
  SecureZeroMemory(plain.data(), plain.size());
  if (!sealed) {
    CallLog("store not written: protection failed (%lu)", GetLastError());
    return;
  }
  std::wstring path = ModuleFolder() + L"\\BrevoStore.dat";
  // The old store is left alone until the new file is complete, so a write that breaks off halfway
  // does not cost the saved accounts.
  FILE* f = _wfopen((path + L".new").c_str(), L"wb");
  bool written = f && fwrite(out.pbData, 1, out.cbData, f) == out.cbData;
  // fclose writes out what is still buffered, so a full disk may show only here. It stands first
  // in the && so that the file is closed even when fwrite fell short.
  if (f) written = (fclose(f) == 0) && written;
  LocalFree(out.pbData);
  if (!written || !MoveFileExW((path + L".new").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    CallLog("store not written");
  }
}

// For example, L"info." and service 7 give L"info.7".
std::wstring StoreName(const wchar_t* prefix, DWORD service) {
  return prefix + std::to_wstring(service);
}

// CRYPT_VERIFYCONTEXT needs no stored key container. On false the bytes must not be used.
bool RandomBytes(BYTE* out, DWORD size) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  BOOL ok = CryptGenRandom(provider, size, out);
  CryptReleaseContext(provider, 0);
  return ok != FALSE;
}

// Sends the events from a thread and window of the component's own, as the event window expects.
class EventSender {
 public:
  ~EventSender() { stop(); }

  // Ends an earlier sender first, then waits until the new thread has tried to make its window, so
  // that a send right afterwards finds window_ set. If the thread could not be created there is no
  // wait, as nobody would signal ready_.
  void start(HWND target) {
    stop();
    target_ = target;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &EventSender::threadMain, this, 0, nullptr);
    if (thread_) WaitForSingleObject(ready_, INFINITE);
    CloseHandle(ready_);
  }

  // The bag is turned into bytes on the calling thread, so the caller may release it at once. The
  // message only wakes the sender: deliver empties the whole queue, so one WM_APP can serve
  // several events and a later one may find nothing to do.
  void send(ULONG_PTR kind, Bag* bag) {
    std::vector<BYTE> bytes;
    bag->saveTo(bytes);
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back({kind, std::move(bytes)});
    }
    if (window_) PostMessageW(window_, WM_APP, 0, 0);
  }

  // Waits for the thread while answering what it sends to this thread meanwhile.
  void stop() {
    // Makes repeated calls harmless; UnregisterApp, Shutdown, start and both destructors may each
    // get here.
    if (!thread_) return;
    // Posted, so it queues behind earlier WM_APP messages, and proc sends what is left before it
    // destroys the window.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    // The sender may be inside SendMessageW to a window of this very thread. A plain wait would
    // then lock both threads, each waiting for the other, so the loop wakes for sent messages and
    // PeekMessageW lets them through while posted ones stay queued.
    while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
    window_ = nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    // The thread has ended, so these events will not go out; their bytes may hold a credential and
    // are wiped before they are dropped.
    for (auto& e : queue_) SecureZeroMemory(e.second.data(), e.second.size());
    queue_.clear();
  }

 private:
  // The window is made here and not in start because a window's messages are handled by the thread
  // that created it.
  static DWORD WINAPI threadMain(void* self) {
    auto* me = static_cast<EventSender*>(self);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &EventSender::proc;
    wc.hInstance = g_module;
    wc.lpszClassName = L"BrevoCoreEventSender";
    // The class outlives the window, so on a later start this call fails and CreateWindowExW uses
    // the class registered before.
    RegisterClassW(&wc);
    // HWND_MESSAGE makes a message-only window: it is not shown and gets no broadcasts.
    me->window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  g_module, nullptr);
    // Messages sent during creation reach proc before this is set, which is why proc tests me for
    // null.
    if (me->window_) SetWindowLongPtrW(me->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(me));
    // Signalled even if the window could not be made, or start would wait forever; the loop below
    // is then skipped and the thread ends.
    SetEvent(me->ready_);
    MSG m;
    while (me->window_ && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* me = reinterpret_cast<EventSender*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_APP && me) {
      me->deliver();
      return 0;
    }
    if (message == WM_CLOSE) {
      // Events queued before stop still go out here, while the window exists to be named as their
      // sender.
      if (me) me->deliver();
      DestroyWindow(window);
      return 0;
    }
    // DestroyWindow above leads here, and the quit message ends the loop in threadMain.
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // Sends the events in the order they were queued. Each is taken out under the lock but sent
  // without it: the receiver may call back into the component, and a send from there needs the
  // same lock.
  void deliver() {
    for (;;) {
      std::pair<ULONG_PTR, std::vector<BYTE>> event;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (queue_.empty()) return;
        event = std::move(queue_.front());
        queue_.pop_front();
      }
      COPYDATASTRUCT data{event.first, static_cast<DWORD>(event.second.size()), event.second.data()};
      // WM_COPYDATA has to be sent, not posted, since the data is valid only during the call.
      // SendMessageW returns once the receiver is done, so the bytes can be wiped after it.
      SendMessageW(target_, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                   reinterpret_cast<LPARAM>(&data));
      CallLog("event %lu sent", static_cast<unsigned long>(event.first));
      SecureZeroMemory(event.second.data(), event.second.size());
    }
  }

  HWND target_ = nullptr;
  HWND window_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  std::mutex lock_;
  std::deque<std::pair<ULONG_PTR, std::vector<BYTE>>> queue_;
};

// Nothing is thrown out of a COM method: an allocation that fails answers the fallback.
template <class R, class F>
R Guarded(R fallback, F f) noexcept {
  try {
    return f();
  } catch (...) {
    CallLog("call failed: out of memory");
    return fallback;
  }
}

// One object serves all three interfaces, so they share the script, the store and the
// registration. Initialize loads script and store, RegisterApp issues the handle and key that the
// login calls require and starts the event thread. A login call only reports whether the request
// was taken; its outcome travels as a saved bag through events_ to the program's window.
class Core final : public ComObject<IBrevoCore, IBrevoLogin, IBrevoAccountManager> {
 public:
  ~Core() override {
    // The event thread works on events_, so it must have ended before the members are destroyed.
    events_.stop();
    if (store_) store_->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IUnknown gets the same pointer as IBrevoCore each time, because COM compares IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IBrevoCore) {
      *out = static_cast<IBrevoCore*>(this);
    } else if (iid == IID_IBrevoLogin) {
      *out = static_cast<IBrevoLogin*>(this);
    } else if (iid == IID_IBrevoAccountManager) {
      *out = static_cast<IBrevoAccountManager*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // ---- core ----
  LONG STDMETHODCALLTYPE Initialize(DWORD, DWORD) override {
    return Guarded<LONG>(-1, [&]() -> LONG {
      // Reading again also forgets answered pictures and tickets gained since the last call.
      script_ = ReadScript();
      if (store_) store_->Release();
      store_ = ReadStore();
      CallLog("initialize result=%ld", script_.refuseInit);
      // 0 unless the script has a "refuse init" line, whose code is passed on as it is.
      return script_.refuseInit;
    });
  }

  HRESULT STDMETHODCALLTYPE CreateBag(IBrevoBag** bag) override {
    if (!bag) return E_POINTER;
    *bag = new Bag;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateBuffer(IBrevoBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = new Buffer;
    return S_OK;
  }

  // A refusal, or a handle that is no window, answers S_FALSE with a null result. S_FALSE passes
  // SUCCEEDED, so callers have to look at the result as well. Success replaces any earlier handle
  // and key.
  HRESULT STDMETHODCALLTYPE RegisterApp(DWORD processId, LPCWSTR kind, HWND window, DWORD flags,
                                        IBrevoBag* versions, IBrevoBag** result) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      // Stays 0 if the program gives no versions; it is used for the log alone.
      BYTE imMain = 0;
      if (versions) versions->GetByte(L"cAppIMHeaderMainVer", &imMain);
      CallLog("register process=%lu kind=%s flags=%lu im-main=%u window=%d refused=%d",
              processId, Narrow(kind ? kind : L"").c_str(), flags, imMain, IsWindow(window) ? 1 : 0,
              script_.refuseRegister ? 1 : 0);
      if (script_.refuseRegister || !IsWindow(window)) return S_FALSE;
      BYTE key[16];
      if (!RandomBytes(key, sizeof key)) return E_FAIL;
      wchar_t text[40] = {};
      // Each byte becomes two digits at offset 2 * i; the size 3 leaves room for a zero that the
      // next round overwrites. The last zero lands at index 32, within the 40.
      for (int i = 0; i < 16; ++i) swprintf(text + 2 * i, 3, L"%02x", key[i]);
      accessKey_ = text;
      // Keeps the low 12 bits of the process id: 0x1234 gives 0x5234. The handle lies between
      // 0x5000 and 0x5FFF and so is never 0, which registered takes as no registration.
      app_ = 0x5000 + (processId & 0xFFF);
      Bag* answer = new Bag;
      answer->PutU32(L"dwSSO_Init_hAppHandle", app_);
      answer->PutText(L"strSSO_Init_strAccessKey", accessKey_.c_str());
      *result = answer;
      events_.start(window);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE UnregisterApp(DWORD app, LPCWSTR key) override {
    bool known = registered(app, key);
    CallLog("unregister known=%d", known ? 1 : 0);
    if (!known) return E_INVALIDARG;
    // stop sends what is still queued first. Clearing app_ then makes registered refuse the old
    // handle and key.
    events_.stop();
    app_ = 0;
    accessKey_.clear();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Shutdown() override {
    CallLog("shutdown");
    events_.stop();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetLogin(DWORD app, LPCWSTR key, IBrevoLogin** login) override {
    if (!login) return E_POINTER;
    *login = nullptr;
    if (!registered(app, key)) return E_ACCESSDENIED;
    // The caller gets a reference of its own to this same object, not a new one, and must release
    // it.
    AddRef();
    *login = this;
    return S_OK;
  }

  // Builds a fresh list from the known accounts, so tickets gained or lost later do not show in a
  // list already handed out.
  HRESULT STDMETHODCALLTYPE GetAllAccounts(IBrevoList** accounts) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (!accounts) return E_POINTER;
      List* list = new List;
      for (const KnownAccount& k : script_.known) {
        Bag* item = new Bag;
        item->PutByte(L"cSSO_Account_cAccountType", 2);
        item->PutU32(L"dwMaxTGTPriority", k.maxPriority);
        item->PutU32(L"dwSSO_Account_dwAccountUin", k.number);
        item->PutText(L"strSSO_Account_strNickName", k.nick.c_str());
        List* tickets = new List;
        for (DWORD service : k.services) {
          Bag* ticket = new Bag;
          ticket->PutU32(L"dwTGTServiceID", service);
          tickets->append(ticket);
        }
        item->PutList(L"SSO_Account_TGTInfoList", tickets);
        // After PutList the local reference must still be given up, whereas append takes it over,
        // so the bags passed to append get no Release here.
        tickets->Release();
        List* values = new List;
        Bag* value = new Bag;
        value->PutText(L"strValue", k.text.c_str());
        values->append(value);
        item->PutList(L"SSO_Account_AccountValueList", values);
        values->Release();
        list->append(item);
      }
      *accounts = list;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetAccountManager(DWORD app, LPCWSTR key,
                                              IBrevoAccountManager** manager) override {
    if (!manager) return E_POINTER;
    *manager = nullptr;
    if (!registered(app, key)) return E_ACCESSDENIED;
    AddRef();
    *manager = this;
    return S_OK;
  }

  // ---- account manager ----
  HRESULT STDMETHODCALLTYPE ReadServiceInfo(DWORD kind, DWORD service, IBrevoBag** info) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (!info) return E_POINTER;
      *info = nullptr;
      if (kind != kBrevoServiceInfo) return E_INVALIDARG;
      IBrevoBag* stored = nullptr;
      // Stored data wins over the script. The caller gets a clone, so its changes reach the store
      // only through WriteServiceInfo.
      if (SUCCEEDED(store_->GetBag(StoreName(L"info.", service).c_str(), &stored))) {
        *info = AsBag(stored)->clone();
        stored->Release();
        return S_OK;
      }
      // With nothing stored, a "priority" line of the script answers with a bag of that one value;
      // without one the result is BREVO_E_MISSING.
      for (auto& [id, value] : script_.priorities) {
        if (id == service) {
          Bag* bag = new Bag;
          bag->PutU32(L"dwServiceTGTPriority", value);
          *info = bag;
          return S_OK;
        }
      }
      return BREVO_E_MISSING;
    });
  }

  HRESULT STDMETHODCALLTYPE WriteServiceInfo(DWORD kind, DWORD service, IBrevoBag* info) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      // Null for a null pointer or a bag that is not one of ours, and refused below.
      Bag* bag = AsBag(info);
      if (kind != kBrevoServiceInfo || !bag) return E_INVALIDARG;
      // A clone, so that later changes to the caller's bag do not slip into the store.
      Bag* copy = bag->clone();
      store_->PutBag(StoreName(L"info.", service).c_str(), copy);
      copy->Release();
      WriteStore(store_);
      CallLog("service info written");
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE ReadSavedAccounts(DWORD kind, DWORD service, IBrevoList** list) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      if (!list) return E_POINTER;
      *list = nullptr;
      if (kind != kBrevoSavedAccounts) return E_INVALIDARG;
      IBrevoList* stored = nullptr;
      // Having nothing saved is no error here: the caller gets an empty list, unlike
      // ReadServiceInfo, which reports BREVO_E_MISSING.
      if (SUCCEEDED(store_->GetList(StoreName(L"saved.", service).c_str(), &stored))) {
        *list = AsList(stored)->clone();
        stored->Release();
      } else {
        *list = new List;
      }
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE WriteSavedAccounts(DWORD kind, DWORD service, IBrevoList* list) override {
    return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
      List* saved = AsList(list);
      if (kind != kBrevoSavedAccounts || !saved) return E_INVALIDARG;
      // Cloned for the same reason as in WriteServiceInfo; the caller keeps its list.
      List* copy = saved->clone();
      store_->PutList(StoreName(L"saved.", service).c_str(), copy);
      copy->Release();
      WriteStore(store_);
      CallLog("saved accounts written count=%lu", saved->Count());
      return S_OK;
    });
  }

  // ---- login ----
  LONG STDMETHODCALLTYPE Login(DWORD app, LPCWSTR key, DWORD service, LPCWSTR account,
                               BYTE type, IBrevoBuffer* credential, IBrevoBag* options) override {
    // Decides the outcome at once and queues it as an event. 0 means the request was taken, even
    // for a wrong credential; -1 means no event tells of the outcome, as with an unregistered app
    // or an empty account.
    return Guarded<LONG>(-1, [&]() -> LONG {
      std::wstring text = account ? account : L"";
      ULONG length = credential ? credential->Size() : 0;
      // Both are only logged and do not change the outcome.
      BOOL remember = FALSE, notifyPicture = FALSE;
      if (options) {
        options->GetBool(L"bNotifyPicError", &notifyPicture);
        IBrevoBag* specify = nullptr;
        if (SUCCEEDED(options->GetBag(L"dataSpecifyLoginData", &specify))) {
          specify->GetBool(L"bRememberPwdLogin", &remember);
          specify->Release();
        }
      }
      if (!registered(app, key) || text.empty()) {
        CallLog("login account=%s refused", Narrow(text).c_str());
        return -1;
      }
      ScriptAccount* a = script_.find(text);
      KnownAccount* k = known(text);
      const char* outcome = "wrong credential";
      bool success = false;
      // The error type sent unless a "fail" line of the script names another.
      DWORD failure = 1;
      bool picture = false;
      // Tested before the script account because it needs none: a known account that holds a
      // ticket is enough, and scripted failures do not apply.
      if (type == kBrevoCredentialTicket) {
        success = k && !k->services.empty();
        if (!success) outcome = "no ticket on this PC";
      } else if (!a) {
        outcome = "unknown account";
      } else if (a->failure) {
        failure = a->failure;
        outcome = "scripted failure";
      } else if (type == kBrevoCredentialDigest) {
        // A null credential has length 0, so the length test keeps memcmp from a null pointer and
        // stops an empty digest from matching an empty credential. Equal sizes keep the comparison
        // within both buffers.
        success = length == a->digest.size() && length &&
                  memcmp(credential->Data(), a->digest.data(), length) == 0;
      } else if (type == kBrevoCredentialSaved) {
        success = savedCredentialMatches(service, text, type, credential);
      }
      // The picture is asked for only after the credential was right, and takes the place of the
      // success. pending_ and pendingService_ keep what SubmitVerifyCode needs to finish this
      // sign-in.
      if (success && a && !a->picture.empty() && !a->pictureAnswered) {
        success = false;
        picture = true;
        outcome = "verify picture";
        pending_ = a->number;
        pendingService_ = service;
      }
      CallLog("login account=%s service=%lu type=%u credential=%lu bytes remember=%d notify-picture=%d "
              "outcome=%s",
              Narrow(text).c_str(), service, type, length, remember ? 1 : 0, notifyPicture ? 1 : 0,
              success ? "signed in" : outcome);
      if (picture) {
        sendPicture(*a, service);
      } else if (success) {
        // Without a script account only the ticket branch can succeed, and it requires k, so k is
        // not null here.
        sendSuccess(text, a ? a->number : k->number, service);
      } else {
        sendFailure(text, a ? a->number : 0, service, failure);
      }
      return 0;
    });
  }

  LONG STDMETHODCALLTYPE Cancel(DWORD app, LPCWSTR key, DWORD service, LPCWSTR account) override {
    return Guarded<LONG>(-1, [&]() -> LONG {
      if (!registered(app, key)) return -1;
      CallLog("cancel account=%s service=%lu", Narrow(account ? account : L"").c_str(), service);
      // A code submitted after this is turned down, as no account is waiting any more. Events
      // already queued still go out.
      pending_ = 0;
      return 0;
    });
  }

  LONG STDMETHODCALLTYPE Logout(DWORD app, LPCWSTR key, LPCWSTR number) override {
    return Guarded<LONG>(-1, [&]() -> LONG {
      if (!registered(app, key) || !number) return -1;
      CallLog("logout account=%s", Narrow(number).c_str());
      for (KnownAccount& k : script_.known) {
        // The number is compared as decimal text, so 10001 matches L"10001". The account stays
        // known, but without services its ticket sign-ins fail until sendSuccess adds one again.
        if (std::to_wstring(k.number) == number) k.services.clear();
      }
      return 0;
    });
  }

  LONG STDMETHODCALLTYPE SubmitVerifyCode(DWORD app, LPCWSTR key, DWORD number, LPCWSTR code,
                                          DWORD, DWORD) override {
    return Guarded<LONG>(-1, [&]() -> LONG {
      if (!registered(app, key) || !code) return -1;
      ScriptAccount* a = script_.find(number);
      // Only the account asked last can answer, since each new picture request from Login
      // overwrites pending_.
      bool waiting = a && pending_ == number;
      std::wstring given = code;
      CallLog("verify account=%lu code=%u chars waiting=%d", number,
              static_cast<unsigned>(given.size()), waiting ? 1 : 0);
      if (!waiting) return -1;
      // An empty code asks for the picture again. Here and after a wrong code pending_ is kept, so
      // the user can try once more.
      if (given.empty()) {
        sendPicture(*a, pendingService_);
      } else if (given == a->code) {
        // Remembered so that the next sign-in of this account skips the picture.
        a->pictureAnswered = true;
        pending_ = 0;
        sendSuccess(a->text, a->number, pendingService_);
      } else {
        sendFailure(a->text, a->number, pendingService_, kWrongCode);
      }
      return 0;
    });
  }

 private:
  static constexpr DWORD kWrongCode = 71;

  // The test of app_ comes first so that handle 0 with an empty key is refused while nothing is
  // registered.
  bool registered(DWORD app, LPCWSTR key) const {
    return app_ && app == app_ && key && accessKey_ == key;
  }

  // Accepts the account's text or its number in decimal. The pointer leads into script_.known and
  // is lost when that vector grows.
  KnownAccount* known(const std::wstring& text) {
    for (KnownAccount& k : script_.known) {
      if (k.text == text || std::to_wstring(k.number) == text) return &k;
    }
    return nullptr;
  }

  // Looks through the service's saved list for an entry whose account text, credential type and
  // bytes all match.
  bool savedCredentialMatches(DWORD service, const std::wstring& text, BYTE type,
                              IBrevoBuffer* credential) {
    // An empty credential is refused here, so it cannot match an empty saved one.
    if (!credential || !credential->Size()) return false;
    IBrevoList* saved = nullptr;
    if (FAILED(store_->GetList(StoreName(L"saved.", service).c_str(), &saved))) return false;
    bool match = false;
    // The items are bare pointers without references of their own; they stay good because saved is
    // held until after the loop.
    for (Bag* item : AsList(saved)->items()) {
      BSTR value = nullptr;
      BYTE storedType = 0;
      IBrevoBuffer* stored = nullptr;
      if (SUCCEEDED(item->GetText(L"strAccountValue", &value)) && text == value &&
          SUCCEEDED(item->GetByte(L"cSCT", &storedType)) && storedType == type &&
          SUCCEEDED(item->GetBuffer(L"pSC", &stored))) {
        match = stored->Size() == credential->Size() &&
                memcmp(stored->Data(), credential->Data(), stored->Size()) == 0;
      }
      if (stored) stored->Release();
      // Each round owns its text and buffer, however far the tests above got. SysFreeString
      // accepts null, but stored has to be tested before its Release.
      SysFreeString(value);
      if (match) break;
    }
    saved->Release();
    return match;
  }

  // Makes the part that all events share; the caller adds its own values, sends the bag and
  // releases it.
  Bag* eventBag(const std::wstring& text, DWORD number, DWORD service, bool success) {
    Bag* bag = new Bag;
    bag->PutText(L"strSSO_In_Params_strInAccountValue", text.c_str());
    bag->PutU32(L"dwSSO_Account_dwAccountUin", number);
    bag->PutU32(L"dwSSO_In_Params_dwInServiceID", service);
    bag->PutBool(L"bSSO_Result_bSucceed", success);
    return bag;
  }

  void sendSuccess(const std::wstring& text, DWORD number, DWORD service) {
    ScriptAccount* a = script_.find(text);
    KnownAccount* k = known(text);
    Bag* bag = eventBag(text, number, service, true);
    Bag* info = new Bag;
    // Used when the script has no "priority" line for the service.
    DWORD priority = 1000;
    for (auto& [id, value] : script_.priorities) {
      if (id == service) priority = value;
    }
    info->PutU32(L"dwServiceTGTPriority", priority);
    // An account missing from the script also gets a ticket; only a "noticket" line leaves it out.
    if (!a || !a->noTicket) {
      // Lives on the stack, so its starting reference must never be released: Release would delete
      // an object that new did not make.
      Buffer ticket;
      BYTE bytes[24];
      RandomBytes(bytes, sizeof bytes);
      ticket.Assign(bytes, sizeof bytes);
      info->PutBuffer(L"bufServiceTicketHttp", &ticket);
    }
    bag->PutBag(L"SSO_Account_ServiceInfo", info);
    info->Release();
    BYTE issued[32];
    // If no random bytes can be had, credential and type are both left out, so neither is sent
    // without the other.
    if (RandomBytes(issued, sizeof issued)) {
      Buffer credential;
      credential.Assign(issued, sizeof issued);
      SecureZeroMemory(issued, sizeof issued);
      bag->PutBuffer(L"bufSSO_Account_S2SC", &credential);
      bag->PutByte(L"cSSO_Account_S2SCType", kBrevoCredentialSaved);
    }
    if (a) {
      bag->PutU16(L"wSSO_Account_wFaceIndex", a->face);
      bag->PutText(L"strSSO_Account_strNickName", a->nick.c_str());
    } else if (k) {
      bag->PutText(L"strSSO_Account_strNickName", k->nick.c_str());
    }
    // The account now holds a ticket of the service on this PC.
    if (!k) {
      // Adding an entry may move the whole vector, so k is taken afresh from its end afterwards.
      script_.known.push_back({number, text, a ? a->nick : L"", 0, {}});
      k = &script_.known.back();
    }
    bool held = false;
    // Keeps the services free of duplicates: for service 2, {1} becomes {1, 2}, while {1, 2} stays
    // as it is.
    for (DWORD s : k->services) held = held || s == service;
    if (!held) k->services.push_back(service);
    // Sent after the ticket has been noted, so a program that reacts at once can already sign in
    // with it.
    events_.send(kBrevoTicketResult, bag);
    bag->Release();
  }

  // Uses the same event kind as a success; the receiver tells them apart by bSSO_Result_bSucceed.
  void sendFailure(const std::wstring& text, DWORD number, DWORD service, DWORD error) {
    Bag* bag = eventBag(text, number, service, false);
    bag->PutU32(L"nSSO_Result_nErrorType", error);
    events_.send(kBrevoTicketResult, bag);
    bag->Release();
  }

  // Marked as not succeeded because the sign-in is still open; the event kind shows that a code is
  // wanted and not that it failed.
  void sendPicture(const ScriptAccount& a, DWORD service) {
    Bag* bag = eventBag(a.text, a.number, service, false);
    Buffer picture(a.picture);
    bag->PutBuffer(L"bufVerifyPic", &picture);
    events_.send(kBrevoVerifyPicture, bag);
    bag->Release();
  }

  Script script_;
  // Starts as an empty bag, so that calls made before Initialize find a store.
  Bag* store_ = new Bag;
  DWORD app_ = 0;
  std::wstring accessKey_;
  // Number of the account whose code is awaited, or 0 for none.
  DWORD pending_ = 0;
  DWORD pendingService_ = 0;
  EventSender events_;
};

// The one factory is a static object that is never deleted, so AddRef and Release return fixed
// numbers. It is not a ComObject and so does not count in g_objects; holding it does not keep the
// DLL loaded, LockServer does.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Core* core = new (std::nothrow) Core;
    if (!core) return E_OUTOFMEMORY;
    // On success the caller holds the reference added here and the Release below drops the one
    // from new. If the interface is not supported, that Release destroys the object.
    HRESULT hr = core->QueryInterface(iid, out);
    core->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // Locks share the counter of live objects, so DllCanUnloadNow needs to look at only one
    // number.
    lock ? ++g_objects : --g_objects;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // DllMain acts on process attach alone, so the calls for each thread, the event thread among
    // them, can be left out.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_BrevoCore) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

// S_OK requires that no ComObject is alive, buffers on the stack included, and that every
// LockServer(TRUE) has been undone.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
