// Paint cost of the owner-drawn buttons, beside a plain BitBlt of the same size:
//   - an animation step (CGdiPngButton::NextFrame: the next pre-composed frame copied to the
//     window at once) against a BitBlt of the frame's size to the same window;
//   - a CPngButton paint (snapshot, per-pixel AlphaBlend of one cell, copy out) into a memory
//     DC against a BitBlt of the button's size between memory DCs.
// Needs a display (run under Xvfb, as the tests do) and the program's pictures beside it.
// Usage: ui_paint_bench [rounds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/button_factories.h"
#include "app/gdi_png_button.h"
#include "app/program_path.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace {

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

void Report(const char* what, int rounds, double ours, double anchor) {
  printf("%-34s %8.2f us   plain BitBlt %8.2f us   ratio %.2f\n", what, ours / rounds * 1e6,
         anchor / rounds * 1e6, ours / anchor);
}

const wchar_t kHostClass[] = L"PmPaintBenchHost";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 2000;
  if (rounds <= 0) rounds = 2000;
  ui::Window::RegisterWindowClass(kHostClass, 0, nullptr,
                                  reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  ui::Window host;
  RECT rc = {100, 100, 400, 250};
  if (host.Create(kHostClass, nullptr, L"bench", WS_POPUP | WS_VISIBLE, 0, rc) == nullptr) {
    fprintf(stderr, "no window: is there a display?\n");
    return 1;
  }
  Pump();

  // Animation: ten frames of the close button's strip, composed on the host's background.
  HWND animControl = CreateWindowExW(0, L"Button", L"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10,
                                     10, 129, 26, host.hwnd(), reinterpret_cast<HMENU>(1), nullptr,
                                     nullptr);
  app::CGdiPngButton* anim =
      app::CreateGdiPngButton(animControl, L"\\image\\Com_Close.png", 1, 129, true);
  anim->SnapshotBackground();
  const std::wstring frame = app::MakeProgramPath(L"\\image\\Com_Close.png");
  for (int i = 0; i < 10; ++i) anim->AddFrame(frame.c_str());
  if (anim->cellWidth() != 129) {
    fprintf(stderr, "the pictures are not beside the program\n");
    return 1;
  }
  Pump();
  double t0 = Now();
  for (int i = 0; i < rounds; ++i) anim->NextFrame();
  double step = Now() - t0;
  HDC window = GetDC(animControl);
  ui::MemoryDC source(129, 26, window);
  t0 = Now();
  for (int i = 0; i < rounds; ++i) BitBlt(window, 0, 0, 129, 26, source.dc(), 0, 0, SRCCOPY);
  GdiFlush();
  double stepAnchor = Now() - t0;
  ReleaseDC(animControl, window);
  Report("animation step (129 x 26)", rounds, step, stepAnchor);

  // A PNG button's paint into a memory DC, after its background snapshot exists.
  HWND pngControl = CreateWindowExW(0, L"Button", L"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10,
                                    60, 43, 26, host.hwnd(), reinterpret_cast<HMENU>(2), nullptr,
                                    nullptr);
  app::CPngButton* png = app::CreatePngButton(pngControl, L"\\image\\Com_Close.png", 3, 43, true);
  ui::MemoryDC target(43, 26);
  for (int i = 0; i < 2; ++i) png->Paint(target.dc(), 0, 0);
  t0 = Now();
  for (int i = 0; i < rounds; ++i) png->Paint(target.dc(), 0, 0);
  GdiFlush();
  double paint = Now() - t0;
  ui::MemoryDC from(43, 26);
  t0 = Now();
  for (int i = 0; i < rounds; ++i) BitBlt(target.dc(), 0, 0, 43, 26, from.dc(), 0, 0, SRCCOPY);
  GdiFlush();
  double paintAnchor = Now() - t0;
  Report("PNG button paint (43 x 26)", rounds, paint, paintAnchor);
  return 0;
}
