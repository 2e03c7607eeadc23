// A smart-socket request's length prefix and its target. Kept free of <windows.h> so that they
// also build natively (fuzz/).
#include "adb/transport/request_target.h"

#include <string.h>

#include "adb/transport/transport.h"

int unhex4(const uint8_t* text) {
  int value = 0;
  for (int i = 0; i < 4; i++) {
    int c = text[i], d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + d;
  }
  return value;
}

void parse_request_target(char* request, ParsedRequest* out) {
  out->is_host = 1;
  out->kind = kTransportAny;
  out->serial = nullptr;
  out->service = request;
  if (strncmp(request, "host-serial:", 12) == 0) {
    char* serial = request + 12;
    char* colon = strchr(serial, ':');
    if (colon) {
      // A network device's serial is "host:port": digits between two colons belong to it.
      char* digits = colon + 1;
      char* end = digits;
      while (*end >= '0' && *end <= '9') end++;
      if (end > digits && *end == ':') colon = end;
      *colon = 0;
      out->serial = serial;
      out->service = colon + 1;
    } else {
      out->service = serial;
    }
  } else if (strncmp(request, "host-usb:", 9) == 0) {
    out->kind = kTransportUsb;
    out->service = request + 9;
  } else if (strncmp(request, "host-local:", 11) == 0) {
    out->kind = kTransportLocal;
    out->service = request + 11;
  } else if (strncmp(request, "host:", 5) == 0) {
    out->service = request + 5;
  } else {
    out->is_host = 0;
  }
}
