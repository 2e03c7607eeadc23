// What the smart socket reads of a client's request: the four hexadecimal digits of its length
// and the target prefix before the service. Kept free of <windows.h>.
#pragma once

#include <stdint.h>

// The value of four hexadecimal digits; -1 when one is not a digit.
int unhex4(const uint8_t* text);

// A client request split into its target and service. The text is cut in place.
struct ParsedRequest {
  int is_host;        // one of the "host" prefixes; otherwise a device service
  int kind;           // TransportKind
  const char* serial; // from "host-serial:", or null
  const char* service;
};
void parse_request_target(char* request, ParsedRequest* out);
