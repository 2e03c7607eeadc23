// Host requests, forward listeners and the host services (device tracking and waiting for a
// device), with the service threads behind them.
#include "adb/transport/services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"

namespace {

// Answers host requests that a smart socket has cut out of a client's stream, and keeps the list
// of local ports forwarded to devices. The smart socket tries handle_host_service first, which
// replies straight to the client's descriptor, and on -1 turns to open_host_service_socket for
// services that hold the connection open. Waiting for a device runs on its own thread, joined to
// the event loop by a socket pair whose near end becomes an ordinary socket record. Forward
// listeners accept connections from event callbacks and go when a request removes them or their
// transport disconnects.
struct ForwardListener {
  ForwardListener* next;
  ForwardListener* prev;
  FdEvent fde;
  int fd;
  char* local_name;
  // Owned copy of the service opened on the device. A leading '*' marks the smart-socket listener,
  // which clients can neither rebind nor remove.
  char* connect_to;
  DeviceTransport* transport;
  // Embedded in the record, so it has to be unhooked from the transport before the listener is
  // freed.
  DisconnectHook disconnect;
};

ForwardListener listener_list;
struct ListHead {
  // The head links to itself, so an empty list needs no null checks and unlinking works the same
  // at both ends.
  ListHead() { listener_list.next = listener_list.prev = &listener_list; }
} list_head;

struct ServiceStart {
  service_func func;
  int fd;
  void* cookie;
};

// Heap record handed to the waiting thread, which frees it together with its serial once the
// thread has started.
struct WaitRecord {
  int kind;
  char* serial;
  int state;
};

char* copy_text(const char* text) {
  char* copy = strdup(text);
  if (!copy) adb_fatal("cannot allocate listener");
  return copy;
}

// The reply is "OKAY", four hexadecimal digits of length, then the text: "001a" goes out as
// "OKAY0004001a". An empty text sends just "OKAY0000".
void send_text_reply(int fd, const char* text) {
  size_t length = strlen(text);
  char head[9];
  snprintf(head, sizeof(head), "OKAY%04x", (unsigned)(length & 0xffff));
  if (write_exact(fd, head, 8) == 0 && length) write_exact(fd, text, (int)length);
}

// ---- listeners ----

void free_listener(ForwardListener* l) {
  l->next->prev = l->prev;
  l->prev->next = l->next;
  // The event record lies inside l and its callback gets l as argument, so it must be off the
  // event loop before the memory goes.
  fd_event_remove(&l->fde);
  if (l->transport) remove_disconnect_hook(l->transport, &l->disconnect);
  free(l->local_name);
  free(l->connect_to);
  free(l);
}

void listener_disconnect(void* opaque, DeviceTransport*) {
  free_listener(static_cast<ForwardListener*>(opaque));
}

void smart_listener_events(int fd, unsigned events, void*) {
  if (!(events & FDE_READ)) return;
  sockaddr_in address;
  int length = sizeof(address);
  int client = adb_socket_accept(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (client < 0) return;
  // No transport is set here: the client names its device later, in its requests.
  accept_client_connection(client);
}

void forward_listener_events(int fd, unsigned events, void* argument) {
  ForwardListener* l = static_cast<ForwardListener*>(argument);
  if (!(events & FDE_READ)) return;
  sockaddr_in address;
  int length = sizeof(address);
  int client = adb_socket_accept(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (client < 0) return;
  BridgeSocket* s = create_fd_socket(client);
  // open_device_stream sends its OPEN through s->transport, so the transport comes first. Reading
  // from the client stays off until the record's ready function is called. connect_to is read at
  // accept time, so a rebind affects later connections only.
  s->transport = l->transport;
  open_device_stream(s, l->connect_to);
}

// "tcp:<decimal port>" -> port, else -1.
int parse_local_port(const char* name) {
  if (strncmp(name, "tcp:", 4) != 0) return -1;
  const char* digits = name + 4;
  // strtol would accept leading spaces or a sign, so the first character must be a digit. The end
  // check then refuses "tcp:80x", and the range check refuses 0 and anything above 65535.
  if (*digits < '0' || *digits > '9') return -1;
  char* end;
  long port = strtol(digits, &end, 10);
  if (*end || port <= 0 || port > 65535) return -1;
  return (int)port;
}

// ---- host services ----

void wait_for_state(int fd, void* cookie) {
  // Runs on the service thread and owns both fd and cookie. The single OKAY or FAIL written here
  // travels through the socket pair to the client, and closing fd afterwards ends the connection
  // from this side.
  WaitRecord* wait = static_cast<WaitRecord*>(cookie);
  adb_log_trace("wait_for_state %d\n", wait->state);
  const char* error = "unknown error";
  DeviceTransport* t = find_device_transport(wait->state, wait->kind, wait->serial, &error);
  if (t) {
    write_exact(fd, "OKAY", 4);
  } else {
    send_fail_reply(fd, error ? error : "unknown error");
  }
  free(wait->serial);
  free(wait);
  fd_close(fd);
  adb_log_trace("wait_for_state is done\n");
}

// The waiting thread never reads its end: bytes a client sends there would fill the socket pair,
// and the next write would block the event loop for good.
int discard_client_bytes(BridgeSocket*, apacket* p) {
  // Returning 0 leaves the client's read interest on, so that a client hanging up is still noticed
  // and closes the pair.
  free_apacket(p);
  return 0;
}

void* service_bootstrap(void* argument) {
  ServiceStart* start = static_cast<ServiceStart*>(argument);
  // The function is responsible for closing fd and freeing cookie; only the start record is freed
  // here.
  start->func(start->fd, start->cookie);
  free(start);
  return nullptr;
}

int handle_forward_request(const char* service, int kind, const char* serial, int reply_fd) {
  bool kill = strncmp(service, "killforward:", 12) == 0;
  // Skips "forward:" (8) or "killforward:" (12). "forward:tcp:6100;tcp:7100" gives the local name
  // "tcp:6100" and the remote "tcp:7100".
  const char* pair = service + (kill ? 12 : 8);
  const char* semicolon = strchr(pair, ';');
  // Both sides must be non-empty, and the remote may not begin with '*', which is kept for the
  // smart-socket listener.
  if (!semicolon || semicolon == pair || !semicolon[1] || semicolon[1] == '*') {
    send_fail_reply(reply_fd, "malformed forward spec");
    return 0;
  }
  // The smart socket limits a whole request to 1024 bytes, so the local part and its terminator
  // fit. A caller with longer requests would need a check before the copy.
  char local[1025];
  size_t local_length = (size_t)(semicolon - pair);
  memcpy(local, pair, local_length);
  local[local_length] = 0;
  const char* remote = semicolon + 1;

  const char* error = nullptr;
  DeviceTransport* t = find_device_transport(-1, kind, serial, &error);
  if (!t) {
    send_fail_reply(reply_fd, error ? error : "unknown failure");
    return 0;
  }
  int r = kill ? remove_forward_listener(local, remote, t) : add_forward_listener(local, remote, t);
  if (r == 0) {
    write_exact(reply_fd, "OKAYOKAY", 8);
  } else if (kill) {
    send_fail_reply(reply_fd, "cannot remove listener");
  } else {
    send_fail_reply(reply_fd, r == -1 ? "cannot rebind smartsocket" : "cannot bind socket");
  }
  return 0;
}

}  // namespace

// Tests the service text from top to bottom, some names in full and others by prefix only. The
// strings point into the caller's request buffer, so whatever outlives the call has to be copied.
int handle_host_service(const char* service, int kind, const char* serial, int reply_fd,
                        BridgeSocket* smart_socket) {
  char reply[4096];

  if (strcmp(service, "kill") == 0 || strcmp(service, "killruka") == 0) {
    // The server lives as long as the program: these only flush its output.
    fflush(stdout);
    send_okay_reply(reply_fd);
    return 0;
  }

  if (strncmp(service, "transport", 9) == 0) {
    int wanted_kind = kTransportAny;
    if (strcmp(service, "transport-usb") == 0) {
      wanted_kind = kTransportUsb;
    } else if (strcmp(service, "transport-local") == 0) {
      wanted_kind = kTransportLocal;
    } else if (strncmp(service, "transport:", 10) == 0) {
      // A serial given here replaces the one from the request's prefix.
      serial = service + 10;
    }
    const char* error = nullptr;
    DeviceTransport* t = find_device_transport(-1, wanted_kind, serial, &error);
    if (t) {
      // Remembered on the smart socket, which sends the connection's next device service to this
      // transport.
      smart_socket->transport = t;
      send_okay_reply(reply_fd);
    } else {
      send_fail_reply(reply_fd, error ? error : "unknown failure");
    }
    // Returned after a failed lookup too: the connection stays open for another request, and
    // smart_socket->transport keeps its earlier value.
    return 1;
  }

  if (strcmp(service, "devices") == 0) {
    format_device_list(reply, sizeof(reply));
    send_text_reply(reply_fd, reply);
    return 0;
  }

  if (strncmp(service, "connect:", 8) == 0) {
    const char* text = service + 8;
    if (strncmp(text, "emu:", 4) == 0) {
      connect_emulator_ports(text + 4, reply, sizeof(reply));
    } else {
      connect_network_device(text, reply, sizeof(reply));
    }
    send_text_reply(reply_fd, reply);
    return 0;
  }

  if (strncmp(service, "disconnect:", 11) == 0) {
    const char* target = service + 11;
    reply[0] = 0;
    // An empty target drops the network transports together. A name without a port gets 5555, so
    // "box" is looked up as "box:5555". On success the reply text is empty.
    if (!target[0]) {
      drop_network_transports();
    } else {
      char name[300];
      if (strchr(target, ':')) {
        snprintf(name, sizeof(name), "%s", target);
      } else {
        snprintf(name, sizeof(name), "%s:5555", target);
      }
      DeviceTransport* t = find_transport_by_serial(name);
      if (t) {
        drop_transport(t);
      } else {
        snprintf(reply, sizeof(reply), "No such device %s", name);
      }
    }
    send_text_reply(reply_fd, reply);
    return 0;
  }

  if (strcmp(service, "version") == 0) {
    snprintf(reply, sizeof(reply), "%04x", 26);
    send_text_reply(reply_fd, reply);
    return 0;
  }

  if (strncmp(service, "get-serialno", 12) == 0) {
    DeviceTransport* t = find_device_transport(-1, kind, serial, nullptr);
    send_text_reply(reply_fd, t && t->serial ? t->serial : "unknown");
    return 0;
  }

  if (strncmp(service, "emulator:", 9) == 0) {
    // The number given is the higher of the pair: "emulator:5555" attaches ports 5554 and 5555. No
    // reply is written; returning 0 just closes the connection.
    int port = atoi(service + 9);
    attach_emulator(port - 1, port);
    return 0;
  }

  if (strncmp(service, "forward:", 8) == 0 || strncmp(service, "killforward:", 12) == 0)
    return handle_forward_request(service, kind, serial, reply_fd);

  if (strncmp(service, "get-state", 9) == 0) {
    DeviceTransport* t = find_device_transport(-1, kind, serial, nullptr);
    send_text_reply(reply_fd, short_state_name(t));
    return 0;
  }

  return -1;
}

int add_forward_listener(const char* local_name, const char* connect_to,
                         DeviceTransport* transport) {
  // A local name occurs once in the list. Adding it again points the existing listener at the new
  // target, keeping its bound port.
  for (ForwardListener* l = listener_list.next; l != &listener_list; l = l->next) {
    if (strcmp(local_name, l->local_name) != 0) continue;
    if (l->connect_to[0] == '*') return -1;
    // Copied before the old string is freed, so connect_to may even be the listener's own text.
    char* target = copy_text(connect_to);
    free(l->connect_to);
    l->connect_to = target;
    // The hook must sit on the transport the listener uses now; left on the old one, that device's
    // disconnect would free a listener serving another.
    if (l->transport != transport) {
      if (l->transport) remove_disconnect_hook(l->transport, &l->disconnect);
      l->transport = transport;
      if (transport) add_disconnect_hook(transport, &l->disconnect);
    }
    return 0;
  }

  ForwardListener* l = static_cast<ForwardListener*>(calloc(1, sizeof(ForwardListener)));
  if (!l) adb_fatal("cannot allocate listener");
  l->local_name = copy_text(local_name);
  l->connect_to = copy_text(connect_to);
  int port = parse_local_port(local_name);
  if (port < 0) adb_log_trace("unknown local portname '%s'\n", local_name);
  // A name that is not a valid tcp port ends in the same -2 as a failed bind.
  l->fd = port < 0 ? -1 : loopback_listen(port, SOCK_STREAM);
  if (l->fd < 0) {
    free(l->local_name);
    free(l->connect_to);
    free(l);
    adb_log_trace("cannot bind '%s'\n", local_name);
    return -2;
  }

  // The target picks the callback once, at creation.
  bool smart = strcmp(connect_to, "*smartsocket*") == 0;
  fd_event_install(&l->fde, l->fd, smart ? smart_listener_events : forward_listener_events, l);
  fd_event_set(&l->fde, FDE_READ);
  l->next = &listener_list;
  l->prev = listener_list.prev;
  l->next->prev = l;
  l->prev->next = l;
  l->transport = transport;
  l->disconnect.func = listener_disconnect;
  l->disconnect.opaque = l;
  if (transport) add_disconnect_hook(transport, &l->disconnect);
  return 0;
}

int remove_forward_listener(const char* local_name, const char* connect_to,
                            DeviceTransport* transport) {
  for (ForwardListener* l = listener_list.next; l != &listener_list; l = l->next) {
    // All three must match, so one device's request cannot remove a forward that belongs to
    // another.
    if (strcmp(local_name, l->local_name) == 0 && strcmp(connect_to, l->connect_to) == 0 &&
        l->transport == transport) {
      free_listener(l);
      return 0;
    }
  }
  return -1;
}

BridgeSocket* open_host_service_socket(const char* service, const char* serial) {
  if (strcmp(service, "track-devices") == 0) return create_device_tracker();
  if (strncmp(service, "wait-for-", 9) != 0) return nullptr;

  const char* which = service + 9;
  int kind;
  // Only the beginning is compared, so text after "local", "usb" or "any" is ignored.
  if (strncmp(which, "local", 5) == 0) {
    kind = kTransportLocal;
  } else if (strncmp(which, "usb", 3) == 0) {
    kind = kTransportUsb;
  } else if (strncmp(which, "any", 3) == 0) {
    kind = kTransportAny;
  } else {
    return nullptr;
  }
  WaitRecord* wait = static_cast<WaitRecord*>(calloc(1, sizeof(WaitRecord)));
  if (!wait) adb_fatal("cannot allocate wait record");
  wait->kind = kind;
  // The serial points into the request buffer on the caller's stack, which is gone while the
  // thread still runs, hence the copy.
  wait->serial = serial ? strdup(serial) : nullptr;
  wait->state = CS_DEVICE;
  int fd = start_service_thread(wait_for_state, wait);
  if (fd < 0) {
    // Without its thread the request fails like an unknown one; the program goes on.
    free(wait->serial);
    free(wait);
    return nullptr;
  }
  // Nothing is read from the pair yet: the smart socket first links this record to the client and
  // then calls its ready function.
  BridgeSocket* s = create_fd_socket(fd);
  s->enqueue = discard_client_bytes;
  return s;
}

int start_service_thread(service_func function, void* argument) {
  int pair[2];
  if (adb_socketpair(pair) != 0) {
    adb_log_trace("cannot create service socket pair\n");
    return -1;
  }
  ServiceStart* start = static_cast<ServiceStart*>(malloc(sizeof(ServiceStart)));
  if (!start) adb_fatal("cannot allocate stinfo");
  start->func = function;
  start->fd = pair[1];
  start->cookie = argument;
  // On failure both ends are closed here, but argument stays with the caller, who must free it.
  // Once the thread runs, pair[1] and argument belong to function.
  if (start_thread(service_bootstrap, start) != 0) {
    free(start);
    fd_close(pair[0]);
    fd_close(pair[1]);
    adb_log_trace("cannot create service thread\n");
    return -1;
  }
  adb_log_trace("service thread started, %d:%d\n", pair[0], pair[1]);
  return pair[0];
}
