// The host's system layer: small integer descriptors (from 100 up) over files, WinSock sockets
// and in-process socket pairs, with C library error numbers in errno; files by UTF-8 path;
// loopback and network sockets; threads.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <errno.h>

// ---- descriptors ----

int fd_read(int fd, void* buffer, int length);
int fd_write(int fd, const void* buffer, int length);
int fd_seek(int fd, int offset, int whence);
int fd_close(int fd);
int fd_shutdown(int fd);

// Continue over partial transfers and interruptions; 0 when all bytes moved, else -1.
int read_exact(int fd, void* buffer, int length);
int write_exact(int fd, const void* buffer, int length);

// ---- files ----

enum { ADB_O_RDONLY = 0, ADB_O_WRONLY = 1, ADB_O_RDWR = 2 };

int adb_open(const char* utf8_path, int options);
int adb_creat(const char* utf8_path, int mode);
int make_directory(const char* utf8_path);
// Makes every parent folder of the path; every separator of the path becomes "\".
int make_parent_directories(char* utf8_path);
int remove_file(const char* utf8_path);
// Over-long local file names live under "ruka\" at the system drive's root; returns the new
// UTF-16 name (free with free()) or null.
wchar_t* redirect_long_path(const char* utf8_path);

// ---- sockets ----

// The port the host's clients connect to.
extern int adb_server_port;

int socket_loopback_client(int port, int type);
int loopback_listen(int port, int type);
int network_connect(const char* host, int port, int type);
int adb_socket_accept(int fd, struct sockaddr* address, int* address_length);
void no_delay_on(int fd);
void set_receive_buffer(int fd, int bytes);
void _socket_set_errno(void);

// The process that listens on the TCP port, or 0.
DWORD find_port_owner_pid(int port);

// Reads the IPv4 TCP table: *table gets a block from the process heap holding a u32 row count
// followed by the rows, *row_words the u32 words per row (the first six: state, local address,
// local port in network order, remote address, remote port, owning process id). 0 or -1.
typedef int (*TcpTableReader)(DWORD** table, int* row_words);
// Replaces the table read (null restores the system's); tests use it to name a holder.
void set_tcp_table_reader(TcpTableReader reader);
// The system's table read through iphlpapi.dll; on -1 GetLastError() holds the read's last error.
int read_system_tcp_table(DWORD** table, int* row_words);

// ---- socket pairs ----

struct BipBuffer;
int adb_socketpair(int fds[2]);
int bip_buffer_write(BipBuffer* buffer, const void* source, int length);
int bip_buffer_take(BipBuffer* buffer, void* destination, int length);

// ---- threads ----

typedef void* (*adb_thread_func_t)(void* argument);
// Starts a thread that is never joined; 0 or -1.
int start_thread(adb_thread_func_t function, void* argument);
