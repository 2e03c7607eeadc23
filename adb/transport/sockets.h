// Stream records of the host: local records over a descriptor, device stream records, the smart
// socket that reads a client's request, and the flow control between paired records.
#pragma once

#include <stdint.h>

#include "adb/host/fdevent.h"
#include "adb/transport/transport.h"

struct BridgeSocket {
  BridgeSocket* next;
  BridgeSocket* prev;
  uint32_t id;
  int closing;
  BridgeSocket* peer;
  FdEvent fde;
  int fd;
  apacket* pkt_first;
  apacket* pkt_last;

  // 0: taken, send more; 1: taken, wait for ready; -1: the receiver closed itself.
  int (*enqueue)(BridgeSocket* socket, apacket* packet);
  void (*ready)(BridgeSocket* socket);
  void (*close)(BridgeSocket* socket);

  DeviceTransport* transport;
  DisconnectHook hook;   // device stream records

  int update_needed;     // device trackers
  BridgeSocket* next_tracker;
};

BridgeSocket* create_fd_socket(int fd);
BridgeSocket* create_device_socket(uint32_t device_id, DeviceTransport* transport);
void open_device_stream(BridgeSocket* socket, const char* destination);
BridgeSocket* find_socket_by_id(uint32_t id);
// The local record that a device's OKAY, WRTE or CLSE names, only when it is a stream of that
// device: paired with the device's own stream record (remote id), or still waiting for that
// device to answer its OPEN: pending_open 1 for a refusal (CLSE with id 0), 2 for an OKAY.
BridgeSocket* find_device_stream_socket(uint32_t local_id, uint32_t remote_id, DeviceTransport* t,
                                        int pending_open);
void close_transport_sockets(DeviceTransport* transport);
BridgeSocket* create_request_socket(void);
void attach_request_socket(BridgeSocket* local);
int send_fail_reply(int fd, const char* message);
int send_okay_reply(int fd);

// Pieces of a local record that other records reuse.
void local_socket_ready(BridgeSocket* socket);
void local_socket_close(BridgeSocket* socket);

// A client's connection to the server port.
void accept_client_connection(int fd);
