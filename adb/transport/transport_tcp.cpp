// TCP transports: emulators found by probing or named by a request, and network devices.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adb/host/adb_host.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/transport.h"

// remote_write sends the header and payload as one run of bytes starting at msg. A 10-byte payload
// makes one write of 24 + 10 = 34 bytes. Padding or a new field between msg and data would shift
// the payload on the wire.
static_assert(offsetof(apacket, data) == offsetof(apacket, msg) + sizeof(amessage),
              "header and payload go out in one write");

namespace {

// Holds emulators only; network devices never take a slot. A null slot is free, and
// adb_local_transports_lock guards every access.
DeviceTransport* local_transports[ADB_LOCAL_TRANSPORT_MAX];

// Reads one whole packet. The header comes first because its data_length says how much payload
// follows, and it must pass check_header before that length is used to fill data. Each failure
// returns -1, with no attempt to find the next packet boundary.
int remote_read(apacket* p, DeviceTransport* t) {
  if (read_exact(t->sfd, &p->msg, sizeof(amessage)) != 0) {
    adb_log_trace("remote local: read terminated (message)\n");
    return -1;
  }
  if (check_header(p) != 0) {
    adb_log_trace("bad header: terminated (data)\n");
    return -1;
  }
  // A packet without payload skips this read but still goes through check_data.
  if (p->msg.data_length && read_exact(t->sfd, p->data, (int)p->msg.data_length) != 0) {
    adb_log_trace("remote local: terminated (data)\n");
    return -1;
  }
  if (check_data(p) != 0) {
    adb_log_trace("bad data: terminated (data)\n");
    return -1;
  }
  return 0;
}

// data_length, magic and checksum must already be set: the header goes out exactly as it stands in
// the packet.
int remote_write(apacket* p, DeviceTransport* t) {
  if (write_exact(t->sfd, &p->msg, (int)(sizeof(amessage) + p->msg.data_length)) != 0) {
    adb_log_trace("remote local: write terminated\n");
    return -1;
  }
  return 0;
}

void remote_kick(DeviceTransport* t) {
  int fd = t->sfd;
  t->sfd = -1;
  fd_shutdown(fd);
  fd_close(fd);
  // Clearing the slot lets the same emulator port be registered again. For a network device the
  // loop matches nothing.
  EnterCriticalSection(&adb_local_transports_lock);
  for (int i = 0; i < ADB_LOCAL_TRANSPORT_MAX; i++) {
    if (local_transports[i] == t) local_transports[i] = nullptr;
  }
  LeaveCriticalSection(&adb_local_transports_lock);
}

// Closes the threads' end of the socket pair, not the TCP descriptor, which is remote_kick's job.
// The -1 makes a second call do nothing.
void remote_close(DeviceTransport* t) {
  if (t->fd >= 0) fd_close(t->fd);
  t->fd = -1;
}

// Under the local-transports lock.
DeviceTransport* find_emulator_locked(int adb_port) {
  for (int i = 0; i < ADB_LOCAL_TRANSPORT_MAX; i++) {
    if (local_transports[i] && local_transports[i]->adb_port == adb_port) return local_transports[i];
  }
  return nullptr;
}

// The caller must keep the lock until it has filled the slot, or two threads could be given the
// same index. Returns -1 when all 16 are taken.
int free_emulator_slot_locked(void) {
  for (int i = 0; i < ADB_LOCAL_TRANSPORT_MAX; i++) {
    if (!local_transports[i]) return i;
  }
  return -1;
}

void* emulator_probe_thread(void*) {
  // Tries the 16 odd ports 5555, 5557 and so on up to 5585. The console port is one below each, so
  // port 5555 becomes "emulator-5554". Ports where nothing answers are passed over.
  for (int port = ADB_LOCAL_TRANSPORT_PORT; port < ADB_LOCAL_TRANSPORT_PORT + 2 * ADB_LOCAL_TRANSPORT_MAX;
       port += 2) {
    attach_emulator(port - 1, port);
  }
  return nullptr;
}

}  // namespace

// Takes over fd: when it returns -1 the descriptor has been closed here, so the caller must not
// close it again.
int add_socket_transport(int fd, const char* serial, int port, int is_emulator) {
  DeviceTransport* t = static_cast<DeviceTransport*>(calloc(1, sizeof(DeviceTransport)));
  if (!t) {
    fd_close(fd);
    return -1;
  }
  t->read_from_remote = remote_read;
  t->write_to_remote = remote_write;
  t->close = remote_close;
  t->kick = remote_kick;
  t->sfd = fd;
  // calloc left these two at 0, which can be a real descriptor; -1 marks them as not open.
  t->fd = -1;
  t->transport_socket = -1;
  t->sync_token = 1;
  t->connection_state = CS_OFFLINE;
  t->type = kTransportLocal;
  t->adb_port = 0;
  if (is_emulator) {
    // The duplicate check, the slot search and the store share one hold of the lock, so the probe
    // thread and a connect request cannot both register the same port.
    EnterCriticalSection(&adb_local_transports_lock);
    t->adb_port = port;
    DeviceTransport* existing = find_emulator_locked(port);
    int slot = existing ? -1 : free_emulator_slot_locked();
    if (existing) {
      adb_log_trace("local transport for port %d already registered (%p)?\n", port,
                    (void*)existing);
    } else if (slot < 0) {
      adb_log_trace("cannot register more emulators. Maximum is %d\n", ADB_LOCAL_TRANSPORT_MAX);
    } else {
      local_transports[slot] = t;
    }
    LeaveCriticalSection(&adb_local_transports_lock);
    if (existing || slot < 0) {
      fd_close(fd);
      free(t);
      return -1;
    }
  }
  // The callers in this file build the serial in a stack buffer, so the record needs its own copy,
  // made before the transport is announced.
  t->serial = strdup(serial);
  announce_transport(t);
  return 0;
}

int attach_emulator(int console_port, int adb_port) {
  int fd = -1;
  const char* host = getenv("ADBHOST");
  // ADBHOST is tried first when it is set and not empty; if it is not, or that connection fails,
  // loopback is used.
  if (host && host[0]) fd = network_connect(host, adb_port, SOCK_STREAM);
  if (fd < 0) fd = socket_loopback_client(adb_port, SOCK_STREAM);
  if (fd < 0) return -1;
  adb_log_trace("client: connected on remote on fd %d\n", fd);
  no_delay_on(fd);
  char serial[32];
  snprintf(serial, sizeof(serial), "emulator-%d", console_port);
  add_socket_transport(fd, serial, adb_port, 1);
  return 0;
}

DeviceTransport* find_emulator_by_port(int adb_port) {
  EnterCriticalSection(&adb_local_transports_lock);
  DeviceTransport* t = find_emulator_locked(adb_port);
  LeaveCriticalSection(&adb_local_transports_lock);
  return t;
}

// Splits the text at its first colon, with 5555 as the default port. The serial always includes
// the port, so "phone" and "phone:5555" count as the same device in the duplicate check.
void connect_network_device(const char* text, char* reply, size_t reply_size) {
  const char* colon = strchr(text, ':');
  size_t host_length = colon ? (size_t)(colon - text) : strlen(text);
  // The buffer also needs room for the terminator, so 99 characters is the longest host name
  // accepted.
  if (host_length >= 100) {
    snprintf(reply, reply_size, "bad host name %s", text);
    return;
  }
  char host[100];
  memcpy(host, text, host_length);
  host[host_length] = 0;
  int port = ADB_LOCAL_TRANSPORT_PORT;
  if (colon) {
    // Turns away "phone:" and "phone:-1" before strtol sees them.
    if (!isdigit((unsigned char)colon[1])) {
      snprintf(reply, reply_size, "bad port number %s", colon);
      return;
    }
    port = (int)strtol(colon + 1, nullptr, 10);
  }
  char serial[128];
  snprintf(serial, sizeof(serial), "%s:%d", host, port);
  if (find_transport_by_serial(serial)) {
    snprintf(reply, reply_size, "already connected to %s", serial);
    return;
  }
  int fd = network_connect(host, port, SOCK_STREAM);
  if (fd < 0) {
    snprintf(reply, reply_size, "unable to connect to %s:%d", text, port);
    return;
  }
  no_delay_on(fd);
  add_socket_transport(fd, serial, port, 0);
  snprintf(reply, reply_size, "connected to %s", serial);
}

void connect_emulator_ports(const char* text, char* reply, size_t reply_size) {
  const char* comma = strchr(text, ',');
  if (!comma) {
    snprintf(reply, reply_size, "unable to parse '%s' as <console port>,<adb port>", text);
    return;
  }
  // Base 0 also accepts hex, so 0x15B3 is 5555. Text without digits gives 0, which the test for
  // positive numbers refuses.
  long console_port = strtol(text, nullptr, 0);
  long adb_port = strtol(comma + 1, nullptr, 0);
  if (console_port <= 0 || adb_port <= 0) {
    snprintf(reply, reply_size, "Invalid port numbers: Expected positive numbers, got '%s'", text);
    return;
  }
  // Looked up before connecting so that each refusal gets its own reply. The lock is not held
  // during the connection attempt, which can be slow; add_socket_transport therefore checks again
  // under its own hold.
  EnterCriticalSection(&adb_local_transports_lock);
  bool registered = find_emulator_locked((int)adb_port) != nullptr;
  bool full = free_emulator_slot_locked() < 0;
  LeaveCriticalSection(&adb_local_transports_lock);
  if (registered) {
    snprintf(reply, reply_size, "Emulator on port %d already registered.", (int)adb_port);
  } else if (full) {
    snprintf(reply, reply_size, "Cannot accept more emulators.");
  } else if (attach_emulator((int)console_port, (int)adb_port) != 0) {
    snprintf(reply, reply_size, "Could not connect to emulator on ports %d,%d", (int)console_port,
             (int)adb_port);
  } else {
    snprintf(reply, reply_size, "Connected to emulator on ports %d,%d", (int)console_port,
             (int)adb_port);
  }
}

void start_emulator_probe(void) {
  if (start_thread(emulator_probe_thread, nullptr) != 0)
    adb_log_trace("cannot start the emulator probe thread\n");
}
