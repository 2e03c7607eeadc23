// The interface of the PC game hall's pipe client library, "PelmarProcMsgHelper.dll": the two
// exports, the client object and the program's event handler, and the message record. Both
// sides are ours; the program loads the library at run time and calls it only through these.
#pragma once

#include <windows.h>

#include <cstdint>

// A message: i32 command, i32 data length, then the data, little-endian. One record travels as
// one message of a message-mode pipe.
constexpr uint32_t kProcMsgHeaderSize = 8;
constexpr uint32_t kProcMsgMaxData = 65536;
constexpr uint32_t kProcMsgMaxSize = kProcMsgHeaderSize + kProcMsgMaxData;

#pragma pack(push, 1)
struct ProcMsgRecord {
  int32_t command;
  int32_t length;
  uint8_t data[kProcMsgMaxData];
};
#pragma pack(pop)
static_assert(sizeof(ProcMsgRecord) == kProcMsgMaxSize, "header and data, no padding");

class IClientProcMsgObject;

// The program's handler. The library calls it on a thread of its own; the record passed to
// OnReceiveMsg is valid only during the call.
class IClientProcMsgEventHandler {
 public:
  virtual void OnConnectSucc(IClientProcMsgObject* object) = 0;
  virtual void OnConnectFailed(IClientProcMsgObject* object, DWORD error) = 0;
  virtual void OnConnectionDestroyed(IClientProcMsgObject* object) = 0;
  virtual void OnReceiveMsg(IClientProcMsgObject* object, DWORD reserved, const ProcMsgRecord* message) = 0;
};

// The client object, made and ended by the exports below (it has no destructor of its own to
// call across the library's boundary).
class IClientProcMsgObject {
 public:
  virtual BOOL Init() = 0;                      // non-zero on success
  virtual BOOL Connect(const char* pipeName) = 0;  // the name under \\.\pipe\; non-zero on success
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  // One whole record of totalSize bytes (8 plus its data length); 0 on success.
  virtual int Send(int totalSize, const void* record) = 0;
  virtual void SetHandler(IClientProcMsgEventHandler* handler) = 0;
};

// The library's file name, beside the program, and its exports.
#define PROC_MSG_LIBRARY_NAME L"PelmarProcMsgHelper.dll"
extern "C" {
typedef IClientProcMsgObject* (*CreateClientProcMsgObjectFn)();
typedef void (*ReleaseClientProcMsgObjectFn)(IClientProcMsgObject* object);
}
