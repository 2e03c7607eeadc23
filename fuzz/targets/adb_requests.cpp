// What the debug-bridge host reads from outside before it trusts it: a device packet's header
// and payload checks, and a client request's length digits and target prefix.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "adb/transport/request_target.h"
#include "adb/transport/transport.h"
#include "fuzz_input.h"

namespace {

void Packet(const uint8_t* data, uint32_t size) {
  std::unique_ptr<apacket> p(new apacket());
  if (size < sizeof(amessage)) return;
  memcpy(&p->msg, data, sizeof(amessage));
  uint32_t payload = size - sizeof(amessage);
  if (payload > MAX_PAYLOAD) payload = MAX_PAYLOAD;
  memcpy(p->data, data + sizeof(amessage), payload);
  if (check_header(p.get()) != 0) return;
  FUZZ_CHECK(p->msg.data_length <= MAX_PAYLOAD);
  check_data(p.get());
}

void Request(const uint8_t* data, uint32_t size) {
  if (size >= 4) {
    int length = unhex4(data);
    FUZZ_CHECK(length >= -1 && length <= 0xFFFF);
  }
  // The smart socket hands over at most 1024 characters with a terminating zero.
  if (size > 1024) size = 1024;
  std::unique_ptr<char[]> request(new char[size + 1]);
  memcpy(request.get(), data, size);
  request[size] = 0;
  const size_t length = strlen(request.get());
  ParsedRequest parsed;
  parse_request_target(request.get(), &parsed);
  FUZZ_CHECK(parsed.service >= request.get() && parsed.service <= request.get() + length);
  if (parsed.serial) FUZZ_CHECK(parsed.serial >= request.get() && parsed.serial < parsed.service);
  if (!parsed.is_host) FUZZ_CHECK(parsed.service == request.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  if (in.pick % 2 == 0)
    Packet(in.data, in.size);
  else
    Request(in.data, in.size);
  return 0;
}
