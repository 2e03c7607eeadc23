// The body streams the HTTP client hands out besides its socket: the chunked decoder and the
// stream that drops the bytes before the asked position.
#include <algorithm>

#include "transfer/ondrel/http_client.h"

namespace Ondrel {

int HttpClient::HttpChunkedStream::control(int, int) { return 0; }

int HttpClient::HttpChunkedStream::read(char* buffer, int length, const StopFlag* running) {
  if (broken_) return -1;
  if (inner_ == nullptr) return 0;
  if (chunkRead_ >= chunkSize_) {
    std::string line;
    if (!first_) {
      // The line end after the chunk data.
      if (inner_->readLine(line, running) == 0) {
        broken_ = true;
        return -1;
      }
    }
    first_ = false;
    uint32_t size = 0;
    // A body that ends without its last chunk, or a size that is no size, is broken: reading
    // it as the end would pass a truncated file for a whole one.
    if (inner_->readLine(line, running) == 0 || !http::ParseChunkSize(line, size)) {
      broken_ = true;
      return -1;
    }
    chunkSize_ = size;
    chunkRead_ = 0;
    if (size == 0) inner_ = nullptr;  // the end; trailer lines are not read
  }
  if (inner_ == nullptr || chunkRead_ >= chunkSize_) return 0;
  uint32_t left = chunkSize_ - chunkRead_;
  int wanted = length < 0 ? 0 : static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(length), left));
  int got = inner_->read(buffer, wanted, running);
  if (got <= 0) return -1;
  chunkRead_ += static_cast<uint32_t>(got);
  return got;
}

int HttpClient::HttpChunkedStream::write(const char*, int) { return 0; }

bool HttpClient::HttpChunkedStream::waitReadable(int ms) {
  if (broken_) return true;  // so that the reader sees the error at once
  return inner_ != nullptr && inner_->waitReadable(ms);
}

bool HttpClient::HttpChunkedStream::hasData() { return inner_ != nullptr && inner_->hasData(); }

bool HttpClient::HttpChunkedStream::waitWritable(int ms) {
  return inner_ != nullptr && inner_->waitWritable(ms);
}

bool HttpClient::HttpChunkedStream::hasError() {
  return inner_ == nullptr || broken_ || inner_->hasError();
}

// ---- SkipStream ------------------------------------------------------------------------------

namespace {
// At most this much is dropped per wait, so that a wait stays short.
constexpr uint64_t kDropPerWait = 1 << 20;
}  // namespace

bool HttpClient::SkipStream::dropWaiting(const StopFlag* running) {
  char scratch[16384];
  uint64_t dropped = 0;
  while (left_ > 0 && dropped < kDropPerWait && inner_->hasData()) {
    int wanted = static_cast<int>(std::min<uint64_t>(left_, sizeof(scratch)));
    int got = inner_->read(scratch, wanted, running);
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    left_ -= static_cast<uint64_t>(got);
    dropped += static_cast<uint64_t>(got);
  }
  return true;
}

int HttpClient::SkipStream::control(int, int) { return 0; }

int HttpClient::SkipStream::read(char* buffer, int length, const StopFlag* running) {
  char scratch[16384];
  while (left_ > 0) {
    if (ended_) return -1;
    int wanted = static_cast<int>(std::min<uint64_t>(left_, sizeof(scratch)));
    int got = inner_->read(scratch, wanted, running);
    if (got <= 0) {
      // A stop ends the read with nothing; a body that ends before the position is broken.
      if (running != nullptr && *running == 0) return 0;
      ended_ = true;
      return -1;
    }
    left_ -= static_cast<uint64_t>(got);
  }
  return inner_->read(buffer, length, running);
}

int HttpClient::SkipStream::write(const char*, int) { return 0; }

bool HttpClient::SkipStream::waitReadable(int ms) {
  if (ended_) return true;
  if (left_ > 0) {
    if (!dropWaiting(nullptr)) return true;
    if (left_ > 0) {
      // Readable only once the position is reached; what comes meanwhile is dropped.
      if (inner_->waitReadable(ms) && !dropWaiting(nullptr)) return true;
      if (left_ > 0) return false;
    }
  }
  return inner_->waitReadable(ms);
}

bool HttpClient::SkipStream::hasData() { return left_ == 0 && inner_->hasData(); }

bool HttpClient::SkipStream::waitWritable(int ms) { return inner_->waitWritable(ms); }

bool HttpClient::SkipStream::hasError() { return ended_ || inner_->hasError(); }

}  // namespace Ondrel
