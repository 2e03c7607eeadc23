// The exported functions of YvoDLL.dll. Nothing may leave them as an exception: they are called
// across the DLL boundary from C.
#include "platform/yvodll/yvodll.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/yvodll/server_schema.h"

namespace {

// Flat reply records are never larger than this: a text has a 16-bit length and the server's
// answers are bounded by the HTTP body the bus accepts.
constexpr uint32_t kFlatReplyLimit = 0x100000;

// Converts between the program's flat records and the server's encoded form. Each exported
// function here checks its arguments, then works inside Guarded, which turns exceptions into
// result codes. The result grows in a local vector and CopyOut moves it to the caller's buffer
// only when it is complete and fits, so a failed call leaves that buffer unchanged. Null input is
// accepted only with length 0.
bool ValidInput(const unsigned char* data, int length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// An empty result counts as a failure, so success is always a positive count. Callers must have
// checked that capacity is positive, since a negative one would become huge in the cast.
int CopyOut(const std::vector<uint8_t>& bytes, unsigned char* out, int capacity) {
  if (bytes.empty()) return YVODLL_MALFORMED;
  if (bytes.size() > static_cast<size_t>(capacity)) return YVODLL_OUTPUT_TOO_SMALL;
  std::memcpy(out, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

// Vector growth can throw as well as the walks, so everything that allocates belongs inside the
// callable. Running out of memory is reported as too small an output.
template <class Work>
int Guarded(Work work) {
  try {
    return work();
  } catch (const yvodll::Malformed&) {
    return YVODLL_MALFORMED;
  } catch (const yvodll::TooLarge&) {
    return YVODLL_OUTPUT_TOO_SMALL;
  } catch (const std::bad_alloc&) {
    return YVODLL_OUTPUT_TOO_SMALL;
  } catch (...) {
    return YVODLL_MALFORMED;
  }
}

}  // namespace

extern "C" int __cdecl WriteCmdBody(int command, const unsigned char* body, int bodyLength,
                                    unsigned char* out, int capacity) {
  if (!ValidInput(body, bodyLength) || out == nullptr || capacity <= 0) {
    return YVODLL_BAD_ARGUMENTS;
  }
  const yvodll::Layout* layout = yvodll::RequestBodyLayout(command);
  if (layout == nullptr) return YVODLL_UNKNOWN_COMMAND;
  return Guarded([&] {
    std::vector<uint8_t> tagged;
    // The length was checked above; without that, -1 would become 4294967295 in this cast.
    yvodll::FlatToTagged(*layout, body, static_cast<uint32_t>(bodyLength), tagged);
    return CopyOut(tagged, out, capacity);
  });
}

extern "C" int __cdecl WriteTPacket(const unsigned char* head, int headLength,
                                    const unsigned char* body, int bodyLength, unsigned char* out,
                                    int capacity) {
  if (!ValidInput(head, headLength) || !ValidInput(body, bodyLength) || out == nullptr ||
      capacity <= 0) {
    return YVODLL_BAD_ARGUMENTS;
  }
  return Guarded([&] {
    std::vector<uint8_t> request;
    yvodll::BuildRequestEnvelope(head, static_cast<uint32_t>(headLength), body,
                                 static_cast<uint32_t>(bodyLength), request);
    return CopyOut(request, out, capacity);
  });
}

extern "C" int __cdecl WriteRspCmdBody(int answer, const unsigned char* body, int bodyLength,
                                       unsigned char* out, int capacity) {
  if (!ValidInput(body, bodyLength) || out == nullptr || capacity <= 0) {
    return YVODLL_BAD_ARGUMENTS;
  }
  const yvodll::Layout* layout = yvodll::AnswerBodyLayout(answer);
  if (layout == nullptr) return YVODLL_UNKNOWN_COMMAND;
  return Guarded([&] {
    std::vector<uint8_t> flat;
    // The smaller of the two bounds stops the walk early, before a record that could not be
    // delivered is built in full: a capacity of 10240 gives 10240, one of 2000000 gives 1048576.
    const uint32_t limit = static_cast<uint32_t>(capacity) < kFlatReplyLimit
                               ? static_cast<uint32_t>(capacity)
                               : kFlatReplyLimit;
    yvodll::TaggedToFlat(*layout, body, static_cast<uint32_t>(bodyLength), flat, limit);
    return CopyOut(flat, out, capacity);
  });
}
