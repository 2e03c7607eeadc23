// What a transfer thread tells its listener, and the progress record of onRequest. Every call
// comes on the transfer's worker thread with the thread's current URL first.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/ondrel/url.h"

namespace Ondrel {

// Kinds of RequestInfo.
enum RequestInfoKind : int32_t {
  kInfoProtocolText = 0,  // a request sent or an answer received (the protocol clients)
  kInfoOpenSucceeded = 1,
  kInfoOpenFailed = 2,
  kInfoBodyBegins = 3,
  kInfoOpening = 4,
  kInfoThreadEnds = 5,
  kInfoRefused = 6,  // a redirect loop, or the response was refused
};

struct RequestInfo {
  int32_t reserved = 0;
  int32_t kind = kInfoProtocolText;
  const char* text = "";
};

// The record of onEvent5043; no transfer of this system raises it.
struct ThreadNoteRecord {
  std::string text;
};

class ThreadListener {
 public:
  virtual ~ThreadListener() = default;

  virtual void onCycleStart(const Url& url, uint32_t startBlock) = 0;
  virtual void onConnecting(const Url& url) = 0;
  virtual void onEvent5028(const Url& url, uint8_t connected, uint32_t attempt,
                           uint32_t serverAddress) = 0;
  virtual void onUrlText(const Url& url, const Url& finalUrl) = 0;
  // The client's last status (HTTP status or FTP reply code); false refuses the response.
  virtual bool onEvent5032(const Url& url, int32_t status) = 0;
  virtual void onFileName(const Url& url, std::string fileName) = 0;
  // noStream: 0 a connection was made, 1 none or an error, 2 a move could not be followed. The
  // listener may change the block length through the pointer (null on failure).
  virtual bool onFileSize(const Url& url, uint32_t sizeLow, uint32_t sizeHigh, int32_t noStream,
                          uint32_t* blockLength) = 0;
  virtual bool onEvent5031(const Url& url, uint8_t resumable, int32_t fileClass) = 0;
  // A complete block; the answer is 0 to accept it (1 to 4: see the transfer thread).
  virtual int32_t onData(const Url& url, const char* data, uint32_t blockIndex,
                         uint32_t blockLength, uint32_t lastReadLength) = 0;
  // A received piece that does not complete its block.
  virtual void onEvent5037(const Url& url, uint32_t positionLow, uint32_t positionHigh,
                           const char* data, uint32_t length) = 0;
  // ok 1: success (codeOrBlock the last block); ok 0: failure with the code.
  virtual void onFinished(const Url& url, int32_t reserved1, int32_t reserved2,
                          uint32_t codeOrBlock, uint8_t ok) = 0;
  virtual void onThreadEnd(const Url& url, uint32_t completedLow, uint32_t completedHigh) = 0;
  virtual void onRequest(const Url& url, const RequestInfo* info) = 0;
  virtual void onBlockRange(const Url& url, uint32_t blockIndex, uint32_t firstOffset,
                            uint32_t lastOffset) = 0;
  // The server asks for credentials; the listener fills user and password when it has them.
  virtual void onCredentials(const Url& url, const std::string& challenge, std::string& user,
                             std::string& password) = 0;
  virtual void onEvent5040(const Url& url, int32_t value) = 0;
  virtual void onEvent5041(const Url& url, int32_t value) = 0;
  virtual void onEvent5043(const Url& url, const ThreadNoteRecord& record) = 0;
  virtual void onStatistics(const Url& url, uint32_t openTickLow, uint32_t openTickHigh,
                            uint32_t connectTickLow, uint32_t connectTickHigh,
                            uint32_t firstDataTickLow, uint32_t firstDataTickHigh,
                            uint32_t endTickLow, uint32_t endTickHigh, uint32_t endReason) = 0;
};

}  // namespace Ondrel
