/*
 * Checks the browser host in two ways. Some tests create the system's real control in a hidden
 * parent window and follow its lifetime, its external object and its event connection. The others
 * need no window: a fake page set as the page source records the script calls, and control events
 * are passed straight to Invoke. Reference counts on the fake page show whether what the browser
 * took was given back.
 */
#include "platform/ui/custom_web_browser.h"

#include <gtest/gtest.h>
#include <mshtmhst.h>
#include <exdispid.h>

#include <string>
#include <vector>

#include "platform/ui/testing/fake_page.h"
#include "platform/ui/testing/ui_test_helpers.h"

namespace {

const wchar_t kParentClass[] = L"PmBrowserTestParent";

// The window is never shown, as the style lacks WS_VISIBLE. A second test registering the same
// class only gets a failure that is ignored, since the class from the first is still there. The
// caller destroys the window.
HWND MakeParent() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kParentClass;
  RegisterClassW(&wc);
  return CreateWindowExW(0, kParentClass, L"browser test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Walks the sibling chain, so only direct children count; windows the control creates inside its
// host do not.
int CountChildren(HWND parent) {
  int count = 0;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    ++count;
  }
  return count;
}

// Takes the route the control itself uses to find window.external: from the client site to its
// IDocHostUIHandler, then GetExternal. The answer carries a reference the caller must release;
// null means that a step on the way failed or that no object was set.
IDispatch* ExternalOfSite(const ui::CCustomWebBrowser& browser) {
  IOleClientSite* site = browser.host().clientSite();
  if (site == nullptr) return nullptr;
  IDocHostUIHandler* handler = nullptr;
  if (FAILED(site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler)))) {
    return nullptr;
  }
  IDispatch* external = nullptr;
  handler->GetExternal(&external);
  handler->Release();
  return external;
}

TEST(CustomWebBrowser, HostsTheSystemControlOnceAndGivesPagesOurExternalObject) {
  HWND parent = MakeParent();
  ASSERT_NE(parent, nullptr);
  // Any dispatch stands for the page's external object; a fake page counts its references.
  ui::testing::FakePage external({});
  {
    // The inner scope destroys the browser while the parent window still exists, so the reference
    // count checked after it covers the browser's whole life.
    ui::CCustomWebBrowser browser;
    // Before Create there is no control to navigate, and the answer says so with its own code.
    EXPECT_EQ(browser.Navigate(L"about:blank"), ui::CCustomWebBrowser::kNoControl);
    ASSERT_TRUE(browser.Create(parent, 1, 2, 300, 200));
    HWND host = browser.GetHWND();
    ASSERT_NE(host, nullptr);
    // A second Create succeeds without doing anything new: the handle stays the same and the
    // parent still has one child, although another rectangle was asked for.
    EXPECT_TRUE(browser.Create(parent, 5, 5, 10, 10));
    EXPECT_EQ(browser.GetHWND(), host);
    EXPECT_EQ(CountChildren(parent), 1);
    IWebBrowser2* control = browser.GetWebBrowser();
    ASSERT_NE(control, nullptr) << "the system's web browser control is not creatable";
    // GetWebBrowser hands out a counted reference, so the test gives it back at once.
    control->Release();
    EXPECT_TRUE(browser.advised());

    browser.SetExternalDispatch(&external);
    IDispatch* answered = ExternalOfSite(browser);
    EXPECT_EQ(answered, static_cast<IDispatch*>(&external));
    // This gives back the reference GetExternal added; without it the final count would be 1 even
    // if the browser released its own.
    if (answered != nullptr) answered->Release();

    // The blank start page has no script window here: the call answers false and does nothing.
    ui::testing::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(browser.CallJSFunction1(L"OnAppInit", L"x"));
    EXPECT_EQ(browser.Navigate(L"about:blank"), ui::CCustomWebBrowser::kNavigated);
    // A condition that never holds turns this into 300 ms of plain message dispatching, in which
    // the navigation can proceed.
    ui::testing::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(browser.CallJSFunction4(L"OnZrMorvaneCmd", L"a", L"b", L"c", L"d"));
  }
  // The browser let go of the external object with its host.
  EXPECT_EQ(external.refs(), 0);
  DestroyWindow(parent);
}

}  // namespace

namespace {

using ui::testing::FakePage;

// Runs the four call functions against the same page, each with its own count of texts, and
// compares the whole recorded call. The page does not own the browser nor the browser the page;
// the test holds both.
TEST(CustomWebBrowser, PageFunctionsGetTheirTextsInOrderAsOneMethodCall) {
  ui::CCustomWebBrowser browser;
  FakePage page({L"F1", L"F2", L"F3", L"F4"});
  browser.SetPageSource(&page);
  // The empty second text must still arrive as an argument of type VT_BSTR, not be dropped, and
  // the Chinese one shows that wide text passes unchanged.
  const std::vector<std::wstring> all = {L"one", L"", L"三", L"four"};
  for (size_t count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    // Without this the records of earlier rounds would remain and the size check would fail from
    // the second round on.
    page.ClearCalls();
    bool answer = false;
    switch (count) {
      case 1: answer = browser.CallJSFunction1(L"F1", all[0]); break;
      case 2: answer = browser.CallJSFunction2(L"F2", all[0], all[1]); break;
      case 3: answer = browser.CallJSFunction3(L"F3", all[0], all[1], all[2]); break;
      default: answer = browser.CallJSFunction4(L"F4", all[0], all[1], all[2], all[3]); break;
    }
    EXPECT_TRUE(answer);
    ASSERT_EQ(page.calls().size(), 1u);
    const ui::testing::PageCall& call = page.calls()[0];
    EXPECT_EQ(call.function, L"F" + std::to_wstring(count));
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.locale, static_cast<LCID>(0x800));
    EXPECT_EQ(call.argCount, count);
    EXPECT_EQ(call.namedCount, 0u);
    EXPECT_EQ(call.types, std::vector<VARTYPE>(count, VT_BSTR));
    // For count 2 this expects "one" and then the empty text, the order in which the caller gave
    // them.
    EXPECT_EQ(call.texts, std::vector<std::wstring>(all.begin(), all.begin() + count));
  }
  // Every reference the call took on the page's window was given back.
  EXPECT_EQ(page.refs(), 0);
}

TEST(CustomWebBrowser, AMissingFunctionOrPageAnswersFalse) {
  ui::CCustomWebBrowser browser;
  FakePage page({L"OnAppInit"});
  browser.SetPageSource(&page);
  EXPECT_FALSE(browser.CallJSFunction1(L"onappinit", L"x"));  // names are exact
  EXPECT_FALSE(browser.CallJSFunction1(L"OnMissing", L"x"));
  // The count is saved first because the two failed calls above may already have raised it.
  int lookups = page.nameLookups();
  EXPECT_FALSE(browser.CallJSFunction1(L"", L"x"));
  EXPECT_EQ(page.nameLookups(), lookups);  // an empty name is not even looked up
  page.SetLoaded(false);
  EXPECT_FALSE(browser.CallJSFunction1(L"OnAppInit", L"x"));
  EXPECT_TRUE(page.calls().empty());
  // The failing paths must balance too: a window fetched for a name that turned out to be unknown
  // still has to be released.
  EXPECT_EQ(page.refs(), 0);
  // Without a page source and without a control there is no page either.
  ui::CCustomWebBrowser bare;
  EXPECT_FALSE(bare.CallJSFunction2(L"OnAppInit", L"a", L"b"));
  EXPECT_EQ(bare.GetLocationURL(), L"");
  EXPECT_EQ(bare.GetDocumentURL(), L"");
}

VARIANT Int(long value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// With VT_I4 the value goes into lVal instead of boolVal. That allows an integer 1, which differs
// from VARIANT_TRUE, as that is -1.
VARIANT Bool(VARIANT_BOOL value, VARTYPE type = VT_BOOL) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  if (type == VT_BOOL) v.boolVal = value;
  else v.lVal = value;
  return v;
}

// Feeds command state events directly to Invoke, with no control present. Each case uses a new
// browser, turns both states on, sends one event and checks both flags, so a change to the wrong
// flag shows as well. An event that does not apply is still answered with S_OK.
TEST(CustomWebBrowser, CommandStateChangeSetsTheNavigationStates) {
  struct Case {
    const char* what;
    DISPID event;
    long command;
    VARIANT enable;
    UINT argCount;
    bool forward;
    bool back;
  };
  // Each case starts from forward and back both on.
  const Case cases[] = {
      {"forward off", DISPID_COMMANDSTATECHANGE, CSC_NAVIGATEFORWARD, Bool(VARIANT_FALSE), 2,
       false, true},
      {"back off", DISPID_COMMANDSTATECHANGE, CSC_NAVIGATEBACK, Bool(VARIANT_FALSE), 2, true,
       false},
      {"an integer 1 is not VARIANT_TRUE", DISPID_COMMANDSTATECHANGE, CSC_NAVIGATEBACK,
       Bool(1, VT_I4), 2, true, false},
      {"another command", DISPID_COMMANDSTATECHANGE, 3, Bool(VARIANT_FALSE), 2, true, true},
      {"one argument only", DISPID_COMMANDSTATECHANGE, CSC_NAVIGATEBACK, Bool(VARIANT_FALSE), 1,
       true, true},
      {"another event", DISPID_BEFORENAVIGATE2, CSC_NAVIGATEBACK, Bool(VARIANT_FALSE), 2, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::CCustomWebBrowser browser;
    // Starting from on matters: were the flags off at first, a case that turns one off could not
    // be told from a case that is ignored.
    VARIANT on[] = {Bool(VARIANT_TRUE), Int(CSC_NAVIGATEFORWARD)};
    DISPPARAMS params = {on, nullptr, 2, 0};
    ASSERT_EQ(browser.Invoke(DISPID_COMMANDSTATECHANGE, IID_NULL, 0, DISPATCH_METHOD, &params,
                             nullptr, nullptr, nullptr),
              S_OK);
    // params still points at this array, so changing the element is enough to make the next event
    // switch on the back state.
    on[1] = Int(CSC_NAVIGATEBACK);
    browser.Invoke(DISPID_COMMANDSTATECHANGE, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                   nullptr, nullptr);
    ASSERT_TRUE(browser.canGoForward() && browser.canGoBack());

    // Reversed, as the control sends them: enable first. With one argument only the command.
    VARIANT args[] = {c.enable, Int(c.command)};
    // With one argument the pointer skips the enable value, so rgvarg[0] is the command and there
    // is no second element to read.
    DISPPARAMS event = {c.argCount == 2 ? args : args + 1, nullptr, c.argCount, 0};
    EXPECT_EQ(browser.Invoke(c.event, IID_NULL, 0, DISPATCH_METHOD, &event, nullptr, nullptr,
                             nullptr),
              S_OK);
    EXPECT_EQ(browser.canGoForward(), c.forward);
    EXPECT_EQ(browser.canGoBack(), c.back);
  }
  ui::CCustomWebBrowser browser;
  // An event without any parameter block must be accepted and not dereferenced.
  EXPECT_EQ(browser.Invoke(DISPID_COMMANDSTATECHANGE, IID_NULL, 0, DISPATCH_METHOD, nullptr,
                           nullptr, nullptr, nullptr),
            S_OK);
}

// The parent goes away while the browser object is still alive. The browser must notice this from
// its host window's destruction, end its event connection and drop the control, so that later
// calls find neither a handle nor a control.
TEST(CustomWebBrowser, ADestroyedParentEndsTheEventsAndTheControlFirst) {
  HWND parent = MakeParent();
  ui::CCustomWebBrowser browser;
  ASSERT_TRUE(browser.Create(parent, 0, 0, 200, 100));
  ASSERT_TRUE(browser.advised());
  DestroyWindow(parent);
  EXPECT_FALSE(browser.advised());
  EXPECT_EQ(browser.GetHWND(), nullptr);
  EXPECT_EQ(browser.GetWebBrowser(), nullptr);
  EXPECT_EQ(browser.Navigate(L"about:blank"), ui::CCustomWebBrowser::kNoControl);
}

}  // namespace
