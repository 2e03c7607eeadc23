// Inside the system layer: the descriptor table's entries and classes, the socket pair's
// buffers, and the event hooks the event loop keeps per descriptor.
#pragma once

#include "adb/host/sysdeps.h"

struct FhEntry;
struct EventHook;

// Operations per kind of descriptor.
struct FhClass {
  void (*init)(FhEntry* fh);
  int (*close)(FhEntry* fh);
  int (*seek)(FhEntry* fh, int offset, int whence);
  int (*read)(FhEntry* fh, void* buffer, int length);
  int (*write)(FhEntry* fh, const void* buffer, int length);
  void (*hook)(FhEntry* fh, int events, EventHook* hook);  // sets the hook's operations
};

extern const FhClass fh_file_class;
extern const FhClass fh_socket_class;
extern const FhClass fh_pair_class;

struct SocketPair;

enum { FH_NAME_SIZE = 32 };

struct FhEntry {
  const FhClass* clazz;
  int used;
  int eof;
  union {
    HANDLE handle;
    SOCKET socket;
    SocketPair* pair;
  } u;
  HANDLE event;   // the socket's network-event object
  int mask;       // network events selected on it
  char name[FH_NAME_SIZE];
  int listening;  // a listening socket: the event loop may hold back its accepts
  int filled;     // the socket's last read filled the whole buffer: more is likely waiting
};

enum { FH_TABLE_SIZE = 128, FH_BASE = 100 };

FhEntry* _fh_alloc(const FhClass* clazz);
FhEntry* _fh_from_int(int fd);
int fh_number(FhEntry* fh);
void fh_release(FhEntry* fh);
void fh_set_name(FhEntry* fh, const char* format, ...);

// ---- socket pairs ----

enum { BIP_BUFFER_SIZE = 4096 };

struct BipBuffer {
  int a_start;  // region A, the older data
  int a_end;
  int b_end;    // region B, from the start of the area
  int fdin;     // descriptor numbers of the writing and reading ends, for messages
  int fdout;
  int closed;
  int can_write;
  HANDLE evt_write;  // manual reset, signalled while writable
  int can_read;
  HANDLE evt_read;   // manual reset, signalled while readable
  // Where the system has condition variables, threads that block in a read or write wait on
  // one, which costs no trip to the system, and the events are kept up to date only once the
  // event loop waits on them.
  int read_watched;
  int write_watched;
  void* changed;  // the condition variable (one pointer, zero when new)
  CRITICAL_SECTION lock;
  unsigned char data[BIP_BUFFER_SIZE];
};

struct SocketPair {
  BipBuffer a2b;   // first end to second end
  BipBuffer b2a;   // second end to first end
  FhEntry* a_fd;   // the first end, cleared when it closes
  LONG used;
};

// The buffer an end reads from and the one it writes into.
BipBuffer* pair_incoming(FhEntry* fh);
BipBuffer* pair_outgoing(FhEntry* fh);
// From now on the buffer's read (or write) event follows its state, for the event loop's wait.
HANDLE bip_watch_read(BipBuffer* bip);
HANDLE bip_watch_write(BipBuffer* bip);

// ---- event hooks ----

enum { EVENT_HOOK_HANDLES = 2 };

struct EventHook {
  EventHook* next;
  FhEntry* fh;
  HANDLE h[EVENT_HOOK_HANDLES];  // wait handles (a socket-pair end may wait on two)
  int wanted;
  int ready;
  int signalled;  // a socket's event object was signalled when the pass looked
  void (*prepare)(EventHook* hook);
  int (*start)(EventHook* hook);
  void (*stop)(EventHook* hook);
  int (*check)(EventHook* hook);
  int (*peek)(EventHook* hook);
};

void fh_file_hook(FhEntry* fh, int events, EventHook* hook);
void fh_socket_hook(FhEntry* fh, int events, EventHook* hook);
void fh_pair_hook(FhEntry* fh, int events, EventHook* hook);
