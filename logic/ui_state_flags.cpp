/*
 * Each flag is stored separately, so a concurrent reader can see a half-finished reset;
 * ResetPhoneShowState leaves usbConnected as it was.
 */
#include "logic/ui_state_flags.h"

void UIStateFlags::ResetPhoneShowState() {
  deviceReady = 0;
  connectTimedOut = 0;
  driverFailed = 0;
  gameListShown = 0;
  appInitPending = 1;
}

void UIStateFlags::Clear() {
  usbConnected = 0;
  deviceReady = 0;
  driverFailed = 0;
  gameListShown = 0;
  connectTimedOut = 0;
  appInitPending = 0;
}

UIStateFlags& GetUIStateFlags() {
  static UIStateFlags flags;
  return flags;
}
