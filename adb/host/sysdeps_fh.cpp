// The descriptor table and the operations every kind of descriptor shares.
#include "adb/host/sysdeps_internal.h"

#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"

// A descriptor number is the entry's index plus FH_BASE, so entry 0 is descriptor 100 and entry
// 127 is 227.
static FhEntry fh_table[FH_TABLE_SIZE];
static int fh_handed_out;  // entries handed out so far; free entries are reused after that

// Hands out untouched entries first and searches for released ones only after all 128 have been
// used once, which delays the reuse of a closed descriptor number. Returns null when the table is
// full.
FhEntry* _fh_alloc(const FhClass* clazz) {
  adb_host_locks_init();
  FhEntry* fh = nullptr;
  EnterCriticalSection(&adb_fh_lock);
  if (fh_handed_out < FH_TABLE_SIZE) {
    fh = &fh_table[fh_handed_out++];
  } else {
    for (int i = 0; i < FH_TABLE_SIZE; i++) {
      if (!fh_table[i].used) {
        fh = &fh_table[i];
        break;
      }
    }
  }
  if (fh) {
    memset(fh, 0, sizeof(*fh));
    fh->clazz = clazz;
    fh->used = 1;
    fh->eof = 0;
    // Runs after the memset because zero is not the "nothing open" value of a handle or socket;
    // with the class's own marker in place, fh_release works even if the open fails later.
    clazz->init(fh);
  } else {
    adb_log_trace("_fh_alloc: no more free file descriptors\n");
  }
  LeaveCriticalSection(&adb_fh_lock);
  return fh;
}

FhEntry* _fh_from_int(int fd) {
  int index = fd - FH_BASE;
  if (index < 0 || index >= fh_handed_out || !fh_table[index].used) {
    adb_log_trace("_fh_from_int: invalid fd %d\n", fd);
    errno = EBADF;
    return nullptr;
  }
  return &fh_table[index];
}

int fh_number(FhEntry* fh) {
  if (fh < fh_table || fh >= fh_table + FH_TABLE_SIZE) return -1;
  return (int)(fh - fh_table) + FH_BASE;
}

// The class's close runs while the entry still counts as used, so _fh_alloc cannot give the slot
// away before its resources are gone. Releasing null or an already released entry does nothing.
void fh_release(FhEntry* fh) {
  if (!fh || !fh->used) return;
  fh->clazz->close(fh);
  EnterCriticalSection(&adb_fh_lock);
  fh->used = 0;
  fh->eof = 0;
  fh->listening = 0;
  fh->clazz = nullptr;
  LeaveCriticalSection(&adb_fh_lock);
}

void fh_set_name(FhEntry* fh, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(fh->name, sizeof(fh->name), format, args);
  va_end(args);
  fh->name[sizeof(fh->name) - 1] = 0;
}

int fd_read(int fd, void* buffer, int length) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh) return -1;
  return fh->clazz->read(fh, buffer, length);
}

int fd_write(int fd, const void* buffer, int length) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh) return -1;
  return fh->clazz->write(fh, buffer, length);
}

int fd_seek(int fd, int offset, int whence) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh) return -1;
  return fh->clazz->seek(fh, offset, whence);
}

int fd_close(int fd) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh) return -1;
  fh_release(fh);
  return 0;
}

int fd_shutdown(int fd) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh) return -1;
  if (fh->clazz != &fh_socket_class) {
    errno = EINVAL;
    return -1;
  }
  shutdown(fh->u.socket, SD_BOTH);
  return 0;
}

namespace {

// Repeats a partial transfer until all of it has moved, and an interrupted one; -1 on an error
// or when the other end closes first.
template <class Byte, class Transfer>
int transfer_exact(int fd, Byte* p, int length, Transfer transfer) {
  // A request for 10 bytes that moves 4 and then 6 loops twice and returns 0. A length of 0
  // succeeds without a transfer. A result of 0 means the other end closed; errno is consulted only
  // for negative results, since it may be stale otherwise.
  while (length > 0) {
    int r = transfer(fd, p, length);
    if (r > 0) {
      p += r;
      length -= r;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int read_exact(int fd, void* buffer, int length) {
  return transfer_exact(fd, static_cast<char*>(buffer), length, fd_read);
}

int write_exact(int fd, const void* buffer, int length) {
  return transfer_exact(fd, static_cast<const char*>(buffer), length, fd_write);
}

namespace {

struct ThreadStart {
  adb_thread_func_t function;
  void* argument;
};

unsigned __stdcall thread_entry(void* raw) {
  // The thread owns the block: it copies the contents and frees it before the call, so nothing
  // leaks however the function ends.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  free(raw);
  // An exception that left a thread's entry function would end the whole process, so it is caught
  // and reported here.
  try {
    start.function(start.argument);
  } catch (...) {
    adb_report_unhandled("a host thread");
  }
  return 0;
}

}  // namespace

int start_thread(adb_thread_func_t function, void* argument) {
  ThreadStart* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
  if (!start) return -1;
  start->function = function;
  start->argument = argument;
  // On success the block belongs to the new thread and must not be touched here; on failure no
  // thread exists to free it.
  uintptr_t thread = _beginthreadex(nullptr, 0, thread_entry, start, 0, nullptr);
  if (thread == 0) {
    free(start);
    return -1;
  }
  // Closing the handle does not stop the thread; it only gives up the means to wait for it.
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return 0;
}
