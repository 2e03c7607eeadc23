// The sign-in facade against our sign-on component, installed in the prefix where a user's PC has
// it. The component answers from its script and logs each call beside itself; its events arrive
// for real as WM_COPYDATA from its own thread.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/sso_data_provider.h"
#include "brevo_test_support.h"
#include "foundation/md5.h"
#include "foundation/window_messages.h"
#include "platform/ui/testing/ui_test_helpers.h"

namespace {

using ui::testing::PumpPending;
using ui::testing::PumpUntil;

using namespace brevotest;

// Drives sso_data_provider through start-up, sign-in, account lists, events and sign-out, with a
// scripted component behind it. A request such as Login answers at once with a code that says
// whether it was accepted; the outcome comes later as an entry in main.results, once messages are
// pumped. The tests therefore check the code, wait for the n-th result and read entry n-1. Folders
// and registry values outlive a test, so the fixture resets them before each one. Where a test
// must show that nothing arrived, it sends a further request and counts what came before its
// answer. The last tests talk to the component directly, to forge events and to read its store.
constexpr DWORD kService = sso_data_provider::kServiceId;


class SignOn : public ::testing::Test {
 protected:
  // Also called by hand in the placement test, once per case, because the framework runs it once
  // per test. It must therefore clear whatever an earlier case installed.
  void SetUp() override {
    SetHklm(L"SOFTWARE\\Halvorn\\Brevo", L"Version", nullptr);
    SetHklm(L"Software\\Halvorn\\Pelmar\\SYS", L"HallDirectory", nullptr);
    // These folders also hold the script, the call log and the saved accounts, so a leftover file
    // could satisfy a log search or add a saved account in the next test.
    for (const std::wstring& folder : {CommonBin(), VersionedBin(), HallBin()}) RemoveFolderFiles(folder);
  }

  // The component in the common-files folder with the script; the provider initialised.
  void StartWith(const std::string& script, int expected = kSsoOk) {
    Install(L"v1", CommonBin());
    // Has to be written before Initialize, which is when the component reads it; later changes to
    // the file would come too late for the test.
    WriteFile(CommonBin() + L"\\BrevoScript.txt", script);
    provider.SetResultWindow(main.window());
    // ASSERT_EQ leaves just this helper when it fails, which is why the helper returns void. Tests
    // of a refused start pass the code they expect.
    ASSERT_EQ(expected, provider.Initialize());
  }

  std::string Log() { return ReadFile(CommonBin() + L"\\BrevoCalls.log"); }

  // A sign-in of an unknown account: its failure (account number 0) comes after every event
  // the component sent before it.
  void Sentinel() {
    // The name is in none of the scripts, so the component knows no number for it and the failure
    // carries 0.
    ASSERT_EQ(kSsoOk, provider.Login(L"sentinel", Md5Of("x").data(), 16, false, 0));
    ASSERT_TRUE(PumpUntil([&] {
      // Looks at the last entry alone, so results must not already end in a number 0 when this is
      // called; otherwise the wait ends at once. The sentinel's own failure stays in the list, and
      // callers count it: one real result gives a size of 2.
      return !main.results.empty() && main.results.back()->accountNumber == 0;
    }));
  }

  // Declared before the provider so that it is destroyed after it: the window given to
  // SetResultWindow outlives the provider that reports to it.
  ResultWindow main;
  sso_data_provider provider;
};

// The results show what the fields do: the 3 after Alice comes back as her face index, the 9 of
// the fail line as the error type, and 7k3q is the code that the picture of 10004 asks for. The
// last field of an account line is the digest that signs it in, so 10001 needs the MD5 of
// "secret".
const std::string kAccounts =
    "account 10001 10001 Alice 3 " + Hex(Md5Of("secret")) + "\n"
    "account 10002 10002 Bob 4 " + Hex(Md5Of("other")) + "\n"
    "account 10003 10003 NoTicket 0 " + Hex(Md5Of("secret")) + "\n"
    "noticket 10003\n"
    "account 10004 10004 Pic 0 " + Hex(Md5Of("secret")) + "\n"
    "picture 10004 89504e470d0a1a0a00ff 7k3q\n"
    "account 10005 10005 Refused 0 " + Hex(Md5Of("secret")) + "\n"
    "fail 10005 9\n";

TEST_F(SignOn, TheCopyIsChosenByPlaceAndFileVersion) {
  struct Case {
    const char* name;
    const wchar_t* common;  // copy installed in the common-files folder, or null
    bool versioned;         // in the folder named by "Version"
    const wchar_t* hall;    // copy installed in the hall's folder, or null
    int chosen;             // 0 none, 1 common, 2 hall
  };
  // On equal versions the common copy wins; the hall's copy is taken when its version is higher or
  // when it is the sole one. With v1 in common and v2 in the hall the answer is 2, with the two
  // swapped it is 1.
  const Case cases[] = {
      {"same version in both", L"v1", false, L"v1", 1},
      {"higher hall version", L"v1", false, L"v2", 2},
      {"lower hall version", L"v2", false, L"v1", 1},
      {"versioned common folder", L"v1", true, nullptr, 1},
      {"hall only", nullptr, false, L"v1", 2},
      {"none", nullptr, false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // With a versioned case the plain common folder stays empty, so the copy can be found just by
    // way of the "Version" value.
    std::wstring commonAt = c.versioned ? VersionedBin() : CommonBin();
    if (c.common) Install(c.common, commonAt);
    if (c.versioned) {
      std::wstring version = L"2.1.0.0";
      SetHklm(L"SOFTWARE\\Halvorn\\Brevo", L"Version", &version);
    }
    std::wstring hall = HallFolder();
    // Set in every case, even without a copy in the hall's folder. The "none" case thus shows that
    // a registered folder without the library yields an empty path.
    SetHklm(L"Software\\Halvorn\\Pelmar\\SYS", L"HallDirectory", &hall);
    if (c.hall) Install(c.hall, HallBin());
    BrevoLocation where = LocateBrevoCore();
    std::wstring expected = c.chosen == 0   ? L""
                            : c.chosen == 1 ? commonAt + L"\\BrevoCore.dll"
                                            : HallBin() + L"\\BrevoCore.dll";
    // Windows paths ignore case, so a difference in case between the registry and the helper's
    // path is no failure.
    EXPECT_EQ(0, lstrcmpiW(expected.c_str(), where.chosen.c_str()))
        << "chose " << std::string(where.chosen.begin(), where.chosen.end());
  }
}

// Each call has its own answer when there is no component: the account list says not created, a
// sign-in says failed, and a cancel succeeds.
TEST_F(SignOn, WithoutTheComponentNothingStarts) {
  provider.SetResultWindow(main.window());
  EXPECT_EQ(kSsoNotFound, provider.Initialize());
  std::vector<SsoAccountEntry> accounts;
  EXPECT_EQ(kSsoNotCreated, provider.GetLoggedInAccounts(accounts));
  EXPECT_EQ(kSsoFailed, provider.Login(L"10001", Md5Of("secret").data(), 16, false, 0));
  EXPECT_EQ(kSsoOk, provider.CancelLogin(L"10001"));
}

// The library is found here but yields no class object, so the answer is kSsoFailed and not the
// kSsoNotFound of a missing copy.
TEST_F(SignOn, ALibraryWithoutAClassObjectIsRefused) {
  Install(L"bare", CommonBin());
  provider.SetResultWindow(main.window());
  EXPECT_EQ(kSsoFailed, provider.Initialize());
}

TEST_F(SignOn, RefusalsAtStartAreReturned) {
  // The script is read at the component's initialise; each case runs in its own provider.
  StartWith("refuse register\n", kSsoFailed);
  // kSsoFailed is also the answer to other start-up failures; the log line proves that the start
  // got as far as registering.
  EXPECT_NE(std::string::npos, Log().find("register process="));
}

// The component's own code, here 7, is passed through unchanged, unlike a refused registration,
// which becomes kSsoFailed.
TEST_F(SignOn, ARefusedInitialiseGivesItsAnswer) { StartWith("refuse init 7\n", 7); }

TEST_F(SignOn, OnlyTheRightDigestSignsIn) {
  StartWith(kAccounts);
  // An empty account is refused by the return code and adds no result, so the next request still
  // fills entry 0.
  EXPECT_EQ(kSsoEmpty, provider.Login(L"", Md5Of("secret").data(), 16, false, 0));

  // A wrong digest does not show in the return code: the request is accepted and the failure
  // arrives as an event.
  ASSERT_EQ(kSsoOk, provider.Login(L"10001", Md5Of("wrong").data(), 16, false, 0));
  ASSERT_TRUE(main.WaitFor(1));
  EXPECT_EQ(LoginResult::kFailed, main.results[0]->kind);

  ASSERT_EQ(kSsoOk, provider.Login(L"10001", Md5Of("secret").data(), 16, true, 0));
  ASSERT_TRUE(main.WaitFor(2));
  const LoginResult& ok = *main.results[1];
  EXPECT_EQ(LoginResult::kSignedIn, ok.kind);
  EXPECT_EQ(10001u, ok.accountNumber);
  EXPECT_EQ(3, ok.faceIndex);
  EXPECT_EQ(L"Alice", ok.nickName);

  // The digest is right for 10005; it is the script's fail line that turns the sign-in down, and
  // its 9 must reach errorType.
  ASSERT_EQ(kSsoOk, provider.Login(L"10005", Md5Of("secret").data(), 16, false, 0));
  ASSERT_TRUE(main.WaitFor(3));
  EXPECT_EQ(LoginResult::kFailed, main.results[2]->kind);
  EXPECT_EQ(9, main.results[2]->errorType);
  // remember=1 ties this line to the second sign-in, as the first one for 10001 passed false. The
  // log gives the credential's length and not its bytes.
  EXPECT_NE(std::string::npos, Log().find("login account=10001 service=615002033 type=2 "
                                          "credential=16 bytes remember=1 notify-picture=1"));
}

TEST_F(SignOn, TheCredentialOfASignInWithoutDigest) {
  StartWith(kAccounts);
  // Nothing saved for the account: the digest type with no bytes.
  ASSERT_EQ(kSsoOk, provider.Login(L"10002", nullptr, 16, false, 0));
  ASSERT_TRUE(main.WaitFor(1));
  EXPECT_EQ(LoginResult::kFailed, main.results[0]->kind);
  EXPECT_NE(std::string::npos, Log().find("login account=10002 service=615002033 type=2 credential=0 bytes"));

  // After a sign-in the component's credential is saved and an all-zero digest uses it.
  ASSERT_EQ(kSsoOk, provider.Login(L"10002", Md5Of("other").data(), 16, true, 0));
  ASSERT_TRUE(main.WaitFor(2));
  ASSERT_EQ(LoginResult::kSignedIn, main.results[1]->kind);
  std::vector<SsoAccountEntry> saved;
  provider.GetSavedAccounts(saved);
  ASSERT_EQ(1u, saved.size());
  EXPECT_EQ(L"10002", saved[0].accountText);
  EXPECT_EQ(1u, saved[0].passwordSaved);
  EXPECT_EQ(1u, saved[0].passwordSavedInWindow);

  const uint8_t zero[16] = {};
  ASSERT_EQ(kSsoOk, provider.Login(L"10002", zero, 16, false, 0));
  ASSERT_TRUE(main.WaitFor(3));
  EXPECT_EQ(LoginResult::kSignedIn, main.results[2]->kind);
  // Type 5 with 32 bytes marks the saved credential; the two earlier sign-ins went out as type 2,
  // so this line can come from the third alone.
  EXPECT_NE(std::string::npos, Log().find("login account=10002 service=615002033 type=5 credential=32 bytes"));
}

TEST_F(SignOn, ARepeatedAccountMovesToTheFront) {
  StartWith(kAccounts);
  const std::pair<const wchar_t*, const char*> signIns[] = {
      {L"10001", "secret"}, {L"10002", "other"}, {L"10001", "secret"}};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(kSsoOk, provider.Login(signIns[i].first, Md5Of(signIns[i].second).data(), 16, false, 0));
    // Waiting for each result before the next request fixes the order in which the accounts are
    // saved.
    ASSERT_TRUE(main.WaitFor(i + 1));
    ASSERT_EQ(LoginResult::kSignedIn, main.results[i]->kind);
  }
  std::vector<SsoAccountEntry> saved;
  provider.GetSavedAccounts(saved);
  // Three sign-ins, 10001, 10002 and 10001 again, leave two entries: the repeat moves 10001 ahead
  // of 10002 instead of adding a third.
  ASSERT_EQ(2u, saved.size());
  EXPECT_EQ(10001u, saved[0].accountNumber);
  EXPECT_EQ(10002u, saved[1].accountNumber);
  EXPECT_EQ(0u, saved[0].passwordSavedInWindow);
}

TEST_F(SignOn, AQuickSignInLeavesTheSavedAccounts) {
  StartWith(kAccounts + "known 20001 20001 Quick 100 7\n");
  ASSERT_EQ(kSsoEmpty, provider.QuickLogin(L""));
  ASSERT_EQ(kSsoOk, provider.QuickLogin(L"20001"));
  ASSERT_TRUE(main.WaitFor(1));
  EXPECT_EQ(LoginResult::kSignedIn, main.results[0]->kind);
  EXPECT_EQ(20001u, main.results[0]->accountNumber);
  std::vector<SsoAccountEntry> saved;
  provider.GetSavedAccounts(saved);
  EXPECT_TRUE(saved.empty());
  EXPECT_NE(std::string::npos, Log().find("login account=20001 service=615002033 type=0 credential=0 bytes"));
  // An empty list could also come from a store that was written without the account; the missing
  // log line shows that no write took place.
  EXPECT_EQ(std::string::npos, Log().find("saved accounts written"));
}

TEST_F(SignOn, AMissingTicketGivesOneFailure) {
  StartWith(kAccounts);
  ASSERT_EQ(kSsoOk, provider.Login(L"10003", Md5Of("secret").data(), 16, false, 0));
  // WaitFor(1) would return at the first failure and miss a second one. With the sentinel behind
  // them, exactly two entries mean one failure for 10003.
  Sentinel();
  ASSERT_EQ(2u, main.results.size());
  EXPECT_EQ(LoginResult::kFailed, main.results[0]->kind);
  EXPECT_EQ(10003u, main.results[0]->accountNumber);
}

TEST_F(SignOn, TheVerifyPicture) {
  StartWith(kAccounts);
  ASSERT_EQ(kSsoOk, provider.Login(L"10004", Md5Of("secret").data(), 16, false, 0));
  ASSERT_TRUE(main.WaitFor(1));
  // The same bytes as the script's hex text. The 0x00 and 0xff near the end show that the picture
  // travels as binary with a length, not as a string.
  const std::vector<uint8_t> picture = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff};
  EXPECT_EQ(LoginResult::kVerifyPicture, main.results[0]->kind);
  EXPECT_EQ(picture, main.results[0]->picture);

  // A null code is refused on the spot and adds no result, so the refresh below provides the
  // second entry.
  EXPECT_EQ(kSsoEmpty, provider.SubmitVerifyCode(nullptr, 10004));
  ASSERT_EQ(kSsoOk, provider.RefreshVerifyPicture(10004));
  ASSERT_TRUE(main.WaitFor(2));
  EXPECT_EQ(LoginResult::kVerifyPicture, main.results[1]->kind);

  ASSERT_EQ(kSsoOk, provider.SubmitVerifyCode(L"wrong", 10004));
  ASSERT_TRUE(main.WaitFor(3));
  EXPECT_EQ(LoginResult::kFailed, main.results[2]->kind);
  EXPECT_EQ(71, main.results[2]->errorType);

  // The wrong code has not ended the sign-in: the right one still completes it, without a new
  // Login.
  ASSERT_EQ(kSsoOk, provider.SubmitVerifyCode(L"7k3q", 10004));
  ASSERT_TRUE(main.WaitFor(4));
  EXPECT_EQ(LoginResult::kSignedIn, main.results[3]->kind);
  EXPECT_EQ(10004u, main.results[3]->accountNumber);
}

TEST_F(SignOn, TheSignedInAccountsOfThisPc) {
  StartWith(kAccounts +
            "known 30001 holder One 100 615002033,7\n"   // holds a ticket of the service
            "known 30002 high Two 2000 7\n"             // priority above the service's
            "known 0 zero Three 100 -\n"                // no number
            "known 30004 low Four 500 7\n"
            "known 3000000005 equal Five 1000 -\n");    // an account number above 2^31
  std::vector<SsoAccountEntry> accounts;
  ASSERT_EQ(kSsoOk, provider.GetLoggedInAccounts(accounts));
  // Of the five known accounts, 30001 drops out for its ticket, 30002 for its priority of 2000 and
  // the third for its number 0. Priorities 500 and 1000 remain, in script order. The account lines
  // of kAccounts add nothing here, as those accounts have not signed in.
  ASSERT_EQ(2u, accounts.size());
  EXPECT_EQ(30004u, accounts[0].accountNumber);
  EXPECT_EQ(L"low", accounts[0].accountText);
  EXPECT_EQ(L"Four", accounts[0].nickName);
  // Fits an unsigned 32-bit number but not a signed one, where it would turn into -1294967291.
  EXPECT_EQ(3000000005u, accounts[1].accountNumber);
  EXPECT_EQ(L"equal", accounts[1].accountText);

  provider.LogoutAll();
  std::string log = Log();
  // Signing out covers the account that holds a ticket of this service, the very one the list
  // above leaves out. Accounts with tickets of service 7 alone stay signed in.
  EXPECT_NE(std::string::npos, log.find("logout account=30001"));
  EXPECT_EQ(std::string::npos, log.find("logout account=30002"));
  EXPECT_EQ(std::string::npos, log.find("logout account=30004"));
}

TEST_F(SignOn, NoAccountOfThisPcQualifies) {
  StartWith("known 30001 holder One 100 615002033\n");
  std::vector<SsoAccountEntry> accounts;
  // No qualifying account is reported as a failure, not as success with an empty list.
  EXPECT_EQ(kSsoFailed, provider.GetLoggedInAccounts(accounts));
  EXPECT_TRUE(accounts.empty());
}

// A further core object of the component the provider loaded from the common-files folder.
IBrevoCore* InstalledCore() {
  // GetModuleHandleW neither loads the library nor adds a reference, so a provider must have
  // loaded it first and it must still be mapped. The full path rules out a copy of the same name
  // from another folder.
  HMODULE module = GetModuleHandleW((CommonBin() + L"\\BrevoCore.dll").c_str());
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  IBrevoCore* core = nullptr;
  if (!get || FAILED(get(CLSID_BrevoCore, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  // On failure core stays null, which callers test for. On success the caller owns the reference
  // and has to release it.
  factory->CreateInstance(nullptr, IID_IBrevoCore, reinterpret_cast<void**>(&core));
  factory->Release();
  return core;
}

// Builds an event's data with the installed component's own bag.
std::string EventBytes(DWORD number, bool success) {
  IBrevoCore* core = InstalledCore();
  // The empty string tells the caller that there was no core to build with.
  if (!core) return "";
  IBrevoBag* bag = nullptr;
  IBrevoBag* info = nullptr;
  IBrevoBuffer* buffer = nullptr;
  core->CreateBag(&bag);
  core->CreateBag(&info);
  core->CreateBuffer(&buffer);
  // The one buffer serves twice: it carries the ticket into the inner bag here and receives the
  // whole saved event further down.
  buffer->Assign(reinterpret_cast<const BYTE*>("ticket"), 6);
  info->PutBuffer(L"bufServiceTicketHttp", buffer);
  bag->PutBag(L"SSO_Account_ServiceInfo", info);
  bag->PutText(L"strSSO_In_Params_strInAccountValue", std::to_wstring(number).c_str());
  bag->PutU32(L"dwSSO_Account_dwAccountUin", number);
  bag->PutU32(L"dwSSO_In_Params_dwInServiceID", kService);
  bag->PutBool(L"bSSO_Result_bSucceed", success);
  bag->Save(buffer);
  // Copied with an explicit length, since the saved bag is binary and may contain zeros, and
  // before Release can free the data.
  std::string bytes(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
  buffer->Release();
  info->Release();
  bag->Release();
  core->Release();
  return bytes;
}

TEST_F(SignOn, EventsAreTakenOnlyFromTheComponentsSide) {
  StartWith(kAccounts);
  std::string bytes = EventBytes(4242, true);
  ASSERT_FALSE(bytes.empty());
  std::wstring data = ExeFolder() + L"\\event.bin";
  WriteFile(data, bytes);
  // The same program runs from both places, so its folder is the one thing that differs between
  // the cases.
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"\\brevo_sender.exe").c_str(),
                        (CommonBin() + L"\\brevo_sender.exe").c_str(), FALSE));

  struct Case {
    const char* name;
    std::wstring sender;
    bool taken;
  };
  const Case cases[] = {
      {"a program outside the component's folder", ExeFolder() + L"\\brevo_sender.exe", false},
      {"a program of the component's folder", CommonBin() + L"\\brevo_sender.exe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main.results.clear();
    // The sender gets the event window as a decimal number, the kind 6528 and the quoted path of
    // the event data.
    std::wstring command = L"\"" + c.sender + L"\" " +
                           std::to_wstring(reinterpret_cast<ULONG_PTR>(provider.EventWindow())) +
                           L" 6528 \"" + data + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line, so it needs the string's own modifiable buffer
    // and not a constant.
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    // WM_COPYDATA is sent, not posted, so the sender blocks until the window's thread handles it.
    // Waiting without pumping could leave both sides stuck; hence the zero timeout inside the pump
    // loop.
    EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 20000));
    // Starts at 1 so that a failed query does not pass for success. The code is checked in both
    // cases, so a missing result cannot be put down to a sender that failed.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(0u, code);
    Sentinel();
    // The sentinel always adds one entry: 1 means the event was dropped, 2 that it was taken, and
    // then it stands first.
    ASSERT_EQ(c.taken ? 2u : 1u, main.results.size());
    if (c.taken) {
      EXPECT_EQ(4242u, main.results[0]->accountNumber);
      EXPECT_EQ(LoginResult::kSignedIn, main.results[0]->kind);
    }
  }
}

TEST_F(SignOn, EventsOfOtherKindsGiveNoResult) {
  StartWith(kAccounts);
  std::string bytes = EventBytes(4243, true);
  for (ULONG_PTR kind : {6530u, 6532u, 6534u, 6531u}) {
    SCOPED_TRACE(kind);
    COPYDATASTRUCT data{kind, static_cast<DWORD>(bytes.size()), &bytes[0]};
    // The window answers 1 to these kinds too, so the return value does not tell whether an event
    // led to a result.
    EXPECT_EQ(1, SendMessageW(provider.EventWindow(), WM_COPYDATA,
                              reinterpret_cast<WPARAM>(main.window()), reinterpret_cast<LPARAM>(&data)));
  }
  // Garbage under a known kind is dropped too.
  std::string garbage = "\xff\xff\xff\x7f garbage";
  COPYDATASTRUCT data{6528, static_cast<DWORD>(garbage.size()), &garbage[0]};
  SendMessageW(provider.EventWindow(), WM_COPYDATA, reinterpret_cast<WPARAM>(main.window()),
               reinterpret_cast<LPARAM>(&data));
  // A result may still be queued when SendMessageW returns, so the list is judged empty after
  // pumping.
  PumpPending();
  EXPECT_TRUE(main.results.empty());
  // The same bytes as a ticket result from this process are taken.
  COPYDATASTRUCT result{6528, static_cast<DWORD>(bytes.size()), &bytes[0]};
  SendMessageW(provider.EventWindow(), WM_COPYDATA, reinterpret_cast<WPARAM>(main.window()),
               reinterpret_cast<LPARAM>(&result));
  PumpPending();
  ASSERT_EQ(1u, main.results.size());
  EXPECT_EQ(4243u, main.results[0]->accountNumber);
}

TEST_F(SignOn, NoSecretIsInTheClear) {
  StartWith(kAccounts);
  ASSERT_EQ(kSsoOk, provider.Login(L"10002", Md5Of("other").data(), 16, true, 0));
  ASSERT_TRUE(main.WaitFor(1));
  ASSERT_EQ(LoginResult::kSignedIn, main.results[0]->kind);
  // Ends the provider's session first, so that what is read below comes from the store and not
  // from its running state.
  provider.Uninitialize();

  // A second core object reads the store back; the credential it holds is nowhere in the clear.
  IBrevoCore* core = InstalledCore();
  ASSERT_NE(nullptr, core);
  ASSERT_EQ(0, core->Initialize(0, 0));
  IBrevoBag* versions = nullptr;
  IBrevoBag* registration = nullptr;
  core->CreateBag(&versions);
  // Registration yields the handle and access key that GetAccountManager asks for, so the calls
  // must keep this order.
  ASSERT_TRUE(SUCCEEDED(core->RegisterApp(GetCurrentProcessId(), L"SSO_Program", main.window(), 256,
                                          versions, &registration)));
  ASSERT_NE(nullptr, registration);
  DWORD app = 0;
  BSTR key = nullptr;
  registration->GetU32(L"dwSSO_Init_hAppHandle", &app);
  registration->GetText(L"strSSO_Init_strAccessKey", &key);
  IBrevoAccountManager* manager = nullptr;
  ASSERT_TRUE(SUCCEEDED(core->GetAccountManager(app, key, &manager)));
  IBrevoList* saved = nullptr;
  ASSERT_TRUE(SUCCEEDED(manager->ReadSavedAccounts(3, kService, &saved)));
  ASSERT_EQ(1u, saved->Count());
  IBrevoBag* item = nullptr;
  saved->Item(0, &item);
  IBrevoBuffer* credential = nullptr;
  ASSERT_TRUE(SUCCEEDED(item->GetBuffer(L"pSC", &credential)));
  std::string secret(reinterpret_cast<const char*>(credential->Data()), credential->Size());
  // The searches below need a real credential: an empty string would be found in any text.
  ASSERT_EQ(32u, secret.size());

  std::string store = ReadFile(CommonBin() + L"\\BrevoStore.dat");
  // A missing or empty store would let the search pass without having checked anything.
  ASSERT_FALSE(store.empty());
  EXPECT_EQ(std::string::npos, store.find(secret));
  std::vector<uint8_t> digest = Md5Of("other");
  std::string log = Log();
  // The log is searched for four forms: the saved credential, the raw digest, its hex text and the
  // password itself.
  for (const std::string& clear : {secret, std::string(digest.begin(), digest.end()), Hex(digest),
                                   std::string("other")}) {
    EXPECT_EQ(std::string::npos, log.find(clear));
  }
  credential->Release();
  item->Release();
  saved->Release();
  manager->Release();
  // A BSTR handed out by the component belongs to the caller and is freed with SysFreeString, not
  // Release.
  SysFreeString(key);
  registration->Release();
  versions->Release();
  // Comes after the objects obtained from this core are released and before the core's own last
  // reference goes.
  core->Shutdown();
  core->Release();
}

}  // namespace
