// Local records, device stream records and the smart socket. Everything here runs on the
// event-loop thread; the socket-list lock guards the two lists.
#include "adb/transport/sockets.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/request_target.h"
#include "adb/transport/services.h"

namespace {

// Moves packets between pairs of records joined by their peer pointers, calling the other side
// through its enqueue, ready and close functions. A local record reads its descriptor and hands
// the packet to its peer, whose result says whether to go on (0), stop reading until ready (1) or
// touch nothing more (-1). A client starts out paired with a smart socket, which gathers bytes
// into a request and then joins the client to a device stream or a host service, or closes it.
// Closing one record closes its peer, with the links cut first so that the calls do not circle.
BridgeSocket socket_list;   // installed local records
BridgeSocket closing_list;  // closing with output queued
struct ListHeads {
  ListHeads() {
    // Both heads link to themselves, so empty lists need no special case.
    socket_list.next = socket_list.prev = &socket_list;
    closing_list.next = closing_list.prev = &closing_list;
  }
} list_heads;
// Starts at 1 because 0 means "no local socket" in the packets sent to a device.
uint32_t next_local_id = 1;

void list_insert(BridgeSocket* head, BridgeSocket* s) {
  s->next = head;
  s->prev = head->prev;
  s->prev->next = s;
  head->prev = s;
}

void list_remove(BridgeSocket* s) {
  s->next->prev = s->prev;
  s->prev->next = s->next;
  // Linked to itself, the record can go into the other list, and a second removal would change
  // nothing else.
  s->next = s->prev = s;
}

bool retryable(void) { return errno == EAGAIN || errno == EWOULDBLOCK; }

// ---- local records ----

void local_socket_destroy(BridgeSocket* s) {
  // Events go first, since their callback holds s. The caller must not use s after this.
  fd_event_remove(&s->fde);
  while (s->pkt_first) {
    apacket* p = s->pkt_first;
    s->pkt_first = p->next;
    free_apacket(p);
  }
  list_remove(s);
  free(s);
}

// Takes ownership of p. Returns 0 when all of it was written, 1 when a rest is queued and the
// sender must wait for ready, and -1 when the record was closed.
int local_socket_enqueue(BridgeSocket* s, apacket* p) {
  p->ptr = p->data;
  // Direct writing is allowed only with an empty queue; otherwise these bytes would overtake
  // queued ones.
  if (!s->pkt_first) {
    while (p->len > 0) {
      int r = fd_write(s->fd, p->ptr, (int)p->len);
      if (r > 0) {
        // A short write keeps its place: of 100 bytes with 60 written, 40 remain from ptr on, and
        // those are queued.
        p->len -= r;
        p->ptr += r;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && retryable()) break;
      adb_log_trace("LS(%d): not ready, errno=%d: %s\n", (int)s->id, errno, strerror(errno));
      // p is not in the queue yet, so closing the record would not free it.
      free_apacket(p);
      s->close(s);
      return -1;  // the record is gone: the sender must not touch it or itself again
    }
    if (p->len == 0) {
      free_apacket(p);
      return 0;
    }
  }
  p->next = nullptr;
  if (s->pkt_first) {
    s->pkt_last->next = p;
  } else {
    s->pkt_first = p;
  }
  s->pkt_last = p;
  fd_event_add(&s->fde, FDE_WRITE);
  return 1;
}

// Writes the queue out; false when the record closed.
bool local_socket_flush(BridgeSocket* s) {
  while (s->pkt_first) {
    apacket* p = s->pkt_first;
    while (p->len > 0) {
      int r = fd_write(s->fd, p->ptr, (int)p->len);
      if (r > 0) {
        p->len -= r;
        p->ptr += r;
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && retryable()) return true;
      s->close(s);
      return false;
    }
    s->pkt_first = p->next;
    if (!s->pkt_first) s->pkt_last = nullptr;
    free_apacket(p);
  }
  // The record was kept only to empty its queue. With closing set, this close destroys it.
  if (s->closing) {
    s->close(s);
    return false;
  }
  // Without this a writable descriptor would keep raising events with nothing to write. The peer's
  // ready then lets it deliver more: a local peer reads again, a device stream sends an OKAY.
  fd_event_del(&s->fde, FDE_WRITE);
  if (s->peer) s->peer->ready(s->peer);
  return true;
}

void local_socket_events(int fd, unsigned events, void* argument) {
  BridgeSocket* s = static_cast<BridgeSocket*>(argument);
  if (events & FDE_WRITE) {
    // A false result means s may already be freed, so the read and error bits must not be looked
    // at.
    if (!local_socket_flush(s)) return;
  }
  if ((events & FDE_READ) && !s->closing) {
    // One read per event: socket-pair reads block when empty, and the event comes back while
    // data is left.
    apacket* p = new_apacket();
    int r;
    do {
      r = fd_read(fd, p->data, MAX_PAYLOAD);
    } while (r < 0 && errno == EINTR);
    if (r > 0) {
      if (s->peer) {
        p->len = (uint32_t)r;
        p->ptr = p->data;
        // p belongs to the peer from here on. A negative result means the close has come back to s
        // as well, so s must not be touched.
        int result = s->peer->enqueue(s->peer, p);
        if (result < 0) return;
        // Holds the client back while the peer is busy; local_socket_ready turns reading on again.
        if (result > 0) fd_event_del(&s->fde, FDE_READ);
        return;
      }
      free_apacket(p);
      return;
    }
    free_apacket(p);
    if (r < 0 && retryable()) return;
    // Reached at end of stream (r is 0) or on a lasting error.
    s->close(s);
    return;
  }
  if (events & FDE_ERROR) s->close(s);
}

// The connect-reply pair: stands in while the device has not yet answered the OPEN.
void local_socket_ready_notify(BridgeSocket* s) {
  // The ordinary functions are put back first, so the OKAY to the client is sent once; later ready
  // calls only resume reading.
  s->ready = local_socket_ready;
  s->close = local_socket_close;
  send_okay_reply(s->fd);
  s->ready(s);
}

void local_socket_close_notify(BridgeSocket* s) {
  s->ready = local_socket_ready;
  // Must be restored before the close below, which would otherwise call this function again
  // without end.
  s->close = local_socket_close;
  send_fail_reply(s->fd, "closed");
  s->close(s);
}

// ---- device stream records ----

int remote_socket_enqueue(BridgeSocket* s, apacket* p) {
  p->msg.command = A_WRTE;
  p->msg.arg0 = s->peer->id;
  p->msg.arg1 = s->id;
  p->msg.data_length = p->len;
  queue_packet_to_transport(p, s->transport);
  // Reports busy, so the sender stops reading after one packet until this stream's peer is made
  // ready again.
  return 1;
}

void remote_socket_ready(BridgeSocket* s) {
  send_packet_to_transport(A_OKAY, s->peer->id, s->id, nullptr, 0, s->transport);
}

void remote_socket_close(BridgeSocket* s) {
  BridgeSocket* peer = s->peer;
  // When the local side closes first it has already cut the link, so the id sent is 0.
  send_packet_to_transport(A_CLSE, peer ? peer->id : 0, s->id, nullptr, 0, s->transport);
  if (peer) {
    // Cut before the peer closes, or the peer would close s a second time.
    peer->peer = nullptr;
    peer->close(peer);
  }
  remove_disconnect_hook(s->transport, &s->hook);
  free(s);
}

void remote_socket_disconnect(void* opaque, DeviceTransport* t) {
  BridgeSocket* s = static_cast<BridgeSocket*>(opaque);
  // Same teardown as remote_socket_close, but with no CLSE, since the transport is going away.
  BridgeSocket* peer = s->peer;
  if (peer) {
    peer->peer = nullptr;
    peer->close(peer);
  }
  remove_disconnect_hook(t, &s->hook);
  free(s);
}

// ---- smart socket ----

void smart_socket_ready(BridgeSocket*) {}

void smart_socket_close(BridgeSocket* s) {
  // One packet at most is held, because smart_socket_enqueue merges later ones into the first.
  if (s->pkt_first) free_apacket(s->pkt_first);
  if (s->peer) {
    BridgeSocket* peer = s->peer;
    peer->peer = nullptr;
    s->peer = nullptr;
    peer->close(peer);
  }
  free(s);
}

int smart_socket_fail(BridgeSocket* s) {
  s->close(s);
  // Closing s has closed the client's record too, hence -1 for the caller.
  return -1;
}

int smart_socket_enqueue(BridgeSocket* s, apacket* p) {
  if (!s->pkt_first) {
    s->pkt_first = p;
    s->pkt_last = p;
  } else {
    // The merged bytes must fit into the data of one packet.
    if (s->pkt_first->len + p->len > MAX_PAYLOAD) {
      free_apacket(p);
      return smart_socket_fail(s);
    }
    memcpy(s->pkt_first->data + s->pkt_first->len, p->data, p->len);
    s->pkt_first->len += p->len;
    free_apacket(p);
  }

  for (;;) {
    p = s->pkt_first;
    // With fewer than four length digits, or a request not yet complete, the bytes wait for the
    // next packet. "000chost:version" is complete at 16 bytes: 4 digits and 12 of text.
    if (p->len < 4) return 0;
    int length = unhex4(p->data);
    if (length < 1 || length > 1024) return smart_socket_fail(s);
    if (p->len < (uint32_t)length + 4) return 0;

    char request[1025];
    // Copied because parsing cuts the text in place, and because req must stay valid after the
    // packet is moved or freed.
    memcpy(request, p->data + 4, length);
    request[length] = 0;
    // For "0012host:transport-any" this is 18 + 4 = 22; if 34 bytes have arrived, the last 12 move
    // to the front for the next round.
    uint32_t consumed = (uint32_t)length + 4;

    ParsedRequest req;
    parse_request_target(request, &req);
    BridgeSocket* peer = s->peer;

    if (!req.is_host) {
      if (s->transport && s->transport->connection_state != CS_OFFLINE) {
        // Until the device answers, the client has no peer and these two functions turn the answer
        // into OKAY or FAIL.
        peer->ready = local_socket_ready_notify;
        peer->close = local_socket_close_notify;
        peer->peer = nullptr;
        peer->transport = s->transport;
        open_device_stream(peer, req.service);
        // Detached first, so closing the smart socket leaves the client open. Returning 1 stops
        // reading from the client until the device accepts.
        s->peer = nullptr;
        s->close(s);
        return 1;
      }
      send_fail_reply(peer->fd, "device offline (x)");
      return smart_socket_fail(s);
    }

    int r = handle_host_service(req.service, req.kind, req.serial, peer->fd, s);
    // The handler has dealt with the request, so this only closes the connection.
    if (r == 0) return smart_socket_fail(s);
    if (strncmp(req.service, "transport", 9) == 0) {
      // The next request on this connection goes to the chosen device; bytes a client sent
      // ahead of the answer stay for it.
      memmove(p->data, p->data + consumed, p->len - consumed);
      p->len -= consumed;
      continue;
    }
    BridgeSocket* service = open_host_service_socket(req.service, req.serial);
    if (!service) {
      adb_log_trace("SS(%d): couldn't create host service '%s'\n", (int)s->id, req.service);
      send_fail_reply(peer->fd, "unknown host service");
      return smart_socket_fail(s);
    }
    // Says that the service was found; the service's own answer follows later through the new
    // peer.
    send_okay_reply(peer->fd);
    peer->ready = local_socket_ready;
    peer->close = local_socket_close;
    peer->peer = service;
    service->peer = peer;
    s->peer = nullptr;
    s->close(s);
    // Comes last: a service record that read data before being linked would drop it.
    service->ready(service);
    return 0;
  }
}

}  // namespace

// ---- local records ----

BridgeSocket* create_fd_socket(int fd) {
  BridgeSocket* s = static_cast<BridgeSocket*>(calloc(1, sizeof(BridgeSocket)));
  if (!s) adb_fatal("cannot allocate socket");
  s->fd = fd;
  s->enqueue = local_socket_enqueue;
  s->ready = local_socket_ready;
  s->close = local_socket_close;
  // Installed without read interest, so the caller can set a peer or transport before calling
  // ready.
  fd_event_install(&s->fde, fd, local_socket_events, s);
  EnterCriticalSection(&adb_socket_list_lock);
  s->id = next_local_id++;
  list_insert(&socket_list, s);
  LeaveCriticalSection(&adb_socket_list_lock);
  return s;
}

void local_socket_ready(BridgeSocket* s) { fd_event_add(&s->fde, FDE_READ); }

void local_socket_close(BridgeSocket* s) {
  // A critical section may be entered again by its own thread. That is needed here, because the
  // peer's close can be this same function and close_transport_sockets already holds the lock.
  EnterCriticalSection(&adb_socket_list_lock);
  if (s->peer) {
    BridgeSocket* peer = s->peer;
    s->peer = nullptr;
    peer->peer = nullptr;
    peer->close(peer);
  }
  // Queued output delays the end: the record moves to closing_list, where id lookups no longer
  // find it, and the write events still set finish the queue.
  if (s->closing || !s->pkt_first) {
    local_socket_destroy(s);
  } else {
    s->closing = 1;
    fd_event_del(&s->fde, FDE_READ);
    list_remove(s);
    list_insert(&closing_list, s);
  }
  LeaveCriticalSection(&adb_socket_list_lock);
}

BridgeSocket* create_device_socket(uint32_t device_id, DeviceTransport* transport) {
  BridgeSocket* s = static_cast<BridgeSocket*>(calloc(1, sizeof(BridgeSocket)));
  if (!s) adb_fatal("cannot allocate socket");
  // This is the device's id for the stream, not one of ours, so the record stays out of
  // socket_list. The caller has to link its peer.
  s->id = device_id;
  s->enqueue = remote_socket_enqueue;
  s->ready = remote_socket_ready;
  s->close = remote_socket_close;
  s->transport = transport;
  s->hook.func = remote_socket_disconnect;
  s->hook.opaque = s;
  add_disconnect_hook(transport, &s->hook);
  return s;
}

void open_device_stream(BridgeSocket* s, const char* destination) {
  // The terminating zero is sent too: "shell:" makes a payload of 7 bytes.
  size_t length = strlen(destination) + 1;
  if (length > MAX_PAYLOAD - 1) adb_fatal("destination oversized");
  send_packet_to_transport(A_OPEN, s->id, 0, destination, length, s->transport);
}

BridgeSocket* find_socket_by_id(uint32_t id) {
  BridgeSocket* found = nullptr;
  EnterCriticalSection(&adb_socket_list_lock);
  for (BridgeSocket* s = socket_list.next; s != &socket_list; s = s->next) {
    if (s->id == id) {
      found = s;
      break;
    }
  }
  LeaveCriticalSection(&adb_socket_list_lock);
  return found;
}

BridgeSocket* find_device_stream_socket(uint32_t local_id, uint32_t remote_id, DeviceTransport* t,
                                        int pending_open) {
  BridgeSocket* s = find_socket_by_id(local_id);
  if (!s) return nullptr;
  if (s->peer) {
    BridgeSocket* peer = s->peer;
    // Ids alone are not enough, as two devices can use the same numbers. The peer must be a device
    // stream on this very transport with this remote id.
    if (peer->enqueue != remote_socket_enqueue || peer->transport != t || peer->id != remote_id)
      return nullptr;
    return s;
  }
  // Waiting for its OPEN's answer: an OKAY carries the device's new id, a refusal the id 0.
  if (pending_open == 1 && remote_id != 0) return nullptr;
  // With pending_open 0, a record still waiting for its answer is not found.
  return pending_open && s->transport == t ? s : nullptr;
}

void close_transport_sockets(DeviceTransport* t) {
  EnterCriticalSection(&adb_socket_list_lock);
  bool again = true;
  while (again) {
    again = false;
    for (BridgeSocket* s = socket_list.next; s != &socket_list; s = s->next) {
      // The first test finds clients waiting for an OPEN's answer, the second linked streams and
      // clients whose smart socket has chosen this device.
      if (s->transport == t || (s->peer && s->peer->transport == t)) {
        s->close(s);
        // Closing s can also take its neighbour off the list through the peer, so the walk starts
        // over instead of following s->next.
        again = true;
        break;
      }
    }
  }
  LeaveCriticalSection(&adb_socket_list_lock);
}

BridgeSocket* create_request_socket(void) {
  BridgeSocket* s = static_cast<BridgeSocket*>(calloc(1, sizeof(BridgeSocket)));
  if (!s) adb_fatal("cannot allocate socket");
  s->enqueue = smart_socket_enqueue;
  s->ready = smart_socket_ready;
  s->close = smart_socket_close;
  return s;
}

void attach_request_socket(BridgeSocket* local) {
  BridgeSocket* smart = create_request_socket();
  smart->peer = local;
  local->peer = smart;
  // Reading starts only after both links are set, since bytes read without a peer are thrown away.
  local->ready(local);
}

int send_fail_reply(int fd, const char* message) {
  size_t length = strlen(message);
  // Cut to what four hexadecimal digits can express. "closed" goes out as "FAIL0006closed".
  if (length > 0xffff) length = 0xffff;
  char head[9];
  snprintf(head, sizeof(head), "FAIL%04x", (unsigned)length);
  if (write_exact(fd, head, 8) != 0) return -1;
  if (length && write_exact(fd, message, (int)length) != 0) return -1;
  return 0;
}

int send_okay_reply(int fd) { return write_exact(fd, "OKAY", 4); }

void accept_client_connection(int fd) {
  set_receive_buffer(fd, 65536);
  BridgeSocket* s = create_fd_socket(fd);
  attach_request_socket(s);
}
