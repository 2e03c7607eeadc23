// The client object of the hall pipe library over a message-mode named pipe: connect checks
// that the pipe's server is the PC game hall, a reader thread hands each record to the handler.
#pragma once

#include <windows.h>

#include "platform/hallpipe/proc_msg.h"

namespace hallpipe {

// The hall's program; a pipe served by any other program is refused.
extern const char kHallImageName[];  // "pelmarhall.exe"

IClientProcMsgObject* CreateClient();
void ReleaseClient(IClientProcMsgObject* object);

// Answers the process id of a pipe's server. The system's (GetNamedPipeServerProcessId, looked
// up at run time: Windows XP has none) unless tests set their own; null restores it. Where no
// query exists, or it fails, the server cannot be told and the link is kept.
using ServerProcessIdQuery = BOOL(WINAPI*)(HANDLE pipe, PULONG processId);
ServerProcessIdQuery SetServerProcessIdQuery(ServerProcessIdQuery query);

}  // namespace hallpipe
