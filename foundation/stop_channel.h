// The loopback channel over which the driver installer is told to stop: one 17-byte stop frame on
// 127.0.0.1:13978. The driver flow sends it; the installer sends it too, to the older installer
// that still holds the port.
#pragma once

#include <cstdint>

constexpr uint16_t kStopChannelPort = 13978;
// Both sides keep their socket buffers this small: the channel carries one frame.
constexpr int kStopChannelBufferSize = 1024;

// Connects (blocking) to 127.0.0.1:13978, sends the stop frame in one call and closes; true only
// when all 17 bytes went out. Windows Sockets must be started.
bool SendStopPacket();
