/*
 * Runs dialogs built from a resource template through their life: modeless and modal creation, a
 * failed creation, and use as a message filter. A small dialog class logs each message it is given
 * and answers a few in fixed ways, so the tests can check both the order of messages and the way
 * results return to the sender.
 */
#include "platform/ui/dialog.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/testing/ui_test_helpers.h"
#include "ui_test_ids.h"

namespace {

constexpr UINT kEndWith = WM_APP + 20;

class TestDialog : public ui::Dialog {
 public:
  TestDialog() : ui::Dialog(IDD_TEST_DIALOG) {}
  std::vector<UINT> seen;
  HWND finalHandle = nullptr;
  HBRUSH staticBrush = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  bool endAtInit = false;

 protected:
  // The message is logged before it is handled, so seen keeps the order of arrival. Returning true
  // means that result is the answer; what is not handled here goes on to the base class.
  bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    seen.push_back(msg);
    switch (msg) {
      case WM_INITDIALOG:
        // Posted, not called directly, so the dialog ends from its modal loop after initialisation
        // is complete. The 7 travels as wParam to EndDialog and comes back from DoModal.
        if (endAtInit) PostMessageW(hwnd, kEndWith, 7, 0);
        result = TRUE;
        return true;
      case kEndWith:
        EndDialog(static_cast<INT_PTR>(wp));
        return true;
      case WM_CTLCOLORSTATIC:
        result = reinterpret_cast<LRESULT>(staticBrush);
        return true;
      case WM_NCHITTEST:
        result = HTCAPTION;
        return true;
      default:
        return ui::Dialog::ProcessWindowMessage(hwnd, msg, wp, lp, result);
    }
  }
  void OnFinalMessage(HWND hwnd) override { finalHandle = hwnd; }
};

TEST(Dialog, ModelessFromTemplateSeesItsFontBeforeInitDialog) {
  TestDialog dialog;
  HWND hwnd = dialog.Create(nullptr);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(dialog.hwnd(), hwnd);
  ASSERT_GE(dialog.seen.size(), 2u);
  // WM_SETFONT comes before WM_INITDIALOG, so this holds only if the object is attached to its
  // window from the very first messages.
  EXPECT_EQ(dialog.seen[0], static_cast<UINT>(WM_SETFONT));
  EXPECT_NE(std::find(dialog.seen.begin(), dialog.seen.end(), static_cast<UINT>(WM_INITDIALOG)),
            dialog.seen.end());
  EXPECT_NE(GetDlgItem(hwnd, IDC_TEST_BUTTON), nullptr);

  // Answers that go back directly and answers that go through the message result.
  HDC dc = GetDC(hwnd);
  EXPECT_EQ(SendMessageW(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDC_TEST_LINK))),
            reinterpret_cast<LRESULT>(dialog.staticBrush));
  ReleaseDC(hwnd, dc);
  // Windows takes a colour message's answer from the dialog procedure's own return value, but a
  // hit test's answer from DWLP_MSGRESULT.
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(5, 5)), HTCAPTION);

  dialog.EndDialog(0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(dialog.finalHandle, hwnd);
  EXPECT_EQ(dialog.hwnd(), nullptr);
}

TEST(Dialog, ModalAnswersWhatEndDialogWasGiven) {
  TestDialog dialog;
  dialog.endAtInit = true;
  EXPECT_EQ(dialog.DoModal(nullptr), 7);
  EXPECT_EQ(dialog.hwnd(), nullptr);
}

TEST(Dialog, AMissingTemplateGivesNoWindow) {
  class Missing : public ui::Dialog {
   public:
    Missing() : ui::Dialog(4321) {}
  } missing;
  EXPECT_EQ(missing.Create(nullptr), nullptr);
  // A dialog that could not be made answers -1, which keeps it apart from one that was ended with
  // 0.
  EXPECT_EQ(missing.DoModal(nullptr), -1);
}

TEST(Dialog, AsAFilterItTakesTheDialogKeys) {
  TestDialog dialog;
  HWND hwnd = dialog.Create(nullptr);
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  ui::MessageLoop loop;
  loop.AddMessageFilter(&dialog);
  SetFocus(GetDlgItem(hwnd, IDC_TEST_BUTTON));
  // The key message is built by hand and never queued, so the test needs no real keyboard input.
  // The second message has no window and does not belong to the dialog, so it must pass through.
  MSG tab = {GetDlgItem(hwnd, IDC_TEST_BUTTON), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  EXPECT_TRUE(loop.PreTranslateMessage(&tab));
  MSG other = {nullptr, WM_APP, 0, 0, 0, {0, 0}};
  EXPECT_FALSE(loop.PreTranslateMessage(&other));
  dialog.EndDialog(0);
}

}  // namespace
