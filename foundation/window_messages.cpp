/*
 * Queues a window command with its packet and returns without waiting for the receiver.
 */
#include "foundation/window_messages.h"

#include "foundation/debug_log.h"

bool PostPacketToWindow(HWND window, uint32_t windowCommand, KVPacket* packet) {
  if (window && PostMessageW(window, WM_UIDLG_COMMAND, static_cast<WPARAM>(windowCommand),
                             reinterpret_cast<LPARAM>(packet))) {
    return true;
  }
  DebugLog("window", "command %u not posted (error %lu)\n", static_cast<unsigned>(windowCommand),
           GetLastError());
  // Deleting null does nothing, so a command without a packet may fail here too.
  delete packet;
  return false;
}
