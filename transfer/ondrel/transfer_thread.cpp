/*
 * Carries out one transfer on a worker thread and reports its steps to the listener. Start stores
 * the request, makes the protocol client and starts Run, which loops over Connect, ProcessResponse
 * and ReadBody until the last block is delivered or running_ is cleared; a followed move swaps the
 * client and goes round again. ReadBody fills blockBuffer_ under the rate limits, and Consume
 * hands out pieces and whole blocks. Run works on a copy of cursor_ and stores it back between
 * these phases. EndThread closes every run that has a listener, after FailTransfer if something
 * threw.
 */
#include "transfer/ondrel/transfer_thread.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "foundation/general.h"
#include "foundation/unhandled.h"
#include "transfer/ondrel/channel_registry.h"
#include "transfer/ondrel/exception.h"
#include "transfer/ondrel/speed_mgr.h"

namespace Ondrel {

namespace {

// Marks a size that is not known; split by Low and High it reaches the listener as 0xFFFFFFFF
// twice.
constexpr uint64_t kUnknown = ~0ull;

uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
// The tick count has 32 bits, so the high half of these times is 0. A stored time of 0 means "not
// reached".
uint64_t Now() { return GetTickCount(); }

// The text of a redirect loop, in the system code page.
const std::string& RedirectLoopText() {
  static const std::string text = [] {
    const char* utf8 = "\xE9\x87\x8D\xE5\xA4\x8D\xE5\xBE\xAA\xE7\x8E\xAF\xE7\x9A\x84\xE9\x87\x8D"
                       "\xE5\xAE\x9A\xE5\x90\x91\xE9\x93\xBE\xE6\x8E\xA5";
    wchar_t wide[64] = {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 64);
    // Zero-filled, so a failed conversion gives an empty text.
    char narrow[128] = {};
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    return std::string(narrow);
  }();
  return text;
}

// Speed limit in KiB/s to the largest single read, so that a low limit is met in small steps.
uint32_t ChunkForLimit(uint32_t limitKB) {
  // 0 means no cap on a read, both without a limit and above 1048575 KiB/s. A limit of 100 gives
  // reads of at most 256 bytes, one of 5000 gives 512.
  if (limitKB == 0) return 0;
  if (limitKB <= 4095) return 256;
  if (limitKB <= 16383) return 512;
  if (limitKB <= 65535) return 1024;
  if (limitKB <= 262143) return 2048;
  if (limitKB <= 1048575) return 4096;
  return 0;
}

}  // namespace

void BlockCursor::Init(uint64_t blockLen, uint64_t firstBlockLen, uint32_t index) {
  completed = 0;
  remaining = blockLength = index != 0 ? blockLen : firstBlockLen;
  blockIndex = index;
  // Block 0 may have its own length, so later blocks start behind it: with a first block of 100
  // and blocks of 1000, block 3 starts at 100 + 1000 * 2 = 2100.
  position = index != 0 ? firstBlockLen + blockLen * (index - 1) : 0;
  fileSize = kUnknown;
  lastBlock = 0;
  sizeKnown = 0;
}

Thread::Thread() : worker_(mimsa::BindMember0<Thread, void (Thread::*)(void*)>(this, &Thread::Run)) {}

// The worker runs on this object's members, so it must be joined before they are destroyed.
Thread::~Thread() { Stop(); }

void Thread::SetListener(ThreadListener* listener) { listener_ = listener; }

void Thread::SetReferer(const std::string& referer) {
  if (!referer.empty()) referer_ = referer;
}

void Thread::AddHeader(const std::string& name, const std::string& value) {
  if (!name.empty()) headers_.emplace_back(name, value);
}

void Thread::Start(const TransferRequest& request) {
  {
    mimsa::lock::scoped_lock<> guard(sizesLock_);
    blockSize_ = request.blockSize;
    firstBlockSize_ = request.firstBlockSize;
    // The first block may be shorter than the others but not longer: with blocks of 1000, a first
    // size of 0 or 1500 becomes 1000.
    if (firstBlockSize_ == 0 || firstBlockSize_ > blockSize_) firstBlockSize_ = blockSize_;
  }
  {
    mimsa::lock::scoped_lock<> guard(bufferLock_);
    // A prefill longer than a block ends Start before a client or worker exists, so no callback
    // follows.
    if (!request.prefill.empty() && request.prefill.size() > blockSize_) return;
    if (!request.prefill.empty()) {
      blockBuffer_.assign(blockSize_, 0);
      std::copy(request.prefill.begin(), request.prefill.end(), blockBuffer_.begin());
      // The prefill is the beginning of the first block. heldBytes_ makes Run open the stream
      // behind it and ReadBody ask only for the rest.
      heldBytes_ = request.prefill.size();
    } else {
      heldBytes_ = 0;
    }
  }
  startBlock_ = request.firstBlock;
  {
    mimsa::lock::scoped_lock<> guard(cursorLock_);
    cursor_.Init(blockSize_, firstBlockSize_, startBlock_);
  }
  maxAttempts_ = request.maxAttempts;
  retryWait_ = request.retryWait;
  openTimeout_ = request.openTimeout;
  {
    mimsa::lock::scoped_lock<> guard(limiterLock_);
    limiter1_ = request.limiter1;
    limiter2_ = request.extendedFlag ? request.limiter2 : nullptr;
  }
  currentUrl_ = requestedUrl_ = finalUrl_ = request.url;
  serverAddress_ = request.serverAddress;
  extendedFlag_ = request.extendedFlag;
  requestMap_ = request.requestMap;

  // The client is given the address of running_, the flag that Stop and SignalStop clear, so this
  // object must outlive it.
  client_ = CreateProtocolClient(currentUrl_, &running_);
  if (client_ && !running_) {
    // Set before the worker starts, because Run and Connect leave their loops as soon as they see
    // 0.
    running_ = 1;
    stream_ = nullptr;
    if (maxAttempts_ == 0) maxAttempts_ = 1000;
    if (openTimeout_ == 0) openTimeout_ = 1000;
    // Counted in steps of 100 ms by the wait loop in Connect: 50 is about five seconds, and the
    // cap of 6000 about ten minutes.
    if (retryWait_ == 0) retryWait_ = 50;
    if (retryWait_ >= 6000) retryWait_ = 6000;
    if (!worker_.Start(nullptr)) running_ = 0;
  }
}

void Thread::Stop() {
  running_ = 0;
  worker_.Join();
}

// Does not wait for the worker. The stop-all mark is kept apart from endReason_ because
// ReportStatistics lets it override any other reason.
void Thread::SignalStop(bool stopAll) {
  running_ = 0;
  if (stopAll) {
    stopAllMark_ = true;
  } else {
    endReason_ = kEndStoppedByCaller;
  }
}

BlockCursor Thread::LiveCursor() {
  mimsa::lock::scoped_lock<> guard(cursorLock_);
  return cursor_;
}

void Thread::SetLiveCursor(const BlockCursor& cursor) {
  mimsa::lock::scoped_lock<> guard(cursorLock_);
  cursor_ = cursor;
}

void Thread::Info(int32_t kind, const std::string& text) {
  RequestInfo info;
  info.reserved = 0;
  info.kind = kind;
  // Points into the caller's string, so the listener may use the text only during the callback.
  info.text = text.c_str();
  listener_->onRequest(currentUrl_, &info);
}

// Needed once for each new client: Run passes the address from the request, Reopen passes 0
// because the URL has changed.
void Thread::ResolveAndListen(uint32_t preferred) {
  const int32_t type = GetProxyType();
  // Through SOCKS5 and CONNECT the proxy resolves the name.
  if (running_ && type != kProxySocks5 && type != kProxyHttpConnect)
    client_->resolveServerAddress(preferred);
  client_->setListener(listener_);
}

void Thread::Run(void*) {
  if (!listener_) return;
  {
    mimsa::lock::scoped_lock<> guard(cursorLock_);
    mimsa::lock::scoped_lock<> buffer(bufferLock_);
    // Moves past the prefilled bytes: a block starting at 2100 with 400 bytes held is requested
    // from 2500.
    cursor_.position += heldBytes_;
  }
  try {
    ResolveAndListen(serverAddress_);
    while (running_ && !LiveCursor().lastBlock) {
      listener_->onCycleStart(currentUrl_, startBlock_);
      if (!Connect(LiveCursor().position)) {
        // Connect answers false only for a move. With a client for the target the loop starts over
        // at the same position; without one the transfer ends here as failed.
        if (result_.status == kOpenMoved && Reopen()) continue;
        listener_->onFileSize(currentUrl_, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, nullptr);
        listener_->onEvent5031(currentUrl_, 0, fileClass_);
        listener_->onFinished(currentUrl_, 0, 0, kFinishedNoConnection, 0);
        running_ = 0;
        break;
      }
      BlockCursor cursor = LiveCursor();
      // Also runs when Connect gave up without a stream, so that the listener still gets the
      // status and size events before onFinished.
      const bool goOn = ProcessResponse(cursor);
      SetLiveCursor(cursor);
      if (!goOn) break;
      if (stream_ && running_) {
        cursor = LiveCursor();
        ReadBody(cursor);
        SetLiveCursor(cursor);
      } else {
        listener_->onFinished(currentUrl_, 0, 0, kFinishedNoConnection, 0);
      }
      stream_ = nullptr;
      ReportStatistics();
    }
  } catch (const Exception&) {
    FailTransfer();
  } catch (...) {
    // Anything else (no memory, a listener that threw) ends the transfer the same way, so that
    // the listener still hears that it failed and that the thread ended.
    mimsa::LogUnhandledException("transfer thread");
    FailTransfer();
  }
  EndThread();
}

// The end events of a failed transfer. Each callback is guarded: one that throws must not keep
// the listener from the others, above all from onThreadEnd.
void Thread::FailTransfer() {
  mimsa::CallGuarded("transfer failure: onFileSize",
                     [this] { listener_->onFileSize(currentUrl_, 0, 0, 1, nullptr); });
  mimsa::CallGuarded("transfer failure: onEvent5031",
                     [this] { listener_->onEvent5031(currentUrl_, 0, fileClass_); });
  mimsa::CallGuarded("transfer failure: onFinished", [this] {
    listener_->onFinished(currentUrl_, 0, 0, kFinishedNoConnection, 0);
  });
  stream_ = nullptr;
  // Done while the client still exists, so its error code can become the reason. It also clears
  // openTick_, which keeps the call in EndThread from reporting the same attempt again.
  mimsa::CallGuarded("transfer failure: statistics", [this] { ReportStatistics(); });
  client_.reset();
  running_ = 0;
}

void Thread::EndThread() {
  client_.reset();
  running_ = 0;
  mimsa::CallGuarded("transfer end: statistics", [this] { ReportStatistics(); });
  // Progress texts never carry the URL's credentials.
  mimsa::CallGuarded("transfer end: onRequest",
                     [this] { Info(kInfoThreadEnds, currentUrl_.fullText(false)); });
  // Read from the stored cursor, so it counts the blocks completed up to the last SetLiveCursor.
  const uint64_t completed = LiveCursor().completed;
  mimsa::CallGuarded("transfer end: onThreadEnd", [this, completed] {
    listener_->onThreadEnd(currentUrl_, Low(completed), High(completed));
  });
}

// Tries to open the stream at position until it has one, the attempts run out or a status ends the
// search. It returns false only for a move, so true does not mean connected; the caller must look
// at stream_.
bool Thread::Connect(uint64_t position) {
  result_ = OpenResult();
  stream_ = nullptr;
  uint32_t attempt = 0;
  bool ok = true;
  while (!result_.stream) {
    const uint32_t a = attempt;
    attempt += 1;
    if ((maxAttempts_ != 0 && a >= maxAttempts_) || !running_) break;
    listener_->onConnecting(currentUrl_);
    Info(kInfoOpening, currentUrl_.fullText(false));

    client_->setVariant(variant_);
    if (extendedFlag_) client_->setHeaderMap(requestMap_);
    if (!referer_.empty()) client_->setReferer(referer_);
    client_->clearHeaders();
    for (const auto& h : headers_) client_->addHeader(h.first, h.second);

    // Closes the previous attempt's connection and reports its times before they are overwritten
    // below.
    ReportStatistics();
    openTick_ = Now();
    connectTick_ = firstDataTick_ = 0;
    endReason_ = 0;

    // Each attempt gets more time: attempt is already 1 on the first, so a base of 1000 gives
    // 3000, then 5000, and 11000 from the fifth on.
    const int timeout = static_cast<int>(openTimeout_ + std::min<uint32_t>(attempt * 2000, 10000));
    try {
      OpenResult opened;
      // Opened into a local, so result_ keeps its former value when OpenAt throws and the loop
      // goes on to the next attempt.
      client_->OpenAt(opened, Low(position), High(position), timeout);
      result_ = opened;
    } catch (const Exception&) {
    }

    const int32_t status = result_.status;
    const bool has = result_.stream != nullptr;
    const uint32_t address = client_->serverAddress();
    int32_t kind = kInfoOpening;
    std::string text = currentUrl_.fullText(false);
    if (status >= 0 && status <= 2) {
      listener_->onEvent5028(currentUrl_, has ? 1 : 0, attempt, address);
      kind = has ? kInfoOpenSucceeded : kInfoOpenFailed;
      text.clear();
    } else if (status == kOpenMoved) {
      listener_->onEvent5028(currentUrl_, 1, attempt, address);
      kind = kInfoOpenSucceeded;
      text.clear();
    } else if (status == kOpenRedirectLoop) {
      listener_->onEvent5028(currentUrl_, has ? 1 : 0, attempt, address);
      kind = kInfoRefused;
      text = RedirectLoopText();
    }
    if (status >= 0 && status <= 3 && has) connectTick_ = Now();
    Info(kind, text);

    if (has) {
      connectedOnce_ = true;
      stream_ = result_.stream;
      break;
    }
    if (status == kOpenNextVariant) {
      variant_ += (extendedFlag_ && currentUrl_.plain) ? 4 : 1;
      // Steps that leave the low two bits set are free: going from variant 0 to 1, 2 and 3 uses up
      // no attempt and skips the wait below, while 3 to 4 counts as a failed attempt.
      if (variant_ & 3) attempt -= 1;
    }
    if (status == kOpenGiveUp || status == kOpenRedirectLoop) {
      // Ends the whole thread, not just this search; Run still reports the failure because the
      // answer stays true.
      running_ = 0;
      break;
    }
    if (status == kOpenMoved) {
      ok = false;
      break;
    }
    // Sleeps in short steps so that a stop is noticed within about 100 ms. There is no wait after
    // the last attempt.
    for (uint32_t k = 0; running_;) {
      k += 1;
      if (k >= retryWait_ || attempt >= maxAttempts_ || (variant_ & 3) != 0) break;
      Sleep(100);
    }
  }
  // With maxAttempts_ 3, the fourth pass leaves the loop with attempt at 4 and ends the thread,
  // while a success on the third leaves it at 3.
  if (maxAttempts_ != 0 && attempt > maxAttempts_) running_ = 0;
  return ok;
}

bool Thread::Reopen() {
  // Must be read before the client is reset. requestedUrl_ stays as it was, so ProcessResponse can
  // still tell that the address changed.
  currentUrl_ = client_->finalUrl();
  stream_ = nullptr;
  ReportStatistics();
  client_.reset();
  client_ = CreateProtocolClient(currentUrl_, &running_);
  if (!client_) return false;
  ResolveAndListen(0);
  return true;
}

bool Thread::IsUsableFileName(const std::string& name) {
  // A trailing blank would be dropped by Windows, so the final rename would miss; a device name
  // would open the device instead of a file.
  return IsPlainFileName(name, true);
}

// Passes the answer's properties to the listener and lets it refuse the transfer at the status,
// the size or onEvent5031. A refusal does not cut the size and onEvent5031 calls short; it ends in
// onFinished with an error and false. A block length set to 0 also counts as a refusal.
bool Thread::ProcessResponse(BlockCursor& cursor) {
  uint64_t size = kUnknown;
  uint8_t resumable = 0;
  std::string name;
  Url reported;
  int reportedClass = -1;
  client_->GetStatus(size, resumable, name, reported, reportedClass);
  if (size == kUnknown) resumable = 0;
  finalUrl_ = reported;
  fileClass_ = stream_ ? reportedClass : -1;
  cursor.sizeKnown = size != kUnknown;
  cursor.fileSize = size;

  if (!finalUrl_.text.empty() && finalUrl_.fullText(true) != requestedUrl_.fullText(true))
    listener_->onUrlText(currentUrl_, finalUrl_);
  const bool goOn = listener_->onEvent5032(currentUrl_, client_->lastStatus());
  {
    mimsa::lock::scoped_lock<> guard(bufferLock_);
    // Resizing keeps the front of the buffer, where the held bytes lie.
    if (blockBuffer_.size() != cursor.blockLength) blockBuffer_.resize(cursor.blockLength, 0);
  }
  uint32_t length = static_cast<uint32_t>(cursor.blockLength);
  const bool accepted =
      listener_->onFileSize(currentUrl_, Low(size), High(size), stream_ ? 0 : 1, &length);
  if (!accepted) endReason_ = kEndSizeRefused;
  if (goOn && accepted && length != 0) {
    if (length != cursor.blockLength) {
      const uint64_t position = cursor.position;
      cursor.Init(length, firstBlockSize_, startBlock_);
      // Init puts the position at the start of the block, but the stream was opened behind the
      // held bytes, so the old position is restored.
      cursor.position = position;
      cursor.fileSize = size;
      cursor.sizeKnown = size != kUnknown;
    }
    if (listener_->onEvent5031(currentUrl_, resumable, fileClass_)) {
      // Only the part after the last separator of either kind is kept: "a/b\c.bin" becomes
      // "c.bin". An unusable name is not reported, but the transfer goes on.
      size_t slash = name.rfind('/');
      if (slash != std::string::npos) name.erase(0, slash + 1);
      size_t backslash = name.rfind('\\');
      if (backslash != std::string::npos) name.erase(0, backslash + 1);
      if (IsUsableFileName(name)) listener_->onFileName(currentUrl_, name);
      return true;
    }
  } else {
    listener_->onEvent5031(currentUrl_, resumable, fileClass_);
  }
  Info(kInfoRefused, std::string());
  listener_->onFinished(currentUrl_, 0, 0, kFinishedStreamError, 0);
  running_ = 0;
  return false;
}

// Sets the length of the current block and marks the last one; the size must be known. With a file
// of 2500 and sizes of 1000, blocks 0 and 1 get 1000 and block 2 gets the remaining 500 and the
// mark. An exact fit is marked too, because the comparison is strict.
void Thread::NextBlock(BlockCursor& cursor) {
  mimsa::lock::scoped_lock<> guard(sizesLock_);
  if (cursor.blockIndex != 0) {
    cursor.blockLength = cursor.fileSize - firstBlockSize_ -
                         static_cast<uint64_t>(cursor.blockIndex - 1) * blockSize_;
  } else {
    cursor.blockLength = std::min<uint64_t>(cursor.fileSize, firstBlockSize_);
  }
  if (cursor.blockLength > blockSize_) {
    cursor.blockLength = blockSize_;
  } else if (cursor.blockIndex != 0 || cursor.fileSize <= firstBlockSize_) {
    cursor.lastBlock = 1;
  }
}

// The tightest of the limits wins, and 0 means that nothing may be read now. Without limits the
// managers still cap a read at 0x0FFFFFFF, which fits the int that read takes.
uint64_t Thread::ReadSize(uint64_t wanted) {
  uint64_t n = wanted;
  if (readChunk_ != 0) n = std::min<uint64_t>(n, readChunk_);
  {
    mimsa::lock::scoped_lock<> guard(limiterLock_);
    if (limiter1_) n = std::min<uint64_t>(n, limiter1_->Remaining());
    if (limiter2_) n = std::min<uint64_t>(n, limiter2_->Remaining());
  }
  n = std::min<uint64_t>(n, CSpeedMgr::Instance(CSpeedMgr::TYPE_ALL_DOWNLOAD).GetRemaining());
  n = std::min<uint64_t>(n, CSpeedMgr::Instance(CSpeedMgr::TYPE_HTTP_DOWNLOAD).GetRemaining());
  return n;
}

bool Thread::CheckBuffer(size_t length, uint64_t filled, uint64_t remaining) {
  // The bytes held and the bytes still to come must fit together: a buffer of 1000 with 400 filled
  // takes 600 more but not 601.
  if (length != 0 && filled < length && length >= filled + remaining) return true;
  listener_->onFinished(currentUrl_, 0, 0, kFinishedBufferTooSmall, 0);
  return false;
}

void Thread::ReadBody(BlockCursor& cursor) {
  Info(kInfoBodyBegins, currentUrl_.fullText(false));
  CSpeedMgr& all = CSpeedMgr::Instance(CSpeedMgr::TYPE_ALL_DOWNLOAD);
  CSpeedMgr& http = CSpeedMgr::Instance(CSpeedMgr::TYPE_HTTP_DOWNLOAD);
  while (running_ && !cursor.lastBlock) {
    // An empty file has no block to deliver, so success is reported without onData. An unknown
    // size is not 0 and goes on.
    if (cursor.fileSize == 0) {
      listener_->onFinished(currentUrl_, 0, 0, 0, 1);
      running_ = 0;
      break;
    }
    if (cursor.sizeKnown) NextBlock(cursor);
    {
      mimsa::lock::scoped_lock<> guard(bufferLock_);
      // Held bytes count as already read. After a completed block they are 0, so the next one is
      // read whole.
      cursor.remaining = cursor.blockLength - heldBytes_;
    }
    while (running_ && cursor.remaining > 0) {
      const uint32_t l0 = all.GetLimitKB();
      const uint32_t l1 = http.GetLimitKB();
      // 0 means no limit, so the smaller value counts only when both are set. It is worked out for
      // each read, so a changed limit takes effect within a block.
      const uint32_t limit = (l0 && l1) ? std::min(l0, l1) : (l0 ? l0 : l1);
      readChunk_ = ChunkForLimit(limit);
      {
        mimsa::lock::scoped_lock<> guard(limiterLock_);
        if ((limiter1_ && limiter1_->Remaining() == 0) ||
            (limiter2_ && limiter2_->Remaining() == 0)) {
          Sleep(1);
          continue;
        }
      }
      if (!stream_->waitReadable(2)) {
        if (stream_->hasError()) {
          listener_->onFinished(currentUrl_, 0, 0, kFinishedStreamError, 0);
          running_ = 0;
          break;
        }
        Sleep(1);
        continue;
      }
      const uint64_t offset = cursor.blockLength - cursor.remaining;
      if (!CheckBuffer(blockBuffer_.size(), offset, cursor.remaining)) {
        running_ = 0;
        break;
      }
      int n;
      {
        mimsa::lock::scoped_lock<> guard(bufferLock_);
        // ReadSize takes limiterLock_ while bufferLock_ is held, so code holding limiterLock_ must
        // not ask for bufferLock_.
        const uint64_t want = ReadSize(cursor.remaining);
        if (want == 0) {
          // The stream is not read for 0 bytes, because Consume takes a result of 0 as the end of
          // the data. This value leads to a short pause and a new try instead.
          n = -2;
        } else {
          n = stream_->read(blockBuffer_.data() + offset, static_cast<int>(want), &running_);
        }
      }
      if (n == -2) {
        Sleep(2);
        continue;
      }
      if (n > 0 && running_) {
        if (!firstDataTick_) firstDataTick_ = Now();
        // Both offsets are inclusive and count within the block: 100 bytes read at offset 400 are
        // reported as 400 to 499.
        listener_->onBlockRange(currentUrl_, cursor.blockIndex, static_cast<uint32_t>(offset),
                                static_cast<uint32_t>(offset + n - 1));
        all.Account(n);
        http.Account(n);
      }
      if (!Consume(n, cursor)) break;
    }
  }
}

// Handles the result of one read: negative is an error, 0 the end of the data, otherwise a piece
// or the end of a block. True tells ReadBody to read on.
bool Thread::Consume(int n, BlockCursor& cursor) {
  if (n < 0) {
    listener_->onFinished(currentUrl_, 0, 0, kFinishedStreamError, 0);
    running_ = 0;
    return false;
  }
  if (n == 0) {
    FinishAtEnd(cursor);
    running_ = 0;
    return false;
  }
  const uint64_t offset = cursor.blockLength - cursor.remaining;
  if (static_cast<uint64_t>(n) < cursor.remaining) {
    {
      mimsa::lock::scoped_lock<> guard(bufferLock_);
      if (blockBuffer_.empty()) return false;
      // Copied so that the callback runs without bufferLock_ held.
      delivery_.assign(blockBuffer_.begin() + offset, blockBuffer_.begin() + offset + n);
    }
    listener_->onEvent5037(currentUrl_, Low(cursor.position), High(cursor.position),
                           delivery_.data(), static_cast<uint32_t>(n));
    cursor.remaining -= n;
    {
      mimsa::lock::scoped_lock<> guard(bufferLock_);
      heldBytes_ += n;
    }
  } else {
    {
      mimsa::lock::scoped_lock<> guard(bufferLock_);
      if (blockBuffer_.empty()) return false;
      delivery_ = blockBuffer_;
    }
    const int32_t answer =
        listener_->onData(currentUrl_, delivery_.data(), cursor.blockIndex,
                          static_cast<uint32_t>(cursor.blockLength), static_cast<uint32_t>(n));
    if (answer == 0) {
      // Counts the whole block, prefilled bytes included.
      cursor.completed += cursor.blockLength;
      cursor.remaining = 0;
      {
        mimsa::lock::scoped_lock<> guard(bufferLock_);
        heldBytes_ = 0;
      }
      if (cursor.lastBlock) {
        // Advanced here because this path returns before the common step at the end.
        cursor.position += n;
        listener_->onFinished(currentUrl_, 0, 0, cursor.blockIndex, 1);
        return false;
      }
      cursor.blockIndex += 1;
    } else {
      // Any answer but 0 ends the transfer. Only 2 and 4 also send onFinished; for the others the
      // listener learns the reason from the statistics.
      switch (answer) {
        case 1:
          endReason_ = kEndBlockAnswer1;
          break;
        case 3:
          endReason_ = kEndBlockAnswer3;
          break;
        case 4:
          endReason_ = kEndBlockAnswer4;
          listener_->onFinished(currentUrl_, 0, 0, kFinishedStreamError, 0);
          break;
        case 2:
          endReason_ = kEndBlockRefused;
          listener_->onFinished(currentUrl_, 0, 0, kFinishedStreamError, 0);
          break;
        default:
          endReason_ = kEndBlockRefused;
          break;
      }
      running_ = 0;
      return false;
    }
  }
  cursor.position += n;
  mimsa::lock::scoped_lock<> guard(limiterLock_);
  if (limiter1_) limiter1_->Charge(n);
  if (limiter2_) limiter2_->Charge(n);
  (void)offset;
  return true;
}

// With an unknown size the end of the stream is the end of the file, so a part block is delivered
// with its real length: a block of 1000 with 700 remaining gives 300. With a known size, or when
// no byte was completed, the same end is a failure.
void Thread::FinishAtEnd(BlockCursor& cursor) {
  const uint64_t held = cursor.blockLength - cursor.remaining;
  if (!cursor.sizeKnown && held > 0) {
    {
      mimsa::lock::scoped_lock<> guard(bufferLock_);
      if (blockBuffer_.empty()) return;
      delivery_ = blockBuffer_;
    }
    listener_->onData(currentUrl_, delivery_.data(), cursor.blockIndex,
                      static_cast<uint32_t>(held), 0);
    cursor.completed += held;
    cursor.remaining = 0;
  }
  if (!cursor.sizeKnown && cursor.completed > 0) {
    listener_->onFinished(currentUrl_, 0, 0, cursor.blockIndex, 1);
  } else {
    listener_->onFinished(currentUrl_, 0, 0, kFinishedStreamError, 0);
  }
}

// Closes the connection on each call, but reports only when an attempt has begun since the last
// report, so repeated calls do no harm. A stop-all outranks the client's error code, which
// outranks endReason_.
void Thread::ReportStatistics() {
  if (client_) client_->CloseConnection();
  if (!listener_ || openTick_ == 0) return;
  uint32_t reason = endReason_;
  if (client_ && client_->errorCode() != 0) reason = static_cast<uint32_t>(client_->errorCode());
  if (stopAllMark_) {
    reason = kEndStoppedAll;
    stopAllMark_ = false;
  }
  const uint64_t now = Now();
  listener_->onStatistics(currentUrl_, Low(openTick_), High(openTick_), Low(connectTick_),
                          High(connectTick_), Low(firstDataTick_), High(firstDataTick_), Low(now),
                          High(now), reason);
  openTick_ = connectTick_ = firstDataTick_ = 0;
  endReason_ = 0;
}

}  // namespace Ondrel
