// The one object through which the application uses the transfer library: it owns a transfer
// session, is the listener of the session's threads, and turns each thread callback into a
// numbered event (5026-5044) on the application's listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/mimsa_memory.h"
#include "transfer/ondrel/thread_listener.h"
#include "transfer/ondrel/transfer_session.h"

// The application's listener. Every event comes on the transfer's worker thread; arguments not
// named by an event are 0. A pointer travels in a or data as an integer.
class CCallBackBase {
 public:
  virtual ~CCallBackBase() = default;
  virtual int32_t OnEvent(int32_t code, intptr_t a, int32_t b, intptr_t data, void* extra) = 0;
};

// Event codes.
enum DownloadEvent : int32_t {
  kEventFinished = 5026,
  kEventConnecting = 5027,
  kEventOpened = 5028,
  kEventBlock = 5029,
  kEventFileSize = 5030,
  kEventResumable = 5031,
  kEventStatus = 5032,
  kEventRequest = 5033,
  kEventFileName = 5034,
  kEventThreadEnd = 5035,
  kEventPiece = 5037,
  kEventCredentials = 5038,
  kEventUrlText = 5039,
  kEvent5040 = 5040,
  kEvent5041 = 5041,
  kEvent5043 = 5043,
  kEventStatistics = 5044,
};

// The record of 5029 and 5037.
struct DownloadDataRecord {
  uint32_t first;   // block index, or position low half
  uint32_t second;  // block length, or position high half
  const char* bytes;
  uint32_t length;  // length of the last read, or of the piece
};

class DownloadInterface : public Ondrel::ThreadListener, public mimsa::noncopyable {
 public:
  static constexpr int kCredentialsLength = 128;

  DownloadInterface();
  ~DownloadInterface() override;

  // ThreadListener
  void onCycleStart(const Ondrel::Url& url, uint32_t startBlock) override;
  void onConnecting(const Ondrel::Url& url) override;
  void onEvent5028(const Ondrel::Url& url, uint8_t connected, uint32_t attempt,
                   uint32_t serverAddress) override;
  void onUrlText(const Ondrel::Url& url, const Ondrel::Url& finalUrl) override;
  bool onEvent5032(const Ondrel::Url& url, int32_t status) override;
  void onFileName(const Ondrel::Url& url, std::string fileName) override;
  bool onFileSize(const Ondrel::Url& url, uint32_t sizeLow, uint32_t sizeHigh, int32_t noStream,
                  uint32_t* blockLength) override;
  bool onEvent5031(const Ondrel::Url& url, uint8_t resumable, int32_t fileClass) override;
  int32_t onData(const Ondrel::Url& url, const char* data, uint32_t blockIndex,
                 uint32_t blockLength, uint32_t lastReadLength) override;
  void onEvent5037(const Ondrel::Url& url, uint32_t positionLow, uint32_t positionHigh,
                   const char* data, uint32_t length) override;
  void onFinished(const Ondrel::Url& url, int32_t reserved1, int32_t reserved2,
                  uint32_t codeOrBlock, uint8_t ok) override;
  void onThreadEnd(const Ondrel::Url& url, uint32_t completedLow, uint32_t completedHigh) override;
  void onRequest(const Ondrel::Url& url, const Ondrel::RequestInfo* info) override;
  void onBlockRange(const Ondrel::Url& url, uint32_t blockIndex, uint32_t firstOffset,
                    uint32_t lastOffset) override;
  void onCredentials(const Ondrel::Url& url, const std::string& challenge, std::string& user,
                     std::string& password) override;
  void onEvent5040(const Ondrel::Url& url, int32_t value) override;
  void onEvent5041(const Ondrel::Url& url, int32_t value) override;
  void onEvent5043(const Ondrel::Url& url, const Ondrel::ThreadNoteRecord& record) override;
  void onStatistics(const Ondrel::Url& url, uint32_t openTickLow, uint32_t openTickHigh,
                    uint32_t connectTickLow, uint32_t connectTickHigh, uint32_t firstDataTickLow,
                    uint32_t firstDataTickHigh, uint32_t endTickLow, uint32_t endTickHigh,
                    uint32_t endReason) override;

  virtual int32_t Start(TransferRequest request);
  virtual int32_t Stop();
  virtual int32_t AddHeader(const Ondrel::Url& url, const std::string& name,
                            const std::string& value);
  virtual int32_t SetOption(const Ondrel::Url& url, const std::string& text);
  virtual int32_t SetProxy(int32_t type, const std::string& host, uint16_t networkOrderPort,
                           const std::string& user, const std::string& password);

  // Tells every thread to stop and returns at once.
  void Abort(bool stopAll);

  // The thread's answer to an application's answer of 5029.
  static int32_t BlockAnswer(int32_t applicationAnswer);
  // User and password from a 5038 buffer: the user, a TAB and the password before the first CR LF.
  static bool ParseCredentials(const char* buffer, size_t length, std::string& user,
                               std::string& password);

 private:
  int32_t Raise(int32_t code, intptr_t a, int32_t b, intptr_t data, void* extra);

  std::unique_ptr<TransferSession> session_;
  CCallBackBase* listener_ = nullptr;
  uint8_t credentialsFlag_ = 0;
};
