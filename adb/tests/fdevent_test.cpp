// The event loop: files never wait, a socket-pair end can wait both ways, pending events follow
// the wanted ones, and listeners are held back at the wait-handle limit instead of aborting.
#include "adb/host/fdevent.h"

#include <process.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb/host/sysdeps.h"
#include "adb/host/sysdeps_internal.h"
#include "adb/tests/test_support.h"

namespace {

// The first call waits and marks the ready events as pending, the second hands them to the
// callbacks. Tests that look at the state in between call the two themselves.
void run_one_pass() {
  fdevent_process();
  fdevent_run_pending();
}

// Events are collected over all calls, so calls must be checked too: it tells one callback with
// both events from two callbacks with one each.
struct Seen {
  int calls = 0;
  unsigned events = 0;
  int fd = -1;
};

void record_events(int fd, unsigned events, void* arg) {
  Seen* seen = static_cast<Seen*>(arg);
  seen->calls++;
  seen->events |= events;
  seen->fd = fd;
}

// GetTempFileNameW creates the file when its number is 0, so adb_open finds it. A UTF-16 unit
// needs at most three bytes in UTF-8, hence the size of the second buffer.
int open_temp_file() {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"fde", 0, name);
  char utf8[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof(utf8), nullptr, nullptr);
  return adb_open(utf8, ADB_O_RDWR);
}

TEST(EventLoop, AFileIsReadyAtOnceAndNeverWaits) {
  int fd = open_temp_file();
  ASSERT_GE(fd, 100);
  FdEvent fde;
  Seen seen;
  fd_event_install(&fde, fd, record_events, &seen);
  fd_event_add(&fde, FDE_READ | FDE_WRITE);
  run_one_pass();
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ((unsigned)(FDE_READ | FDE_WRITE), seen.events);
  EXPECT_EQ(fd, seen.fd);
  // Removing the record also closes its descriptor, so the test needs no fd_close.
  fd_event_remove(&fde);
  char byte;
  EXPECT_EQ(-1, fd_read(fd, &byte, 1)) << "removing the record closed the descriptor";
}

TEST(EventLoop, PendingEventsFollowTheWantedOnes) {
  int fd = open_temp_file();
  ASSERT_GE(fd, 100);
  FdEvent fde;
  Seen seen;
  fd_event_install(&fde, fd, record_events, &seen);
  fd_event_add(&fde, FDE_READ | FDE_WRITE);

  fdevent_process();
  // The event is marked but not yet delivered; the test now withdraws one half of it.
  ASSERT_TRUE(fde.state & FDE_PENDING);
  fd_event_del(&fde, FDE_WRITE);
  fdevent_run_pending();
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ((unsigned)FDE_READ, seen.events) << "a ready event no longer wanted is dropped";

  fdevent_process();
  // Write is no longer wanted since the first round, so without read the record has no wanted
  // event and must leave the pending state.
  fd_event_del(&fde, FDE_READ);
  EXPECT_FALSE(fde.state & FDE_PENDING) << "nothing left to handle";
  fdevent_run_pending();
  EXPECT_EQ(1, seen.calls);

  // With this flag the record gives up the descriptor without closing it, and the test has to
  // close it.
  fde.state |= FDE_DONT_CLOSE;
  fd_event_remove(&fde);
  EXPECT_EQ(0, fd_seek(fd, 0, SEEK_SET)) << "do-not-close keeps the descriptor";
  fd_close(fd);
}

// Work for a second thread on the other end of a pair. It lives on the test's stack, so the thread
// must be waited for before the test returns.
struct LaterIo {
  int fd;
  DWORD delay_ms;
  bool write;  // else read
};

unsigned __stdcall later_io(void* raw) {
  LaterIo* io = static_cast<LaterIo*>(raw);
  // Gives the loop time to enter its wait, so that the event has to wake it.
  Sleep(io->delay_ms);
  char buffer[100] = {'r'};
  if (io->write) {
    fd_write(io->fd, buffer, 1);
  } else {
    fd_read(io->fd, buffer, sizeof(buffer));
  }
  return 0;
}

void wait_thread(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST(EventLoop, APairEndWaitsForReadAndWriteAtOnce) {
  int fds[2];
  ASSERT_EQ(0, adb_socketpair(fds));
  char block[4096] = {};
  // Fills this direction while the other one is still empty, so neither event is ready and the
  // pass really has to wait.
  ASSERT_EQ(4096, fd_write(fds[0], block, sizeof(block)));  // nothing more can be written

  FdEvent fde;
  Seen seen;
  fd_event_install(&fde, fds[0], record_events, &seen);
  fd_event_add(&fde, FDE_READ | FDE_WRITE);

  // The other end writes: the wait ends with read ready.
  LaterIo writer{fds[1], 200, true};
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, later_io, &writer, 0, nullptr));
  run_one_pass();
  wait_thread(t);
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ((unsigned)FDE_READ, seen.events);
  char byte;
  // Takes the byte out again; otherwise read would still be ready in the second half and hide the
  // write event.
  ASSERT_EQ(1, fd_read(fds[0], &byte, 1));

  // The other end reads: the wait ends with write ready.
  seen = Seen();
  LaterIo reader{fds[1], 200, false};
  t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, later_io, &reader, 0, nullptr));
  run_one_pass();
  wait_thread(t);
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ((unsigned)FDE_WRITE, seen.events);
  fd_event_remove(&fde);
}

// The close of the peer is reported as a read event, and the read that follows fails with EPIPE
// instead of returning 0.
TEST(EventLoop, AClosedPairEndWakesItsWatcher) {
  int fds[2];
  ASSERT_EQ(0, adb_socketpair(fds));
  FdEvent fde;
  Seen seen;
  fd_event_install(&fde, fds[0], record_events, &seen);
  fd_event_add(&fde, FDE_READ);
  fd_close(fds[1]);
  run_one_pass();
  EXPECT_EQ((unsigned)FDE_READ, seen.events);
  char byte;
  errno = 0;
  EXPECT_EQ(-1, fd_read(fds[0], &byte, 1));
  EXPECT_EQ(EPIPE, errno);
  fd_event_remove(&fde);
}

TEST(EventLoopDeath, ADescriptorBelow100IsFatal) {
  FdEvent fde;
  // The call runs in a process of its own, so its exit does not end the test program. The empty
  // pattern accepts whatever it prints.
  EXPECT_EXIT(fd_event_install(&fde, 99, record_events, nullptr), ::testing::ExitedWithCode(-1),
              "");
}

// ---- the wait-handle limit ----

struct Connection {
  FdEvent fde;
  // The record stays allocated after its removal so that the test can still read this flag.
  bool closed = false;
};

struct Server {
  FdEvent listener;
  // Connections in the order they were accepted, closed ones included, so the size counts all that
  // were ever taken.
  std::vector<Connection*> connections;
  int reads = 0;
};

// An 'x', the end of the stream or an error removes the record, which closes the descriptor and
// frees a wait handle. Other bytes are only counted.
void on_connection(int fd, unsigned, void* arg) {
  auto* pair = static_cast<std::pair<Server*, Connection*>*>(arg);
  char byte = 0;
  int r = fd_read(fd, &byte, 1);
  if (r <= 0 || byte == 'x') {
    fd_event_remove(&pair->second->fde);
    pair->second->closed = true;
  } else {
    pair->first->reads++;
  }
}

// Takes one connection for each event; others stay in the listen queue until the listener is
// watched again.
void on_accept(int fd, unsigned, void* arg) {
  Server* server = static_cast<Server*>(arg);
  int s = adb_socket_accept(fd, nullptr, nullptr);
  if (s < 0) return;
  Connection* c = new Connection;
  server->connections.push_back(c);
  fd_event_install(&c->fde, s, on_connection, new std::pair<Server*, Connection*>(server, c));
  fd_event_add(&c->fde, FDE_READ);
}

struct Clients {
  int port;
  int wanted;
  std::atomic<int> connected{0};
  SOCKET sockets[80];
};

unsigned __stdcall connect_clients(void* raw) {
  Clients* clients = static_cast<Clients*>(raw);
  for (int i = 0; i < clients->wanted; i++) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u_short)clients->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) break;
    clients->sockets[i] = s;
    // Raised after the socket is stored, so entries below this count are ready for the test to
    // use.
    clients->connected++;
  }
  return 0;
}

TEST(EventLoop, AcceptsWaitWhileTheHandlesAreAllInUse) {
  adbtest::start_winsock();
  Server server;
  int listen_fd = loopback_listen(0, SOCK_STREAM);
  ASSERT_GE(listen_fd, 100);
  sockaddr_in addr;
  int len = sizeof(addr);
  getsockname(_fh_from_int(listen_fd)->u.socket, reinterpret_cast<sockaddr*>(&addr), &len);
  fd_event_install(&server.listener, listen_fd, on_accept, &server);
  fd_event_add(&server.listener, FDE_READ);

  // Static because the thread's handle is closed at once and nobody waits for the thread; its data
  // must outlive the test.
  static Clients clients;
  clients.port = ntohs(addr.sin_port);
  clients.wanted = 70;
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, connect_clients, &clients, 0, nullptr));
  CloseHandle(t);

  // 63 connections and the listener fill the 64 handles; the 64th connection is still taken.
  while (server.connections.size() < 64) run_one_pass();
  // Waits up to five seconds. A connect succeeds as soon as the system queues it, so the count can
  // pass the 64 accepted ones.
  for (int i = 0; i < 500 && clients.connected < 66; i++) Sleep(10);
  ASSERT_GE(clients.connected.load(), 66) << "more connections wait in the listen queue";

  // 64 connections and the listener would be 65 handles: the listener waits.
  send(clients.sockets[0], "a", 1, 0);
  while (server.reads == 0) run_one_pass();
  // At least two connections are waiting, yet the passes that delivered the "a" took none of them.
  EXPECT_EQ(64u, server.connections.size());

  // One connection goes away: the next waiting connection is taken.
  send(clients.sockets[1], "x", 1, 0);
  while (!server.connections[1]->closed) run_one_pass();
  while (server.connections.size() < 65) run_one_pass();
  // 63 of the first 64 are left and one is new, so 64 are open again and the listener is held back
  // once more.
  EXPECT_EQ(65u, server.connections.size());

  // Still alive, and the loop keeps serving the connections it has.
  send(clients.sockets[64], "b", 1, 0);
  while (server.reads == 1) run_one_pass();
  EXPECT_EQ(2, server.reads);
  EXPECT_EQ(65u, server.connections.size());
}

// ---- a stream read in full buffers ----

struct StreamReader {
  FdEvent fde;
  int bytes = 0;
  int empty_reads = 0;  // read events that found nothing
};

// Sixteen bytes fill this buffer exactly twice, so the second read gives no hint that the stream
// is empty.
void on_stream(int fd, unsigned, void* arg) {
  StreamReader* reader = static_cast<StreamReader*>(arg);
  char buffer[8];
  int r = fd_read(fd, buffer, sizeof(buffer));
  if (r > 0) reader->bytes += r;
  else if (r < 0 && errno == EAGAIN) reader->empty_reads++;
}

struct DelayedSend {
  SOCKET socket;
  int length;
};

unsigned __stdcall send_later(void* raw) {
  DelayedSend* later = static_cast<DelayedSend*>(raw);
  // A loop that spins would count many empty reads during this pause.
  Sleep(300);
  send(later->socket, "abcdefgh", later->length, 0);
  return 0;
}

// Reads that fill their buffer make the loop go on reading without asking WinSock first; once
// the stream has nothing more, the loop must wait for the next bytes instead of spinning.
TEST(EventLoop, AStreamReadInFullBuffersWaitsForItsNextBytes) {
  adbtest::start_winsock();
  int listen_fd = loopback_listen(0, SOCK_STREAM);
  ASSERT_GE(listen_fd, 100);
  sockaddr_in addr;
  int len = sizeof(addr);
  getsockname(_fh_from_int(listen_fd)->u.socket, reinterpret_cast<sockaddr*>(&addr), &len);
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  int fd = adb_socket_accept(listen_fd, nullptr, nullptr);
  ASSERT_GE(fd, 100);

  StreamReader reader;
  fd_event_install(&reader.fde, fd, on_stream, &reader);
  fd_event_add(&reader.fde, FDE_READ);
  send(client, "0123456789abcdef", 16, 0);
  while (reader.bytes < 16) run_one_pass();

  DelayedSend later = {client, 4};
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, send_later, &later, 0, nullptr));
  while (reader.bytes < 20) run_one_pass();
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(20, reader.bytes);
  // One empty read is allowed: after a full buffer it takes another read to learn that nothing is
  // left.
  EXPECT_LE(reader.empty_reads, 1) << "the loop went on reading an empty stream";

  fd_event_remove(&reader.fde);
  closesocket(client);
  fd_close(listen_fd);
}

}  // namespace
