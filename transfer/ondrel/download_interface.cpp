/*
 * Sits between a transfer session and the application's listener. Start stores the listener, makes
 * this object the session's own listener and starts the transfer; the session's callbacks then
 * pass through Raise, which packs their arguments into one general event with a numeric code.
 * Where the session expects an answer, the listener's number is translated back. Pointers in an
 * event lead to locals or to the session's data, so a listener must copy what it wants to keep.
 */
#include "transfer/ondrel/download_interface.h"

#include <cstring>
#include <new>

using Ondrel::RequestInfo;
using Ondrel::Url;

// A failed allocation leaves the session null instead of throwing, so the methods test for it:
// those that configure or start answer -1, Stop and Abort do nothing.
DownloadInterface::DownloadInterface() : session_(new (std::nothrow) TransferSession()) {}

DownloadInterface::~DownloadInterface() {
  // The session holds this object as its listener, so it is stopped and destroyed while the other
  // members still exist.
  Stop();
  session_.reset();
}

int32_t DownloadInterface::Raise(int32_t code, intptr_t a, int32_t b, intptr_t data, void* extra) {
  // Without a listener the answer is 0, which the yes-or-no callbacks below turn into true, so the
  // transfer goes on.
  if (!listener_) return 0;
  return listener_->OnEvent(code, a, b, data, extra);
}

void DownloadInterface::onCycleStart(const Url&, uint32_t) {}

void DownloadInterface::onConnecting(const Url&) { Raise(kEventConnecting, 0, 0, 0, nullptr); }

void DownloadInterface::onEvent5028(const Url&, uint8_t connected, uint32_t attempt,
                                    uint32_t serverAddress) {
  // The listener gets the address of a copy, so writing to it does not reach the session.
  uint32_t address = serverAddress;
  Raise(kEventOpened, connected, 0, static_cast<intptr_t>(attempt), &address);
}

void DownloadInterface::onUrlText(const Url&, const Url& finalUrl) {
  const std::string text = finalUrl.fullText(true);
  Raise(kEventUrlText, 0, 0, reinterpret_cast<intptr_t>(text.c_str()), nullptr);
}

bool DownloadInterface::onEvent5032(const Url&, int32_t status) {
  // The second value carries the sign, as the high half of a 64-bit number would: -5 is sent as -5
  // and -1, 200 as 200 and 0.
  return Raise(kEventStatus, status, status < 0 ? -1 : 0, 0, nullptr) == 0;
}

void DownloadInterface::onFileName(const Url&, std::string fileName) {
  Raise(kEventFileName, 0, 0, reinterpret_cast<intptr_t>(fileName.c_str()), nullptr);
}

bool DownloadInterface::onFileSize(const Url&, uint32_t sizeLow, uint32_t sizeHigh,
                                   int32_t noStream, uint32_t* blockLength) {
  // The size travels as two signed halves: 5368709120 bytes give 1073741824 and 1. A low half from
  // 80000000 hex up arrives negative, 3000000000 as -1294967296, so it must be read as unsigned.
  // The block length goes as a pointer through which the listener can change it.
  return Raise(kEventFileSize, static_cast<intptr_t>(static_cast<int32_t>(sizeLow)),
               static_cast<int32_t>(sizeHigh), noStream, blockLength) == 0;
}

bool DownloadInterface::onEvent5031(const Url&, uint8_t resumable, int32_t fileClass) {
  return Raise(kEventResumable, resumable, 0, fileClass, nullptr) == 0;
}

// Translates the listener's answer to a block into the session's numbers: 0, 3 and 4 stay, 2
// becomes 1, and anything else, 1 included, becomes 2.
int32_t DownloadInterface::BlockAnswer(int32_t applicationAnswer) {
  switch (applicationAnswer) {
    case 0:
      return 0;
    case 2:
      return 1;
    case 3:
      return 3;
    case 4:
      return 4;
    default:
      return 2;
  }
}

int32_t DownloadInterface::onData(const Url&, const char* data, uint32_t blockIndex,
                                  uint32_t blockLength, uint32_t lastReadLength) {
  if (!listener_) return 0;
  DownloadDataRecord record = {blockIndex, blockLength, data, lastReadLength};
  return BlockAnswer(Raise(kEventBlock, 16, 0, reinterpret_cast<intptr_t>(&record), nullptr));
}

void DownloadInterface::onEvent5037(const Url&, uint32_t positionLow, uint32_t positionHigh,
                                    const char* data, uint32_t length) {
  DownloadDataRecord record = {positionLow, positionHigh, data, length};
  Raise(kEventPiece, 16, 0, reinterpret_cast<intptr_t>(&record), nullptr);
}

void DownloadInterface::onFinished(const Url&, int32_t, int32_t, uint32_t codeOrBlock,
                                   uint8_t ok) {
  // Success is sent as 0 with data 1, and codeOrBlock is left out; a failure with code 7 is sent
  // as 7 with data 0.
  Raise(kEventFinished, ok ? 0 : static_cast<intptr_t>(codeOrBlock), 0, ok ? 1 : 0, nullptr);
}

void DownloadInterface::onThreadEnd(const Url&, uint32_t, uint32_t) {
  Raise(kEventThreadEnd, 0, 0, 0, nullptr);
}

void DownloadInterface::onRequest(const Url&, const RequestInfo* info) {
  Raise(kEventRequest, 0, 0, reinterpret_cast<intptr_t>(info), nullptr);
}

void DownloadInterface::onBlockRange(const Url&, uint32_t, uint32_t, uint32_t) {}

// Expects user, tab, password and CR LF. In "ann\tpw\r\n" the tab is at 3 and the line end at 6,
// so the password is the 2 characters from 4. The first tab divides, so later ones belong to the
// password. On false the outputs are left untouched.
bool DownloadInterface::ParseCredentials(const char* buffer, size_t length, std::string& user,
                                         std::string& password) {
  // The listener may fill all of the buffer without a NUL: never read past it.
  std::string text(buffer, strnlen(buffer, length));
  size_t lineEnd = text.find("\r\n");
  size_t tab = text.find('\t');
  if (lineEnd == std::string::npos || tab == std::string::npos || tab > lineEnd) return false;
  user = text.substr(0, tab);
  password = text.substr(tab + 1, lineEnd - tab - 1);
  return true;
}

void DownloadInterface::onCredentials(const Url&, const std::string& challenge, std::string& user,
                                      std::string& password) {
  if (!credentialsFlag_ || !listener_) return;
  char buffer[kCredentialsLength];
  std::memset(buffer, 0, sizeof buffer);
  // The buffer serves both ways: it carries the challenge out, cut to the buffer's size, and the
  // listener writes its answer over it.
  std::memcpy(buffer, challenge.data(), std::min<size_t>(challenge.size(), sizeof buffer));
  Raise(kEventCredentials, reinterpret_cast<intptr_t>(buffer), 0, kCredentialsLength, nullptr);
  std::string u, p;
  if (ParseCredentials(buffer, sizeof buffer, u, p)) {
    user = u;
    password = p;
  }
}

void DownloadInterface::onEvent5040(const Url&, int32_t value) {
  Raise(kEvent5040, 0, 0, value, nullptr);
}

void DownloadInterface::onEvent5041(const Url&, int32_t value) {
  Raise(kEvent5041, 0, 0, value, nullptr);
}

void DownloadInterface::onEvent5043(const Url&, const Ondrel::ThreadNoteRecord& record) {
  // A record without text is announced as 0, so the listener must test the pointer before using
  // it.
  Raise(kEvent5043, 0, 0, record.text.empty() ? 0 : reinterpret_cast<intptr_t>(&record), nullptr);
}

void DownloadInterface::onStatistics(const Url&, uint32_t openTickLow, uint32_t openTickHigh,
                                     uint32_t connectTickLow, uint32_t connectTickHigh,
                                     uint32_t firstDataTickLow, uint32_t firstDataTickHigh,
                                     uint32_t endTickLow, uint32_t endTickHigh,
                                     uint32_t endReason) {
  // The order is fixed for the listener: four tick counts, each low half first, then the end
  // reason at index 8 and a zero. The record goes out through the extra pointer, not as data.
  uint32_t record[10] = {openTickLow,       openTickHigh, connectTickLow, connectTickHigh,
                         firstDataTickLow,  firstDataTickHigh, endTickLow, endTickHigh,
                         endReason,         0};
  Raise(kEventStatistics, 0, 0, 0, record);
}

int32_t DownloadInterface::Start(TransferRequest request) {
  // The listener and the flag are set before the session starts, because its callbacks read both.
  listener_ = request.listener;
  credentialsFlag_ = request.credentialsFlag;
  if (!session_) return -1;
  session_->SetUrl(request.url);
  session_->SetListener(this);
  session_->Start(request);
  return 0;
}

int32_t DownloadInterface::Stop() {
  if (session_) session_->Stop();
  return 0;
}

int32_t DownloadInterface::AddHeader(const Url& url, const std::string& name,
                                     const std::string& value) {
  if (!session_) return -1;
  session_->AddHeader(url, name, value);
  return 0;
}

int32_t DownloadInterface::SetOption(const Url& url, const std::string& text) {
  if (!session_) return -1;
  session_->SetOption(url, text);
  return 0;
}

int32_t DownloadInterface::SetProxy(int32_t type, const std::string& host,
                                    uint16_t networkOrderPort, const std::string& user,
                                    const std::string& password) {
  if (!session_) return -1;
  // The port comes in network order and InetAddress is given host order: on a little-endian
  // machine 8080 arrives as 36895 and is turned back.
  InetAddress proxy(host, ntohs(networkOrderPort), true);
  session_->SetProxy(type, proxy, user, password);
  return 0;
}

void DownloadInterface::Abort(bool stopAll) {
  if (session_) session_->SignalStopAll(stopAll);
}
