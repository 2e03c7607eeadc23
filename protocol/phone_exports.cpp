// The exported functions of the phone codec. They are called from C: nothing leaves them as an
// exception.
#include "protocol/phone_exports.h"

#include <cstring>
#include <string>

#include "foundation/flat_record.h"
#include "protocol/phone_codec.h"
#include "protocol/yvo_fields.h"

namespace {

// Steps 1-3 of every request: the body, its frame, and the copy out. Any exception answers
// false with outLength untouched.
template <class Body>
bool SendRequest(int16_t bodyType, const Body& body, int32_t requestId, uint8_t* out,
                 uint32_t outCapacity, uint32_t* outLength) {
  // Tested before any encoding, because a stored length is how the caller learns the size it
  // needs.
  if (outLength == nullptr) return false;
  try {
    ramo::YvoBytes frame;
    // The body is encoded first, since the envelope carries it as finished bytes; EncodePhoneFrame
    // then puts the whole frame into `frame`.
    const bool built = EncodePhoneFrame(bodyType, ramo::yvoEncodeBare(body), frame, requestId);
    // A frame that was not built counts as 0 bytes, whatever was left in the vector, so 0 tells
    // the caller that a larger buffer would not help.
    const uint32_t n = built ? static_cast<uint32_t>(frame.size()) : 0;
    *outLength = n;
    // The length is stored by now, so a call with a null `out` works as a size query: for a
    // 40-byte frame it answers false with 40 in *outLength. A capacity of exactly 40 is enough,
    // and a smaller one gets no partial copy.
    if (n == 0 || out == nullptr || n > outCapacity) return false;
    std::memcpy(out, frame.data(), n);
    return true;
  } catch (...) {
    return false;
  }
}

// Shared path of the requests whose only field is a text. The Body type and bodyType are passed
// separately and nothing here ties them together, so each caller must name a matching pair.
template <class Body>
bool SendText(int16_t bodyType, const char* text, uint8_t* out, uint32_t outCapacity,
              uint32_t* outLength) {
  if (text == nullptr) return false;
  Body body;
  try {
    // This copy can run out of memory before SendRequest and its handler are entered, hence the
    // separate try.
    body.text = text;
  } catch (...) {
    return false;
  }
  return SendRequest(bodyType, body, kPhoneDefaultRequestId, out, outCapacity, outLength);
}

}  // namespace

extern "C" {

bool __cdecl yvoDll_SendTBodyDownloadAppInfoPCReq(const char* text, uint8_t* out,
                                                  uint32_t outCapacity, uint32_t* outLength) {
  return SendText<TBodyDownloadAppInfoPCReq>(kPhoneBodyDownloadAppInfo, text, out, outCapacity,
                                             outLength);
}

bool __cdecl yvoDll_SendTBodyGameListPCReq(const char* text, uint8_t* out, uint32_t outCapacity,
                                           uint32_t* outLength) {
  return SendText<TBodyGameListPCReq>(kPhoneBodyGameList, text, out, outCapacity, outLength);
}

// The body has no fields, so the caller's request id is the only input that shapes the frame.
bool __cdecl yvoDll_SendTBodyHallInfo2PCReq(int32_t requestId, const void*, uint8_t* out,
                                            uint32_t outCapacity, uint32_t* outLength) {
  return SendRequest(kPhoneBodyHallInfo2, TBodyHallInfo2PCReq(), requestId, out, outCapacity,
                     outLength);
}

bool __cdecl yvoDll_SendTBodyHallRunInfoPCReq(const char* text, uint8_t* out,
                                              uint32_t outCapacity, uint32_t* outLength) {
  return SendText<TBodyHallRunInfoPCReq>(kPhoneBodyHallRunInfo, text, out, outCapacity,
                                         outLength);
}

bool __cdecl yvoDll_SendTBodyInstallFinPCReq(const char* text, int32_t value, int64_t value2,
                                             uint8_t* out, uint32_t outCapacity,
                                             uint32_t* outLength) {
  if (text == nullptr) return false;
  // The text is copied outside SendRequest, so this block has to stop an allocation failure from
  // reaching the C caller.
  try {
    TBodyInstallFinPCReq body;
    body.text = text;
    body.value = value;
    body.value2 = value2;
    return SendRequest(kPhoneBodyInstallFin, body, kPhoneDefaultRequestId, out, outCapacity,
                       outLength);
  } catch (...) {
    return false;
  }
}

bool __cdecl yvoDll_SendTBodyInstalledAppPCReq(int32_t requestId, const void*, uint8_t* out,
                                               uint32_t outCapacity, uint32_t* outLength) {
  return SendRequest(kPhoneBodyInstalledApp, TBodyInstalledAppPCReq(), requestId, out,
                     outCapacity, outLength);
}

bool __cdecl yvoDll_SendTBodyKeepAlivePCReq(const char*, uint8_t*, uint32_t, uint32_t*) {
  return false;
}

// Uses the same record as the install-finished request. The caller's `value`, which comes last in
// the argument list, goes to value2 (tag 2), not to the record's `value` (tag 1).
bool __cdecl yvoDll_SendTBodyReportUninstallPCReq(int32_t requestId, const char* text,
                                                  uint8_t* out, uint32_t outCapacity,
                                                  uint32_t* outLength, int64_t value) {
  if (text == nullptr) return false;
  try {
    TBodyReportUninstallPCReq body;
    body.text = text;
    body.value = -1;  // the report's second field is always -1
    body.value2 = value;
    return SendRequest(kPhoneBodyReportUninstall, body, requestId, out, outCapacity, outLength);
  } catch (...) {
    return false;
  }
}

bool __cdecl yvoDll_SendTBodyStartPCReq(const char* text, uint8_t* out, uint32_t outCapacity,
                                        uint32_t* outLength) {
  return SendText<TBodyStartPCReq>(kPhoneBodyStart, text, out, outCapacity, outLength);
}

int32_t __cdecl yvoDll_decodeMsg(const uint8_t* data, int32_t length, uint8_t* out,
                                 uint32_t outCapacity, uint32_t* outLength, int16_t* outBodyType,
                                 int16_t* outVersion) {
  if (data == nullptr || length < 0 || outLength == nullptr || outBodyType == nullptr ||
      outVersion == nullptr) {
    return 0;
  }
  const uint32_t total = static_cast<uint32_t>(length);
  uint32_t consumed = 0;
  // A frame length counts its 2-byte length field, and 0 ends the walk. With frames of 10 and 12
  // bytes followed by 5 bytes of a third, the walk stops at 22 and answers 22.
  while (const uint32_t frameLength = PhoneFrameLengthAt(data + consumed, total - consumed)) {
    try {
      // Skips the length field and passes the envelope alone. A frame is at least 2 bytes long, so
      // the subtraction cannot wrap.
      DecodePhoneFrame(data + consumed + 2, frameLength - 2, out, outCapacity, outLength,
                       outBodyType, outVersion);
    } catch (...) {
      // A frame that could not be handled (memory) contributes nothing but is consumed.
    }
    // Stands outside the try so that a frame that throws is also stepped over; otherwise the loop
    // would meet it again without end.
    consumed += frameLength;
  }
  // Fits, because the walk never goes past `total`, which came from a non-negative int32_t.
  return static_cast<int32_t>(consumed);
}

}  // extern "C"
