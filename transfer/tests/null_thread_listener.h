// A ThreadListener that does nothing and accepts everything (every block, status and size), as
// the base of the tests' listeners: each overrides only what it watches.
#pragma once

#include <string>

#include "transfer/ondrel/thread_listener.h"

namespace ondreltest {

// Each override here is checked against ThreadListener by the compiler. A derived listener should
// mark its own methods override too: with a mismatched signature the do-nothing version here would
// stay in effect and the test would watch nothing.
class NullThreadListener : public Ondrel::ThreadListener {
 public:
  using Url = Ondrel::Url;
  void onCycleStart(const Url&, uint32_t) override {}
  void onConnecting(const Url&) override {}
  void onEvent5028(const Url&, uint8_t, uint32_t, uint32_t) override {}
  void onUrlText(const Url&, const Url&) override {}
  bool onEvent5032(const Url&, int32_t) override { return true; }
  void onFileName(const Url&, std::string) override {}
  // Accepts the size without writing through the pointer, so the caller's value stands.
  bool onFileSize(const Url&, uint32_t, uint32_t, int32_t, uint32_t*) override { return true; }
  bool onEvent5031(const Url&, uint8_t, int32_t) override { return true; }
  // Zero is the accepting answer here, unlike the bool callbacks, which accept with true.
  int32_t onData(const Url&, const char*, uint32_t, uint32_t, uint32_t) override { return 0; }
  void onEvent5037(const Url&, uint32_t, uint32_t, const char*, uint32_t) override {}
  void onFinished(const Url&, int32_t, int32_t, uint32_t, uint8_t) override {}
  void onThreadEnd(const Url&, uint32_t, uint32_t) override {}
  void onRequest(const Url&, const Ondrel::RequestInfo*) override {}
  void onBlockRange(const Url&, uint32_t, uint32_t, uint32_t) override {}
  // Leaves both output strings as they came, so no login is supplied.
  void onCredentials(const Url&, const std::string&, std::string&, std::string&) override {}
  void onEvent5040(const Url&, int32_t) override {}
  void onEvent5041(const Url&, int32_t) override {}
  void onEvent5043(const Url&, const Ondrel::ThreadNoteRecord&) override {}
  void onStatistics(const Url&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                    uint32_t, uint32_t, uint32_t) override {}
};

}  // namespace ondreltest
