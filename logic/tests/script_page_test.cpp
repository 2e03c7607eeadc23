// The page bridge under real script: Wine's own JScript engine runs a page of the test with the
// bridge's channel as its named item "external", so the calls reach the channel with the
// VARIANTs a page really makes, and the bridge's page functions run as script functions.
#include <activscp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/deployment_settings.h"
#include "logic/morvane_main_logic.h"
#include "logic/tests/recording_app_tasks.h"
#include "logic/ui_state_flags.h"
#include "platform/ui/custom_web_browser.h"

namespace {

// {f414c260-6ac0-11cf-b6d1-00aa00bbbb58}
const CLSID kJScript = {0xf414c260, 0x6ac0, 0x11cf, {0xb6, 0xd1, 0x00, 0xaa, 0x00, 0xbb, 0xbb, 0x58}};
const IID kActiveScriptParse = {0xbb1a2ae2, 0xa4f9, 0x11cf,
                                {0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64}};

// A page: one script engine, its global object as the page's script window, "external" as
// the page's external object.
class ScriptPage : public IActiveScriptSite, public ui::PageSource {
 public:
  // The external object is held as a plain pointer without a reference of its own, so it has to
  // outlive the page.
  ScriptPage(IDispatch* external, std::wstring url) : external_(external), url_(std::move(url)) {}
  // Close makes the engine drop its pointers to this site before the object goes away. The null
  // checks cover a Start that failed halfway.
  ~ScriptPage() {
    if (parse_ != nullptr) parse_->Release();
    if (engine_ != nullptr) {
      engine_->Close();
      engine_->Release();
    }
  }

  // False when the engine is not there.
  bool Start(const std::wstring& source) {
    // The steps follow the engine's own order: create, find the parser, set the site, InitNew, add
    // the named item, hand over the text, connect. A failure at any step leaves the pointers
    // obtained so far to the destructor.
    if (FAILED(CoCreateInstance(kJScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                reinterpret_cast<void**>(&engine_)))) {
      return false;
    }
    if (FAILED(engine_->QueryInterface(kActiveScriptParse, reinterpret_cast<void**>(&parse_)))) {
      return false;
    }
    if (FAILED(engine_->SetScriptSite(this)) || FAILED(parse_->InitNew())) return false;
    // Only the name is given here; the engine asks GetItemInfo for the object behind it. Without
    // this step the page's calls on "external" would meet an undefined name.
    if (FAILED(engine_->AddNamedItem(L"external", SCRIPTITEM_ISVISIBLE))) return false;
    // The engine is not started yet, so this text is only queued. It runs during the change to the
    // connected state below, which is when "log" gets its array.
    if (!Run(source)) return false;
    return SUCCEEDED(engine_->SetScriptState(SCRIPTSTATE_CONNECTED));
  }

  bool Run(const std::wstring& code) {
    EXCEPINFO exception = {};
    // On a connected engine the text has run by the time this returns, so a test can read the log
    // or the recorded calls straight away. SCRIPTTEXT_ISVISIBLE puts its names in the global
    // namespace, where later Run calls find them.
    HRESULT hr = parse_->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                         SCRIPTTEXT_ISVISIBLE, nullptr, &exception);
    return SUCCEEDED(hr);
  }

  // The page's "log" array, joined with ";".
  std::wstring Log() {
    IDispatch* global = GetScriptWindow();
    if (global == nullptr) return L"(no page)";
    LPOLESTR name = const_cast<LPOLESTR>(L"readLog");
    DISPID id = 0;
    // This text stays as the result when readLog is missing, when calling it fails or when it
    // returns something other than a string, which sets those cases apart from an empty log.
    std::wstring out = L"(no readLog)";
    if (SUCCEEDED(global->GetIDsOfNames(IID_NULL, &name, 1, 0x800, &id))) {
      DISPPARAMS none = {nullptr, nullptr, 0, 0};
      VARIANT result;
      VariantInit(&result);
      if (SUCCEEDED(global->Invoke(id, IID_NULL, 0x800, DISPATCH_METHOD, &none, &result, nullptr,
                                   nullptr)) &&
          result.vt == VT_BSTR) {
        out = result.bstrVal;
      }
      // Frees the returned string, which is already copied into out.
      VariantClear(&result);
    }
    global->Release();
    return out;
  }
  // record and readLog look up the global "log" at each call, so they use the new array from here
  // on.
  void ClearLog() { Run(L"log = [];"); }

  // PageSource
  IDispatch* GetScriptWindow() override {
    // A null item name asks for the engine's global object. The caller receives a reference and
    // has to release it, as Log does; before Start the result is null.
    IDispatch* global = nullptr;
    if (engine_ == nullptr || FAILED(engine_->GetScriptDispatch(nullptr, &global))) return nullptr;
    return global;
  }
  std::wstring GetDocumentURL() override { return url_; }

  // IActiveScriptSite (owned by the test)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // No AddRef is needed for the pointer handed out, since the counts below are constants.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IActiveScriptSite)) {
      *out = static_cast<IActiveScriptSite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The test's scope owns the page, so the engine's AddRef and Release must not decide its
  // lifetime; the count never reaches zero.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                                        ITypeInfo** info) override {
    // The type info output is cleared even for an unknown name, so the engine never reads a stale
    // pointer. "external" has no type info to offer, and its calls go through IDispatch by name.
    if (info != nullptr) *info = nullptr;
    if (wcscmp(name, L"external") != 0) return TYPE_E_ELEMENTNOTFOUND;
    if ((mask & SCRIPTINFO_IUNKNOWN) != 0 && item != nullptr) {
      *item = external_;
      // The engine releases the item it receives, so it needs a reference of its own.
      external_->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

 private:
  IDispatch* external_;
  std::wstring url_;
  IActiveScript* engine_ = nullptr;
  IActiveScriptParse* parse_ = nullptr;
};

// The page functions record their arguments, each call as "name(a,b,...)".
const wchar_t kPageScript[] =
    L"var log = [];"
    L"function record(name, args) {"
    L"  var parts = []; for (var i = 0; i < args.length; i++) parts.push(String(args[i]));"
    L"  log.push(name + '(' + parts.join(',') + ')'); }"
    L"function readLog() { return log.join(';'); }"
    L"function OnZrMorvaneCmd(a, b, c, d) { record('OnZrMorvaneCmd', arguments); }"
    L"function OnAppInit(a, b) { record('OnAppInit', arguments); }"
    L"function OnNavigationInit(a, b) { record('OnNavigationInit', arguments); }"
    L"function OnQueryInstalledApp(a, b) { record('OnQueryInstalledApp', arguments);"
    L"  external.ZrMorvaneSendCmd('IgnoreTask', '', 7); }"
    L"function OnQueryAppStatus(a, b, c) { record('OnQueryAppStatus', arguments); }"
    L"function tryCall(f) { try { f(); log.push('ok'); } catch (e) { log.push('threw'); } }";

// Follows calls both ways: from script through the channel into the recorder, and from the bridge
// back into functions that write the page's log.
TEST(ScriptPage, RealScriptCallsTheBridgeAndItsPageFunctionsRunAsScript) {
  CoInitialize(nullptr);
  // Settings and flags are reached through free functions rather than objects of this test, so
  // they are reset before the bridge is built.
  SetDeploymentSettings(DeploymentSettings());
  GetUIStateFlags().Clear();
  bridge_test::RecordingTasks tasks;
  // These texts differ from the recorder's defaults, so finding them in a page's log shows that
  // they came from this object.
  tasks.installed = L"3,0|";
  tasks.appInit = L"3,1|";
  CMorvaneMainLogic bridge(tasks);
  ui::CCustomWebBrowser phone, store;
  bridge.Initialize(nullptr, nullptr, &phone, &store, nullptr);
  // The list is later compared as a whole, so lines caused by Initialize have to go first.
  tasks.calls.clear();
  {
    // The inner scope destroys both pages, and with them their engines, before CoUninitialize.
    ScriptPage phonePage(bridge.channel(CMorvaneMainLogic::kPhonePage),
                         L"http://mobile.pelmar.com/appdir/mobile/app_v61/phone.shtml");
    ScriptPage storePage(bridge.channel(CMorvaneMainLogic::kStorePage),
                         L"https://mobile.pelmar.com/appdir/mobile/app_v61/index.shtml");
    if (!phonePage.Start(kPageScript) || !storePage.Start(kPageScript)) {
      // A machine without the engine skips the test, because the bridge is not what failed there.
      GTEST_SKIP() << "no JScript engine here";
    }
    phone.SetPageSource(&phonePage);
    store.SetPageSource(&storePage);

    // Integers, decimal texts and other numbers as a page writes them.
    ASSERT_TRUE(storePage.Run(
        L"external.ZrMorvaneSendCmd('StartTask', 'name', '123');"
        L"external.ZrMorvaneSendCmd('StartTask', 'name', 123);"
        L"external.ZrMorvaneSendCmd('PauseTask', '', '7x');"
        L"external.ZrMorvaneSendCmd('PauseTask', '', 'x7');"
        L"external.ZrMorvaneSendCmd('PauseTask', '', 7.5);"
        L"external.ZrMorvaneSendCmd('MutilUninstallTask', '12|34|', 0);"
        L"tryCall(function () { external.zrmorvanesendcmd('GoGameStore'); });"));
    // '123' and 123 both arrive as id 123. The three PauseTask calls leave only two lines, with
    // ids 7 and 0. '12|34|' is split into one uninstall for each id, in order.
    EXPECT_EQ(tasks.calls,
              (std::vector<std::string>{"StartDownload 123 name new appWeb",
                                        "StartDownload 123 name new appWeb", "PauseTask 7",
                                        "PauseTask 0", "UninstallApp 12 at once",
                                        "UninstallApp 34 at once"}));
    EXPECT_EQ(storePage.Log(), L"threw");  // a name in other letter case is unknown

    // The status query: the page functions run, and the first calls back in meanwhile.
    phonePage.ClearLog();
    // record runs before the callback inside OnQueryInstalledApp, so the nested list.update stands
    // second in the log. Commas inside values are kept: "1,3,0|" is the argument 1 followed by the
    // text "3,0|".
    ASSERT_TRUE(phonePage.Run(L"external.ZrMorvaneQueryStatus(1); external.ZrMorvaneQueryStatus();"));
    EXPECT_EQ(phonePage.Log(),
              L"OnQueryInstalledApp(1,3,0|);OnZrMorvaneCmd(list.update,7,0,);"
              L"OnQueryAppStatus(1|2|,1|8|,40|100|)");

    storePage.ClearLog();
    bridge.SendAppInit();
    // OnAppInit has two arguments here, the recorder's appInit text "3,1|" and 0; the first comma
    // belongs to the text.
    EXPECT_EQ(storePage.Log(), L"OnAppInit(3,1|,0);OnNavigationInit(0,0)");
    EXPECT_FALSE(bridge.channel(CMorvaneMainLogic::kStorePage)->CallJSFunction1(L"NoSuchFunction", L"x"));
    // The bridge is finalized while the pages it was given are still alive.
    bridge.Finalize();
  }
  CoUninitialize();
}

}  // namespace
