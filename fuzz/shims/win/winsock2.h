// The native build's stand-in for the Winsock declarations that the transfer library's headers
// name (see windows.h beside this file).
#pragma once

#include <netinet/in.h>

#include "windows.h"

typedef uintptr_t SOCKET;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);

inline int WSAGetLastError() { return 0; }
