// One transfer: a worker thread that opens a URL through a protocol client, retries failed opens
// with growing time-outs, reads the body in blocks of fixed length and hands each completed block,
// with its number, and every stage of the transfer to its listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/mimsa_bind.h"
#include "foundation/mimsa_lock.h"
#include "foundation/mimsa_thread.h"
#include "transfer/ondrel/protocol_client.h"
#include "transfer/ondrel/thread_listener.h"
#include "transfer/ondrel/url.h"

class CCallBackBase;

namespace Ondrel {

// A caller's own rate limiter.
class TransferLimiter {
 public:
  virtual ~TransferLimiter() = default;
  // Bytes the caller still allows now; 0 = none.
  virtual uint32_t Remaining() = 0;
  virtual void Charge(uint32_t bytes) = 0;
};

}  // namespace Ondrel

// The start record of a transfer, passed by value down to every thread.
struct TransferRequest {
  Ondrel::Url url;
  // Length of block 0; 0 = blockSize; cut to blockSize.
  uint32_t firstBlockSize = 0;
  uint32_t blockSize = 32768;
  uint32_t firstBlock = 0;
  // Not read by the transfer library.
  uint32_t endBlock = 0;
  uint32_t openTimeout = 10000;
  uint32_t maxAttempts = 5;
  // Pause between attempts, in steps of 100 ms (retryWait - 1 steps are slept).
  uint32_t retryWait = 2000;
  // IPv4 address (network order) to use instead of resolving the host; 0 = resolve.
  uint32_t serverAddress = 0;
  uint8_t credentialsFlag = 0;
  uint8_t extendedFlag = 0;
  // Bytes of block firstBlock the caller already holds.
  std::string prefill;
  Ondrel::TransferLimiter* limiter1 = nullptr;
  Ondrel::TransferLimiter* limiter2 = nullptr;
  std::map<std::string, std::string> requestMap;
  // The application's listener; the transfer library itself does not use it.
  CCallBackBase* listener = nullptr;
};

namespace Ondrel {

// The progress of one thread, copied in and out as a whole.
struct BlockCursor {
  uint64_t completed = 0;
  uint64_t remaining = 0;
  uint64_t blockLength = 0;
  uint32_t blockIndex = 0;
  uint64_t position = 0;
  uint64_t fileSize = ~0ull;
  uint8_t lastBlock = 0;
  uint8_t sizeKnown = 0;

  void Init(uint64_t blockLen, uint64_t firstBlockLen, uint32_t index);
};

// End reasons reported with the statistics.
enum EndReason : uint32_t {
  kEndStoppedAll = 100,
  kEndStoppedByCaller = 101,
  kEndBlockAnswer3 = 102,
  kEndSizeRefused = 103,
  kEndBlockAnswer4 = 104,
  kEndBlockAnswer1 = 105,
  kEndBlockRefused = 106,
};

// Codes of onFinished with ok = 0.
enum FinishedCode : uint32_t {
  kFinishedStreamError = 1,
  kFinishedNoConnection = 2,
  kFinishedBufferTooSmall = 4,
};

class Thread : public mimsa::noncopyable {
 public:
  Thread();
  ~Thread() override;

  void Start(const TransferRequest& request);
  // Clears running and waits for the worker to end.
  void Stop();
  // Clears running without waiting; the mark tells a stop of everything from the caller's own.
  void SignalStop(bool stopAll);
  void SetListener(ThreadListener* listener);
  void SetReferer(const std::string& referer);
  void AddHeader(const std::string& name, const std::string& value);

  bool isRunning() const { return running_ != 0; }
  bool workerStarted() const { return worker_.IsStarted(); }

  // A name a server gave is used for a local file only when this holds: no separators or
  // reserved characters, an extension, no device name, no trailing dot or blank.
  static bool IsUsableFileName(const std::string& name);

 private:
  void Run(void*);
  void FailTransfer();
  void EndThread();
  bool Connect(uint64_t position);
  bool Reopen();
  bool ProcessResponse(BlockCursor& cursor);
  void ReadBody(BlockCursor& cursor);
  void NextBlock(BlockCursor& cursor);
  uint64_t ReadSize(uint64_t wanted);
  bool CheckBuffer(size_t length, uint64_t filled, uint64_t remaining);
  bool Consume(int n, BlockCursor& cursor);
  void FinishAtEnd(BlockCursor& cursor);
  void ReportStatistics();
  void Info(int32_t kind, const std::string& text);
  BlockCursor LiveCursor();
  void SetLiveCursor(const BlockCursor& cursor);
  void ResolveAndListen(uint32_t preferred);

  std::unique_ptr<ProtocolClient> client_;
  InputStream* stream_ = nullptr;
  OpenResult result_;

  uint32_t maxAttempts_ = 0;
  uint32_t retryWait_ = 30;
  uint32_t openTimeout_ = 3000;

  mimsa::lock::critical_section sizesLock_;
  uint32_t blockSize_ = 32768;
  uint32_t firstBlockSize_ = 32768;
  uint32_t startBlock_ = 0;

  mimsa::lock::critical_section bufferLock_;
  std::vector<char> blockBuffer_;
  uint64_t heldBytes_ = 0;
  std::vector<char> delivery_;

  StopFlag running_ = 0;
  uint32_t readChunk_ = 0;

  Url currentUrl_;
  Url requestedUrl_;
  Url finalUrl_;
  int32_t fileClass_ = -1;

  ThreadListener* listener_ = nullptr;
  std::string referer_;
  std::vector<std::pair<std::string, std::string>> headers_;

  uint32_t variant_ = 0;
  bool connectedOnce_ = false;

  mimsa::lock::critical_section limiterLock_;
  TransferLimiter* limiter1_ = nullptr;
  TransferLimiter* limiter2_ = nullptr;

  mimsa::lock::critical_section cursorLock_;
  BlockCursor cursor_;

  uint64_t openTick_ = 0;
  uint64_t connectTick_ = 0;
  uint64_t firstDataTick_ = 0;
  // Set by SignalStop on the caller's thread, read by the worker.
  std::atomic<uint32_t> endReason_{0};
  std::atomic<bool> stopAllMark_{false};

  uint32_t serverAddress_ = 0;
  uint8_t extendedFlag_ = 0;
  std::map<std::string, std::string> requestMap_;

  mimsa::Thread<mimsa::BindMember0<Thread, void (Thread::*)(void*)>> worker_;
};

}  // namespace Ondrel
