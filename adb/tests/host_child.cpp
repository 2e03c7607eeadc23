// Test helper: runs one piece of the host that ends or takes over its process (a fatal exit,
// the server start, the bind on port 5037) and reports through its exit code and output.
//   host_child fatal | fatal-errno | bip-assert
//   host_child server    start the server thread with a test listener; 0 when it served
//   host_child retry     bind 127.0.0.1:5037, retrying while another program holds it
//   host_child slow-server  a server whose listener comes up only after the client gave up
//                        waiting; the next start must wait for it, not start a second server
#include <process.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "adb/host/adb_host.h"
#include "adb/host/fdevent.h"
#include "adb/host/sysdeps.h"
#include "adb/host/sysdeps_internal.h"

namespace {

bool registration_ran;

// Nobody owns any port: the takeover can never end a process it did not start.
int no_owner_table(DWORD** table, int* row_words) {
  *table = static_cast<DWORD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DWORD)));
  *row_words = 6;
  return 0;
}

void greet_and_close(int fd, unsigned, void*) {
  int s = adb_socket_accept(fd, nullptr, nullptr);
  if (s < 0) return;
  write_exact(s, "OKAY", 4);
  fd_close(s);
}

int test_listener(const char* local_name, const char*, DeviceTransport*) {
  int port = 0;
  if (sscanf(local_name, "tcp:%d", &port) != 1) return -2;
  int fd = loopback_listen(port, SOCK_STREAM);
  if (fd < 0) return -2;
  static FdEvent listener;
  fd_event_install(&listener, fd, greet_and_close, nullptr);
  fd_event_add(&listener, FDE_READ);
  return 0;
}

void note_registration() { registration_ran = true; }

std::atomic<int> registrations{0};
HANDLE listener_release;

void count_registration() { ++registrations; }

// Comes up once released: the first start has given up by then.
int held_back_listener(const char* local_name, const char* connect_to, DeviceTransport* t) {
  WaitForSingleObject(listener_release, 60000);
  return test_listener(local_name, connect_to, t);
}

// Releases the listener once the second start waits on its own readiness pipe.
unsigned __stdcall release_when_second_start_waits(void* output_before) {
  while (GetStdHandle(STD_OUTPUT_HANDLE) == static_cast<HANDLE>(output_before)) Sleep(5);
  SetEvent(listener_release);
  return 0;
}

int serve_slowly() {
  set_tcp_table_reader(no_owner_table);
  listener_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  AdbServerParts parts = {};
  parts.init_transport_registration = count_registration;
  parts.add_forward_listener = held_back_listener;
  adb_set_server_parts(&parts);

  HANDLE output_before = GetStdHandle(STD_OUTPUT_HANDLE);
  if (start_server_thread() == 0) return 7;
  HANDLE releaser = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, release_when_second_start_waits, output_before, 0, nullptr));
  int second = start_server_thread();
  WaitForSingleObject(releaser, 60000);
  CloseHandle(releaser);
  if (registrations != 1) return 9;
  if (second != 0) return 8;
  int client = socket_loopback_client(adb_server_port, SOCK_STREAM);
  char reply[4];
  if (client < 0 || read_exact(client, reply, 4) != 0 || memcmp(reply, "OKAY", 4) != 0) return 4;
  return 0;
}

int serve() {
  set_tcp_table_reader(no_owner_table);
  AdbServerParts parts = {};
  parts.init_transport_registration = note_registration;
  parts.add_forward_listener = test_listener;
  adb_set_server_parts(&parts);

  HANDLE output_before = GetStdHandle(STD_OUTPUT_HANDLE);
  int started = start_server_thread();
  if (GetStdHandle(STD_OUTPUT_HANDLE) != output_before) return 5;
  if (started != 0) return 3;
  if (!registration_ran || !adb_host_role) return 6;
  int client = socket_loopback_client(adb_server_port, SOCK_STREAM);
  char reply[4];
  if (client < 0 || read_exact(client, reply, 4) != 0 || memcmp(reply, "OKAY", 4) != 0) return 4;
  return 0;
}

int retry_bind() {
  set_tcp_table_reader(no_owner_table);
  printf("binding\n");
  fflush(stdout);
  DWORD start = GetTickCount();
  int fd = loopback_listen(5037, SOCK_STREAM);
  printf("%s after %lu ms\n", fd >= 0 ? "bound" : "not bound", GetTickCount() - start);
  fflush(stdout);
  return fd >= 0 ? 0 : 1;
}

}  // namespace

// The client's command-line parser: only the server start is needed here.
int run_command_words(int count, char** words) {
  if (count >= 2 && strcmp(words[0], "fork-server") == 0 && strcmp(words[1], "server") == 0) {
    return run_server(1, adb_server_port);
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const char* mode = argv[1];
  int code = 100;
  if (strcmp(mode, "fatal") == 0) adb_fatal("cannot go on: %d\n", 1);
  if (strcmp(mode, "fatal-errno") == 0) {
    errno = ENOENT;
    adb_fatal_errno("cannot open %s", "x");
  }
  if (strcmp(mode, "bip-assert") == 0) {
    int fds[2];
    adb_socketpair(fds);
    BipBuffer* buffer = pair_outgoing(_fh_from_int(fds[0]));
    buffer->a_end = BIP_BUFFER_SIZE;  // full, yet marked writable
    fd_write(fds[0], "x", 1);
    code = 101;
  }
  if (strcmp(mode, "server") == 0) code = serve();
  if (strcmp(mode, "slow-server") == 0) code = serve_slowly();
  if (strcmp(mode, "retry") == 0) code = retry_bind();
  fflush(nullptr);
  // The server thread never ends; the process ends here.
  ExitProcess((UINT)code);
}
