// The host's device side: the wire message, packets, the per-device transport record with its two
// threads, the dispatch of what a device sends, device lookup, the device list and its trackers,
// and the TCP kind of transport (emulators and network devices).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "adb/host/fdevent.h"

enum { MAX_PAYLOAD = 4096 };

enum : uint32_t {
  A_SYNC = 0x434E5953,
  A_CNXN = 0x4E584E43,
  A_OPEN = 0x4E45504F,
  A_OKAY = 0x59414B4F,
  A_CLSE = 0x45534C43,
  A_WRTE = 0x45545257,
};

enum : uint32_t { A_VERSION = 0x01000000 };

// The wire header: six little-endian words.
struct amessage {
  uint32_t command;
  uint32_t arg0;
  uint32_t arg1;
  uint32_t data_length;
  uint32_t data_check;
  uint32_t magic;
};

struct apacket {
  apacket* next;
  uint32_t len;   // payload bytes still to be delivered
  uint8_t* ptr;   // cursor into the payload
  amessage msg;
  uint8_t data[MAX_PAYLOAD];
};

enum TransportKind { kTransportUsb = 0, kTransportLocal = 1, kTransportAny = 2 };

enum ConnectionState {
  CS_OFFLINE = 0,
  CS_BOOTLOADER = 1,
  CS_DEVICE = 2,
  CS_HOST = 3,
  CS_RECOVERY = 4,
  CS_NOPERM = 5,
};

struct DeviceTransport;
struct UsbHandle;

struct DisconnectHook {
  DisconnectHook* next;
  DisconnectHook* prev;
  void (*func)(void* argument, DeviceTransport* transport);
  void* opaque;
};

struct DeviceTransport {
  DeviceTransport* next;
  DeviceTransport* prev;

  int (*read_from_remote)(apacket* packet, DeviceTransport* transport);
  int (*write_to_remote)(apacket* packet, DeviceTransport* transport);
  void (*close)(DeviceTransport* transport);
  void (*kick)(DeviceTransport* transport);

  int fd;                // the transport threads' end of the socket pair
  int transport_socket;  // the event loop's end
  FdEvent transport_fde;
  int ref_count;
  int sync_token;
  int connection_state;
  int type;              // TransportKind: USB or TCP
  UsbHandle* usb;
  int sfd;               // TCP descriptor
  char* serial;
  char* product;
  int adb_port;          // emulators only
  int kicked;

  DisconnectHook disconnects;  // list head
};

// ---- packets ----

apacket* new_apacket(void);
void free_apacket(apacket* packet);
uint32_t packet_checksum(const uint8_t* data, size_t length);
int check_header(const apacket* packet);
int check_data(const apacket* packet);

// Stamps magic and checksum and hands the packet to the transport's input thread.
void queue_packet_to_transport(apacket* packet, DeviceTransport* transport);
void send_packet_to_transport(uint32_t command, uint32_t arg0, uint32_t arg1, const void* payload,
                              size_t length, DeviceTransport* transport);

// ---- transports ----

// Opens the registration socket pair and watches its receiving end (server start).
void init_transport_registration(void);
void announce_transport(DeviceTransport* transport);
void kick_device_transport(DeviceTransport* transport);
void release_transport(DeviceTransport* transport);
void add_disconnect_hook(DeviceTransport* transport, DisconnectHook* hook);
void remove_disconnect_hook(DeviceTransport* transport, DisconnectHook* hook);

// wanted_state -1: any state and no waiting. *error gets a static text, or null on success.
DeviceTransport* find_device_transport(int wanted_state, int kind, const char* serial,
                                       const char** error);
DeviceTransport* find_transport_by_serial(const char* serial);
const char* connection_state_name(int state);
const char* short_state_name(const DeviceTransport* transport);
int format_device_list(char* buffer, size_t size);
void notify_device_trackers(void);
struct BridgeSocket* create_device_tracker(void);
void drop_transport(DeviceTransport* transport);
void drop_network_transports(void);

// Applies a device's CNXN banner (text up to its first NUL within length bytes).
void apply_device_banner(DeviceTransport* transport, const char* banner, size_t length);
void handle_packet(apacket* packet, DeviceTransport* transport);

// ---- TCP transports ----

enum { ADB_LOCAL_TRANSPORT_MAX = 16, ADB_LOCAL_TRANSPORT_PORT = 5555 };

int add_socket_transport(int fd, const char* serial, int port, int is_emulator);
int attach_emulator(int console_port, int adb_port);
void connect_network_device(const char* text, char* reply, size_t reply_size);
void connect_emulator_ports(const char* text, char* reply, size_t reply_size);
DeviceTransport* find_emulator_by_port(int adb_port);
void start_emulator_probe(void);

// ---- USB ----

// The USB start of a server without the USB layer (adb/usb): it finds no interfaces.
void start_usb(void);

// Installs this library's pieces into the server start (registration, the USB start given, the
// emulator probe and the listener of the server port).
void adb_install_server_parts(void (*usb_start)(void) = start_usb);
