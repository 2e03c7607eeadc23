// Requests the server answers itself, the forward listeners, the host services that keep a
// client's connection open and the service threads behind them.
#pragma once

#include "adb/transport/request_target.h"
#include "adb/transport/sockets.h"

// 0: answered, close the connection; 1: after a "transport" request; -1: not one of its own.
int handle_host_service(const char* service, int kind, const char* serial, int reply_fd,
                        BridgeSocket* smart_socket);

// 0, -1 (the local name belongs to the smart-socket listener) or -2 (bind failed).
int add_forward_listener(const char* local_name, const char* connect_to,
                         DeviceTransport* transport);
int remove_forward_listener(const char* local_name, const char* connect_to,
                            DeviceTransport* transport);

BridgeSocket* open_host_service_socket(const char* service, const char* serial);

typedef void (*service_func)(int fd, void* argument);
// The caller's end of a socket pair whose other end the new thread gets, or -1.
int start_service_thread(service_func function, void* argument);
