/*
 * These tests drive the download dialog, which is never brought to the front, against a small HTTP
 * server on this machine. A case puts its settings in place, creates the dialog, clicks its send
 * button by message and then compares the dialog's state, its controls and the request the server
 * recorded. The deployment settings are shared by the whole process, so they have to be written
 * before the dialog is made and are put back after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/download_hall_dlg.h"
#include "foundation/deployment_settings.h"
#include "platform/ui/testing/ui_test_helpers.h"
#include "tests/tools/platform-server/platform_server_support.h"

namespace {

using app::CDownloadHallDlg;
using platformtest::PlatformServer;

const char kLimitAnswerHex[] = "3c703eb3acb9fdb7a2cbcdcfded6c63c2f703e";  // <p>超过发送限制</p> in GBK

// The buffer starts as zeros, so a control that doesn't exist reads as an empty string; text past
// 511 characters is cut.
std::wstring Text(HWND dlg, int id) {
  wchar_t text[512] = {};
  GetDlgItemTextW(dlg, id, text, 512);
  return text;
}

// The control's own visibility: the dialogs stay hidden (under Wine on Xvfb each hide of a shown
// top-level window waits about two seconds).
bool Visible(HWND dlg, int id) {
  // IsWindowVisible would also ask the parents and answer false for every control of a hidden
  // dialog, so the control's own style bit is read.
  return (GetWindowLongPtrW(GetDlgItem(dlg, id), GWL_STYLE) & WS_VISIBLE) != 0;
}
bool Enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }

class HallDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { platformtest::ClearProxyEnvironment(); }
  // The next test would otherwise inherit this one's server addresses.
  void TearDown() override { SetDeploymentSettings(DeploymentSettings()); }

  // Points the apps server at the stand-in and makes the (hidden) dialog.
  std::unique_ptr<CDownloadHallDlg> MakeDialog(const std::string& appsServer) {
    DeploymentSettings settings;
    settings.appsServer = appsServer;
    settings.imageServer = "127.0.0.1:8123";
    settings.makerHomeUrl = "http://www.halvorn.test/home.html";
    // The settings go in before Create because the browser has already been given its image
    // address by the time this method returns.
    SetDeploymentSettings(settings);
    auto dlg = std::make_unique<CDownloadHallDlg>();
    // EXPECT is used since the ASSERT macros return without a value and so can't stand in a method
    // that returns a pointer.
    EXPECT_NE(dlg->Create(nullptr), nullptr);
    return dlg;
  }

  // Sends the dialog the same WM_COMMAND a real click produces. SendMessageW returns only after
  // the handler has run, so callers can read smsState() on the next line. The message goes
  // straight to the dialog, so a disabled button would not hold it back.
  static void Send(CDownloadHallDlg& dlg, const wchar_t* number) {
    SetDlgItemTextW(dlg.hwnd(), app::kHallNumberBox, number);
    HWND button = GetDlgItem(dlg.hwnd(), app::kHallSendButton);
    SendMessageW(dlg.hwnd(), WM_COMMAND, MAKEWPARAM(app::kHallSendButton, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  }
};

// A number passes on its length and prefix alone: ten or twelve characters and the prefix 141 are
// refused, while a letter, a blank or a Chinese character after a good prefix goes out.
TEST_F(HallDialogTest, OnlyElevenCharactersAfterAKnownPrefixAreSentAndTheNumberIsEncoded) {
  PlatformServer server;
  ASSERT_TRUE(server.Start());
  struct Case {
    const wchar_t* number;
    app::SmsState state;
    const char* phone;  // the query's value, null when no request goes
  };
  // In the query & becomes %26, _ becomes %5F and = becomes %3D, and U+4E00 goes as its two GBK
  // bytes, %D2%BB. That literal is split in two because a hex escape would swallow the digits
  // after it.
  const Case cases[] = {
      {L"1512345678", app::kSmsBadNumber, nullptr},
      {L"14123456789", app::kSmsBadNumber, nullptr},
      {L"151234567890", app::kSmsBadNumber, nullptr},
      {L"15123456789", app::kSmsSent, "15123456789"},
      {L"1812345678a", app::kSmsSent, "1812345678a"},
      {L"13123&_=1&x", app::kSmsSent, "13123%26%5F%3D1%26x"},
      {L"15123 45678", app::kSmsSent, "15123%2045678"},
      {L"15123\x4e00" L"45678", app::kSmsSent, "15123%D2%BB45678"},
  };
  // Counts the requests the one server should have seen over all cases so far. The three refused
  // numbers must leave it at 0, and each later case raises it by one and reads the request with
  // that index.
  size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.phone ? c.phone : "(none)")));
    auto dlg = MakeDialog(server.HostSetting());
    Send(*dlg, c.number);
    EXPECT_EQ(dlg->smsState(), c.state);
    if (c.phone == nullptr) {
      EXPECT_TRUE(Visible(dlg->hwnd(), app::kHallBadNumberText));
      EXPECT_TRUE(Visible(dlg->hwnd(), app::kHallWarningIcon));
      EXPECT_EQ(server.RequestCount(), requests);
      continue;
    }
    ++requests;
    ASSERT_TRUE(server.WaitForRequests(requests, 5000));
    platformtest::Recorded r = server.Request(requests);
    EXPECT_EQ(r.Value("path"),
              std::string("/cgi-bin/sy/sms/send.cgi?id=55&phone=") + c.phone + "&_=999");
  }
}

TEST_F(HallDialogTest, TheRequestIsAnHttp10GetWithTheAgentAndTheMakersHomeAsReferrer) {
  PlatformServer server;
  ASSERT_TRUE(server.Start());
  auto dlg = MakeDialog(server.HostSetting());
  Send(*dlg, L"13912345678");
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  platformtest::Recorded r = server.Request(1);
  std::string firstLine = r.raw.substr(0, r.raw.find("\r\n"));
  EXPECT_EQ(firstLine, "GET /cgi-bin/sy/sms/send.cgi?id=55&phone=13912345678&_=999 HTTP/1.0");
  std::vector<std::string> headers = r.Values("header");
  // Compares whole header lines, so a different value or different capitals in the name count as
  // missing.
  auto has = [&](const std::string& line) {
    for (const std::string& h : headers) {
      if (h == line) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("User-Agent: Morvane")) << r.raw;
  EXPECT_TRUE(has("Referer: http://www.halvorn.test/home.html")) << r.raw;
}

// The status alone doesn't decide: a 200 carrying the limit text fails, while a 200 with another
// short body counts as sent. Any of the other statuses here, a refused connection and a timeout
// end in the same failed state.
TEST_F(HallDialogTest, OnlyAnEmptyEnoughSuccessCountsAsSent) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool stopServer;  // nothing listens: the connection is refused
    app::SmsState state;
  };
  const Case cases[] = {
      {"empty 200", {}, false, app::kSmsSent},
      {"200 with another text", {"--sms-body-hex", "6f6b"}, false, app::kSmsSent},
      {"the daily limit", {"--sms-body-hex", kLimitAnswerHex}, false, app::kSmsFailed},
      {"404", {"--sms-status", "404"}, false, app::kSmsFailed},
      {"500 with a page", {"--sms-status", "500", "--sms-body-hex", "3c703e"}, false, app::kSmsFailed},
      {"refused", {}, true, app::kSmsFailed},
      {"no answer", {"--sms-silent"}, false, app::kSmsFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformServer server;
    ASSERT_TRUE(server.Start(c.args));
    // The address is taken while the server still runs; once it has quit, the dialog is pointed at
    // a port where nothing listens.
    std::string host = server.HostSetting();
    if (c.stopServer) server.Get("/__quit");
    auto dlg = MakeDialog(host);
    // Set before the click, this bounds the wait in the case where the server accepts the request
    // and stays silent.
    dlg->SetRequestTimeout(1500);
    Send(*dlg, L"18612345678");
    EXPECT_EQ(dlg->smsState(), c.state);
    HWND h = dlg->hwnd();
    if (c.state == app::kSmsSent) {
      EXPECT_TRUE(Visible(h, app::kHallSentText));
      EXPECT_TRUE(Visible(h, app::kHallSuccessIcon));
    } else {
      EXPECT_TRUE(Visible(h, app::kHallFailedText));
      EXPECT_TRUE(Visible(h, app::kHallLimitNote));
      EXPECT_FALSE(Visible(h, app::kHallSentText));
      // A failure starts no countdown, so the user can try again at once.
      EXPECT_TRUE(Enabled(h, app::kHallSendButton));
    }
  }
}

// The countdown starts at 30 and drops by one a tick, so 28 ticks leave 2. The 29th tick ends it
// and brings back the idle state instead of showing 1.
TEST_F(HallDialogTest, TheCountdownKeepsTheInputsDisabledAcrossHideAndShowFor29Ticks) {
  PlatformServer server;
  ASSERT_TRUE(server.Start());
  auto dlg = MakeDialog(server.HostSetting());
  HWND h = dlg->hwnd();
  Send(*dlg, L"15912345678");
  ASSERT_EQ(dlg->smsState(), app::kSmsSent);
  EXPECT_EQ(Text(h, app::kHallCountdown), L"30 秒");
  EXPECT_EQ(Text(h, app::kHallCountdownText), L"后可重新发送");
  for (int tick = 1; tick <= 28; ++tick) ui::testing::StepTimer(h, CDownloadHallDlg::kCountdownTimer);
  EXPECT_EQ(Text(h, app::kHallCountdown), L"2 秒");

  // Hiding and showing in the middle of a countdown must neither enable the inputs nor clear the
  // number, or a second message could be sent early.
  dlg->ShowDialog(SW_HIDE);
  dlg->ShowDialog(SW_SHOWNA);
  EXPECT_EQ(dlg->smsState(), app::kSmsSent);
  EXPECT_FALSE(Enabled(h, app::kHallSendButton));
  EXPECT_FALSE(Enabled(h, app::kHallNumberBox));
  EXPECT_EQ(Text(h, app::kHallNumberBox), L"15912345678");

  ui::testing::StepTimer(h, CDownloadHallDlg::kCountdownTimer);
  EXPECT_EQ(dlg->smsState(), app::kSmsIdle);
  EXPECT_TRUE(Visible(h, app::kHallIdleText));
  EXPECT_TRUE(Enabled(h, app::kHallSendButton));
  EXPECT_TRUE(Enabled(h, app::kHallNumberBox));
  Send(*dlg, L"15912345678");
  EXPECT_EQ(dlg->smsState(), app::kSmsSent);
  // The second request shows that the number can really be sent again, not just that the state
  // changed.
  EXPECT_TRUE(server.WaitForRequests(2, 5000));

  // Outside the countdown a show starts afresh with an empty box.
  for (int tick = 0; tick < 29; ++tick) ui::testing::StepTimer(h, CDownloadHallDlg::kCountdownTimer);
  dlg->ShowDialog(SW_HIDE);
  dlg->ShowDialog(SW_SHOWNA);
  EXPECT_EQ(Text(h, app::kHallNumberBox), L"");
}

TEST_F(HallDialogTest, TheBrowserIsAskedForTheQrImageOnTheImageServerAndTheTextsStay) {
  // No number is sent in this test, so the apps server's address needs no listener.
  auto dlg = MakeDialog("127.0.0.1:1");
  EXPECT_EQ(dlg->browser().requestedUrl(),
            L"http://127.0.0.1:8123/images/pelmar/appdir/mobile/img_code_down_hall.png");
  HWND host = dlg->browser().GetHWND();
  ASSERT_NE(host, nullptr);
  RECT rc;
  GetWindowRect(host, &rc);
  // Window rectangles come in screen coordinates; passing the rectangle as two points turns both
  // corners into the dialog's client coordinates.
  MapWindowPoints(nullptr, dlg->hwnd(), reinterpret_cast<POINT*>(&rc), 2);
  EXPECT_EQ(rc.left, 40);
  EXPECT_EQ(rc.top, 85);
  EXPECT_EQ(rc.right - rc.left, 140);
  HWND h = dlg->hwnd();
  EXPECT_EQ(Text(h, app::kHallTitle), L"下载新版手机Pelmar");
  EXPECT_EQ(Text(h, app::kHallIdleText), L"免费发送下载地址到您的手机");
  EXPECT_EQ(Text(h, app::kHallDelayNote),
            L"                     短信可能有延迟，请等待1-2分钟，点击短信中的连接地址即可下载。");
  EXPECT_EQ(dlg->smsState(), app::kSmsIdle);
  EXPECT_TRUE(Visible(h, app::kHallIdleText));
  EXPECT_FALSE(Visible(h, app::kHallSendingText));
}

}  // namespace
