// A TCP listening socket in one call; the logic window probes the debug-bridge port with it.
#pragma once

#include <winsock2.h>

#include <cstdint>

// Creates a TCP socket, sets SO_REUSEADDR and non-blocking mode when asked, binds to the address
// (IPv4 and port in network order), sets both socket buffers when bufferSize is not 0, and
// listens with backlog 1024. Any failure closes the socket and gives INVALID_SOCKET (-1); a
// failed bind is not retried.
SOCKET CreateListenSocket(uint32_t ip, uint16_t port, bool reuse, bool nonBlocking, int bufferSize);
