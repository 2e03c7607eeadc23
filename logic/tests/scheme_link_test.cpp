/*
 * Runs IsProtocolUrl over a table of texts and checks both its answer and what it leaves in the
 * string it was given.
 */
#include <string>

#include <gtest/gtest.h>

#include "logic/scheme_link.h"

namespace {

// Letter case is ignored but position is not: one leading quote is accepted, two are refused. A
// refused text keeps its quotes.
TEST(SchemeLink, ThePrefixMayFollowOneQuoteAndTheQuotesAreRemoved) {
  const struct {
    const char* text;
    bool link;
    const char* after;
  } cases[] = {
      {"PELMARMORVANE://QUJD", true, "PELMARMORVANE://QUJD"},
      {"\"pelmarmorvane://QUJD\"", true, "pelmarmorvane://QUJD"},
      {"\"PelmarMorvane://QUJD", true, "PelmarMorvane://QUJD"},
      {"pelmarmorvane://x\"", true, "pelmarmorvane://x"},
      {"pelmarmorvane://", true, "pelmarmorvane://"},
      {"  pelmarmorvane://QUJD", false, "  pelmarmorvane://QUJD"},  // position 2
      {"\"\"pelmarmorvane://QUJD", false, "\"\"pelmarmorvane://QUJD"},
      {"pelmarmorvane:/QUJD", false, "pelmarmorvane:/QUJD"},
      {"silence PELMARMORVANE://QUJD", false, "silence PELMARMORVANE://QUJD"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // IsProtocolUrl edits its argument in place, so each row works on its own copy.
    std::string text = c.text;
    EXPECT_EQ(IsProtocolUrl(text), c.link);
    EXPECT_EQ(text, c.after);
  }
}

}  // namespace
