// Packets, the transport list with its registration, the two threads of every transport, the
// dispatch of device messages, device lookup and the device trackers.
#include "adb/transport/transport.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/services.h"
#include "adb/transport/sockets.h"

namespace {

// Moves packets between the event loop and the devices, and keeps the circular list of transports
// that starts at this head. Packets cross threads as pointers over a socket pair per transport:
// from_remote and to_remote use fd, the event loop uses transport_socket. Additions and removals
// go as small records over a second pair, so the event loop carries them out. A SYNC packet from
// from_remote opens the sending direction, and one with arg0 0 shuts it down. The last thread to
// release a transport withdraws it. adb_transport_lock guards list links, reference counts and the
// kicked flag.
DeviceTransport transport_list;  // head
// The constructor links the head to itself before main runs, which is what an empty list looks
// like to the loops that stop on reaching the head again.
struct ListHead {
  ListHead() { transport_list.next = transport_list.prev = &transport_list; }
} list_head;
int transport_registration_send = -1;
int transport_registration_recv = -1;
FdEvent transport_registration_fde;
BridgeSocket* device_tracker_list;

// Sent as raw bytes within one process, so the pointer stays valid at the receiving end.
struct TransportAction {
  DeviceTransport* transport;
  uint32_t action;  // 1 add, 0 remove
};

// ---- packet trace ----

void dump_packet(const char* label, int fd, const apacket* p) {
  char tag[5];
  for (int i = 0; i < 4; i++) {
    // The lowest byte comes first, so 0x4e584e43 prints as "CNXN"; unprintable bytes become dots.
    unsigned char c = (unsigned char)(p->msg.command >> (8 * i));
    tag[i] = (c >= 32 && c <= 126) ? (char)c : '.';
  }
  tag[4] = 0;
  char line[160];
  int n = snprintf(line, sizeof(line), "%s: %d%s [%08x %s] %08x %08x (%d) ", label, fd,
                   strcmp(label, "read_packet") == 0 ? " ok:" : "", p->msg.command, tag,
                   p->msg.arg0, p->msg.arg1, (int)p->msg.data_length);
  unsigned count = p->msg.data_length < 16 ? p->msg.data_length : 16;
  for (unsigned i = 0; i < count && n < (int)sizeof(line) - 4; i++)
    n += snprintf(line + n, sizeof(line) - n, "%02x", p->data[i]);
  n += snprintf(line + n, sizeof(line) - n, "  ");
  for (unsigned i = 0; i < count && n < (int)sizeof(line) - 2; i++) {
    unsigned char c = p->data[i];
    line[n++] = (c < 32 || c > 127) ? '.' : (char)c;
  }
  line[n] = 0;
  adb_log_trace("%s\n", line);
}

// Only the pointer is read from the socket. Success makes the caller the packet's owner, who must
// free it or pass it on.
int read_packet(int fd, apacket** out) {
  if (read_exact(fd, out, sizeof(*out)) != 0) {
    adb_log_trace("read_packet: %d error %d %d\n", fd, -1, errno);
    return -1;
  }
  if (ADB_TRACING(TRACE_TRANSPORT)) dump_packet("read_packet", fd, *out);
  return 0;
}

int write_packet(int fd, apacket** in) {
  // The trace has to come before the write: once the pointer is sent, the other side may already
  // have freed the packet. If the write fails, the caller still owns it.
  if (ADB_TRACING(TRACE_TRANSPORT)) dump_packet("write_packet", fd, *in);
  if (write_exact(fd, in, sizeof(*in)) != 0) {
    adb_log_trace("write_packet: %d error %d %d\n", fd, -1, errno);
    return -1;
  }
  return 0;
}

// ---- the transport threads ----

void* from_remote(void* argument) {
  DeviceTransport* t = static_cast<DeviceTransport*>(argument);
  apacket* p = new_apacket();
  p->msg.command = A_SYNC;
  p->msg.arg0 = 1;
  // The token identifies this start of the transport. handle_packet sends the SYNC back, and
  // to_remote begins writing to the device only when the token matches.
  p->msg.arg1 = ++t->sync_token;
  p->msg.magic = A_SYNC ^ 0xffffffff;
  if (write_packet(t->fd, &p) != 0) {
    free_apacket(p);
    adb_log_trace("from_remote: failed to write SYNC apacket to transport %p", (void*)t);
  } else {
    for (;;) {
      p = new_apacket();
      if (t->read_from_remote(p, t) != 0) break;
      if (write_packet(t->fd, &p) != 0) {
        free_apacket(p);
        kick_device_transport(t);
        release_transport(t);
        return nullptr;
      }
    }
    free_apacket(p);
  }
  // new_apacket leaves arg0 at 0, which marks this SYNC as the offline one. The event loop then
  // closes the transport's streams and passes the packet on to to_remote, which ends on it.
  p = new_apacket();
  p->msg.command = A_SYNC;
  p->msg.magic = A_SYNC ^ 0xffffffff;
  if (write_packet(t->fd, &p) != 0) free_apacket(p);
  kick_device_transport(t);
  release_transport(t);
  return nullptr;
}

void* to_remote(void* argument) {
  DeviceTransport* t = static_cast<DeviceTransport*>(argument);
  // Packets that arrive before the matching SYNC are read and freed without reaching the device.
  int active = 0;
  int write_failed = 0;
  for (;;) {
    apacket* p;
    if (read_packet(t->fd, &p) != 0) {
      adb_log_trace("to_remote: failed to read apacket from transport %p on fd %d\n", (void*)t,
                    t->fd);
      break;
    }
    if (p->msg.command == A_SYNC) {
      if (p->msg.arg0 == 0) {
        free_apacket(p);
        break;
      }
      if (p->msg.arg1 == (uint32_t)t->sync_token) active = 1;
    } else if (active && !write_failed) {
      // A failed write kicks the link; reading on until the output thread's SYNC offline
      // arrives keeps the event loop from writing into a closed pair.
      if (t->write_to_remote(p, t) != 0) {
        write_failed = 1;
        kick_device_transport(t);
      }
    }
    // The packet belongs to this thread whether it was written, skipped or failed to go out.
    free_apacket(p);
  }
  kick_device_transport(t);
  release_transport(t);
  return nullptr;
}

// ---- registration ----

void transport_socket_events(int fd, unsigned events, void* argument) {
  DeviceTransport* t = static_cast<DeviceTransport*>(argument);
  if (!(events & FDE_READ)) return;
  apacket* p;
  if (read_packet(fd, &p) != 0) {
    adb_log_trace("failed to read packet from transport socket on fd %d\n", fd);
    return;
  }
  handle_packet(p, t);
}

void run_disconnect_hooks(DeviceTransport* t) {
  DisconnectHook* hook = t->disconnects.next;
  while (hook != &t->disconnects) {
    // The next link is read before the call because a hook may remove itself:
    // remove_disconnect_hook points it at itself, and following that link would loop forever.
    DisconnectHook* next = hook->next;
    hook->func(hook->opaque, t);
    hook = next;
  }
}

void transport_write_action(int fd, const TransportAction* action) {
  // The bytes are copied into the socket, so the action may live on the caller's stack. A failed
  // write ends the program.
  if (write_exact(fd, action, sizeof(*action)) != 0) {
    adb_log_trace("transport_write_action: on fd %d, error %d: %s\n", fd, errno, strerror(errno));
    adb_fatal("cannot write transport registration socket\n");
  }
}

void transport_registration_events(int fd, unsigned events, void*) {
  if (!(events & FDE_READ)) return;
  TransportAction action;
  if (read_exact(fd, &action, sizeof(action)) != 0) {
    adb_log_trace("transport_read_action: on fd %d, error %d: %s\n", fd, errno, strerror(errno));
    adb_fatal("cannot read transport registration socket");
  }
  DeviceTransport* t = action.transport;
  if (action.action == 0) {
    fd_event_remove(&t->transport_fde);
    if (t->fd >= 0) fd_close(t->fd);
    t->fd = -1;
    // The record leaves the list before it is freed, and before the hooks run, so a lookup made by
    // a hook does not find it.
    EnterCriticalSection(&adb_transport_lock);
    t->next->prev = t->prev;
    t->prev->next = t->next;
    LeaveCriticalSection(&adb_transport_lock);
    run_disconnect_hooks(t);
    close_transport_sockets(t);  // none left unless the offline SYNC never came through
    free(t->serial);
    free(t->product);
    free(t);
    // Notifying after the unlink sends trackers a list without this transport.
    notify_device_trackers();
    return;
  }

  // The hook list must be circular before add_disconnect_hook links into it, since that function
  // writes through the head's next pointer.
  t->disconnects.next = t->disconnects.prev = &t->disconnects;
  if (t->connection_state != CS_NOPERM) {
    // One reference for each thread, set before either starts; a thread that ended at once would
    // otherwise release a count not yet in place.
    t->ref_count = 2;
    int pair[2];
    if (adb_socketpair(pair) != 0) adb_fatal_errno("cannot open transport socketpair");
    t->transport_socket = pair[0];
    t->fd = pair[1];
    fd_event_install(&t->transport_fde, t->transport_socket, transport_socket_events, t);
    fd_event_set(&t->transport_fde, FDE_READ);
    if (start_thread(to_remote, t) != 0) adb_fatal_errno("cannot create input thread");
    if (start_thread(from_remote, t) != 0) adb_fatal_errno("cannot create output thread");
  }
  EnterCriticalSection(&adb_transport_lock);
  // Linking in before the head appends the record, so device lists keep the order of registration.
  t->next = &transport_list;
  t->prev = transport_list.prev;
  t->next->prev = t;
  t->prev->next = t;
  LeaveCriticalSection(&adb_transport_lock);
  notify_device_trackers();
}

void withdraw_transport(DeviceTransport* t) {
  TransportAction action = {t, 0};
  transport_write_action(transport_registration_send, &action);
}

// ---- device trackers ----

int device_tracker_enqueue(BridgeSocket* s, apacket* p) {
  // A tracker takes no data from its client: a packet sent to it ends the connection. close frees
  // the record, so nothing may use s afterwards, and -1 tells the sender so.
  free_apacket(p);
  s->close(s);
  return -1;
}

void device_tracker_send(BridgeSocket* tracker, const char* message, int length) {
  BridgeSocket* peer = tracker->peer;
  // A tracker is on the list from its creation, so an update can come before it has a peer.
  if (!peer) return;
  apacket* p = new_apacket();
  memcpy(p->data, message, length);
  p->len = length;
  p->ptr = p->data;
  peer->enqueue(peer, p);
}

// Writes four hex digits of length, then the list without a closing NUL: a 12-byte list gives
// "000c" and a result of 16. The size must be more than 4, since size - 4 is unsigned.
int format_tracker_message(char* out, size_t size) {
  char list[1024];
  int n = format_device_list(list, 1020 < size - 4 ? 1020 : size - 4);
  snprintf(out, size, "%04x", n);
  memcpy(out + 4, list, n);
  return n + 4;
}

void device_tracker_ready(BridgeSocket* s) {
  if (s->update_needed) {
    // The flag is cleared before sending because the peer may close during the send and take this
    // record with it.
    s->update_needed = 0;
    char message[1024 + 4];
    int n = format_tracker_message(message, sizeof(message));
    device_tracker_send(s, message, n);
  }
}

void device_tracker_close(BridgeSocket* s) {
  BridgeSocket* peer = s->peer;
  if (peer) {
    // Breaking the back link first keeps the peer's close from coming back here and freeing the
    // tracker twice.
    peer->peer = nullptr;
    peer->close(peer);
  }
  EnterCriticalSection(&adb_transport_lock);
  // Walking the address of each link lets the first tracker be removed in the same way as a later
  // one.
  for (BridgeSocket** link = &device_tracker_list; *link; link = &(*link)->next_tracker) {
    if (*link == s) {
      *link = s->next_tracker;
      break;
    }
  }
  LeaveCriticalSection(&adb_transport_lock);
  free(s);
}

}  // namespace

// ---- packets ----

apacket* new_apacket(void) {
  apacket* p = static_cast<apacket*>(malloc(sizeof(apacket)));
  if (!p) adb_fatal("failed to allocate an apacket");
  // Only the fields ahead of the payload are cleared; the data bytes hold whatever malloc returned
  // until they are filled in.
  memset(p, 0, offsetof(apacket, data));
  return p;
}

void free_apacket(apacket* packet) { free(packet); }

// Takes ownership of the packet. Magic and checksum are computed here, so command, length and
// payload must be final before the call.
void queue_packet_to_transport(apacket* p, DeviceTransport* t) {
  if (!t) adb_fatal_errno("Transport is null");
  p->msg.magic = p->msg.command ^ 0xffffffff;
  p->msg.data_check = packet_checksum(p->data, p->msg.data_length);
  // A transport whose threads have already ended refuses the packet; that must end only the
  // packet, not the program, since a device that vanishes mid-stream can bring it about.
  if (write_packet(t->transport_socket, &p) != 0) {
    adb_log_error("cannot enqueue packet on transport socket");
    free_apacket(p);
  }
}

void send_packet_to_transport(uint32_t command, uint32_t arg0, uint32_t arg1, const void* payload,
                              size_t length, DeviceTransport* t) {
  apacket* p = new_apacket();
  p->msg.command = command;
  p->msg.arg0 = arg0;
  p->msg.arg1 = arg1;
  p->msg.data_length = (uint32_t)length;
  // The length is not checked here, so callers must keep it within the packet's data area. A null
  // payload is allowed when the length is 0.
  if (length) memcpy(p->data, payload, length);
  queue_packet_to_transport(p, t);
}

// ---- transports ----

void init_transport_registration(void) {
  int pair[2];
  if (adb_socketpair(pair) != 0) adb_fatal_errno("cannot open transport registration socketpair");
  transport_registration_send = pair[0];
  transport_registration_recv = pair[1];
  fd_event_install(&transport_registration_fde, transport_registration_recv,
                   transport_registration_events, nullptr);
  fd_event_set(&transport_registration_fde, FDE_READ);
}

// Returns before the transport is listed; that happens when the event loop reads the record.
// init_transport_registration must have run first.
void announce_transport(DeviceTransport* t) {
  TransportAction action = {t, 1};
  transport_write_action(transport_registration_send, &action);
}

void kick_device_transport(DeviceTransport* t) {
  if (t->kicked) return;
  EnterCriticalSection(&adb_transport_lock);
  // Both threads and drop_transport may kick at the same time. Reading and setting the flag under
  // the lock lets one of them call the link's kick, and that call is made outside this lock.
  int was_kicked = t->kicked;
  t->kicked = 1;
  LeaveCriticalSection(&adb_transport_lock);
  if (!was_kicked) t->kick(t);
}

void release_transport(DeviceTransport* t) {
  EnterCriticalSection(&adb_transport_lock);
  int left = --t->ref_count;
  LeaveCriticalSection(&adb_transport_lock);
  // The last holder closes the link before withdrawing it. After the withdrawal the event loop may
  // free t at any moment, so it must not be touched again.
  if (left == 0) {
    kick_device_transport(t);
    t->close(t);
    withdraw_transport(t);
  }
}

void add_disconnect_hook(DeviceTransport* t, DisconnectHook* hook) {
  EnterCriticalSection(&adb_transport_lock);
  // New hooks go in at the front, so the latest one added runs first.
  hook->next = t->disconnects.next;
  hook->prev = &t->disconnects;
  hook->next->prev = hook;
  hook->prev->next = hook;
  LeaveCriticalSection(&adb_transport_lock);
}

void remove_disconnect_hook(DeviceTransport*, DisconnectHook* hook) {
  hook->next->prev = hook->prev;
  hook->prev->next = hook->next;
  // Pointing the hook at itself makes a second removal harmless.
  hook->next = hook->prev = hook;
}

const char* connection_state_name(int state) {
  switch (state) {
    case CS_OFFLINE: return "offline";
    case CS_BOOTLOADER: return "bootloader";
    case CS_DEVICE: return "device";
    case CS_HOST: return "host";
    case CS_RECOVERY: return "recovery";
    case CS_NOPERM: return "no permissions";
    default: return "unknown";
  }
}

const char* short_state_name(const DeviceTransport* t) {
  if (!t) return "unknown";
  switch (t->connection_state) {
    case CS_OFFLINE: return "offline";
    case CS_BOOTLOADER: return "bootloader";
    case CS_DEVICE: return "device";
    default: return "unknown";
  }
}

// With wanted state -1 the search is made once. With a real state it repeats every second until a
// match has that state, and gives up early only when several devices match. On the event-loop
// thread such a wait would hold up the very registrations it waits for.
DeviceTransport* find_device_transport(int wanted_state, int kind, const char* serial,
                                       const char** error) {
  for (;;) {
    const char* err = "device not found";
    DeviceTransport* result = nullptr;
    bool ambiguous = false;
    EnterCriticalSection(&adb_transport_lock);
    for (DeviceTransport* t = transport_list.next; t != &transport_list; t = t->next) {
      if (t->connection_state == CS_NOPERM) {
        err = "insufficient permissions for device";
        continue;
      }
      // A given serial decides alone; kind is not looked at, and the first match ends the search.
      if (serial) {
        if (t->serial && strcmp(serial, t->serial) == 0) {
          result = t;
          break;
        }
        continue;
      }
      const char* report;
      if (kind == kTransportUsb && t->type == kTransportUsb) {
        report = "more than one device";
      } else if (kind == kTransportLocal && t->type == kTransportLocal) {
        report = "more than one emulator";
      } else if (kind == kTransportAny) {
        report = "more than one device and emulator";
      } else {
        continue;
      }
      // A second match makes the request ambiguous. States are compared later, so one online and
      // one offline USB device still give "more than one device".
      if (result) {
        err = report;
        ambiguous = true;
        result = nullptr;
        break;
      }
      result = t;
    }
    LeaveCriticalSection(&adb_transport_lock);

    if (result) {
      if (result->connection_state == CS_OFFLINE) {
        err = "device offline";
        result = nullptr;
      } else if (wanted_state != -1 && result->connection_state != wanted_state) {
        err = "invalid device state";
        result = nullptr;
      } else {
        err = nullptr;
      }
    }
    if (error) *error = err;
    if (result || wanted_state == -1 || (ambiguous && !serial)) return result;
    Sleep(1000);
  }
}

// Finds a transport in whatever state it is, including one without permissions. The serial must
// not be null.
DeviceTransport* find_transport_by_serial(const char* serial) {
  DeviceTransport* found = nullptr;
  EnterCriticalSection(&adb_transport_lock);
  for (DeviceTransport* t = transport_list.next; t != &transport_list; t = t->next) {
    if (t->serial && strcmp(serial, t->serial) == 0) {
      found = t;
      break;
    }
  }
  LeaveCriticalSection(&adb_transport_lock);
  return found;
}

int format_device_list(char* buffer, size_t size) {
  size_t used = 0;
  if (size == 0) return 0;
  buffer[0] = 0;
  EnterCriticalSection(&adb_transport_lock);
  for (DeviceTransport* t = transport_list.next; t != &transport_list; t = t->next) {
    const char* serial = (t->serial && t->serial[0]) ? t->serial : "????????????";
    char line[300];
    int n = snprintf(line, sizeof(line), "%s\t%s\n", serial,
                     connection_state_name(t->connection_state));
    // used + n must stay below size to leave room for the NUL. The first line that does not fit
    // ends the list, even if a later one is shorter.
    if (n < 0 || n >= (int)sizeof(line) || used + n >= size) break;
    memcpy(buffer + used, line, n + 1);
    used += n;
  }
  LeaveCriticalSection(&adb_transport_lock);
  return (int)used;
}

void notify_device_trackers(void) {
  // The text is built once, and the lock is free again before the sends, which may close a tracker
  // and enter the lock to unlink it.
  char message[1024 + 4];
  int n = format_tracker_message(message, sizeof(message));
  // A client that cannot take the update closes, and its tracker with it: step on first.
  BridgeSocket* next;
  for (BridgeSocket* tracker = device_tracker_list; tracker; tracker = next) {
    next = tracker->next_tracker;
    device_tracker_send(tracker, message, n);
  }
}

BridgeSocket* create_device_tracker(void) {
  BridgeSocket* s = static_cast<BridgeSocket*>(calloc(1, sizeof(BridgeSocket)));
  if (!s) adb_fatal("cannot allocate device tracker");
  s->enqueue = device_tracker_enqueue;
  s->ready = device_tracker_ready;
  s->close = device_tracker_close;
  // Makes the first ready call send the current list, so a new client need not wait for a change.
  s->update_needed = 1;
  EnterCriticalSection(&adb_transport_lock);
  s->next_tracker = device_tracker_list;
  device_tracker_list = s;
  LeaveCriticalSection(&adb_transport_lock);
  return s;
}

// Kicking ends both transport threads, and each releases its own reference; releasing one more
// here would free the record while a thread still uses it.
void drop_transport(DeviceTransport* t) {
  // Unlinking at once hides the transport from lookups and lists while its threads are still
  // ending.
  EnterCriticalSection(&adb_transport_lock);
  t->next->prev = t->prev;
  t->prev->next = t->next;
  t->next = t->prev = t;  // the removal later unlinks it again harmlessly
  LeaveCriticalSection(&adb_transport_lock);
  kick_device_transport(t);
}

void drop_network_transports(void) {
  DeviceTransport* dropped[64];
  int count = 0;
  EnterCriticalSection(&adb_transport_lock);
  // Candidates are collected first because drop_transport relinks each record to itself, which
  // would trap this walk. One call drops at most 64.
  for (DeviceTransport* t = transport_list.next; t != &transport_list && count < 64; t = t->next) {
    if (t->type == kTransportLocal && t->adb_port == 0) dropped[count++] = t;
  }
  LeaveCriticalSection(&adb_transport_lock);
  for (int i = 0; i < count; i++) drop_transport(dropped[i]);
}

// Splits "type:product:rest", ending at the first NUL or at length. "device:sooner:extra" has a
// type of 6 characters and the product "sooner"; without a colon the product is empty.
void apply_device_banner(DeviceTransport* t, const char* banner, size_t length) {
  size_t end = 0;
  while (end < length && banner[end]) end++;
  const char* colon = static_cast<const char*>(memchr(banner, ':', end));
  size_t type_len = colon ? (size_t)(colon - banner) : end;
  const char* product = colon ? colon + 1 : banner + end;
  const char* product_end = static_cast<const char*>(
      memchr(product, ':', (size_t)(banner + end - product)));
  size_t product_len = (product_end ? product_end : banner + end) - product;

  if (!t->product || strlen(t->product) != product_len ||
      memcmp(t->product, product, product_len) != 0) {
    char* copy = static_cast<char*>(malloc(product_len + 1));
    // If the copy cannot be allocated, the previous product stays in place.
    if (copy) {
      memcpy(copy, product, product_len);
      copy[product_len] = 0;
      free(t->product);
      t->product = copy;
    }
  }

  static const struct {
    const char* name;
    int state;
  } types[] = {{"bootloader", CS_BOOTLOADER}, {"device", CS_DEVICE}, {"recovery", CS_RECOVERY}};
  for (const auto& type : types) {
    // Comparing lengths first rules out prefixes such as "dev" and keeps memcmp within the banner.
    if (strlen(type.name) == type_len && memcmp(banner, type.name, type_len) == 0) {
      t->connection_state = type.state;
      notify_device_trackers();
      return;
    }
  }
  t->connection_state = CS_HOST;
}

// Runs on the event-loop thread and owns p. The SYNC and accepted WRTE cases return early because
// they have passed the packet on; the others leave the switch so that it is freed at the end.
void handle_packet(apacket* p, DeviceTransport* t) {
  BridgeSocket* s;
  switch (p->msg.command) {
    case A_SYNC:
      if (p->msg.arg0) {
        // The SYNC must go back before the CNXN: to_remote discards whatever comes before the
        // matching token. The banner's size includes its NUL, so 7 bytes are sent.
        queue_packet_to_transport(p, t);
        // Announce the host, then give the device a moment before anything else.
        static const char banner[] = "host::";
        send_packet_to_transport(A_CNXN, A_VERSION, MAX_PAYLOAD, banner, sizeof(banner), t);
        Sleep(1000);
      } else {
        t->connection_state = CS_OFFLINE;
        run_disconnect_hooks(t);
        // Every record of the transport closes here, on the event-loop thread, rather than on
        // the input thread, so that no record is used after another thread freed it.
        close_transport_sockets(t);
        queue_packet_to_transport(p, t);
      }
      return;

    case A_CNXN:
      // A CNXN on a transport already online means the device has started over, so what hangs on
      // the old connection is told before the new banner is applied.
      if (t->connection_state != CS_OFFLINE) {
        t->connection_state = CS_OFFLINE;
        run_disconnect_hooks(t);
      }
      apply_device_banner(t, reinterpret_cast<const char*>(p->data), p->msg.data_length);
      break;

    case A_OPEN:
      // A phone may not open streams to this computer: "tcp:" and "dns:" would let it connect
      // anywhere from here. Nothing in the system uses device-initiated streams.
      if (t->connection_state != CS_OFFLINE) {
        adb_log_trace("refused device-initiated open from %s\n", t->serial ? t->serial : "?");
        // Local id 0 says that no stream exists on this side; the device's own id tells it which
        // open was refused.
        send_packet_to_transport(A_CLSE, 0, p->msg.arg0, nullptr, 0, t);
      }
      break;

    // A device may only speak for its own streams: messages naming another device's stream, a
    // client's request or a host service are dropped.
    case A_OKAY:
      if (t->connection_state != CS_OFFLINE &&
          (s = find_device_stream_socket(p->msg.arg1, p->msg.arg0, t, 2)) != nullptr) {
        // Without a peer, this OKAY answers the OPEN. Its arg0 brings the device's stream id, and
        // both records are paired before ready runs, since ready may need the peer.
        if (!s->peer) {
          BridgeSocket* device = create_device_socket(p->msg.arg0, t);
          device->peer = s;
          s->peer = device;
        }
        s->ready(s);
      }
      break;

    case A_CLSE:
      if (t->connection_state != CS_OFFLINE &&
          (s = find_device_stream_socket(p->msg.arg1, p->msg.arg0, t, 1)) != nullptr)
        s->close(s);
      break;

    case A_WRTE:
      if (t->connection_state != CS_OFFLINE &&
          (s = find_device_stream_socket(p->msg.arg1, p->msg.arg0, t, 0)) != nullptr) {
        // The id is saved first because enqueue takes the packet and may free it.
        uint32_t remote = p->msg.arg0;
        p->len = p->msg.data_length;
        p->ptr = p->data;
        // Only 0 is acknowledged at once. A 1 means the receiver is not ready for more yet, and
        // after -1 the record s has closed itself, so its id must not be read.
        if (s->enqueue(s, p) == 0) send_packet_to_transport(A_OKAY, s->id, remote, nullptr, 0, t);
        return;
      }
      break;

    default:
      adb_log_trace("handle_packet: what is %08x?!\n", p->msg.command);
      break;
  }
  free_apacket(p);
}
