// The phone codec's functions as the main program exports them (app/PelmarMorvaneUI.def gives
// the names, undecorated, and their ordinals), and as the program's own phone link calls them.
// C functions, __cdecl: the caller cleans the stack, so a caller that passes arguments the
// function does not read (the keep-alive request) does no harm.
//
// Texts are NUL-terminated narrow strings, copied up to the terminator. `out` holds `outCapacity`
// bytes; a null `out` is taken as no room. The send functions store the frame's length in
// *outLength (0 when no frame could be built) and answer true only when the frame was copied:
// a call with too small a buffer tells the size needed. A null text or outLength answers false,
// a null data pointer, a negative length or a null outLength, outBodyType or outVersion makes
// yvoDll_decodeMsg answer 0; neither writes anything then.
#pragma once

#include <cstdint>

extern "C" {

bool __cdecl yvoDll_SendTBodyDownloadAppInfoPCReq(const char* text, uint8_t* out,
                                                  uint32_t outCapacity, uint32_t* outLength);
bool __cdecl yvoDll_SendTBodyGameListPCReq(const char* text, uint8_t* out, uint32_t outCapacity,
                                           uint32_t* outLength);
// The pointer is not read.
bool __cdecl yvoDll_SendTBodyHallInfo2PCReq(int32_t requestId, const void* unused, uint8_t* out,
                                            uint32_t outCapacity, uint32_t* outLength);
bool __cdecl yvoDll_SendTBodyHallRunInfoPCReq(const char* text, uint8_t* out,
                                              uint32_t outCapacity, uint32_t* outLength);
bool __cdecl yvoDll_SendTBodyInstallFinPCReq(const char* text, int32_t value, int64_t value2,
                                             uint8_t* out, uint32_t outCapacity,
                                             uint32_t* outLength);
// The pointer is not read.
bool __cdecl yvoDll_SendTBodyInstalledAppPCReq(int32_t requestId, const void* unused,
                                               uint8_t* out, uint32_t outCapacity,
                                               uint32_t* outLength);
// Reads no argument, writes nothing and answers false.
bool __cdecl yvoDll_SendTBodyKeepAlivePCReq(const char* text, uint8_t* out, uint32_t outCapacity,
                                            uint32_t* outLength);
bool __cdecl yvoDll_SendTBodyReportUninstallPCReq(int32_t requestId, const char* text,
                                                  uint8_t* out, uint32_t outCapacity,
                                                  uint32_t* outLength, int64_t value);
bool __cdecl yvoDll_SendTBodyStartPCReq(const char* text, uint8_t* out, uint32_t outCapacity,
                                        uint32_t* outLength);

// Walks the whole frames at the start of `data` and hands each envelope to the decoder; answers
// the bytes consumed. A trailing partial frame is left for the caller to complete; a length field
// below 2 (its top bit set included) is no frame and ends the walk there. The outputs hold what
// the last frame left in them, so a caller that wants every reply passes one frame at a time.
int32_t __cdecl yvoDll_decodeMsg(const uint8_t* data, int32_t length, uint8_t* out,
                                 uint32_t outCapacity, uint32_t* outLength, int16_t* outBodyType,
                                 int16_t* outVersion);

}  // extern "C"
