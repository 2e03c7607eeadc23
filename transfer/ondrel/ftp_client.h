// The FTP client of the transfer library: logs in, switches to binary, learns the size and whether
// the server resumes, opens a data connection (passive first, active as fall-back) and hands the
// data connection out as the stream of the file from a byte position. Every connection goes
// through the channel registered for "ftp", so a proxy carries control and data alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transfer/ondrel/channel.h"
#include "transfer/ondrel/inet_address.h"
#include "transfer/ondrel/protocol_client.h"
#include "transfer/ondrel/ftp_replies.h"
#include "transfer/ondrel/socket.h"

namespace Ondrel {

class FtpClient : public ProtocolClient {
 public:
  // The longest reply text kept; a server that goes on is cut there (the code still counts).
  static constexpr size_t kMaxReplyText = 16384;

  FtpClient(const Url& url, const StopFlag* stopFlag);
  ~FtpClient() override;

  int32_t lastStatus() override;
  void GetStatus(uint64_t& size, uint8_t& resumable, std::string& fileName, Url& finalUrl,
                 int& fileClass) override;
  void resolveServerAddress(uint32_t preferredAddress) override;
  uint32_t serverAddress() override;
  void Open(OpenResult& result, uint32_t positionLow, uint32_t positionHigh,
            int timeoutMs) override;
  int32_t Close() override;

  // The password of an anonymous login (the URL names no user).
  static std::string DefaultPassword();
  static void SetDefaultPassword(const std::string& password);

  const InetAddress& serverEndpoint() const { return serverEndpoint_; }

 private:
  void SendCommand(const std::string& command, const std::string& shown);
  uint16_t ReadReply(std::string& reply, int timeoutMs);
  void Login(int timeoutMs);
  std::unique_ptr<BoundSocket> OpenActiveListener(int timeoutMs);
  void StartRetrieve(uint64_t position, int timeoutMs);
  void Report(const std::string& text);
  // The size from a one-line listing; throws ftp_list_fail (with the line) when it has none.
  void SizeFromList(const std::string& path, int timeoutMs);
  // The data connection in active mode: listen, RETR, take the server's connection.
  void RetrieveActive(uint64_t position, int timeoutMs);

  InetAddress serverEndpoint_;
  std::unique_ptr<Socket> control_;
  std::unique_ptr<Socket> data_;
  int32_t replyCode_ = 0;
  uint64_t fileSize_ = ~0ull;
  uint8_t resumable_ = 0;
  std::string fileName_;
};

// Command texts (the reply parsing is in ftp_replies.h).
namespace ftp {

// The command path of a URL path: parts decoded to the system code page; a path of one part
// loses its leading "/".
std::string EncodePath(const std::string& path);
// A command may not carry a control character: it would end the command or begin another.
bool IsSafeCommand(const std::string& command);

}  // namespace ftp

}  // namespace Ondrel
