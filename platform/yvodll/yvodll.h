// The server-encoding library YvoDLL.dll: prototypes shared by the DLL and by the program, which
// finds the functions with GetProcAddress under these undecorated names. The wire format is in
// PROTOCOL.md beside this file.
//
// Every function writes into the caller's buffer and answers the number of bytes written (never
// more than the capacity), or one of the codes below (0 or less) on failure. The functions keep
// no state and may be called from several threads at once.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
  YVODLL_BAD_ARGUMENTS = -1,  // null pointer with a length, negative length or capacity
  YVODLL_OUTPUT_TOO_SMALL = -2,
  YVODLL_MALFORMED = -3,      // input short, with trailing bytes, or not of the format
  YVODLL_UNKNOWN_COMMAND = -4,
};

// Flat request body of server command `command` (a ServerCommand: 1, 2, 3, 100, 101 or 200) to
// its encoded form.
int __cdecl WriteCmdBody(int command, const unsigned char* body, int bodyLength,
                         unsigned char* out, int capacity);

// Flat request header (SvrReqHead) and an encoded body (or null and 0) to the complete request,
// the HTTP body POSTed to the server.
int __cdecl WriteTPacket(const unsigned char* head, int headLength, const unsigned char* body,
                         int bodyLength, unsigned char* out, int capacity);

// HTTP answer body (the answer envelope) to the flat SvrRspPacket; the body stays encoded.
int __cdecl WriteRspPacket(const unsigned char* answer, int answerLength, unsigned char* out,
                           int capacity);

// Encoded answer body of answer `answer` (1, 2, 3, 100) to its flat reply record.
int __cdecl WriteRspCmdBody(int answer, const unsigned char* body, int bodyLength,
                            unsigned char* out, int capacity);

#ifdef __cplusplus
}
#endif

// Pointer types for GetProcAddress.
typedef int(__cdecl* WriteCmdBodyFn)(int, const unsigned char*, int, unsigned char*, int);
typedef int(__cdecl* WriteTPacketFn)(const unsigned char*, int, const unsigned char*, int,
                                     unsigned char*, int);
typedef int(__cdecl* WriteRspPacketFn)(const unsigned char*, int, unsigned char*, int);
typedef int(__cdecl* WriteRspCmdBodyFn)(int, const unsigned char*, int, unsigned char*, int);

// The library's file name, and the markers that open a request and an answer.
#define YVODLL_FILE_NAME L"YvoDLL.dll"
#define YVODLL_REQUEST_MARKER 0x504D5251   /* "PMRQ" */
#define YVODLL_ANSWER_MARKER 0x504D5253    /* "PMRS" */
#define YVODLL_FORMAT_VERSION 1
