// The usage beacon: one fire-and-forget HTTP GET to the platform's statistics server per user
// event, with the event code in the query. Nothing is read back; failures are ignored.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// <windows.h> maps ReportEvent to the event log's ReportEventW; this program writes no event log.
#ifdef ReportEvent
#undef ReportEvent
#endif

class StatReporter {
 public:
  // Event codes of the device connection dialog.
  static constexpr int32_t kEventDebugHelperPage = 900001;
  static constexpr int32_t kEventFeedbackLink = 900002;

  // Sends the beacon for the event on a short-lived worker thread of its own, so the window
  // that asks never waits for the connection; returns at once.
  static void ReportEvent(int32_t eventCode);
  // The request itself, on the calling thread (blocks for the connection time).
  static void SendBeacon(const std::wstring& path);
  // The request path for an event (field12 -1, field19 32, field20 the code).
  static std::wstring BeaconPath(int32_t eventCode);
};
