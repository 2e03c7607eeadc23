/*
 * Runs an FTP session over two connections: control_ carries commands and replies, data_ carries
 * the file. Open logs in, sets binary mode, probes for restart support and size, then starts the
 * transfer passively or, failing that, actively. Each step sends one command and reads its reply
 * before the next, because replies are matched to commands only by order. Failures inside travel
 * as Exception and become a retry status at the end of Open. Close ends the data connection before
 * the control connection.
 */
#include "transfer/ondrel/ftp_client.h"

#include <windows.h>

#include <cctype>

#include "foundation/mimsa_lock.h"
#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/charset.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/file_types.h"
#include "transfer/ondrel/ftp_replies.h"
#include "transfer/ondrel/thread_listener.h"

namespace Ondrel {

namespace {

constexpr uint16_t kDefaultFtpPort = 21;
// All bits set marks an unknown size, so that 0 remains usable for an empty file.
constexpr uint64_t kUnknownSize = ~0ull;

mimsa::lock::critical_section& SettingLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

std::string& DefaultPasswordSetting() {
  static std::string password = "Visitr@";
  return password;
}

}  // namespace

namespace ftp {

std::string EncodePath(const std::string& path) {
  // The added slash closes the last part, so the loop needs no special case for it. "/pub/a.txt"
  // becomes "pub/a.txt/", yields the parts "pub" and "a.txt", and regains its leading slash as
  // "/pub/a.txt"; "/a.txt" yields one part and stays "a.txt".
  std::string text = path + "/";
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  std::string result;
  int parts = 0;
  size_t start = 0;
  for (size_t slash = text.find('/'); slash != std::string::npos;
       start = slash + 1, slash = text.find('/', start)) {
    if (parts > 0) result += '/';
    // Splitting comes before decoding, so a slash that decoding might produce cannot shift the
    // part boundaries.
    result += DecodeFileNamePart(text.substr(start, slash - start));
    ++parts;
  }
  if (parts >= 2) result.insert(0, "/");
  return result;
}

bool IsSafeCommand(const std::string& command) {
  // The unsigned type matters: bytes from 0x80 up, as in names of a national code page, pass,
  // whereas a signed char would make them negative and fail the test.
  for (unsigned char c : command)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace ftp

FtpClient::FtpClient(const Url& url, const StopFlag* stopFlag)
    : ProtocolClient(url, stopFlag),
      serverEndpoint_(url.host, url.port != 0 ? url.port : kDefaultFtpPort, false) {}

FtpClient::~FtpClient() { CloseConnection(); }

std::string FtpClient::DefaultPassword() {
  mimsa::lock::scoped_lock<> guard(SettingLock());
  return DefaultPasswordSetting();
}

void FtpClient::SetDefaultPassword(const std::string& password) {
  mimsa::lock::scoped_lock<> guard(SettingLock());
  DefaultPasswordSetting() = password;
}

int32_t FtpClient::lastStatus() { return replyCode_; }

void FtpClient::GetStatus(uint64_t& size, uint8_t& resumable, std::string& fileName,
                          Url& finalUrl, int& fileClass) {
  mimsa::lock::scoped_lock<> guard(lock_);
  size = fileSize_;
  // Without a known size the transfer is reported as not resumable, even if the server accepted
  // REST.
  if (fileSize_ == kUnknownSize) resumable_ = 0;
  resumable = resumable_;
  fileName = fileName_;
  finalUrl = responseUrl_;
  fileClass = FileClassOf(fileName_, true, true);
}

void FtpClient::resolveServerAddress(uint32_t preferredAddress) {
  serverEndpoint_.resolve(preferredAddress);
}

uint32_t FtpClient::serverAddress() { return serverEndpoint_.ipAddress(); }

void FtpClient::Report(const std::string& text) {
  if (!listener_) return;
  RequestInfo info;
  info.reserved = 0;
  info.kind = kInfoProtocolText;
  // The pointer refers to the caller's string and the record lives on this stack, so a listener
  // must copy what it wants to keep after the call.
  info.text = text.c_str();
  listener_->onRequest(url_, &info);
}

void FtpClient::SendCommand(const std::string& command, const std::string& shown) {
  // A decoded URL part with a line end would end this command and smuggle in another.
  if (!ftp::IsSafeCommand(command)) throw Exception(codes::kFtpStartFail, "control character");
  // A non-empty shown text replaces the command in the report; Login uses this to keep user name
  // and password out of it.
  Report((shown.empty() ? command : shown) + "\r\n");
  if (!control_) throw Exception(codes::kConnInvalidSocket, std::string());
  const std::string line = command + "\r\n";
  int sent = control_->write(line.data(), static_cast<int>(line.size()));
  // A partial write counts as failure too, since the server would otherwise wait for the rest of
  // the line.
  if (sent != static_cast<int>(line.size()))
    throw Exception(codes::kFtpStartFail, WinsockErrorText());
}

// Collects lines until one ends the reply, and returns the code of the last line that had one, or
// 0 if none did. Running out of time, a stop request or a broken connection does not throw;
// callers notice it by comparing the code with the one they expect.
uint16_t FtpClient::ReadReply(std::string& reply, int timeoutMs) {
  reply.clear();
  uint16_t code = 0;
  // With timeoutMs 1000 the limit is 31000, and as each idle pass costs 10, about 3100 idle passes
  // fit.
  const int64_t limit = static_cast<int64_t>(timeoutMs) + 30000;
  int64_t budget = limit;
  DWORD last = GetTickCount();
  while (Running(stopFlag_) && budget > 0 && control_) {
    if (control_->waitReadable(10)) {
      std::string line;
      control_->readLine(line, stopFlag_);
      last = GetTickCount();
      if (!line.empty() && reply.size() < kMaxReplyText)
        reply.append(line, 0, kMaxReplyText - reply.size());
      uint16_t lineCode;
      if (ftp::LeadingCode(line, lineCode)) code = lineCode;
      if (ftp::IsFinalReplyLine(line)) break;
      if (control_->isBroken()) break;
    } else {
      if (budget <= 9) break;
      budget -= 10;
      // The unsigned difference stays right when the tick counter wraps. It measures silence since
      // the last line, whereas budget is never refilled.
      if (static_cast<int64_t>(GetTickCount() - last) > limit) break;
      Sleep(1);
    }
  }
  Report(reply + "\r\n");
  replyCode_ = code;
  return code;
}

void FtpClient::Login(int timeoutMs) {
  std::string user = url_.user;
  std::string password = url_.password;
  // Without a user name, a password in the URL is ignored too.
  if (user.empty()) {
    user = "anonymous";
    password = DefaultPassword();
  }
  control_ = LookupChannel("ftp")->connect(serverEndpoint_, stopFlag_, timeoutMs);
  if (!control_) throw Exception(codes::kFtpLoginFail, std::string());
  control_->setBlocking(false);
  std::string reply;
  // The server speaks first, so its greeting has to be consumed before USER; otherwise it would be
  // taken for the answer to USER.
  if (ReadReply(reply, timeoutMs) != 220) throw Exception(codes::kFtpLoginFail, std::string());
  SendCommand("USER " + user, "USER ******");
  uint16_t code = ReadReply(reply, timeoutMs);
  // A server that needs no password answers USER with 230 directly, and PASS is then skipped.
  if (code == 331) {
    SendCommand("PASS " + password, "PASS ******");
    code = ReadReply(reply, timeoutMs);
  }
  if (code != 230) throw Exception(codes::kFtpLoginFail, std::string());
}

std::unique_ptr<BoundSocket> FtpClient::OpenActiveListener(int timeoutMs) {
  Report("Entering Active Mode");
  std::unique_ptr<BoundSocket> listener =
      LookupChannel("ftp")->bind(serverEndpoint_, stopFlag_, timeoutMs);
  if (!listener) throw Exception(codes::kFtpPortCmdFail, std::string());
  InetAddress local = listener->localAddress();
  // The address is stored in network byte order, so a[0] is its first octet on any machine. The
  // port is split into high and low byte: 5001 is sent as 19,137, since 19 * 256 + 137 = 5001.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&local.sockAddr.sin_addr);
  const uint16_t port = local.port();
  std::string command = "PORT " + std::to_string(a[0]) + "," + std::to_string(a[1]) + "," +
                        std::to_string(a[2]) + "," + std::to_string(a[3]) + "," +
                        std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
  SendCommand(command, std::string());
  std::string reply;
  if (ReadReply(reply, timeoutMs) != 200) throw Exception(codes::kFtpPortCmdFail, std::string());
  return listener;
}

void FtpClient::StartRetrieve(uint64_t position, int timeoutMs) {
  std::string reply;
  // REST applies to the transfer command that follows, so nothing may be sent between it and RETR.
  if (position != 0) {
    SendCommand("REST " + std::to_string(position), std::string());
    if (ReadReply(reply, timeoutMs) != 350) throw Exception(codes::kFtpStartFail, std::string());
  }
  SendCommand("RETR " + ftp::EncodePath(url_.path), std::string());
  uint16_t code = ReadReply(reply, timeoutMs);
  if (code != 150 && code != 125) throw Exception(codes::kFtpStartFail, std::string());
}

void FtpClient::SizeFromList(const std::string& path, int timeoutMs) {
  std::unique_ptr<BoundSocket> listener = OpenActiveListener(timeoutMs);
  SendCommand("LIST " + path, std::string());
  std::string reply;
  uint16_t code = ReadReply(reply, timeoutMs);
  if (code == 125 || code == 150) {
    std::unique_ptr<Socket> listing = listener->accept(stopFlag_);
    std::string line;
    listing->readLine(line, stopFlag_);
    uint64_t size = 0;
    // An unreadable line ends the whole attempt, while a refused LIST only leaves the size unknown
    // and lets Open go on.
    if (line.empty() || !ftp::ParseListingSize(line, size)) {
      fileSize_ = kUnknownSize;
      throw Exception(codes::kFtpListFail, line);
    }
    fileSize_ = size;
    // The listing connection is closed first, then the completion reply is read, so that it is not
    // taken for the answer to the next command.
    listing.reset();
    ReadReply(reply, timeoutMs);
  }
}

void FtpClient::RetrieveActive(uint64_t position, int timeoutMs) {
  // Listening has to begin before RETR, because the server connects back in response to it. The
  // listener is released on return; the accepted connection lives on in data_.
  std::unique_ptr<BoundSocket> listener = OpenActiveListener(timeoutMs);
  StartRetrieve(position, timeoutMs);
  data_ = listener->accept(stopFlag_);
  if (!data_) throw Exception(codes::kSocketAcceptFail, std::string());
  data_->setBlocking(false);
}

void FtpClient::Open(OpenResult& result, uint32_t positionLow, uint32_t positionHigh,
                     int timeoutMs) {
  // High half 1 and low half 0 give position 4294967296.
  const uint64_t position = (static_cast<uint64_t>(positionHigh) << 32) | positionLow;
  data_.reset();
  {
    mimsa::lock::scoped_lock<> guard(lock_);
    responseUrl_ = url_;
    std::string name = fileName_;
    url_.fileName(name);
    fileName_ = DecodeFileNamePart(name);
    fileSize_ = kUnknownSize;
    resumable_ = 0;
  }
  try {
    Login(timeoutMs);
    std::string reply;
    SendCommand("TYPE I", std::string());
    if (ReadReply(reply, timeoutMs) != 200) throw Exception(codes::kFtpStartFail, reply);

    SendCommand("REST 100", std::string());
    if (ReadReply(reply, timeoutMs) == 350) {
      resumable_ = 1;
      // Undoes the probe, so that a later transfer from position 0, which sends no REST, does not
      // start at byte 100.
      SendCommand("REST 0", std::string());
      ReadReply(reply, timeoutMs);
    } else {
      resumable_ = 0;
    }

    const std::string path = ftp::EncodePath(url_.path);
    SendCommand("SIZE " + path, std::string());
    if (ReadReply(reply, timeoutMs) == 213) {
      uint64_t size;
      // A 213 reply whose number cannot be parsed leaves the size unknown; STAT is tried only when
      // SIZE is refused.
      fileSize_ = !reply.empty() && ftp::ParseSizeReply(reply, size) ? size : kUnknownSize;
    } else {
      SendCommand("STAT " + path, std::string());
      uint16_t code = ReadReply(reply, timeoutMs);
      if (code == 211 || code == 213) {
        size_t colon = reply.find(':');
        // The listing is expected after the first colon, so the text before it is dropped.
        std::string rest = colon == std::string::npos ? std::string() : reply.substr(colon + 1);
        uint64_t size;
        if (rest.empty() || !ftp::ParseListingSize(rest, size)) {
          fileSize_ = kUnknownSize;
          throw Exception(codes::kFtpStatFail, reply);
        }
        fileSize_ = size;
      } else {
        SizeFromList(path, timeoutMs);
      }
    }

    SendCommand("PASV", std::string());
    uint16_t pasvCode = ReadReply(reply, timeoutMs);
    uint16_t dataPort = 0;
    if (pasvCode == 227 && !reply.empty()) {
      try {
        if (!ftp::ParsePassivePort(reply, dataPort))
          throw Exception(codes::kSocketConnectFail, reply);
        // The data connection goes to the server of the control connection, whatever address
        // the reply names: a server may not send us to another host.
        InetAddress target = serverEndpoint_;
        target.sockAddr.sin_port = htons(dataPort);
        data_ = LookupChannel("ftp")->connect(target, stopFlag_, timeoutMs);
        if (!data_) throw Exception(codes::kConnInvalidSocket, std::string());
        data_->setBlocking(false);
        StartRetrieve(position, timeoutMs);
      } catch (const Exception&) {
        // Reached when parsing, connecting or starting the retrieval fails. Active mode then
        // repeats the full sequence, including REST for a non-zero position.
        data_.reset();
        RetrieveActive(position, timeoutMs);
      }
    } else {
      RetrieveActive(position, timeoutMs);
    }
    // data_ keeps ownership; the pointer is valid only until the next Open or Close.
    result.stream = data_.get();
    result.status = kOpenGiveUp;
  } catch (const Exception&) {
    data_.reset();
    result.stream = nullptr;
    result.status = kOpenRetry;
  }
}

int32_t FtpClient::Close() {
  if (data_) {
    data_.reset();
    if (control_) {
      try {
        std::string reply;
        // Takes in a reply left over from the transfer, so that it is not read as the answer to
        // QUIT.
        if (control_->hasData()) ReadReply(reply, 1000);
        SendCommand("QUIT", std::string());
        // The goodbye is a courtesy: its code is not checked, and an Exception here is swallowed
        // so that the control connection is still released below.
        ReadReply(reply, 1000);
      } catch (const Exception&) {
      }
    }
  }
  control_.reset();
  return 0;
}

}  // namespace Ondrel
