// The process-wide show-state flags of the phone connection, which the logic window, the main
// window and the page bridge read and write. Mostly the UI thread touches them, but the logic
// window's USB handling and the USB/driver thread's notices race with it, so each flag is atomic.
#pragma once

#include <atomic>
#include <cstdint>

struct UIStateFlags {
  std::atomic<int32_t> usbConnected{0};    // a USB (or Wi-Fi) phone is usable
  std::atomic<int32_t> deviceReady{0};     // the phone's device information has been shown
  std::atomic<int32_t> driverFailed{0};    // the driver installation failed
  std::atomic<int32_t> gameListShown{0};   // the phone's game list went to the phone page
  std::atomic<int32_t> connectTimedOut{0}; // the main window's connect timer ran out
  std::atomic<int32_t> appInitPending{0};  // the store page still has to get its app list

  // A USB phone came or went: nothing of the last phone is shown any more, and the store page
  // gets its app list again.
  void ResetPhoneShowState();
  // All six back to 0 (tests).
  void Clear();
};

UIStateFlags& GetUIStateFlags();
