// The anchor of main_window_bench: a bare platform/ui dialog program, started the same way as the
// main program. It shows the About template (dialog 100) modeless and runs the message loop.
#include <windows.h>

#include "platform/ui/dialog.h"
#include "platform/ui/message_loop.h"

namespace {

class BareDialog : public ui::Dialog {
 public:
  BareDialog() : ui::Dialog(100) {}

 protected:
  void OnFinalMessage(HWND) override { PostQuitMessage(0); }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ui::MessageLoop loop;
  ui::AppModule::Instance().AddMessageLoop(&loop);
  BareDialog dialog;
  if (!dialog.Create(nullptr)) return 1;
  loop.AddMessageFilter(&dialog);
  ShowWindow(dialog.hwnd(), SW_SHOW);
  const int result = loop.Run();
  ui::AppModule::Instance().RemoveMessageLoop();
  return result;
}
