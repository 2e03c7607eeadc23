/*
 * Runs one download and turns the events of its transfer into packets for the owner's connection.
 * Start configures a fresh transfer and names this object as its listener; from then on OnEvent
 * builds a packet for each event it reports and posts it. Each packet carries the first block
 * number as its segment, which tells the owner's downloads apart. Stop and the event side share
 * the stopping_ flag, which ends a wait for room in the ring.
 */
#include "transfer/tasks/dl_task.h"

#include <windows.h>

#include "foundation/context/app_context.h"
#include "foundation/command_ids.h"
#include "foundation/comm_mgr.h"
#include "foundation/unhandled.h"

namespace {
// The size the transfer gives with the record of a block event.
constexpr intptr_t kDataRecordSize = 16;
// OnEvent drops block events whose size differs from this constant, so a changed record layout
// should fail the build instead.
static_assert(sizeof(DownloadDataRecord) == kDataRecordSize, "the block record as announced");
}  // namespace

CDlTask::CDlTask(AppContext* context, uint32_t ownerConnId)
    : CChannel(context, 0, 0), ownerConnId_(ownerConnId) {}

CDlTask::~CDlTask() { Stop(); }

void CDlTask::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Set before the transfer is destroyed: a thread waiting in WaitForRingRoom sees it and leaves,
  // where the destructor would otherwise wait for it until the limit runs out.
  stopping_.store(true, std::memory_order_release);
  if (transfer_) transfer_->Abort(false);
  url_.clear();
  // The interface's destructor waits for its threads.
  transfer_.reset();
}

bool CDlTask::Start(const DownloadTask& request) {
  // Ending the former transfer first lets one object be started again; both flags are cleared only
  // after that.
  Stop();
  stopped_ = false;
  stopping_.store(false, std::memory_order_release);
  const DownloadTask copy = request;
  url_ = copy.url;
  transfer_.reset(new (std::nothrow) DownloadInterface());
  if (!transfer_) return false;

  if (GetContext()) {
    const CommProxySettings& proxy = GetContext()->GetStartParams()->proxy;
    transfer_->SetProxy(proxy.type, proxy.host, proxy.port, proxy.user, proxy.password);
  }
  Ondrel::Url url(url_);
  // A user name given with the task replaces the user and password parsed from the address, even
  // when the task's password is empty.
  if (!copy.user.empty()) {
    url.user = copy.user;
    url.password = copy.password;
  }
  if (!copy.option.empty()) transfer_->SetOption(url, copy.option);
  for (const auto& header : copy.headers) transfer_->AddHeader(url, header.first, header.second);

  TransferRequest start;
  start.url = url;
  start.firstBlockSize = kBlockSize;
  start.blockSize = kBlockSize;
  start.firstBlock = copy.firstBlock;
  start.endBlock = copy.endBlock;
  start.openTimeout = kOpenTimeoutMs;
  start.maxAttempts = kMaxAttempts;
  start.retryWait = kRetryWait;
  start.listener = this;

  firstBlock_.store(copy.firstBlock, std::memory_order_relaxed);
  endBlock_ = copy.endBlock;
  // An end block of 0 sets no limit. Otherwise the range excludes its end: first 5 with end 5 is
  // empty and refused, first 5 with end 6 is accepted.
  if (endBlock_ != 0 && firstBlock_ >= endBlock_) {
    stopped_ = true;
    return false;
  }
  return transfer_->Start(start) == 0;
}

void CDlTask::PostToOwner(uint32_t command, KVPacketPtr packet) {
  packet->connId = ownerConnId_;
  Post(command, packet);
}

// Slows the transfer while the ring is at or above its high-water mark. The limit counts rounds of
// Sleep(1), which can last longer than a millisecond each; when they run out the caller posts
// anyway.
void CDlTask::WaitForRingRoom() {
  CCommMgr* bus = GetCommMgr();
  if (!bus) return;
  for (uint32_t waited = 0; waited < kRingWaitLimitMs; ++waited) {
    if (bus->GetRingFill() < kRingHighWater) return;
    if (stopping_.load(std::memory_order_acquire)) return;
    Sleep(1);
  }
}

// Only kEventThreadEnd answers 1; all other codes, including unknown or malformed events, answer
// 0.
int32_t CDlTask::OnEvent(int32_t code, intptr_t a, int32_t b, intptr_t data, void*) {
  try {
    switch (code) {
      case kEventFinished: {
        KVPacketPtr packet(new KVPacket);
        packet->status = static_cast<uint16_t>(a);
        packet->SetUInt32(kKeyDlSegment, FirstBlock());
        PostToOwner(CMD_TASK_DL_COMPLETE, packet);
        break;
      }
      case kEventBlock: {
        if (a != kDataRecordSize || b != 0 || !data) break;
        const DownloadDataRecord* record = reinterpret_cast<const DownloadDataRecord*>(data);
        KVPacketPtr packet(new KVPacket);
        packet->SetUInt32(kKeyDlBlock, record->first);
        packet->SetUInt32(kKeyDlSegment, FirstBlock());
        // The bytes are copied into the packet, first being the block number and second the
        // length, so the packet does not depend on the transfer's buffer.
        packet->TakeBuffer(kKeyDlBytes, ByteVector(record->bytes, record->bytes + record->second));
        // Only blocks wait for room; the small packets for size, name and end are posted at once.
        WaitForRingRoom();
        PostToOwner(CMD_DL_DATA, packet);
        break;
      }
      case kEventFileSize: {
        KVPacketPtr packet(new KVPacket);
        packet->SetUInt32(kKeyDlSegment, FirstBlock());
        packet->SetUInt32(kKeyDlFileSize, static_cast<uint32_t>(a));
        PostToOwner(CMD_FILE_SIZE, packet);
        break;
      }
      case kEventFileName: {
        if (!data) break;
        KVPacketPtr packet(new KVPacket);
        packet->SetUInt32(kKeyDlSegment, FirstBlock());
        packet->SetString(kKeyDlFileName, reinterpret_cast<const char*>(data));
        PostToOwner(CMD_FILE_NAME, packet);
        break;
      }
      case kEventThreadEnd:
        return 1;
      default:
        break;
    }
  } catch (...) {
    // Exceptions stop here, so a failed packet is logged and lost but does not unwind into the
    // transfer that called.
    mimsa::LogUnhandledException("download task event");
  }
  return 0;
}
