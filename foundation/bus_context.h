// What the bus and its channels need of the context they run in: the bus itself and the loaded
// server-encoding library. The shared context (foundation/context/app_context.h) is the one the
// program uses; the core only names it, so it builds without the records the context keeps.
#pragma once

#include <windows.h>

class AppContext;
class CCommMgr;

class BusContext {
 public:
  virtual ~BusContext() = default;
  virtual CCommMgr* GetCommMgr() const = 0;
  // The server-encoding library that decodes the server's answers; null when none is loaded.
  virtual HMODULE GetYvoModule() const = 0;
  // The shared context behind this interface, handed to the channels; null for a bare bus.
  virtual AppContext* GetSharedContext() = 0;
};
