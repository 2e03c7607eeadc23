// In-process socket pairs: two bounded buffers of 4096 bytes, one per direction, that carry
// packet addresses between the event loop and the transport and service threads.
#include "adb/host/sysdeps_internal.h"

#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"

#define BIP_ASSERT(cond, line)                                                          \
  do {                                                                                  \
    if (!(cond))                                                                        \
      adb_fatal("assertion failed '%s' on %s:%ld\n", #cond, "adb\\sysdeps_win32", (long)(line)); \
  } while (0)

namespace {

// Condition variables came with Windows Vista; on Windows XP the waits stay on the events.
struct ConditionApi {
  BOOL(WINAPI* sleep)(void* condition, CRITICAL_SECTION* lock, DWORD ms);
  void(WINAPI* wake_all)(void* condition);
};

// Looked up at run time, once, by the static local; importing them directly would keep the program
// from loading where kernel32 lacks them.
const ConditionApi& condition_api() {
  static const ConditionApi api = [] {
    ConditionApi found = {nullptr, nullptr};
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel) {
      found.sleep = reinterpret_cast<decltype(found.sleep)>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SleepConditionVariableCS")));
      found.wake_all = reinterpret_cast<decltype(found.wake_all)>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "WakeAllConditionVariable")));
    }
    // Half a pair counts as none: a thread asleep on the condition with nothing to wake it would
    // stay blocked.
    if (!found.sleep || !found.wake_all) found = {nullptr, nullptr};
    return found;
  }();
  return api;
}

// Readers and writers share one condition variable, so all sleepers wake and each tests its own
// flag again.
void wake_waiters(BipBuffer* bip) {
  if (condition_api().wake_all) condition_api().wake_all(&bip->changed);
}

// Waits, with the lock held, until the buffer may have changed; false when the wait failed
// (the lock is then left).
bool wait_for_change(BipBuffer* bip, HANDLE event) {
  if (condition_api().sleep) {
    if (condition_api().sleep(&bip->changed, &bip->lock, INFINITE)) return true;
    LeaveCriticalSection(&bip->lock);
    return false;
  }
  // The peer needs the lock to change anything, so it is left before blocking. The events are
  // manual-reset, so a SetEvent between these two lines still ends the wait.
  LeaveCriticalSection(&bip->lock);
  if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) return false;
  EnterCriticalSection(&bip->lock);
  return true;
}

void bip_buffer_init(BipBuffer* bip) {
  memset(bip, 0, offsetof(BipBuffer, data));
  bip->can_write = 1;
  // Both events start in step with the flags of an empty buffer: writable, not readable.
  bip->evt_write = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  bip->evt_read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without condition variables the blocked threads wait on the events, so they always follow.
  bip->read_watched = bip->write_watched = condition_api().sleep ? 0 : 1;
  InitializeCriticalSection(&bip->lock);
}

void bip_buffer_close(BipBuffer* bip) {
  EnterCriticalSection(&bip->lock);
  // Set under the lock, so no thread can test it, miss the change and then sleep.
  bip->closed = 1;
  SetEvent(bip->evt_read);
  SetEvent(bip->evt_write);
  wake_waiters(bip);
  LeaveCriticalSection(&bip->lock);
}

void bip_buffer_done(BipBuffer* bip) {
  CloseHandle(bip->evt_read);
  CloseHandle(bip->evt_write);
  DeleteCriticalSection(&bip->lock);
}

void pair_init(FhEntry* fh) { fh->u.pair = nullptr; }

int pair_close(FhEntry* fh) {
  SocketPair* pair = fh->u.pair;
  if (!pair) return 0;
  // Once a_fd is null the b end still fails the comparison in pair_incoming, so it goes on reading
  // a2b, where bytes written before the close may remain.
  if (pair->a_fd == fh) pair->a_fd = nullptr;
  bip_buffer_close(&pair->a2b);
  bip_buffer_close(&pair->b2a);
  // The count starts at 2 and the interlocked result is 0 in one call only, so whichever end
  // closes last frees the pair.
  if (InterlockedDecrement(&pair->used) == 0) {
    bip_buffer_done(&pair->a2b);
    bip_buffer_done(&pair->b2a);
    free(pair);
  }
  fh->u.pair = nullptr;
  return 0;
}

int pair_seek(FhEntry*, int, int) {
  errno = ESPIPE;
  return -1;
}

int pair_read(FhEntry* fh, void* buffer, int length) {
  if (!fh->u.pair) {
    errno = EBADF;
    return -1;
  }
  return bip_buffer_take(pair_incoming(fh), buffer, length);
}

int pair_write(FhEntry* fh, const void* buffer, int length) {
  if (!fh->u.pair) {
    errno = EBADF;
    return -1;
  }
  return bip_buffer_write(pair_outgoing(fh), buffer, length);
}

}  // namespace

const FhClass fh_pair_class = {
    pair_init, pair_close, pair_seek, pair_read, pair_write, fh_pair_hook,
};

BipBuffer* pair_incoming(FhEntry* fh) {
  SocketPair* pair = fh->u.pair;
  return pair->a_fd == fh ? &pair->b2a : &pair->a2b;
}

BipBuffer* pair_outgoing(FhEntry* fh) {
  SocketPair* pair = fh->u.pair;
  return pair->a_fd == fh ? &pair->a2b : &pair->b2a;
}

// Queued bytes lie in region A, [a_start, a_end), then in region B, [0, b_end), which is used once
// A reaches the end of the array. With a_start 1000, a_end 4000 and length 300, 96 bytes fill the
// tail and 204 go to the front, so b_end becomes 204. It blocks only while the buffer is full and
// may then write less than asked: 5000 bytes into an empty buffer return 4096. A closed buffer
// gives -1 with EPIPE; a length that is not positive or a failed wait gives 0.
int bip_buffer_write(BipBuffer* bip, const void* source, int length) {
  if (length <= 0) return 0;
  const unsigned char* src = static_cast<const unsigned char*>(source);

  EnterCriticalSection(&bip->lock);
  // A closed buffer takes nothing, even with room left: its reader is gone.
  while (bip->closed || !bip->can_write) {
    if (bip->closed) {
      LeaveCriticalSection(&bip->lock);
      errno = EPIPE;
      return -1;
    }
    // A failed wait has already left the lock, so this path must not leave it again.
    if (!wait_for_change(bip, bip->evt_write)) {
      adb_log_trace("bip_buffer_write: error %d->%d WaitForSingleObject returned %d, error %ld\n",
                    bip->fdin, bip->fdout, (int)WAIT_FAILED, (long)GetLastError());
      return 0;
    }
  }

  int count = 0;
  int avail = BIP_BUFFER_SIZE - bip->a_end;
  if (avail > 0) {
    int n = avail < length ? avail : length;
    memcpy(bip->data + bip->a_end, src, n);
    bip->a_end += n;
    count += n;
    src += n;
    length -= n;
    // With A starting at 0 there is no room in front of it, so the buffer is full; with bytes left
    // over, the assertion below would fail.
    if (bip->a_end == BIP_BUFFER_SIZE && bip->a_start == 0) {
      bip->can_write = 0;
      if (bip->write_watched) ResetEvent(bip->evt_write);
      goto done;
    }
  }
  if (length > 0) {
    avail = bip->a_start - bip->b_end;
    BIP_ASSERT(avail > 0, 1326);
    int n = avail < length ? avail : length;
    memcpy(bip->data + bip->b_end, src, n);
    bip->b_end += n;
    count += n;
    if (bip->b_end == bip->a_start) {
      bip->can_write = 0;
      if (bip->write_watched) ResetEvent(bip->evt_write);
    }
  }
done:
  BIP_ASSERT(count > 0, 1341);
  // Readers wait only while can_read is 0, so a wakeup is needed just on the change from empty to
  // not empty.
  if (!bip->can_read) {
    bip->can_read = 1;
    if (bip->read_watched) SetEvent(bip->evt_read);
    wake_waiters(bip);
  }
  LeaveCriticalSection(&bip->lock);
  return count;
}

// Takes from A first and then from B, which keeps the order of writing. With A at [1000, 4096), B
// at [0, 204) and length 3200, 3096 bytes come from A, B becomes A, and 104 more come from it,
// leaving a_start 104 and a_end 204. Like the writer, it may return less than asked.
int bip_buffer_take(BipBuffer* bip, void* destination, int length) {
  if (length <= 0) return 0;
  unsigned char* dst = static_cast<unsigned char*>(destination);

  EnterCriticalSection(&bip->lock);
  // Data written before the close can still be read.
  while (!bip->can_read) {
    if (bip->closed) {
      LeaveCriticalSection(&bip->lock);
      errno = EPIPE;
      return -1;
    }
    if (!wait_for_change(bip, bip->evt_read)) {
      adb_log_trace("bip_buffer_read: error %d->%d WaitForSingleObject returned %d, error %ld\n",
                    bip->fdin, bip->fdout, (int)WAIT_FAILED, (long)GetLastError());
      return 0;
    }
  }

  int count = 0;
  int avail = bip->a_end - bip->a_start;
  BIP_ASSERT(avail > 0, 1397);
  int n = avail < length ? avail : length;
  memcpy(dst, bip->data + bip->a_start, n);
  bip->a_start += n;
  count += n;
  dst += n;
  length -= n;
  if (bip->a_start == bip->a_end) {
    // Region B becomes region A.
    bip->a_start = 0;
    bip->a_end = bip->b_end;
    bip->b_end = 0;
    avail = bip->a_end;
    if (avail > 0 && length > 0) {
      n = avail < length ? avail : length;
      memcpy(dst, bip->data, n);
      bip->a_start += n;
      count += n;
      if (bip->a_start == bip->a_end) {
        bip->a_start = 0;
        bip->a_end = 0;
      }
    }
  }
  BIP_ASSERT(count > 0, 1433);
  // Also true when A was used up and B was empty. Indexes back at 0 give the next write the whole
  // array in one piece.
  if (bip->a_start == bip->a_end) {
    bip->a_start = 0;
    bip->a_end = 0;
    bip->can_read = 0;
    if (bip->read_watched) ResetEvent(bip->evt_read);
  }
  if (!bip->can_write) {
    bip->can_write = 1;
    if (bip->write_watched) SetEvent(bip->evt_write);
    wake_waiters(bip);
  }
  LeaveCriticalSection(&bip->lock);
  return count;
}

namespace {

// Brings the event up to date with its flag (a closed buffer counts as ready) the first time.
HANDLE start_watching(BipBuffer* bip, int BipBuffer::*watched, int BipBuffer::*ready,
                      HANDLE BipBuffer::*event) {
  // Until an event is watched, reads and writes change only the flags, so the event may be out of
  // date. Catching up under the lock leaves no gap in which a change is lost; later calls just
  // return the handle.
  EnterCriticalSection(&bip->lock);
  if (!(bip->*watched)) {
    bip->*watched = 1;
    if (bip->*ready || bip->closed) SetEvent(bip->*event);
    else ResetEvent(bip->*event);
  }
  LeaveCriticalSection(&bip->lock);
  return bip->*event;
}

}  // namespace

HANDLE bip_watch_read(BipBuffer* bip) {
  return start_watching(bip, &BipBuffer::read_watched, &BipBuffer::can_read, &BipBuffer::evt_read);
}

HANDLE bip_watch_write(BipBuffer* bip) {
  return start_watching(bip, &BipBuffer::write_watched, &BipBuffer::can_write,
                        &BipBuffer::evt_write);
}

int adb_socketpair(int fds[2]) {
  FhEntry* fa = _fh_alloc(&fh_pair_class);
  if (!fa) return -1;
  FhEntry* fb = _fh_alloc(&fh_pair_class);
  if (!fb) {
    fh_release(fa);
    return -1;
  }
  SocketPair* pair = static_cast<SocketPair*>(malloc(sizeof(SocketPair)));
  if (!pair) {
    adb_log_trace("adb_socketpair: not enough memory to allocate pipes\n");
    fh_release(fa);
    fh_release(fb);
    return -1;
  }
  bip_buffer_init(&pair->a2b);
  bip_buffer_init(&pair->b2a);
  pair->a2b.fdin = fh_number(fa);
  pair->a2b.fdout = fh_number(fb);
  pair->b2a.fdin = fh_number(fb);
  pair->b2a.fdout = fh_number(fa);
  pair->a_fd = fa;
  // One count for each entry, dropped in pair_close. The pair is filled in before the entries
  // point to it.
  pair->used = 2;
  fa->u.pair = pair;
  fb->u.pair = pair;
  fds[0] = fh_number(fa);
  fds[1] = fh_number(fb);
  fh_set_name(fa, "%d(pair:%d)", fds[0], fds[1]);
  fh_set_name(fb, "%d(pair:%d)", fds[1], fds[0]);
  return 0;
}
