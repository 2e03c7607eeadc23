// The server's one-thread event loop: one record per watched descriptor, a pending list of
// records with ready events, and one wait over at most 64 handles.
#pragma once

#include <stdint.h>

enum {
  FDE_READ = 0x0001,
  FDE_WRITE = 0x0002,
  FDE_ERROR = 0x0004,
  FDE_EVENTMASK = 0x0007,
  FDE_DONT_CLOSE = 0x0080,
  FDE_ACTIVE = 0x0100,
  FDE_PENDING = 0x0200,
};

typedef void (*fd_func)(int fd, unsigned events, void* argument);

struct FdEvent {
  FdEvent* next;  // pending list
  FdEvent* prev;
  int fd;
  uint16_t state;   // wanted events in the low byte, plus the state bits
  uint16_t events;  // ready events not yet handled
  fd_func func;
  void* arg;
};

void fd_event_install(FdEvent* fde, int fd, fd_func func, void* argument);
void fd_event_remove(FdEvent* fde);
void fd_event_set(FdEvent* fde, unsigned events);
void fd_event_add(FdEvent* fde, unsigned events);
void fd_event_del(FdEvent* fde, unsigned events);

// One pass: waits until some descriptor is ready and puts its record on the pending list.
void fdevent_process(void);
// Calls the handlers of the pending records, in the order they became ready.
void fdevent_run_pending(void);
[[noreturn]] void run_event_loop(void);
