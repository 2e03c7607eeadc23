// The checks of a packet's header and payload read from a device. Kept free of <windows.h> so
// that they also build natively (fuzz/).
#include "adb/host/adb_log.h"
#include "adb/transport/transport.h"

uint32_t packet_checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i++) sum += data[i];
  return sum;
}

int check_header(const apacket* p) {
  if (p->msg.magic != (p->msg.command ^ 0xffffffff)) {
    adb_log_trace("check_header(): invalid magic\n");
    return -1;
  }
  if (p->msg.data_length > MAX_PAYLOAD) {
    adb_log_trace("check_header(): %d > MAX_PAYLOAD\n", (int)p->msg.data_length);
    return -1;
  }
  return 0;
}

int check_data(const apacket* p) {
  return packet_checksum(p->data, p->msg.data_length) == p->msg.data_check ? 0 : -1;
}
