// The event loop: records per descriptor, the hooks that turn each kind of descriptor into wait
// handles, and the pass that waits on all of them at once.
#include "adb/host/fdevent.h"

#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps_internal.h"

namespace {

// ---- fd_table and the pending list ----

FdEvent** fd_table;
int fd_table_max;
FdEvent list_pending = {&list_pending, &list_pending, 0, 0, 0, nullptr, nullptr};

void fdevent_register(FdEvent* fde) {
  int index = fde->fd - FH_BASE;
  if (index < 0) adb_fatal("bogus negative fd (%d)\n", fde->fd);
  if (fde->fd > 32000) adb_fatal("bogus huuuuge fd (%d)\n", fde->fd);
  if (index >= fd_table_max) {
    int old_max = fd_table_max;
    if (fd_table_max == 0) fd_table_max = 256;
    while (fd_table_max <= index) fd_table_max *= 2;
    FdEvent** grown = static_cast<FdEvent**>(realloc(fd_table, sizeof(FdEvent*) * fd_table_max));
    if (!grown) adb_fatal("could not expand fd_table to %d entries\n", fd_table_max);
    fd_table = grown;
    memset(fd_table + old_max, 0, sizeof(FdEvent*) * (fd_table_max - old_max));
  }
  fd_table[index] = fde;
}

void fdevent_unregister(FdEvent* fde) {
  int index = fde->fd - FH_BASE;
  if (index < 0 || index >= fd_table_max) adb_fatal("fd out of range (%d)\n", fde->fd);
  if (fd_table[index] != fde) adb_fatal("fd_table out of sync");
  fd_table[index] = nullptr;
}

void pending_append(FdEvent* fde) {
  fde->next = &list_pending;
  fde->prev = list_pending.prev;
  fde->prev->next = fde;
  list_pending.prev = fde;
}

void pending_unlink(FdEvent* fde) {
  fde->next->prev = fde->prev;
  fde->prev->next = fde->next;
  fde->next = fde->prev = fde;
}

FdEvent* pending_take(void) {
  FdEvent* fde = list_pending.next;
  if (fde == &list_pending) return nullptr;
  pending_unlink(fde);
  return fde;
}

// ---- the looper ----

enum { MAX_WAIT_HANDLES = MAXIMUM_WAIT_OBJECTS };

struct EventLooper {
  HANDLE htab[MAX_WAIT_HANDLES];
  int htab_count;
  EventHook* hooks;
};

EventLooper win32_looper;
EventHook* free_hooks;

EventHook* event_hook_alloc(FhEntry* fh) {
  EventHook* hook = free_hooks;
  if (hook) {
    free_hooks = hook->next;
  } else {
    hook = static_cast<EventHook*>(malloc(sizeof(*hook)));
    if (!hook) adb_fatal("could not allocate event hook\n");
  }
  memset(hook, 0, sizeof(*hook));
  hook->fh = fh;
  return hook;
}

void event_hook_free(EventHook* hook) {
  hook->fh = nullptr;
  hook->wanted = 0;
  hook->ready = 0;
  hook->next = free_hooks;
  free_hooks = hook;
}

EventHook** event_looper_find_p(EventLooper* looper, FhEntry* fh) {
  EventHook** pnode = &looper->hooks;
  while (*pnode && (*pnode)->fh != fh) pnode = &(*pnode)->next;
  return pnode;
}

void event_looper_hook(EventLooper* looper, int fd, int events) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh) {
    adb_log_trace("event_looper_hook: invalid fd=%d\n", fd);
    return;
  }
  EventHook** pnode = event_looper_find_p(looper, fh);
  EventHook* hook = *pnode;
  if (!hook) {
    hook = event_hook_alloc(fh);
    *pnode = hook;  // appended: find_p stops at the end of the list
  }
  if ((hook->wanted & events) == events) return;
  fh->clazz->hook(fh, events & ~hook->wanted, hook);
  hook->wanted |= events;
}

void event_looper_unhook(EventLooper* looper, int fd, int events) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh) return;
  EventHook** pnode = event_looper_find_p(looper, fh);
  EventHook* hook = *pnode;
  if (!hook) return;
  if ((hook->wanted & events) == 0) {
    adb_log_trace("event_looper_unhook: events %x not registered for fd %d\n", events, fd);
    return;
  }
  hook->wanted &= ~events;
  if (hook->wanted == 0) {
    *pnode = hook->next;
    event_hook_free(hook);
  }
}

// ---- passes ----

void event_hook_signal(EventHook* hook) {
  if (!hook->fh) return;
  int fd = fh_number(hook->fh);
  int index = fd - FH_BASE;
  if (index < 0 || index >= fd_table_max) return;
  FdEvent* fde = fd_table[index];
  if (!fde || fde->fd != fd) return;
  if (hook->ready == 0) return;
  if ((fde->state & FDE_PENDING) == 0) {
    fde->state |= FDE_PENDING;
    pending_append(fde);
  }
  fde->events |= (uint16_t)hook->ready;
}

int event_hook_handle_count(const EventHook* hook) {
  const FhEntry* fh = hook->fh;
  if (!fh->used) return 0;
  if (fh->clazz == &fh_socket_class) return 1;
  if (fh->clazz == &fh_pair_class) {
    return (hook->wanted & FDE_READ ? 1 : 0) + (hook->wanted & FDE_WRITE ? 1 : 0);
  }
  return 0;
}

// A listening socket is held back while waiting on it too would pass the handle limit: its
// connections stay queued in the system until handles free up.
bool listeners_held_back(const EventLooper* looper) {
  int others = 0, listeners = 0;
  for (const EventHook* hook = looper->hooks; hook; hook = hook->next) {
    if (hook->fh->listening) {
      listeners++;
    } else {
      others += event_hook_handle_count(hook);
    }
  }
  return others + listeners > MAX_WAIT_HANDLES;
}

bool hook_is_held(const EventHook* hook, bool held_back) {
  return held_back && hook->fh->listening;
}

int event_looper_add_handle(EventLooper* looper, HANDLE h) {
  for (int i = 0; i < looper->htab_count; i++) {
    if (looper->htab[i] == h) return 0;
  }
  if (looper->htab_count == MAX_WAIT_HANDLES) return -1;
  looper->htab[looper->htab_count++] = h;
  return 0;
}

// Asking WinSock for a socket's network events costs far more than asking whether its event
// object is signalled, and every event recorded since the last enumeration signals it (each
// enumeration resets it). One wait of no time over all the socket events marks the ones worth
// enumerating.
void mark_signalled_sockets(EventLooper* looper, bool held_back) {
  HANDLE handles[MAX_WAIT_HANDLES];
  EventHook* owners[MAX_WAIT_HANDLES];
  int count = 0;
  for (EventHook* hook = looper->hooks; hook; hook = hook->next) {
    hook->signalled = 0;
    const FhEntry* fh = hook->fh;
    if (hook_is_held(hook, held_back) || fh->clazz != &fh_socket_class) continue;
    // Before its first selection a socket has no event object to go by.
    if (!fh->event || fh->mask == 0 || count == MAX_WAIT_HANDLES) {
      hook->signalled = 1;
      continue;
    }
    handles[count] = fh->event;
    owners[count] = hook;
    count++;
  }
  for (int first = 0; first < count;) {
    DWORD r = WaitForMultipleObjects((DWORD)(count - first), handles + first, FALSE, 0);
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + (DWORD)(count - first)) {
      first += (int)(r - WAIT_OBJECT_0);
      owners[first]->signalled = 1;
      first++;
      continue;
    }
    if (r != WAIT_TIMEOUT) {
      // Without an answer every socket is asked, as if each had been signalled.
      for (int i = first; i < count; i++) owners[i]->signalled = 1;
    }
    break;
  }
}

void peek_all(EventLooper* looper, bool held_back) {
  mark_signalled_sockets(looper, held_back);
  for (EventHook* hook = looper->hooks; hook; hook = hook->next) {
    if (hook_is_held(hook, held_back) || !hook->peek) continue;
    if (hook->peek(hook)) event_hook_signal(hook);
  }
}

}  // namespace

// ---- hook operations per class ----

namespace {

void file_prepare(EventHook* hook) { hook->ready |= hook->wanted & (FDE_READ | FDE_WRITE); }

int file_peek(EventHook* hook) {
  hook->ready |= hook->wanted & (FDE_READ | FDE_WRITE);
  return hook->ready != 0;
}

int socket_ready_events(const WSANETWORKEVENTS& evts, int wanted) {
  int ready = 0;
  if ((wanted & FDE_READ) && (evts.lNetworkEvents & (FD_READ | FD_ACCEPT | FD_CLOSE))) {
    ready |= FDE_READ;
  }
  if ((wanted & FDE_WRITE) && (evts.lNetworkEvents & (FD_WRITE | FD_CONNECT | FD_CLOSE))) {
    ready |= FDE_WRITE;
  }
  return ready;
}

// Enumerating with the event object resets it, so that its state keeps telling whether anything
// was recorded since.
void socket_enumerate(EventHook* hook) {
  if (!hook->signalled) return;
  // A signalled socket whose last read filled its buffer is taken as readable without asking: a
  // stream that keeps coming (a push) then costs no enumeration per packet. As after any read
  // event, the reader may find nothing after all (the read would block); the next pass then
  // asks, which also resets the event object.
  if (hook->wanted == FDE_READ && hook->fh->filled) {
    hook->ready |= FDE_READ;
    return;
  }
  WSANETWORKEVENTS evts;
  if (WSAEnumNetworkEvents(hook->fh->u.socket, hook->fh->event, &evts) == 0) {
    hook->ready |= socket_ready_events(evts, hook->wanted);
  }
}

void socket_prepare(EventHook* hook) { socket_enumerate(hook); }

int socket_start(EventHook* hook) {
  FhEntry* fh = hook->fh;
  if (!fh->event) {
    adb_log_trace("_event_socket_start: no event for %s\n", fh->name);
    return 0;
  }
  int flags = 0;
  if (hook->wanted & FDE_READ) flags |= FD_READ | FD_ACCEPT | FD_CLOSE;
  if (hook->wanted & FDE_WRITE) flags |= FD_WRITE | FD_CONNECT | FD_CLOSE;
  if (flags != fh->mask) {
    if (WSAEventSelect(fh->u.socket, fh->event, flags) != 0) {
      adb_log_trace("_event_socket_start: WSAEventSelect() for %s failed, error %d\n", fh->name,
                    WSAGetLastError());
      WSACloseEvent(fh->event);
      fh->event = nullptr;
      exit(1);
    }
    fh->mask = flags;
  }
  hook->h[0] = fh->event;
  return 1;
}

void socket_stop(EventHook* hook) { hook->h[0] = nullptr; }

int socket_check(EventHook* hook) {
  WSANETWORKEVENTS evts;
  if (WSAEnumNetworkEvents(hook->fh->u.socket, hook->h[0], &evts) == 0) {
    hook->ready |= socket_ready_events(evts, hook->wanted);
  }
  return hook->ready != 0;
}

int socket_peek(EventHook* hook) {
  socket_enumerate(hook);
  return hook->ready != 0;
}

// A closed buffer counts as ready both ways, so the handler sees the broken pipe.
void pair_prepare(EventHook* hook) {
  FhEntry* fh = hook->fh;
  if (!fh->u.pair) return;
  BipBuffer* in = pair_incoming(fh);
  BipBuffer* out = pair_outgoing(fh);
  if ((hook->wanted & FDE_READ) && (in->can_read || in->closed)) hook->ready |= FDE_READ;
  if ((hook->wanted & FDE_WRITE) && (out->can_write || out->closed)) hook->ready |= FDE_WRITE;
}

// An end that wants both directions waits on both events.
int pair_start(EventHook* hook) {
  FhEntry* fh = hook->fh;
  if (!fh->u.pair) return 0;
  int n = 0;
  if (hook->wanted & FDE_READ) hook->h[n++] = bip_watch_read(pair_incoming(fh));
  if (hook->wanted & FDE_WRITE) hook->h[n++] = bip_watch_write(pair_outgoing(fh));
  return 1;
}

void pair_stop(EventHook* hook) {
  hook->h[0] = nullptr;
  hook->h[1] = nullptr;
}

int pair_peek(EventHook* hook) {
  pair_prepare(hook);
  return hook->ready != 0;
}

}  // namespace

void fh_file_hook(FhEntry*, int, EventHook* hook) {
  hook->prepare = file_prepare;
  hook->peek = file_peek;
}

void fh_socket_hook(FhEntry*, int, EventHook* hook) {
  hook->prepare = socket_prepare;
  hook->start = socket_start;
  hook->stop = socket_stop;
  hook->check = socket_check;
  hook->peek = socket_peek;
}

void fh_pair_hook(FhEntry*, int, EventHook* hook) {
  hook->prepare = pair_prepare;
  hook->start = pair_start;
  hook->stop = pair_stop;
  hook->peek = pair_peek;
}

// ---- records ----

void fd_event_install(FdEvent* fde, int fd, fd_func func, void* argument) {
  memset(fde, 0, sizeof(*fde));
  fde->state = FDE_ACTIVE;
  fde->fd = fd;
  fde->func = func;
  fde->arg = argument;
  fde->next = fde->prev = fde;
  fdevent_register(fde);
}

void fd_event_remove(FdEvent* fde) {
  if (fde->state & FDE_PENDING) pending_unlink(fde);
  if (fde->state & FDE_ACTIVE) {
    if (fde->state & FDE_EVENTMASK) {
      event_looper_unhook(&win32_looper, fde->fd, fde->state & FDE_EVENTMASK);
    }
    fdevent_unregister(fde);
    if (!(fde->state & FDE_DONT_CLOSE)) fd_close(fde->fd);
  }
  fde->state = 0;
  fde->events = 0;
}

void fd_event_set(FdEvent* fde, unsigned events) {
  events &= FDE_EVENTMASK;
  unsigned wanted = fde->state & FDE_EVENTMASK;
  if (wanted == events) return;
  if (fde->state & FDE_ACTIVE) {
    unsigned removed = wanted & ~events;
    unsigned added = events & ~wanted;
    if (removed) event_looper_unhook(&win32_looper, fde->fd, removed);
    if (added) event_looper_hook(&win32_looper, fde->fd, added);
  }
  fde->state = (uint16_t)((fde->state & ~FDE_EVENTMASK) | events);
  // Ready events no longer wanted are dropped; a record left with none leaves the list.
  if (fde->state & FDE_PENDING) {
    fde->events &= (uint16_t)events;
    if (fde->events == 0) {
      pending_unlink(fde);
      fde->state &= ~FDE_PENDING;
    }
  }
}

void fd_event_add(FdEvent* fde, unsigned events) {
  fd_event_set(fde, (fde->state & FDE_EVENTMASK) | events);
}

void fd_event_del(FdEvent* fde, unsigned events) {
  fd_event_set(fde, (fde->state & FDE_EVENTMASK) & ~events);
}

// ---- the pass ----

void fdevent_process(void) {
  EventLooper* looper = &win32_looper;
  bool held_back = listeners_held_back(looper);
  bool queued = false;

  mark_signalled_sockets(looper, held_back);
  for (EventHook* hook = looper->hooks; hook; hook = hook->next) {
    hook->ready = 0;
    if (hook_is_held(hook, held_back)) continue;
    if (hook->prepare) hook->prepare(hook);
    if (hook->ready != 0) {
      event_hook_signal(hook);
      queued = true;
    }
  }
  if (queued) {
    peek_all(looper, held_back);
    return;
  }

  looper->htab_count = 0;
  for (EventHook* hook = looper->hooks; hook; hook = hook->next) {
    if (hook_is_held(hook, held_back)) continue;
    if (hook->start && !hook->start(hook)) {
      adb_log_trace("fdevent_process: error when starting a hook\n");
      return;
    }
    for (int i = 0; i < EVENT_HOOK_HANDLES; i++) {
      if (hook->h[i] && event_looper_add_handle(looper, hook->h[i]) != 0) {
        // Holding back the listeners keeps this from happening; it is kept as a check.
        adb_fatal("handle count %d exceeds MAXIMUM_WAIT_OBJECTS, aborting!\n",
                  looper->htab_count + 1);
      }
    }
  }
  if (looper->htab_count == 0) {
    adb_log_trace("fdevent_process: nothing to wait for !!\n");
    return;
  }

  for (;;) {
    DWORD wait = WaitForMultipleObjects((DWORD)looper->htab_count, looper->htab, FALSE, INFINITE);
    if (wait == WAIT_FAILED || wait >= WAIT_OBJECT_0 + (DWORD)looper->htab_count) {
      adb_log_trace("adb_win32: wait failed, error %ld\n", (long)GetLastError());
      continue;
    }
    HANDLE signalled = looper->htab[wait - WAIT_OBJECT_0];
    EventHook* owner = nullptr;
    for (EventHook* hook = looper->hooks; hook && !owner; hook = hook->next) {
      if (hook_is_held(hook, held_back)) continue;
      for (int i = 0; i < EVENT_HOOK_HANDLES; i++) {
        if (hook->h[i] == signalled) {
          owner = hook;
          break;
        }
      }
    }
    if (!owner) continue;
    if (!owner->check) break;  // its peek below tells what is ready
    if (owner->check(owner)) {
      event_hook_signal(owner);
      break;
    }
  }

  for (EventHook* hook = looper->hooks; hook; hook = hook->next) {
    if (hook_is_held(hook, held_back)) continue;
    if (hook->stop) hook->stop(hook);
  }
  peek_all(looper, held_back);
}

void fdevent_run_pending(void) {
  while (FdEvent* fde = pending_take()) {
    unsigned events = fde->events;
    fde->events = 0;
    fde->state &= ~FDE_PENDING;
    fde->func(fde->fd, events, fde->arg);
  }
}

void run_event_loop(void) {
  for (;;) {
    fdevent_process();
    fdevent_run_pending();
  }
}
