// The page bridge through the COM faces the pages see: script calls go in through the channel's
// IDispatch exactly as a script engine makes them, and page functions come out at pages of the
// test's own (ui::testing::FakePage) behind real browser objects.
#include <gtest/gtest.h>
#include <mshtmhst.h>

#include <string>
#include <vector>

#include "foundation/debug_log.h"
#include "foundation/deployment_settings.h"
#include "logic/js_message_channel.h"
#include "logic/logic_window.h"
#include "logic/morvane_main_logic.h"
#include "logic/page_origin.h"
#include "logic/tests/logic_window_test_support.h"
#include "logic/tests/recording_app_tasks.h"
#include "logic/ui_state_flags.h"
#include "platform/ui/custom_web_browser.h"
#include "platform/ui/testing/fake_page.h"
#include "platform/ui/testing/ui_test_helpers.h"

namespace {

using ui::testing::FakePage;
using ui::testing::PageCall;

const wchar_t kPlatformPage[] = L"http://mobile.pelmar.com/appdir/mobile/app_v61/phone.shtml";

std::vector<std::string>& DebugLines() {
  static std::vector<std::string> lines;
  return lines;
}

void KeepDebugLine(const char* line) { DebugLines().push_back(line); }

bool AnyDebugLineHas(const std::string& text) {
  for (const std::string& line : DebugLines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

using bridge_test::Narrow;
using bridge_test::RecordingTasks;

// Script arguments, given in script order and laid out last first as a script engine does.
struct ScriptArgs {
  std::vector<VARIANT> values;
  ScriptArgs() = default;
  ScriptArgs(const ScriptArgs&) = delete;
  ~ScriptArgs() {
    for (VARIANT& v : values) VariantClear(&v);
  }
  ScriptArgs& Text(const std::wstring& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    values.insert(values.begin(), v);
    return *this;
  }
  ScriptArgs& Int(long value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    values.insert(values.begin(), v);
    return *this;
  }
  ScriptArgs& Real(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    values.insert(values.begin(), v);
    return *this;
  }
  DISPPARAMS Params() {
    return DISPPARAMS{values.empty() ? nullptr : values.data(), nullptr,
                      static_cast<UINT>(values.size()), 0};
  }
};

// Calls a method of the external object by name, as a page does.
HRESULT CallExternal(IDispatch* external, const wchar_t* method, ScriptArgs& args) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = external->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params = args.Params();
  VARIANT result;
  VariantInit(&result);
  hr = external->Invoke(id, IID_NULL, 0x800, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&result);
  return hr;
}

struct RecordingHandler : IJSMessageChannelEventHandler {
  std::vector<std::string> calls;
  void OnQueryStatus(int flag) override { calls.push_back("QueryStatus " + std::to_string(flag)); }
  void OnSendCmd(const std::wstring& command, int id, const std::wstring& parameter) override {
    calls.push_back("SendCmd " + Narrow(command) + " " + std::to_string(id) + " " +
                    Narrow(parameter));
  }
  void OnQueryInstalledApp() override { calls.push_back("QueryInstalledApp"); }
};

// One page in one (uncreated) browser, with its channel bound to a recording handler.
struct ChannelFixture : ::testing::Test {
  FakePage page{{L"OnAppInit"}, kPlatformPage};
  ui::CCustomWebBrowser browser;
  CJSMessageChannel channel;
  RecordingHandler handler;
  DebugSink previousSink = nullptr;

  void SetUp() override {
    SetDeploymentSettings(DeploymentSettings());
    browser.SetPageSource(&page);
    channel.Attach(&browser, &handler, &browser);
    DebugLines().clear();
    previousSink = SetDebugSink(KeepDebugLine);
  }
  void TearDown() override { SetDebugSink(previousSink); }
};

TEST_F(ChannelFixture, AnswersExactlyItsTwoMethodNames) {
  struct Case {
    std::vector<const wchar_t*> names;
    HRESULT answer;
    std::vector<DISPID> ids;
  };
  const Case cases[] = {
      {{L"ZrMorvaneQueryStatus"}, S_OK, {1}},
      {{L"ZrMorvaneSendCmd"}, S_OK, {2}},
      {{L"zrmorvanesendcmd"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{L"ZrMorvaneSendCmd "}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{L"ZrMorvaneSendCmd", L"Other"}, DISP_E_UNKNOWNNAME, {2, DISPID_UNKNOWN}},
      {{L"ZrMorvaneQueryStatus", L"ZrMorvaneSendCmd"}, S_OK, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.names[0]) + " +" + std::to_string(c.names.size() - 1));
    std::vector<LPOLESTR> names;
    for (const wchar_t* name : c.names) names.push_back(const_cast<LPOLESTR>(name));
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(channel.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                    0x800, ids.data()),
              c.answer);
    EXPECT_EQ(ids, c.ids);
  }
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"ZrMorvaneSendCmd");
  EXPECT_EQ(channel.GetIDsOfNames(IID_NULL, nullptr, 1, 0x800, &id), S_OK);
  EXPECT_EQ(channel.GetIDsOfNames(IID_NULL, &name, 1, 0x800, nullptr), S_OK);

  IUnknown* unknown = nullptr;
  EXPECT_EQ(channel.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IPersist* ex = nullptr;
  EXPECT_EQ(channel.QueryInterface(IID_IPersist, reinterpret_cast<void**>(&ex)),
            E_NOINTERFACE);
  EXPECT_EQ(ex, nullptr);
  unknown->Release();
  EXPECT_EQ(channel.refs(), 0);
}

TEST_F(ChannelFixture, HandsTheScriptCallsOnAsThePageMeantThem) {
  struct Case {
    const char* what;
    DISPID method;
    void (*build)(ScriptArgs&);
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"text id", 2, [](ScriptArgs& a) { a.Text(L"StartTask").Text(L"name").Text(L"123"); },
       {"SendCmd StartTask 123 name"}},
      {"integer id", 2, [](ScriptArgs& a) { a.Text(L"StartTask").Text(L"name").Int(123); },
       {"SendCmd StartTask 123 name"}},
      {"7x", 2, [](ScriptArgs& a) { a.Text(L"PauseTask").Text(L"").Text(L"7x"); },
       {"SendCmd PauseTask 7 "}},
      {"x7", 2, [](ScriptArgs& a) { a.Text(L"PauseTask").Text(L"").Text(L"x7"); },
       {"SendCmd PauseTask 0 "}},
      {"a real id does nothing", 2,
       [](ScriptArgs& a) { a.Text(L"PauseTask").Text(L"").Real(7.5); }, {}},
      {"a command that is no text is empty", 2,
       [](ScriptArgs& a) { a.Int(5).Text(L"p").Int(9); }, {"SendCmd  9 "}},
      {"one argument", 2, [](ScriptArgs& a) { a.Text(L"GoGameStore"); },
       {"SendCmd GoGameStore 0 "}},
      {"one argument that is no text", 2, [](ScriptArgs& a) { a.Int(3); }, {}},
      {"two arguments", 2, [](ScriptArgs& a) { a.Text(L"GoGameStore").Text(L"x"); }, {}},
      {"no argument", 2, [](ScriptArgs&) {}, {}},
      {"query with a flag", 1, [](ScriptArgs& a) { a.Int(1); }, {"QueryStatus 1"}},
      {"query without one", 1, [](ScriptArgs&) {}, {"QueryStatus 0"}},
      {"query with a text flag", 1, [](ScriptArgs& a) { a.Text(L"1"); }, {"QueryStatus 0"}},
      {"another DISPID", 3, [](ScriptArgs& a) { a.Text(L"GoGameStore"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handler.calls.clear();
    ScriptArgs args;
    c.build(args);
    DISPPARAMS params = args.Params();
    EXPECT_EQ(channel.Invoke(c.method, IID_NULL, 0x800, DISPATCH_METHOD, &params, nullptr,
                             nullptr, nullptr),
              S_OK);
    EXPECT_EQ(handler.calls, c.calls);
  }
  for (DISPID method : {1, 2}) {
    EXPECT_EQ(channel.Invoke(method, IID_NULL, 0x800, DISPATCH_METHOD, nullptr, nullptr, nullptr,
                             nullptr),
              S_OK);
  }
  EXPECT_TRUE(handler.calls.empty());
}

TEST(PageOrigin, OnlyTheConfiguredPageServerIsThePlatform) {
  struct Case {
    const char* server;
    const wchar_t* url;
    bool platform;
  };
  const Case cases[] = {
      {"mobile.pelmar.com", L"http://mobile.pelmar.com/appdir/mobile/app_v61/index.shtml", true},
      {"mobile.pelmar.com", L"https://mobile.pelmar.com/x", true},
      {"mobile.pelmar.com", L"HTTP://Mobile.Pelmar.COM/x?y", true},
      {"mobile.pelmar.com", L"http://mobile.pelmar.com:80/x", true},
      {"mobile.pelmar.com", L"http://mobile.pelmar.com", true},
      {"mobile.pelmar.com", L"http://mobile.pelmar.com:8080/x", false},
      {"mobile.pelmar.com", L"https://mobile.pelmar.com:80/x", false},
      {"mobile.pelmar.com", L"http://mobile.pelmar.com.evil.example/x", false},
      {"mobile.pelmar.com", L"http://evilmobile.pelmar.com/x", false},
      {"mobile.pelmar.com", L"http://user@mobile.pelmar.com/x", false},
      {"mobile.pelmar.com", L"http://mobile.pelmar.com@evil.example/x", false},
      {"mobile.pelmar.com", L"http://evil.example\\@mobile.pelmar.com/x", false},
      {"mobile.pelmar.com", L"http://evil.example/mobile.pelmar.com", false},
      {"mobile.pelmar.com", L"ftp://mobile.pelmar.com/x", false},
      {"mobile.pelmar.com", L"about:blank", false},
      {"mobile.pelmar.com", L"file:///C:/mobile.pelmar.com/x.html", false},
      {"mobile.pelmar.com", L"", false},
      {"127.0.0.1:8088", L"http://127.0.0.1:8088/appdir/mobile/app_v61/task.shtml", true},
      {"127.0.0.1:8088", L"http://127.0.0.1/appdir/mobile/app_v61/task.shtml", false},
      {"127.0.0.1:8088", L"http://127.0.0.1:8089/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + Narrow(c.url));
    DeploymentSettings settings;
    settings.webServer = c.server;
    SetDeploymentSettings(settings);
    EXPECT_EQ(IsPlatformPage(c.url), c.platform);
  }
  SetDeploymentSettings(DeploymentSettings());
  EXPECT_EQ(PageOriginText(L"http://user:secret@evil.example/path?q=1"),
            "http://***@evil.example");
  EXPECT_EQ(PageOriginText(L"about:blank"), "about:blank");
}

TEST_F(ChannelFixture, PagesOfOtherOriginsAreRefusedAndLogged) {
  const wchar_t* foreign[] = {
      L"http://evil.example/x", L"http://mobile.pelmar.com.evil.example/x",
      L"http://user@mobile.pelmar.com/x", L"http://mobile.pelmar.com:8080/x", L"about:blank",
      L"file:///C:/page.html", L"",
  };
  for (const wchar_t* url : foreign) {
    SCOPED_TRACE(Narrow(url));
    page.SetUrl(url);
    DebugLines().clear();
    handler.calls.clear();
    page.ClearCalls();
    ScriptArgs start;
    start.Text(L"StartTask").Text(L"name").Text(L"123");
    EXPECT_EQ(CallExternal(&channel, L"ZrMorvaneSendCmd", start), S_OK);
    ScriptArgs query;
    EXPECT_EQ(CallExternal(&channel, L"ZrMorvaneQueryStatus", query), S_OK);
    EXPECT_TRUE(handler.calls.empty());
    std::string origin = *url == 0 ? "(no page)" : PageOriginText(url);
    EXPECT_TRUE(AnyDebugLineHas("ZrMorvaneSendCmd refused: " + origin)) << origin;
    EXPECT_TRUE(AnyDebugLineHas("ZrMorvaneQueryStatus refused: " + origin));
    // No page function goes into such a page either.
    EXPECT_FALSE(channel.CallJSFunction2(L"OnAppInit", L"", L"0"));
    EXPECT_TRUE(page.calls().empty());
  }
  page.SetUrl(kPlatformPage);
  EXPECT_TRUE(channel.CallJSFunction2(L"OnAppInit", L"", L"0"));
  ScriptArgs start;
  start.Text(L"StartTask").Text(L"name").Text(L"123");
  EXPECT_EQ(CallExternal(&channel, L"ZrMorvaneSendCmd", start), S_OK);
  EXPECT_EQ(handler.calls, std::vector<std::string>{"SendCmd StartTask 123 name"});

  // Unbound, the channel answers no page at all.
  channel.Detach();
  handler.calls.clear();
  EXPECT_EQ(CallExternal(&channel, L"ZrMorvaneSendCmd", start), S_OK);
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_FALSE(channel.CallJSFunction2(L"OnAppInit", L"", L"0"));
}

// ---- the bridge ----

struct RecordingSink : IMorvaneMainLogicEvent {
  std::vector<std::string> calls;
  std::vector<DeviceConnectInfo> devices;
  int forward = 1, back = 0;
  void OnDeviceInfo(const DeviceConnectInfo& info) override {
    devices.push_back(info);
    calls.push_back("OnDeviceInfo " + std::to_string(info.kind));
  }
  void ShowGameStore() override { calls.push_back("ShowGameStore"); }
  void ShowConnectPage() override { calls.push_back("ShowConnectPage"); }
  void OpenDebugHelper() override { calls.push_back("OpenDebugHelper"); }
  void OpenFeedback() override { calls.push_back("OpenFeedback"); }
  void ShowStorePage(const std::wstring& parameter) override {
    calls.push_back("ShowStorePage " + Narrow(parameter));
  }
  void OnPageLoaded(const std::wstring& page) override {
    calls.push_back("OnPageLoaded " + Narrow(page));
  }
  void OnPageCommand(const std::wstring& command, const std::wstring& parameter) override {
    calls.push_back("OnPageCommand " + Narrow(command) + " " + Narrow(parameter));
  }
  void OnTaskStarted(int show) override { calls.push_back("OnTaskStarted " + std::to_string(show)); }
  void GetNavigationState(int* canGoForward, int* canGoBack) override {
    *canGoForward = forward;
    *canGoBack = back;
  }
};

struct RecordingLogicWindow : PageBridgeLogicWindow {
  std::vector<std::string> calls;
  void PostPageShown(int page) override { calls.push_back("PageShown " + std::to_string(page)); }
  void CancelWifiInstall(int64_t id) override {
    calls.push_back("CancelWifiInstall " + std::to_string(id));
  }
  void EnterWifiMode() override { calls.push_back("EnterWifiMode"); }
};

const std::vector<std::wstring> kPageFunctions = {
    L"OnQueryAppStatus", L"OnQueryInstalledApp", L"OnAppStatus", L"OnAppInit",
    L"OnNavigationInit", L"OnOpenDetail",        L"ReportDownSucc", L"OnZrMorvaneCmd"};

std::string Describe(const PageCall& call) {
  std::string out = Narrow(call.function) + "(";
  for (size_t i = 0; i < call.texts.size(); ++i) out += (i ? "," : "") + Narrow(call.texts[i]);
  return out + ")";
}

std::vector<std::string> Describe(const std::vector<PageCall>& calls) {
  std::vector<std::string> out;
  for (const PageCall& call : calls) out.push_back(Describe(call));
  return out;
}

// The four pages of the platform, each in its own browser, bound by the bridge.
struct BridgeFixture : ::testing::Test {
  RecordingTasks tasks;
  RecordingSink sink;
  RecordingLogicWindow logicWindow;
  CMorvaneMainLogic bridge{tasks};
  FakePage phonePage{kPageFunctions, L"http://mobile.pelmar.com/appdir/mobile/app_v61/phone.shtml"};
  FakePage storePage{kPageFunctions, L"http://mobile.pelmar.com/appdir/mobile/app_v61/index.shtml"};
  FakePage taskPage{kPageFunctions, L"http://mobile.pelmar.com/appdir/mobile/app_v61/task.shtml"};
  FakePage popupPage{kPageFunctions, L"http://mobile.pelmar.com/appdir/mobile/app_v61/tips_recom.html?f=1"};
  ui::CCustomWebBrowser phone, store, task, popup;
  DebugSink previousSink = nullptr;

  void SetUp() override {
    SetDeploymentSettings(DeploymentSettings());
    GetUIStateFlags().Clear();
    phone.SetPageSource(&phonePage);
    store.SetPageSource(&storePage);
    task.SetPageSource(&taskPage);
    popup.SetPageSource(&popupPage);
    ASSERT_TRUE(bridge.Initialize(nullptr, &sink, &phone, &store, &task));
    ASSERT_TRUE(bridge.AttachPopupBrowser(&popup));
    bridge.SetLogicWindow(&logicWindow);
    tasks.calls.clear();
    DebugLines().clear();
    previousSink = SetDebugSink(KeepDebugLine);
  }
  void TearDown() override {
    SetDebugSink(previousSink);
    GetUIStateFlags().Clear();
  }

  IDispatch* ExternalOf(ui::CCustomWebBrowser& browser) {
    return browser.host().externalDispatch();
  }
  void SendCmd(ui::CCustomWebBrowser& from, const std::wstring& command,
               const std::wstring& parameter, const std::wstring& id) {
    ScriptArgs args;
    args.Text(command).Text(parameter).Text(id);
    EXPECT_EQ(CallExternal(ExternalOf(from), L"ZrMorvaneSendCmd", args), S_OK);
  }
  void ClearPages() {
    for (FakePage* page : {&phonePage, &storePage, &taskPage, &popupPage}) page->ClearCalls();
  }
};

TEST_F(BridgeFixture, InitializeMakesEachChannelItsBrowsersExternalObject) {
  RecordingTasks fresh;
  CMorvaneMainLogic other(fresh);
  ui::CCustomWebBrowser a, c;
  other.Initialize(nullptr, &sink, &a, nullptr, &c);
  EXPECT_EQ(fresh.calls, (std::vector<std::string>{"Initialize", "SetEventSink"}));
  EXPECT_EQ(a.host().externalDispatch(), other.channel(CMorvaneMainLogic::kPhonePage));
  EXPECT_EQ(c.host().externalDispatch(), other.channel(CMorvaneMainLogic::kTaskPage));
  EXPECT_FALSE(other.channel(CMorvaneMainLogic::kStorePage)->bound());
  EXPECT_FALSE(other.channel(CMorvaneMainLogic::kPopupPage)->bound());
  EXPECT_EQ(other.channel(5), nullptr);
  other.AttachPopupBrowser(&a);
  EXPECT_TRUE(other.channel(CMorvaneMainLogic::kPopupPage)->bound());

  EXPECT_EQ(ExternalOf(popup), bridge.channel(CMorvaneMainLogic::kPopupPage));
  // The forwarders reach the task manager unchanged.
  bridge.RetryDriverDownload();
  bridge.RetryDriverInstall();
  bridge.SelectDevice(2);
  bridge.StartDownload(9, L"g", true, "src");
  bridge.AbortPendingInstall();
  bridge.HideDialogs();
  bridge.RestoreDialogs();
  bridge.SetUIDlg(nullptr);
  EXPECT_EQ(tasks.calls,
            (std::vector<std::string>{"RetryDriverDownload", "RetryDriverInstall", "SelectDevice 2",
                                      "StartDownload 9 g restart src", "AbortPendingInstall",
                                      "HideDialogs", "RestoreDialogs", "SetUIDlg"}));
}

TEST_F(BridgeFixture, EveryPageCommandDoesItsOneThing) {
  struct Case {
    const wchar_t* command;
    const wchar_t* parameter;
    const wchar_t* id;
    std::vector<std::string> tasks = {};
    std::vector<std::string> sink = {};
    std::vector<std::string> logicWindow = {};
    std::vector<std::string> phonePage = {};
    std::vector<std::string> storePage = {};
  };
  const Case cases[] = {
      {L"StartTask", L"name", L"123", {"StartDownload 123 name new appWeb"}, {"OnTaskStarted 0"}},
      {L"do_start_task", L"name", L"12", {"StartDownload 12 name new appTips"}, {"OnTaskStarted 1"}},
      {L"RestartDownload", L"n", L"12", {"StartDownload 12 n restart appRestart"}},
      {L"PauseTask", L"", L"4", {"PauseTask 4"}},
      {L"ResumeTask", L"", L"4", {"ResumeTask 4"}},
      {L"CancelTask", L"", L"4", {"CancelTask 4"}},
      {L"ReInstall", L"", L"4", {"ReInstall 4"}},
      {L"GoGameStore", L"", L"0", {}, {"ShowGameStore"}},
      {L"UninstallTask", L"", L"4", {"UninstallApp 4 confirm"}},
      {L"AppInit", L"", L"0", {}, {}, {}, {}, {"OnAppInit(5,1|,0)", "OnNavigationInit(1,0)"}},
      {L"CancelWifiInstall", L"", L"-3", {}, {}, {"CancelWifiInstall -3"}},
      {L"CancelWifiUninstall", L"", L"6", {"CancelCurrentUninstall"}, {}, {},
       {"OnZrMorvaneCmd(list.update,6,0,)"}},
      {L"RefreshTask", L"x", L"0", {}, {"OnPageCommand RefreshTask "}},
      {L"ConnectPhone", L"", L"0", {}, {"ShowConnectPage"}},
      {L"IgnoreTask", L"", L"8", {}, {}, {}, {"OnZrMorvaneCmd(list.update,8,0,)"}},
      {L"GoDebugHelper", L"", L"0", {}, {"OpenDebugHelper"}},
      {L"GoFeedBack", L"", L"0", {}, {"OpenFeedback"}},
      {L"OnGoDetail", L"d=1", L"0", {}, {"ShowStorePage d=1"}, {}, {}, {"OnOpenDetail(d=1,)"}},
      {L"page.loaded", L"phone", L"0", {}, {"OnPageLoaded phone"}, {"PageShown 1"}},
      {L"page.loaded", L"task", L"0", {}, {"OnPageLoaded task"}, {"PageShown 2"}},
      {L"page.loaded", L"store", L"0", {}, {"OnPageLoaded store"}},
      {L"MutilUninstallTask", L"12|34", L"0", {"UninstallApp 12 at once", "UninstallApp 34 at once"}},
      {L"MutilUninstallTask", L"|", L"0", {}},
      {L"MutilUpdateTask", L"12|34|", L"0",
       {"StartDownload 12  new mutiyUdate", "StartDownload 34  new mutiyUdate"}},
      {L"MutilUpdateTask", L"|5||x|", L"0",
       {"StartDownload 5  new mutiyUdate", "StartDownload 0  new mutiyUdate"}},
      {L"MutilUpdateTask", L"", L"0", {}},
      {L"xxxxx", L"p", L"1"},
      {L"help_OpenDebug", L"p", L"0", {}, {"OnPageCommand help_OpenDebug "}},
      {L"help_TellUs", L"p", L"0", {}, {"OnPageCommand help_TellUs "}},
      {L"help_Driver", L"p", L"0", {}, {"OnPageCommand help_Driver "}},
      {L"help_DriverDown", L"p", L"0", {}, {"OnPageCommand help_DriverDown "}},
      {L"help_DriverLoad", L"p", L"0", {}, {"OnPageCommand help_DriverLoad "}},
      {L"help_DriverInstall", L"p", L"0", {}, {"OnPageCommand help_DriverInstall "}},
      {L"do_ConnectUsb", L"p", L"0", {}, {"OnPageCommand do_ConnectUsb "}},
      {L"do_ReConnectUsb", L"p", L"0"},
      {L"do_ConnectWifi", L"p", L"0", {}, {"OnPageCommand do_ConnectWifi "}},
      {L"do_ReConnectWifi", L"p", L"0"},
      {L"do_ReInstallDirver", L"p", L"0", {}, {"OnPageCommand do_ReInstallDirver "}},
      {L"do_ReDownDirver", L"p", L"0", {}, {"OnPageCommand do_ReDownDirver "}},
      {L"do_GoGameStore", L"p", L"0", {}, {"OnPageCommand do_GoGameStore "}},
      {L"help_OffLine", L"p", L"0", {}, {"OnPageCommand help_OffLine "}},
      {L"help_GetWifi", L"p", L"0", {}, {"OnPageCommand help_GetWifi "}},
      {L"do_ConnectWifi_Password", L"1234", L"0", {}, {"OnPageCommand do_ConnectWifi_Password 1234"},
       {"EnterWifiMode"}},
      {L"do_is_wifi_check", L"1", L"0", {}, {"OnPageCommand do_is_wifi_check 1"}},
      {L"do_treasure", L"0", L"0", {}, {"OnPageCommand do_treasure 0"}},
      // Exact and case-sensitive; unknown commands do nothing.
      {L"starttask", L"name", L"1"},
      {L"StartTask ", L"name", L"1"},
      {L"", L"name", L"1"},
  };
  std::vector<std::wstring> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.command) + " " + Narrow(c.parameter));
    tasks.calls.clear();
    sink.calls.clear();
    logicWindow.calls.clear();
    ClearPages();
    // From the store page, which is also a page of the platform.
    SendCmd(store, c.command, c.parameter, c.id);
    EXPECT_EQ(tasks.calls, c.tasks);
    EXPECT_EQ(sink.calls, c.sink);
    EXPECT_EQ(logicWindow.calls, c.logicWindow);
    EXPECT_EQ(Describe(phonePage.calls()), c.phonePage);
    EXPECT_EQ(Describe(storePage.calls()), c.storePage);
    EXPECT_TRUE(taskPage.calls().empty());
    EXPECT_TRUE(popupPage.calls().empty());
    if (seen.empty() || seen.back() != c.command) seen.push_back(c.command);
  }
  // The table above walks the forty commands in their order.
  std::vector<std::wstring> walked(seen.begin(), seen.begin() + 40);
  EXPECT_EQ(walked, CMorvaneMainLogic::PageCommandNames());
}

TEST_F(BridgeFixture, WithoutTheLogicWindowItsCommandsDoNothingElse) {
  bridge.SetLogicWindow(nullptr);
  SendCmd(phone, L"page.loaded", L"phone", L"0");
  SendCmd(phone, L"CancelWifiInstall", L"", L"5");
  SendCmd(phone, L"do_ConnectWifi_Password", L"99", L"0");
  EXPECT_TRUE(logicWindow.calls.empty());
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"OnPageLoaded phone",
                                                  "OnPageCommand do_ConnectWifi_Password 99"}));
}

TEST_F(BridgeFixture, AForeignPageInAnyBrowserReachesNothing) {
  storePage.SetUrl(L"http://evil.example/index.shtml");
  SendCmd(store, L"StartTask", L"name", L"123");
  SendCmd(store, L"MutilUninstallTask", L"1|2|3", L"0");
  SendCmd(store, L"page.loaded", L"phone", L"0");
  ScriptArgs query;
  EXPECT_EQ(CallExternal(ExternalOf(store), L"ZrMorvaneQueryStatus", query), S_OK);
  EXPECT_TRUE(tasks.calls.empty());
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(logicWindow.calls.empty());
  EXPECT_TRUE(phonePage.calls().empty());  // the query's answer would go to the phone page
  EXPECT_TRUE(AnyDebugLineHas("refused: http://evil.example"));
  // The bridge's own page functions into that page are not made.
  bridge.OnAppStatus(5, 1);
  EXPECT_TRUE(storePage.calls().empty());
}

TEST_F(BridgeFixture, TheStatusQueryAnswersInstalledAppsThenTaskStates) {
  ScriptArgs flagged;
  flagged.Int(1);
  EXPECT_EQ(CallExternal(ExternalOf(phone), L"ZrMorvaneQueryStatus", flagged), S_OK);
  EXPECT_TRUE(phonePage.calls().empty());

  GetUIStateFlags().usbConnected = 1;
  GetUIStateFlags().deviceReady = 1;
  GetUIStateFlags().gameListShown = 1;
  ScriptArgs none;
  EXPECT_EQ(CallExternal(ExternalOf(store), L"ZrMorvaneQueryStatus", none), S_OK);
  EXPECT_EQ(Describe(phonePage.calls()),
            (std::vector<std::string>{"OnQueryInstalledApp(1,5,0|)",
                                      "OnQueryAppStatus(1|2|,1|8|,40|100|)"}));
  EXPECT_TRUE(storePage.calls().empty());
}

TEST_F(BridgeFixture, TheInstalledAppStateFollowsTheConnectionFlags) {
  struct Case {
    const char* what;
    bool logicWindow;
    int usb, driverFailed, deviceReady, gameListShown, timedOut;
    const char* state;
  };
  const Case cases[] = {
      {"no logic window", false, 0, 0, 0, 0, 0, "1"},
      {"no phone", true, 0, 1, 1, 1, 1, "0"},
      {"driver failed", true, 1, 1, 1, 1, 0, "3"},
      {"ready with the list", true, 1, 0, 1, 1, 0, "1"},
      {"ready after the timeout", true, 1, 0, 1, 0, 1, "1"},
      {"device not ready", true, 1, 0, 0, 1, 1, "2"},
      {"no list yet", true, 1, 0, 1, 0, 0, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UIStateFlags& flags = GetUIStateFlags();
    flags.usbConnected = c.usb;
    flags.driverFailed = c.driverFailed;
    flags.deviceReady = c.deviceReady;
    flags.gameListShown = c.gameListShown;
    flags.connectTimedOut = c.timedOut;
    bridge.SetLogicWindow(c.logicWindow ? &logicWindow : nullptr);
    phonePage.ClearCalls();
    bridge.OnQueryInstalledApp();
    ASSERT_EQ(phonePage.calls().size(), 1u);
    EXPECT_EQ(phonePage.calls()[0].texts, (std::vector<std::wstring>{
                                              std::wstring(c.state, c.state + 1), L"5,0|"}));
  }
}

TEST_F(BridgeFixture, PageFunctionsOfTheLogicGoToTheirPages) {
  GetUIStateFlags().usbConnected = 1;
  sink.forward = 0;
  sink.back = 1;
  bridge.SendAppInit();
  bridge.InitPageDisconnected();
  bridge.OnAppStatus(7, 2);
  bridge.OnAppStatusEx(8, 99, 0);
  bridge.ReportDownSucc(9);
  EXPECT_TRUE(bridge.SendPageCmd(CMorvaneMainLogic::kSelectPhonePage, L"phone.status", L"showlist",
                                 L"", L""));
  EXPECT_TRUE(bridge.SendPageCmd(CMorvaneMainLogic::kSelectTaskPage, L"list.append", L"3", L"1",
                                 L"0"));
  EXPECT_FALSE(bridge.SendPageCmd(3, L"list.clear", L"", L"", L""));
  EXPECT_FALSE(bridge.SendPageCmd(0, L"list.clear", L"", L"", L""));
  EXPECT_EQ(Describe(storePage.calls()),
            (std::vector<std::string>{"OnAppInit(5,1|,1)", "OnNavigationInit(0,1)", "OnAppInit(,0)",
                                      "OnAppStatus(7,2)", "OnAppStatus(8,0)"}));
  EXPECT_EQ(Describe(phonePage.calls()),
            (std::vector<std::string>{"ReportDownSucc(9)", "OnZrMorvaneCmd(phone.status,showlist,,)"}));
  EXPECT_EQ(Describe(taskPage.calls()),
            (std::vector<std::string>{"OnZrMorvaneCmd(list.append,3,1,0)"}));
  EXPECT_TRUE(popupPage.calls().empty());

  // A page that does not define the function answers false, as does an empty name.
  FakePage bare({}, L"http://mobile.pelmar.com/appdir/mobile/app_v61/task.shtml");
  task.SetPageSource(&bare);
  EXPECT_FALSE(bridge.SendPageCmd(CMorvaneMainLogic::kSelectTaskPage, L"list.clear", L"", L"", L""));
  EXPECT_FALSE(bridge.channel(CMorvaneMainLogic::kTaskPage)->CallJSFunction1(L"", L"x"));
}

TEST_F(BridgeFixture, AppInitIsSentOnceWhenPending) {
  bridge.OnAppInitIfPending();
  EXPECT_TRUE(storePage.calls().empty());
  GetUIStateFlags().appInitPending = 1;
  bridge.OnAppInitIfPending();
  bridge.OnAppInitIfPending();
  EXPECT_EQ(Describe(storePage.calls()),
            (std::vector<std::string>{"OnAppInit(5,1|,0)", "OnNavigationInit(1,0)"}));
  EXPECT_EQ(GetUIStateFlags().appInitPending, 0);
}

TEST_F(BridgeFixture, DeviceNoticesBecomeTheStatusAreasDevice) {
  bridge.OnDeviceConnected({}, L"sd", L"mem");
  EXPECT_TRUE(sink.devices.empty());
  EXPECT_EQ(GetUIStateFlags().deviceReady, 0);

  bridge.OnDeviceConnected({L"first"}, L"sd", L"mem");
  bridge.OnDeviceConnected({L"first", L"second", L"third"}, L"sd", L"mem");
  bridge.OnDeviceDisconnected();
  ASSERT_EQ(sink.devices.size(), 3u);
  EXPECT_EQ(GetUIStateFlags().deviceReady, 1);
  const DeviceConnectInfo& one = sink.devices[0];
  EXPECT_EQ(one.kind, DeviceConnectInfo::kConnected);
  EXPECT_EQ(one.text1, L"first");
  EXPECT_EQ(std::vector<std::wstring>({one.text2, one.text3, one.text4, one.text5}),
            std::vector<std::wstring>({L"sd", L"mem", L"mem", L"sd"}));
  EXPECT_EQ(sink.devices[1].text1, L"second");
  const DeviceConnectInfo& gone = sink.devices[2];
  EXPECT_EQ(gone.kind, DeviceConnectInfo::kDisconnected);
  EXPECT_EQ(gone.text1 + gone.text2 + gone.text3 + gone.text4 + gone.text5, L"");
}

TEST_F(BridgeFixture, APageMayCallBackWhileItsFunctionRuns) {
  // The phone page answers the installed-app query by ignoring an entry at once.
  IDispatch* external = ExternalOf(phone);
  int nested = 0;
  phonePage.OnCall([&](const PageCall& call) {
    if (call.function != L"OnQueryInstalledApp" || nested++ > 0) return;
    ScriptArgs args;
    args.Text(L"IgnoreTask").Text(L"").Int(42);
    EXPECT_EQ(CallExternal(external, L"ZrMorvaneSendCmd", args), S_OK);
  });
  ScriptArgs none;
  EXPECT_EQ(CallExternal(external, L"ZrMorvaneQueryStatus", none), S_OK);
  EXPECT_EQ(Describe(phonePage.calls()),
            (std::vector<std::string>{"OnQueryInstalledApp(0,5,0|)",
                                      "OnZrMorvaneCmd(list.update,42,0,)",
                                      "OnQueryAppStatus(1|2|,1|8|,40|100|)"}));
}

TEST_F(BridgeFixture, FinalizeUnbindsEveryPage) {
  bridge.Finalize();
  EXPECT_EQ(tasks.calls, std::vector<std::string>{"Finalize"});
  EXPECT_TRUE(AnyDebugLineHas("Morvane CMorvaneMainLogic::Finalize"));
  for (int page = CMorvaneMainLogic::kPhonePage; page <= CMorvaneMainLogic::kPopupPage; ++page) {
    EXPECT_FALSE(bridge.channel(page)->bound());
  }
  EXPECT_FALSE(bridge.SendPageCmd(CMorvaneMainLogic::kSelectPhonePage, L"list.clear", L"", L"", L""));
  tasks.calls.clear();
  SendCmd(store, L"StartTask", L"name", L"1");
  EXPECT_TRUE(tasks.calls.empty());
  EXPECT_TRUE(phonePage.calls().empty());
}

}  // namespace

namespace {

TEST(PageBridgeWithTheSystemControl, TheHostsClientSiteAnswersTheChannelAndTheBlankPageNothing) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PmPageBridgeTestParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, wc.lpszClassName, L"pages", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                300, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(parent, nullptr);
  {
    RecordingTasks tasks;
    CMorvaneMainLogic bridge(tasks);
    ui::CCustomWebBrowser phone;
    ASSERT_TRUE(phone.Create(parent, 1, 64, 300, 200));
    ASSERT_TRUE(phone.Create(parent, 1, 64, 300, 200));
    bridge.Initialize(parent, nullptr, &phone, nullptr, nullptr);

    IDocHostUIHandler* handler = nullptr;
    ASSERT_NE(phone.host().clientSite(), nullptr);
    ASSERT_EQ(phone.host().clientSite()->QueryInterface(IID_IDocHostUIHandler,
                                                        reinterpret_cast<void**>(&handler)),
              S_OK);
    IDispatch* external = nullptr;
    EXPECT_EQ(handler->GetExternal(&external), S_OK);
    EXPECT_EQ(external, static_cast<IDispatch*>(bridge.channel(CMorvaneMainLogic::kPhonePage)));
    if (external != nullptr) external->Release();
    handler->Release();

    // The control shows "about:blank", which is no page of the platform and has no functions.
    EXPECT_FALSE(bridge.SendPageCmd(CMorvaneMainLogic::kSelectPhonePage, L"list.clear", L"", L"",
                                    L""));
    EXPECT_FALSE(phone.CallJSFunction1(L"OnAppInit", L""));
    bridge.Finalize();
  }
  DestroyWindow(parent);
}

}  // namespace

namespace {

TEST(PageBridgeWithTheLogicWindow, ItsPageCommandsReachTheProgramsLogicWindow) {
  GetUIStateFlags().Clear();
  SetDeploymentSettings(DeploymentSettings());
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PmPageBridgeLogicParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, wc.lpszClassName, L"main", WS_POPUP, 0, 0, 100, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
  ASSERT_NE(parent, nullptr);
  lwtest::CallLog log;
  LogicWindowSeams seams;
  seams.taskList = [&log](CPelmarUIDlg&) {
    return std::unique_ptr<LogicTaskList>(new lwtest::RecordingTaskList(log));
  };
  {
    CPelmarUIDlg window(seams);
    ASSERT_TRUE(window.Create(parent));
    RecordingTasks tasks;
    CMorvaneMainLogic bridge(tasks);
    FakePage page(kPageFunctions, kPlatformPage);
    ui::CCustomWebBrowser phone;
    phone.SetPageSource(&page);
    bridge.Initialize(parent, nullptr, &phone, nullptr, nullptr);
    bridge.SetUIDlg(&window);
    EXPECT_EQ(tasks.calls.back(), "SetUIDlg");

    auto send = [&](const wchar_t* command, const wchar_t* parameter, long id) {
      ScriptArgs args;
      args.Text(command).Text(parameter).Int(id);
      EXPECT_EQ(CallExternal(phone.host().externalDispatch(), L"ZrMorvaneSendCmd", args), S_OK);
    };
    log.Take();
    // The task page shown makes the logic window refresh it; the phone page asks nothing of the
    // task list.
    send(L"page.loaded", L"phone", 0);
    send(L"page.loaded", L"task", 0);
    std::vector<std::string> seen;
    EXPECT_TRUE(ui::testing::PumpUntil([&] {
      for (const std::string& entry : log.Take()) seen.push_back(entry);
      return !seen.empty();
    }));
    ui::testing::PumpPending();
    for (const std::string& entry : log.Take()) seen.push_back(entry);
    EXPECT_EQ(seen, std::vector<std::string>{"RefreshPage"});
    send(L"CancelWifiInstall", L"", -3);
    send(L"do_ConnectWifi_Password", L"1234", 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"CancelWifiInstall -3", "EnterWifiMode"}));
    EXPECT_TRUE(window.IsWifiMode());
    bridge.Finalize();
  }
  DestroyWindow(parent);
}

}  // namespace
