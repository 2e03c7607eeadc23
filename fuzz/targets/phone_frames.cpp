// The phone link's reply stream: the walk over length-prefixed frames (yvoDll_decodeMsg) and the
// decoding of each envelope into its reply, its flat record and the sink's calls, into output
// buffers of the size the first input byte picks.
#include <vector>

#include "fuzz_input.h"
#include "protocol/phone_codec.h"
#include "protocol/phone_exports.h"

namespace {

// Counts what reaches the sink; the records are read so that a bad one is seen.
class CountingSink : public PhoneCodecSink {
 public:
  void SetInstalledApps(const std::vector<InstalledAppInfo>& apps) override {
    for (const auto& a : apps) bytes += a.pkgName.size() + a.ver.size();
  }
  void SetHallInfo(const TBodyHallInfo2PCRsp&) override { ++calls; }
  void OnPhoneGameAdded(const TGameBrief&) override { ++calls; }
  void OnPhoneGameRemoved(int64_t) override { ++calls; }
  void PostJobEvent(int32_t, PhoneReplyEvent) override { ++calls; }
  size_t calls = 0;
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  static CountingSink sink;
  SetPhoneCodecSink(&sink);
  const uint32_t capacity = (in.pick & 0x80) != 0 ? kPhoneReplyScratch : in.pick;
  std::vector<uint8_t> out(capacity);
  std::vector<uint8_t> stream(in.data, in.data + in.size);  // exact, so a read past it is seen
  uint32_t outLength = 0;
  int16_t bodyType = 0, version = 0;
  int32_t consumed = yvoDll_decodeMsg(stream.data(), static_cast<int32_t>(stream.size()),
                                      out.data(), capacity, &outLength, &bodyType, &version);
  FUZZ_CHECK(consumed >= 0 && static_cast<uint32_t>(consumed) <= in.size);
  if (in.size >= 2) {
    // The envelope alone, as the first frame's length field would give it.
    std::vector<uint8_t> envelope(stream.begin() + 2, stream.end());
    if (DecodePhoneFrame(envelope.data(), static_cast<uint32_t>(envelope.size()), out.data(),
                         capacity, &outLength, &bodyType, &version) &&
        bodyType >= kPhoneBodyHallRunInfo && bodyType <= kPhoneBodyDownloadAppInfo) {
      FUZZ_CHECK(outLength <= capacity);
    }
  }
  return 0;
}
