// The server-encoding library's readers of the server's answers: the answer envelope
// (WriteRspPacket) and the answer bodies (WriteRspCmdBody), into output buffers of every size.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "platform/yvodll/yvodll.h"

namespace {

const int kAnswers[] = {1, 2, 3, 100};

// The answer must stay within the capacity, and a larger buffer must not change it.
template <class Call>
void Within(uint8_t pick, Call call) {
  int capacity = 1 << 16;
  std::vector<unsigned char> out(capacity);
  int written = call(out.data(), capacity);
  FUZZ_CHECK(written <= capacity);
  FUZZ_CHECK(written > 0 || written == YVODLL_BAD_ARGUMENTS || written == YVODLL_OUTPUT_TOO_SMALL ||
             written == YVODLL_MALFORMED || written == YVODLL_UNKNOWN_COMMAND || written == 0);
  if (written <= 0) return;
  // A buffer exactly as large gives the same bytes; one byte less is refused. The tight buffer
  // is its own allocation, so a write past it is seen.
  std::vector<unsigned char> tight(written);
  FUZZ_CHECK(call(tight.data(), written) == written);
  FUZZ_CHECK(std::equal(tight.begin(), tight.end(), out.begin()));
  if ((pick & 0x80) != 0) {
    std::vector<unsigned char> small(written - 1 > 0 ? written - 1 : 1);
    FUZZ_CHECK(call(small.data(), written - 1) == YVODLL_OUTPUT_TOO_SMALL);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  // A copy of exactly the input's length, so that a read past it is seen.
  std::vector<unsigned char> input(in.data, in.data + in.size);
  const unsigned char* bytes = input.empty() ? nullptr : input.data();
  int length = static_cast<int>(input.size());
  if ((in.pick & 0x07) == 0x07) {
    Within(in.pick, [&](unsigned char* out, int capacity) {
      return WriteRspPacket(bytes, length, out, capacity);
    });
  } else {
    int answer = kAnswers[(in.pick & 0x07) % 4];
    Within(in.pick, [&](unsigned char* out, int capacity) {
      return WriteRspCmdBody(answer, bytes, length, out, capacity);
    });
  }
  return 0;
}
