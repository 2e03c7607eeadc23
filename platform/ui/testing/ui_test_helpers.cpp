#include "platform/ui/testing/ui_test_helpers.h"

#include <vector>

namespace ui::testing {

void PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool PumpUntil(const std::function<bool()>& cond, DWORD maxMs) {
  DWORD start = GetTickCount();
  for (;;) {
    PumpPending();
    if (cond()) return true;
    if (GetTickCount() - start >= maxMs) return cond();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

namespace {

struct FindById {
  int id;
  HWND found;
};

BOOL CALLBACK FindByIdProc(HWND hwnd, LPARAM lp) {
  auto* find = reinterpret_cast<FindById*>(lp);
  if (GetDlgCtrlID(hwnd) == find->id) {
    find->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
  // Only direct children: each is painted with its own children in turn.
  if (GetParent(hwnd) == list->front()) list->push_back(hwnd);
  return TRUE;
}

// Each window paints at its own origin into a copy of what lies under it, which then goes back
// in place: controls that draw transparently see their parent's pixels, and none depends on a
// moved viewport origin (Wine's controls clip to their client rectangle in device units).
void PaintTree(HWND hwnd, HDC dc, POINT at, int width, int height, bool withChildren) {
  MemoryDC own(width, height);
  if (!own.ok()) return;
  BitBlt(own.dc(), 0, 0, width, height, dc, at.x, at.y, SRCCOPY);
  SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(own.dc()), PRF_CLIENT);
  if (withChildren) {
    std::vector<HWND> children = {hwnd};
    EnumChildWindows(hwnd, &CollectChild, reinterpret_cast<LPARAM>(&children));
    // EnumChildWindows walks top of the z-order first: paint bottom first.
    for (size_t i = children.size(); i-- > 1;) {
      HWND child = children[i];
      if (!IsWindowVisible(child)) continue;
      RECT rc;
      GetWindowRect(child, &rc);
      MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&rc), 2);
      PaintTree(child, own.dc(), {rc.left, rc.top}, rc.right - rc.left, rc.bottom - rc.top, true);
    }
  }
  GdiFlush();
  BitBlt(dc, at.x, at.y, width, height, own.dc(), 0, 0, SRCCOPY);
}

}  // namespace

HWND FindChildById(HWND parent, int id) {
  FindById find = {id, nullptr};
  EnumChildWindows(parent, &FindByIdProc, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

std::unique_ptr<MemoryDC> Render(HWND hwnd, bool withChildren, COLORREF background) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  auto surface = std::make_unique<MemoryDC>(rc.right, rc.bottom);
  if (!surface->ok()) return surface;
  surface->Fill(background);
  PaintTree(hwnd, surface->dc(), {0, 0}, rc.right, rc.bottom, withChildren);
  GdiFlush();
  return surface;
}

void StepTimer(HWND hwnd, UINT_PTR id) {
  KillTimer(hwnd, id);
  SendMessageW(hwnd, WM_TIMER, id, 0);
}

void MoveCursorTo(HWND hwnd, int x, int y) {
  POINT pt = {x, y};
  ClientToScreen(hwnd, &pt);
  SetCursorPos(pt.x, pt.y);
  PumpUntil([&] {
    POINT now;
    GetCursorPos(&now);
    return now.x == pt.x && now.y == pt.y;
  }, 1000);
  PumpPending();
}

}  // namespace ui::testing
