// WinSock sockets as descriptors: loopback clients and listeners, network connects, accepts,
// and the server port's takeover from whatever process holds it.
#include "adb/host/sysdeps_internal.h"

#include <tlhelp32.h>
#include <ws2tcpip.h>
#include <stdio.h>
#include <string.h>

#include "adb/host/adb_host.h"

int adb_server_port = 5037;

namespace {

const int kServerPort = 5037;
const int kBindAttempts = 102;
const DWORD kBindRetryMs = 100;

// The event object is created along with the entry, before any socket exists, so each path that
// abandons the entry must go through fh_release to free it.
void socket_init(FhEntry* fh) {
  fh->u.socket = INVALID_SOCKET;
  fh->event = WSACreateEvent();
  fh->mask = 0;
}

// Copes with an entry whose socket was never created, as happens when an open fails halfway, and
// resets the fields so that a repeated call does nothing.
int socket_close(FhEntry* fh) {
  if (fh->u.socket != INVALID_SOCKET) {
    shutdown(fh->u.socket, SD_BOTH);
    closesocket(fh->u.socket);
    fh->u.socket = INVALID_SOCKET;
  }
  if (fh->event) {
    WSACloseEvent(fh->event);
    fh->event = nullptr;
  }
  fh->mask = 0;
  return 0;
}

int socket_seek(FhEntry*, int, int) {
  errno = EPIPE;
  return -1;
}

int socket_read(FhEntry* fh, void* buffer, int length) {
  int r = recv(fh->u.socket, static_cast<char*>(buffer), length, 0);
  // With a 4096-byte buffer, a read of 4096 sets the flag, while a read of 100, a closed
  // connection or an error clears it.
  fh->filled = r > 0 && r == length;
  if (r == SOCKET_ERROR) {
    _socket_set_errno();
    return -1;
  }
  // Zero means the peer has closed its side; read_exact turns that into a failure.
  return r;
}

int socket_write(FhEntry* fh, const void* buffer, int length) {
  int r = send(fh->u.socket, static_cast<const char*>(buffer), length, 0);
  if (r == SOCKET_ERROR) {
    _socket_set_errno();
    return -1;
  }
  return r;
}

FhEntry* socket_entry(int fd) {
  FhEntry* fh = _fh_from_int(fd);
  // For other classes the union holds a file handle or a pair pointer, so u.socket must not be
  // read from them.
  if (fh && fh->clazz != &fh_socket_class) return nullptr;
  return fh;
}

sockaddr_in loopback_address(int port) {
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons((u_short)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

TcpTableReader tcp_table_reader = read_system_tcp_table;

// The image name of a process, from a process snapshot.
void process_image_name(DWORD pid, char* name, size_t size) {
  // Set up front so that the caller gets a printable name even if the snapshot fails or the
  // process has already gone.
  snprintf(name, size, "?");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry;
  // Process32First fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) {
      int n = WideCharToMultiByte(CP_ACP, 0, entry.szExeFile, -1, name, (int)size, nullptr, nullptr);
      // A failed conversion, for example of a name too long for the buffer, can leave it
      // unterminated, so the placeholder is written again.
      if (n <= 0) snprintf(name, size, "?");
      break;
    }
  }
  CloseHandle(snapshot);
}

// Ends the process that holds the server port so that this server can bind it; never this
// process, and the ended program is named in the debug output.
void take_over_port(int port) {
  DWORD pid = find_port_owner_pid(port);
  // Zero means that no listener was found. As with the other early returns, the caller's bind loop
  // simply keeps trying.
  if (pid == 0 || pid == GetCurrentProcessId()) return;
  char image[MAX_PATH];
  process_image_name(pid, image, sizeof(image));
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!process) return;
  // Termination is only started here; the port may stay taken for a moment, which the caller's
  // retries with pauses allow for.
  BOOL ended = TerminateProcess(process, 0);
  CloseHandle(process);
  if (!ended) return;
  char note[MAX_PATH + 96];
  snprintf(note, sizeof(note), "adb: ended process %lu (%s) that held port %d\n",
           (unsigned long)pid, image, port);
  OutputDebugStringA(note);
  fputs(note, stderr);
}

}  // namespace

const FhClass fh_socket_class = {
    socket_init, socket_close, socket_seek, socket_read, socket_write, fh_socket_hook,
};

void _socket_set_errno(void) {
  int error = WSAGetLastError();
  // EINTR lets transfer_exact repeat the call, and EAGAIN marks a socket that would block. Other
  // errors, a refused connection among them, become EINVAL, so the trace is the only place that
  // shows the real code.
  switch (error) {
    case 0: errno = 0; break;
    case WSAEINTR: errno = EINTR; break;
    case WSAEWOULDBLOCK: errno = EAGAIN; break;
    default:
      adb_log_trace("_socket_set_errno: unhandled value %d\n", error);
      errno = EINVAL;
  }
}

int socket_loopback_client(int port, int type) {
  FhEntry* fh = _fh_alloc(&fh_socket_class);
  if (!fh) return -1;
  fh->u.socket = socket(AF_INET, type, 0);
  if (fh->u.socket == INVALID_SOCKET) {
    adb_log_trace("socket_loopback_client: could not create socket\n");
    fh_release(fh);
    return -1;
  }
  sockaddr_in addr = loopback_address(port);
  if (connect(fh->u.socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == SOCKET_ERROR) {
    _socket_set_errno();
    fh_release(fh);
    return -1;
  }
  // Descriptor 100 to port 5037 is named "100(lo-client:5037)", or "100(lo-client:udp:5037)" for a
  // type other than SOCK_STREAM.
  fh_set_name(fh, "%d(lo-client:%s%d)", fh_number(fh), type != SOCK_STREAM ? "udp:" : "", port);
  return fh_number(fh);
}

int loopback_listen(int port, int type) {
  FhEntry* fh = _fh_alloc(&fh_socket_class);
  if (!fh) return -1;
  fh->u.socket = socket(AF_INET, type, 0);
  if (fh->u.socket == INVALID_SOCKET) {
    fh_release(fh);
    return -1;
  }
  // Must be set before bind to take effect; it keeps another socket from binding the same port
  // through address reuse.
  BOOL exclusive = TRUE;
  setsockopt(fh->u.socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive),
             sizeof(exclusive));
  sockaddr_in addr = loopback_address(port);
  if (port == kServerPort) {
    // The system's TCP table is read only when the port is taken: the read takes Wine many
    // seconds (it scans every process), longer than the client waits for the server's readiness.
    int attempt = 1;
    while (bind(fh->u.socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == SOCKET_ERROR) {
      // Only the first failure ends the port's holder; later rounds just wait for the port to come
      // free.
      if (attempt == 1) take_over_port(port);
      // Allows 102 binds with 101 pauses of 100 ms between them, so the call gives up after
      // roughly 10 seconds, plus the time the takeover needs. Other ports get a single try.
      if (attempt++ >= kBindAttempts) {
        _socket_set_errno();
        fh_release(fh);
        return -1;
      }
      Sleep(kBindRetryMs);
    }
    adb_log_trace("final adb server port: %d", kServerPort);
    adb_server_port = kServerPort;
  } else if (bind(fh->u.socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
             SOCKET_ERROR) {
    _socket_set_errno();
    fh_release(fh);
    return -1;
  }
  // Only stream sockets listen; a datagram socket is ready once it is bound.
  if (type == SOCK_STREAM) {
    if (listen(fh->u.socket, 4) == SOCKET_ERROR) {
      _socket_set_errno();
      fh_release(fh);
      return -1;
    }
    fh->listening = 1;
  }
  fh_set_name(fh, "%d(lo-server:%s%d)", fh_number(fh), type != SOCK_STREAM ? "udp:" : "", port);
  return fh_number(fh);
}

int network_connect(const char* host, int port, int type) {
  FhEntry* fh = _fh_alloc(&fh_socket_class);
  if (!fh) return -1;
  // The returned structure belongs to WinSock and must not be freed. Only the first IPv4 address
  // is tried, even if the host has several.
  hostent* he = gethostbyname(host);
  if (!he || !he->h_addr_list[0] || he->h_addrtype != AF_INET) {
    fh_release(fh);
    return -1;
  }
  fh->u.socket = socket(he->h_addrtype, type, 0);
  if (fh->u.socket == INVALID_SOCKET) {
    fh_release(fh);
    return -1;
  }
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = (short)he->h_addrtype;
  addr.sin_port = htons((u_short)port);
  memcpy(&addr.sin_addr, he->h_addr_list[0], sizeof(addr.sin_addr));
  if (connect(fh->u.socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == SOCKET_ERROR) {
    _socket_set_errno();
    fh_release(fh);
    return -1;
  }
  fh_set_name(fh, "%d(net-client:%s%d)", fh_number(fh), type != SOCK_STREAM ? "udp:" : "", port);
  return fh_number(fh);
}

int adb_socket_accept(int fd, struct sockaddr* address, int* address_length) {
  FhEntry* server = socket_entry(fd);
  if (!server) return -1;
  // Reserving the entry before accepting means that a full table leaves the connection waiting in
  // the listener's queue instead of accepting and dropping it.
  FhEntry* fh = _fh_alloc(&fh_socket_class);
  if (!fh) {
    adb_log_trace("adb_socket_accept: not enough memory to allocate accepted socket descriptor\n");
    return -1;
  }
  fh->u.socket = accept(server->u.socket, address, address_length);
  if (fh->u.socket == INVALID_SOCKET) {
    adb_log_trace("adb_socket_accept: accept on fd %d return error %ld\n", fd,
                  (long)WSAGetLastError());
    fh_release(fh);
    return -1;
  }
  // An accepted socket inherits the listener's event selection: it would signal the listener's
  // event object. It gets its own selection when the event loop watches it.
  WSAEventSelect(fh->u.socket, nullptr, 0);
  // Event selection also makes a socket non-blocking, and WinSock refuses to switch it back while
  // a selection is active, so this has to follow the call that clears it.
  u_long blocking = 0;
  ioctlsocket(fh->u.socket, FIONBIO, &blocking);
  // The listener's name is nested: "101(accept:100(lo-server:5037))" is 31 characters and just
  // fits, while anything longer is cut.
  fh_set_name(fh, "%d(accept:%s)", fh_number(fh), server->name);
  return fh_number(fh);
}

void no_delay_on(int fd) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh || fh->clazz != &fh_socket_class) return;
  BOOL on = TRUE;
  // Turns off the delay that gathers small writes into larger packets, so short messages leave at
  // once.
  setsockopt(fh->u.socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), sizeof(on));
}

void set_receive_buffer(int fd, int bytes) {
  FhEntry* fh = _fh_from_int(fd);
  if (!fh || fh->clazz != &fh_socket_class) return;
  setsockopt(fh->u.socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), sizeof(bytes));
}

// ---- the owner of a listening port ----

void set_tcp_table_reader(TcpTableReader reader) {
  tcp_table_reader = reader ? reader : read_system_tcp_table;
}

// Prefers the export that returns six words per row and falls back to InternalGetTcpTable2, whose
// rows have seven. Both are told to allocate from the process heap, which lets find_port_owner_pid
// free the block either way.
int read_system_tcp_table(DWORD** table, int* row_words) {
  typedef DWORD(WINAPI * AllocateExTable)(void** table, BOOL order, HANDLE heap, DWORD flags,
                                          DWORD family);
  typedef DWORD(WINAPI * InternalTable2)(void** table, HANDLE heap, DWORD flags);

  HMODULE iphlpapi = LoadLibraryW(L"iphlpapi.dll");
  if (!iphlpapi) {
    adb_log_trace("cannot load iphlpapi.dll");
    return -1;
  }
  int result = -1;
  // Stays in place if neither export is found, so the caller still sees an error code.
  DWORD last_error = ERROR_NOT_FOUND;
  void* block = nullptr;
  AllocateExTable allocate_ex = reinterpret_cast<AllocateExTable>(
      reinterpret_cast<void*>(GetProcAddress(iphlpapi, "AllocateAndGetTcpExTableFromStack")));
  if (allocate_ex) {
    // The table can change size while it is read (many sockets open and close): try again.
    for (int attempt = 0; attempt < 3 && result != 0; attempt++) {
      block = nullptr;
      const DWORD error = allocate_ex(&block, TRUE, GetProcessHeap(), 0, AF_INET);
      if (error == NO_ERROR && block) {
        *row_words = 6;
        result = 0;
      } else {
        adb_log_trace("AllocateAndGetTcpExTableFromStack failed with: %u", (unsigned)error);
        last_error = error;
      }
    }
  } else {
    InternalTable2 internal2 = reinterpret_cast<InternalTable2>(
        reinterpret_cast<void*>(GetProcAddress(iphlpapi, "InternalGetTcpTable2")));
    if (!internal2) {
      adb_log_trace("cannot find the InternalGetTcpTable2 entry");
    } else {
      DWORD error = internal2(&block, GetProcessHeap(), 1);
      if (error != NO_ERROR || !block) {
        adb_log_trace("InternalGetTcpTable2 failed with: %u", (unsigned)error);
        last_error = error;
      } else {
        *row_words = 7;
        result = 0;
      }
    }
  }
  // The library is freed before SetLastError because the unload could overwrite the error meant
  // for the caller.
  FreeLibrary(iphlpapi);
  // Ownership of the block passes to the caller; on failure *table is left untouched.
  if (result == 0) *table = static_cast<DWORD*>(block);
  else SetLastError(last_error);
  return result;
}

// Returns 0 both when no process listens on the port and when the table cannot be read, so the
// caller cannot tell these apart. The local address is not compared: a listener on any IPv4
// address matches.
DWORD find_port_owner_pid(int port) {
  DWORD* table = nullptr;
  int row_words = 0;
  if (tcp_table_reader(&table, &row_words) != 0 || !table) return 0;
  const DWORD kListening = 2;
  DWORD pid = 0;
  DWORD rows = table[0];
  // Rows of fewer than six words would have no process id at index 5, so such a table is skipped
  // entirely.
  for (DWORD i = 0; i < rows && row_words >= 6; i++) {
    // Word 0 is the row count, so with seven-word rows, row 2 starts at word 1 + 2 * 7 = 15.
    const DWORD* row = table + 1 + i * row_words;
    // The port sits in the low 16 bits in network order: 5037 is 0x13AD, is read as 0xAD13, and
    // ntohs swaps it back.
    if (row[0] == kListening && ntohs((u_short)row[2]) == port) {
      pid = row[5];
      break;
    }
  }
  // A reader installed through set_tcp_table_reader must therefore allocate its table from the
  // process heap as well.
  HeapFree(GetProcessHeap(), 0, table);
  return pid;
}
