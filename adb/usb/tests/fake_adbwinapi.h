// An in-process stand-in of the 13 functions of the Android USB interface library, for unit tests
// of the host's USB side: scripted interfaces and reads, and a log of every transfer.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fake_usb {

struct Device {
  std::wstring name;
  uint16_t vendor_id = 0x18D1;
  uint16_t product_id = 0x4EE7;
  uint8_t interface_class = 255;
  uint8_t interface_subclass = 66;
  uint8_t interface_protocol = 1;
  uint8_t endpoint_count = 2;
  uint32_t max_packet_size = 512;
  const char* serial = "FAKE01";  // null: the serial cannot be read
};

// One result of a read call: data (at most the rest of it per call) or a system error.
struct ReadStep {
  std::string data;
  DWORD error = 0;
};

struct Transfer {
  bool read;
  unsigned long length;   // asked (reads) or given (writes)
  unsigned long timeout;
};

void Reset();
void Plug(const Device& device);
void QueueRead(const std::string& data);
void QueueReadError(DWORD error);
// Reads beyond the script fail with ERROR_GEN_FAILURE, as from a device that went away.
std::vector<Transfer> Transfers();
std::vector<unsigned long> WriteLengths();
int Opens(const std::wstring& name);
int LiveHandles();

}  // namespace fake_usb
