/*
 * Builds the stop frame as a bare header on the stack, sends it over a short-lived blocking
 * loopback connection and compares the count sent.
 */
#include "foundation/stop_channel.h"

#include "foundation/data_packet.h"
#include "foundation/socket_helpers.h"

bool SendStopPacket() {
  SOCKET s = TcpConnect(htonl(INADDR_LOOPBACK), htons(kStopChannelPort), kStopChannelBufferSize, false, false);
  if (s == INVALID_SOCKET) return false;
  uint8_t frame[kDataPacketHeaderSize];
  StopPacket().ToNetwork(frame);
  int sent = SocketSend(s, frame, sizeof frame);
  closesocket(s);
  return sent == static_cast<int>(sizeof frame);
}
