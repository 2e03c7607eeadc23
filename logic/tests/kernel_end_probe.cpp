// A program whose thread still throws into its own catch when the run ends, as the kernel's
// channels do (kernel_end_test.sh runs it).
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/mimsa_thread.h"
#include "foundation/tests/bus_test_support.h"

namespace {

std::atomic<long> g_caught{0};

struct RefusedConnect {};

// Like a transfer that retries a refused connect for the rest of the process.
void RetryForever(void*) {
  for (;;) {
    try {
      throw RefusedConnect();
    } catch (const RefusedConnect&) {
      g_caught.fetch_add(1);
    }
  }
}

TEST(KernelEnd, AThreadThatStillThrowsWhenTheRunEnds) {
  // Never stopped nor destroyed, like the kernel's threads.
  auto* thread = new mimsa::Thread<void (*)(void*)>(&RetryForever);
  ASSERT_TRUE(thread->Start(nullptr));
  ASSERT_TRUE(bustest::WaitUntil([] { return g_caught.load() > 1000; }, 20000));
}

}  // namespace
