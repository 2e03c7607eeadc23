// A second process that hands a command line to the running instance the way a second start of
// the program does: one 0xFE frame to 127.0.0.1:13806. Usage: handoff_sender COMMAND TEXT
#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/data_packet.h"
#include "foundation/flat_record.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return 3;
  const std::string text = argv[2];
  // Larger than the real sender's 8 KiB, so a test can send what the listener must refuse.
  ByteVector frame(65536);
  PacketWriter writer(frame);
  DataPacket header;
  header.commandId = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  writer.WriteHeader(header).WriteString(text);
  frame.resize(writer.used);
  StoreBigEndian32(frame.data() + 1, static_cast<uint32_t>(frame.size()));
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(13806);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 4;
  send(s, reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()), 0);
  Sleep(200);
  closesocket(s);
  return 0;
}
