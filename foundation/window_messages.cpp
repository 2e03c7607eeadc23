#include "foundation/window_messages.h"

#include <cstdio>

bool PostPacketToWindow(HWND window, uint32_t windowCommand, KVPacket* packet) {
  if (window && PostMessageW(window, WM_UIDLG_COMMAND, static_cast<WPARAM>(windowCommand),
                             reinterpret_cast<LPARAM>(packet))) {
    return true;
  }
  char line[96];
  std::snprintf(line, sizeof line, "Morvane window command %u not posted (error %lu)\n",
                windowCommand, GetLastError());
  OutputDebugStringA(line);
  delete packet;
  return false;
}
