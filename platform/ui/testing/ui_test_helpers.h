// Helpers for tests of windows: pumping until a condition holds, finding a child by id,
// rendering into a memory DC to read pixels, and stepping a window timer by hand.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/ui/gdi.h"

namespace ui::testing {

// Dispatches this thread's messages until cond() holds or maxMs has passed; answers cond().
bool PumpUntil(const std::function<bool()>& cond, DWORD maxMs = 5000);
// Dispatches what is queued now (posted and sent messages, paints), without waiting.
void PumpPending();

// The descendant window with the control id, at any depth; null when there is none.
HWND FindChildById(HWND parent, int id);

// The window's client area painted into a memory DC through WM_PRINTCLIENT (filled with
// background first); with children, each visible child is painted over it at its place.
std::unique_ptr<MemoryDC> Render(HWND hwnd, bool withChildren = false,
                                 COLORREF background = RGB(0, 0, 0));

// Stops the window's own timer and delivers one WM_TIMER for it, so no real tick lands in a
// count; a handler that starts the timer again is stopped the next step.
void StepTimer(HWND hwnd, UINT_PTR id);

// Moves the real cursor to a client point of the window and delivers the move it causes.
void MoveCursorTo(HWND hwnd, int x, int y);

// A centre of a rectangle, for pixel probes.
inline POINT Centre(const RECT& rc) { return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

}  // namespace ui::testing
