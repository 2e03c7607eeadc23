// InetAddress: construction, resolution rules and the debug line of a failed lookup.
#include "transfer/ondrel/inet_address.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/tests/loopback_peer.h"

namespace {

// Read as a little-endian integer: the bytes in memory are 7F 00 00 01.
const uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order
const uint32_t kOther = 0x0200007F;     // 127.0.0.2

// Host lookups fail until WinSock is started, so each test starts with it up.
class InetAddressTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureWinsock(); }
};

// Collects this process's debug-output lines through the system's debug-buffer protocol, as a
// debug viewer does. Lines of other processes are ignored.
class DebugOutputCapture {
 public:
  // The object names and the 4096-byte size are fixed by the protocol of OutputDebugString: a
  // writer waits for the buffer event, fills the mapping and signals the data event. Both events
  // reset themselves, so one signal lets one side through once.
  DebugOutputCapture() {
    bufferReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    dataReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                  "DBWIN_BUFFER");
    view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 4096));
    // Manual reset, so the stop request stays signalled until the thread sees it.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Started last, because Run uses the handles and the view at once.
    thread_ = CreateThread(nullptr, 0, &DebugOutputCapture::Run, this, 0, nullptr);
  }
  // The thread has to end before its handles and view go away, so the stop signal and the wait
  // come first.
  ~DebugOutputCapture() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, 5000);
    for (HANDLE h : {thread_, stop_, dataReady_, bufferReady_, mapping_}) CloseHandle(h);
    UnmapViewOfFile(view_);
  }
  bool ok() const { return view_ != nullptr && thread_ != nullptr; }
  // Returns everything collected since construction, not only what is new, as a copy taken under
  // the lock because Run may be appending.
  std::vector<std::string> Lines() {
    Sleep(200);  // a line written just now is being copied
    EnterCriticalSection(&lock_);
    std::vector<std::string> copy = lines_;
    LeaveCriticalSection(&lock_);
    return copy;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* me = static_cast<DebugOutputCapture*>(self);
    HANDLE waits[] = {me->dataReady_, me->stop_};
    for (;;) {
      // Hands the buffer to the next writer. The continue below passes through here too, so a line
      // from another process also frees the buffer.
      SetEvent(me->bufferReady_);
      // The data event is at index 0; the stop event, or a failed wait, gives another value and
      // ends the thread.
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
      DWORD pid;
      memcpy(&pid, me->view_, sizeof pid);
      if (pid != GetCurrentProcessId()) continue;
      EnterCriticalSection(&me->lock_);
      // The buffer holds the writer's process id in its first four bytes, then the text with its
      // terminating zero.
      me->lines_.emplace_back(me->view_ + sizeof pid);
      LeaveCriticalSection(&me->lock_);
    }
  }

  // As a member, the critical section is ready before the constructor body starts the thread and
  // is deleted only after the destructor body has waited for it. It must stay declared before
  // lock_, which binds to it.
  struct Lock {
    Lock() { InitializeCriticalSection(&cs); }
    ~Lock() { DeleteCriticalSection(&cs); }
    CRITICAL_SECTION cs;
  } lockHolder_;
  CRITICAL_SECTION& lock_ = lockHolder_.cs;
  HANDLE bufferReady_, dataReady_, mapping_, stop_, thread_;
  const char* view_;
  std::vector<std::string> lines_;
};

TEST_F(InetAddressTest, DefaultIsEmptyAndNotSet) {
  InetAddress a;
  EXPECT_TRUE(a.hostName.empty());
  EXPECT_TRUE(a.addressText.empty());
  EXPECT_TRUE(a.host.empty());
  EXPECT_EQ(a.sockAddr.sin_family, 0);
  EXPECT_EQ(a.sockAddr.sin_port, 0);
  EXPECT_EQ(a.ipAddress(), 0u);
  EXPECT_FALSE(a.isSet());
}

// The constructor takes host order and stores network order: 0x7F000001 becomes 0x0100007F, while
// port() gives 8080 back in host order. The zero address shows that isSet goes by the address, not
// by the family.
TEST_F(InetAddressTest, FromHostOrderAddressAndPort) {
  InetAddress a(0x7F000001, 8080);
  EXPECT_EQ(a.sockAddr.sin_family, AF_INET);
  EXPECT_EQ(a.ipAddress(), kLoopback);
  EXPECT_EQ(a.sockAddr.sin_port, htons(8080));
  EXPECT_EQ(a.port(), 8080);
  EXPECT_TRUE(a.host.empty());
  InetAddress any(0, 0);
  EXPECT_EQ(any.sockAddr.sin_family, AF_INET);
  EXPECT_FALSE(any.isSet());
}

// The last argument asks for the lookup at construction. Without it only host and port are kept
// and the family stays 0; with it the family becomes AF_INET even when the lookup fails, and isSet
// tells the two outcomes apart. Names under .invalid are reserved and never resolve.
TEST_F(InetAddressTest, FromHostText) {
  InetAddress later("127.0.0.1", 21, false);
  EXPECT_EQ(later.host, "127.0.0.1");
  EXPECT_EQ(later.port(), 21);
  EXPECT_EQ(later.sockAddr.sin_family, 0);
  EXPECT_FALSE(later.isSet());

  InetAddress dotted("127.0.0.2", 21, true);
  EXPECT_EQ(dotted.sockAddr.sin_family, AF_INET);
  EXPECT_EQ(dotted.ipAddress(), kOther);

  InetAddress named("localhost", 80, true);
  EXPECT_EQ(named.host, "localhost");
  EXPECT_EQ(named.ipAddress(), kLoopback);

  InetAddress unknown("no-such-host.invalid", 80, true);
  EXPECT_EQ(unknown.sockAddr.sin_family, AF_INET);
  EXPECT_FALSE(unknown.isSet());
}

TEST_F(InetAddressTest, DottedAddressTest) {
  EXPECT_TRUE(InetAddress::isDottedAddress("127.0.0.1"));
  // This converts to 0, which differs from the failure value 0xFFFFFFFF, so it still counts as
  // dotted.
  EXPECT_TRUE(InetAddress::isDottedAddress("0.0.0.0"));
  EXPECT_FALSE(InetAddress::isDottedAddress("localhost"));
  EXPECT_FALSE(InetAddress::isDottedAddress(""));
  // The broadcast address is what inet_addr answers for failure too.
  EXPECT_FALSE(InetAddress::isDottedAddress("255.255.255.255"));
}

TEST_F(InetAddressTest, FailedLookupAnswersEmptyAndWritesOneDebugLine) {
  // Must exist before the lookup, since debug output is not kept for a viewer that comes later.
  DebugOutputCapture capture;
  ASSERT_TRUE(capture.ok());
  EXPECT_EQ(InetAddress::getHostByName("no-such-host.invalid"), "");
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The resolver's error value, between WSAHOST_NOT_FOUND and WSANO_DATA.
  const std::string prefix = "InetAddress::getHostByName error code: ";
  // An assertion, because the substr below relies on the prefix being there.
  ASSERT_EQ(lines[0].compare(0, prefix.size(), prefix), 0) << lines[0];
  std::string number = lines[0].substr(prefix.size());
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(number.back(), '\n');
  int error = std::atoi(number.c_str());
  EXPECT_GE(error, WSAHOST_NOT_FOUND) << lines[0];
  EXPECT_LE(error, WSANO_DATA) << lines[0];
  // atoi stops at the first non-digit, so rebuilding the text proves that nothing but the number
  // and one line feed follows the prefix, as in "11001\n".
  EXPECT_EQ(number, std::to_string(error) + "\n");

  EXPECT_EQ(InetAddress::getHostByName("localhost"), "127.0.0.1");
  lines = capture.Lines();
  // Still the one line of the failed lookup: a successful one writes none.
  EXPECT_EQ(lines.size(), 1u);
}

// The order of precedence is an address already set, then the one passed in, then a lookup of the
// host text.
TEST_F(InetAddressTest, ResolveKeepsASetAddressThenPrefersThenLooksUp) {
  InetAddress set(0x7F000001, 80);
  set.resolve(kOther);
  EXPECT_EQ(set.ipAddress(), kLoopback);

  InetAddress preferred("localhost", 80, false);
  preferred.resolve(kOther);
  EXPECT_EQ(preferred.ipAddress(), kOther);
  EXPECT_EQ(preferred.sockAddr.sin_family, AF_INET);

  // Zero and inet_addr's failure value both mean that no address was passed, so the host text
  // decides.
  for (uint32_t notSet : {0u, 0xFFFFFFFFu}) {
    InetAddress byHost("127.0.0.2", 80, false);
    byHost.resolve(notSet);
    EXPECT_EQ(byHost.ipAddress(), kOther);
    EXPECT_EQ(byHost.sockAddr.sin_family, AF_INET);
  }
}

TEST_F(InetAddressTest, LocalHostNamesTheMachine) {
  InetAddress self = InetAddress::localHost(4321);
  EXPECT_FALSE(self.hostName.empty());
  EXPECT_EQ(self.host, self.hostName);
  EXPECT_TRUE(self.isSet());
  EXPECT_EQ(self.sockAddr.sin_family, AF_INET);
  EXPECT_EQ(self.port(), 4321);
  EXPECT_EQ(self.addressText, inet_ntoa(self.sockAddr.sin_addr));
}

TEST_F(InetAddressTest, CopyTakesEveryField) {
  // A local host address has its text fields filled, so a field the assignment missed would differ
  // from the empty one in the copy.
  InetAddress self = InetAddress::localHost(7);
  InetAddress copy;
  copy = self;
  EXPECT_EQ(copy.hostName, self.hostName);
  EXPECT_EQ(copy.addressText, self.addressText);
  EXPECT_EQ(copy.host, self.host);
  EXPECT_EQ(memcmp(&copy.sockAddr, &self.sockAddr, sizeof self.sockAddr), 0);
}

}  // namespace
