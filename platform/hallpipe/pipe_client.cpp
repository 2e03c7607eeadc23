/*
 * Talks to a local server over a message-mode named pipe. Init creates the stop event and must
 * come before Connect, which opens the pipe, checks which process serves it and starts a reader
 * thread. That thread passes incoming records to the handler, while Send writes on the caller's
 * thread; overlapped I/O lets both use the one pipe handle at the same time. In both directions a
 * record is accepted only if the length field in its header matches its real size. Disconnecting
 * sets the stop event, which is how the reader tells a wanted end from a lost link.
 */
#include "platform/hallpipe/pipe_client.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/unhandled.h"

namespace hallpipe {

// CheckServer collects the running processes with this image name and looks for the pipe's server
// among them.
const char kHallImageName[] = "pelmarhall.exe";

namespace {

// How long a connection attempt waits for a free pipe instance before its second and last try.
constexpr DWORD kBusyPipeWaitMs = 2000;
// A hall that takes no more data within this time is taken as gone for this record.
constexpr DWORD kSendWaitMs = 5000;

// Replaces the system's query when set; null means that SystemQuery is used.
std::atomic<ServerProcessIdQuery> g_query{nullptr};

// Looked up at run time because Windows XP does not have this function; the result is then null
// and the server cannot be told.
ServerProcessIdQuery SystemQuery() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<ServerProcessIdQuery>(
                      reinterpret_cast<void*>(GetProcAddress(kernel, "GetNamedPipeServerProcessId")))
                : nullptr;
}

// A connection to kOther is refused, while kCannotTell only leaves a line in the log.
enum class ServerCheck { kHall, kOther, kCannotTell };

// The pipe's server decides what the account number and the tasks of the link are: only the
// hall's own program may serve it.
ServerCheck CheckServer(HANDLE pipe, ULONG* pid) {
  ServerProcessIdQuery query = g_query.load();
  if (!query) query = SystemQuery();
  *pid = 0;
  if (!query || !query(pipe, pid) || *pid == 0) return ServerCheck::kCannotTell;
  // Several processes of that name may be running, so the server has to match any one of them.
  std::set<DWORD> halls;
  FindProcessesByName(kHallImageName, &halls);
  return halls.count(*pid) ? ServerCheck::kHall : ServerCheck::kOther;
}

// Waits for one overlapped operation; false when `stop` was set first (the operation is then
// cancelled and waited for) or the operation failed. *error gets the failure's code.
bool Complete(HANDLE pipe, OVERLAPPED* ov, HANDLE stop, DWORD timeoutMs, DWORD* bytes, DWORD* error) {
  // The operation's event comes first, so a completed operation wins when stop is set at the same
  // moment.
  HANDLE events[2] = {ov->hEvent, stop};
  const DWORD count = stop ? 2 : 1;
  const DWORD woke = WaitForMultipleObjects(count, events, FALSE, timeoutMs);
  // CancelIo affects only the calling thread's requests, so a send that times out leaves the
  // reader's pending read alone.
  if (woke != WAIT_OBJECT_0) {
    // Only the issuing thread may cancel its I/O on XP; every caller here is that thread.
    CancelIo(pipe);
    // Waits for the cancelled operation to end, because the system may use the caller's OVERLAPPED
    // and buffer until then.
    GetOverlappedResult(pipe, ov, bytes, TRUE);
    *error = woke == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
    return false;
  }
  // A message too long for the buffer also fails here, with ERROR_MORE_DATA, which ReadOne treats
  // separately.
  if (GetOverlappedResult(pipe, ov, bytes, FALSE)) return true;
  *error = GetLastError();
  return false;
}

class PipeClient final : public IClientProcMsgObject {
 public:
  // The reader waits on stop_, so the event may be closed only after Disconnect has ended the
  // link.
  ~PipeClient() {
    Disconnect();
    if (stop_) CloseHandle(stop_);
  }

  // May be called again; the existing event is kept.
  BOOL Init() override {
    if (!stop_) stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return stop_ != nullptr;
  }

  BOOL Connect(const char* pipeName) override {
    BOOL ok = FALSE;
    // The result starts as FALSE, so a body that does not run to its end counts as a failed
    // connection. A null name is treated as an empty one.
    mimsa::CallGuarded("hall pipe connect", [&] { ok = DoConnect(pipeName ? pipeName : ""); });
    return ok;
  }

  void Reserved1() override {}
  void Reserved2() override {}

  int Send(int totalSize, const void* record) override {
    // Starts as 1, the failure value; only a fully written record makes it 0.
    int result = 1;
    mimsa::CallGuarded("hall pipe send", [&] { result = DoSend(totalSize, record); });
    return result;
  }

  void SetHandler(IClientProcMsgEventHandler* handler) override { handler_.store(handler); }

  // Wakes the reader and waits for it, then closes the pipe.
  void Disconnect() {
    if (reader_) {
      SetEvent(stop_);
      // A handler runs on the reader thread, and waiting there for that same thread would never
      // end.
      if (GetCurrentThreadId() != readerId_) WaitForSingleObject(reader_, INFINITE);
      CloseHandle(reader_);
      reader_ = nullptr;
    }
    // Checked apart from the reader, since the pipe is already open when the thread could not be
    // created.
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    }
  }

 private:
  bool DoConnect(const std::string& name) {
    // Init must have succeeded and no pipe may be open. These refusals return without calling the
    // handler.
    if (!stop_ || pipe_ != INVALID_HANDLE_VALUE) return false;
    const std::string path = "\\\\.\\pipe\\" + name;
    HANDLE pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    // All instances of the pipe are taken: wait for one and try again. Another client may still
    // get it first, and the second failure is then reported.
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
        WaitNamedPipeA(path.c_str(), kBusyPipeWaitMs)) {
      pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    }
    if (pipe == INVALID_HANDLE_VALUE) return Failed(GetLastError());
    // A client handle starts in byte mode. In message mode one read returns at most one message,
    // on which the reader's size checks depend.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
      // Fetched before CloseHandle can change it.
      const DWORD error = GetLastError();
      CloseHandle(pipe);
      return Failed(error);
    }
    ULONG pid = 0;
    switch (CheckServer(pipe, &pid)) {
      case ServerCheck::kHall:
        break;
      case ServerCheck::kOther:
        DebugLog("hall pipe", "the pipe %s is served by process %lu, not the hall: refused\n", name.c_str(), pid);
        CloseHandle(pipe);
        return Failed(ERROR_ACCESS_DENIED);
      case ServerCheck::kCannotTell:
        DebugLog("hall pipe", "the server of the pipe %s cannot be told; the link is kept\n", name.c_str());
        break;
    }
    pipe_ = pipe;
    // A previous Disconnect leaves the event set, which would stop the new reader at once. Both
    // this and pipe_ must be ready before the thread starts.
    ResetEvent(stop_);
    reader_ = CreateThread(nullptr, 0, &PipeClient::ReaderEntry, this, 0, &readerId_);
    if (!reader_) {
      const DWORD error = GetLastError();
      Disconnect();
      return Failed(error);
    }
    // Called on the connecting thread with the reader already running, so a record may reach the
    // handler before this notice.
    if (IClientProcMsgEventHandler* handler = handler_.load()) handler->OnConnectSucc(this);
    return true;
  }

  // Returns false so that DoConnect can report the error and leave in one statement.
  bool Failed(DWORD error) {
    if (IClientProcMsgEventHandler* handler = handler_.load()) handler->OnConnectFailed(this, error);
    return false;
  }

  int DoSend(int totalSize, const void* record) {
    // The lower limit also guarantees that the length field read below lies within the record.
    if (pipe_ == INVALID_HANDLE_VALUE || !record || totalSize < static_cast<int>(kProcMsgHeaderSize) ||
        totalSize > static_cast<int>(kProcMsgMaxSize))
      return 1;
    int32_t length = 0;
    std::memcpy(&length, static_cast<const uint8_t*>(record) + 4, sizeof length);
    // The length field counts the bytes after the header: a record with 10 bytes of payload must
    // come with totalSize equal to the header size plus 10.
    if (length != totalSize - static_cast<int>(kProcMsgHeaderSize)) return 1;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return 1;
    DWORD written = 0;
    DWORD error = 0;
    bool ok = WriteFile(pipe_, record, static_cast<DWORD>(totalSize), &written, &ov) != FALSE;
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      // No stop event is passed, so only the time limit ends a send that the other side does not
      // take.
      ok = Complete(pipe_, &ov, nullptr, kSendWaitMs, &written, &error);
    } else if (ok) {
      GetOverlappedResult(pipe_, &ov, &written, TRUE);
    }
    CloseHandle(ov.hEvent);
    // Zero means success; a partial write counts as a failure.
    return ok && written == static_cast<DWORD>(totalSize) ? 0 : 1;
  }

  static DWORD WINAPI ReaderEntry(LPVOID self) {
    mimsa::CallGuarded("hall pipe reader", [self] { static_cast<PipeClient*>(self)->Read(); });
    return 0;
  }

  // One overlapped read into the buffer; false when stopped or the pipe is gone. *more tells a
  // message that did not fit.
  bool ReadOne(OVERLAPPED* ov, DWORD* got, bool* more) {
    ResetEvent(ov->hEvent);
    *more = false;
    *got = 0;
    DWORD error = 0;
    if (ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), got, ov)) {
      GetOverlappedResult(pipe_, ov, got, TRUE);
      return true;
    }
    error = GetLastError();
    // Waits without a time limit; data, the stop event or a broken pipe ends it.
    if (error == ERROR_IO_PENDING && Complete(pipe_, ov, stop_, INFINITE, got, &error)) return true;
    // Reached both when ReadFile fails at once and when the pending read ends this way, since
    // Complete stores its code in the same variable.
    if (error == ERROR_MORE_DATA) {
      *more = true;
      return true;
    }
    // Remembers whether Disconnect ended the read, so that Read reports only a link lost for
    // another reason.
    stopped_ = error == ERROR_OPERATION_ABORTED;
    return false;
  }

  void Read() {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return;
    // As large as the longest permitted record, so a message that does not fit is too long by
    // definition.
    buffer_.resize(kProcMsgMaxSize);
    DWORD got = 0;
    bool more = false;
    while (ReadOne(&ov, &got, &more)) {
      if (more) {
        // Longer than any record may be: the rest of the message is read and dropped.
        while (ReadOne(&ov, &got, &more) && more) {
        }
        DebugLog("hall pipe", "a message above %u bytes dropped\n", kProcMsgMaxSize);
        if (stopped_) break;
        // If the pipe broke while the rest was being dropped, the next read fails and ends the
        // loop.
        continue;
      }
      Deliver(got);
    }
    CloseHandle(ov.hEvent);
    if (!stopped_) {
      if (IClientProcMsgEventHandler* handler = handler_.load()) handler->OnConnectionDestroyed(this);
    }
  }

  void Deliver(DWORD got) {
    // The negative start value sends a message too short to hold a header into the same rejection
    // as a wrong length.
    int32_t length = -1;
    if (got >= kProcMsgHeaderSize) std::memcpy(&length, buffer_.data() + 4, sizeof length);
    // The sign is tested first, because the cast would turn a negative length into a large
    // positive number.
    if (length < 0 || static_cast<DWORD>(length) + kProcMsgHeaderSize != got) {
      DebugLog("hall pipe", "a message of %lu bytes whose length says %ld dropped\n", got, static_cast<long>(length));
      return;
    }
    // The record lies in buffer_, which the next read overwrites, so a handler must copy what it
    // wants to keep. No further record is read until it returns.
    if (IClientProcMsgEventHandler* handler = handler_.load())
      handler->OnReceiveMsg(this, 0, reinterpret_cast<const ProcMsgRecord*>(buffer_.data()));
  }

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;
  HANDLE reader_ = nullptr;
  DWORD readerId_ = 0;
  bool stopped_ = false;  // the reader's own
  std::vector<uint8_t> buffer_;
  // Atomic because SetHandler may run on one thread while the reader loads the pointer on another.
  std::atomic<IClientProcMsgEventHandler*> handler_{nullptr};
};

}  // namespace

// The caller owns the object and must give it back through ReleaseClient.
IClientProcMsgObject* CreateClient() { return new PipeClient; }

// The cast makes the delete run PipeClient's destructor, so the object must have come from
// CreateClient. Null is accepted.
void ReleaseClient(IClientProcMsgObject* object) { delete static_cast<PipeClient*>(object); }

// Returns the previous query, so that a caller can put it back later.
ServerProcessIdQuery SetServerProcessIdQuery(ServerProcessIdQuery query) { return g_query.exchange(query); }

}  // namespace hallpipe
