// The library's two exports.
#include "platform/hallpipe/pipe_client.h"

// No exception may cross the C boundary, so a failed allocation comes back as null.
extern "C" __declspec(dllexport) IClientProcMsgObject* CreateClientProcMsgObject() {
  try {
    return hallpipe::CreateClient();
  } catch (...) {
    return nullptr;
  }
}

// Ends the link before freeing the object.
extern "C" __declspec(dllexport) void ReleaseClientProcMsgObject(IClientProcMsgObject* object) {
  hallpipe::ReleaseClient(object);
}
