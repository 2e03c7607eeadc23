/*
 * Checks the reference-counted pointer, the critical section, the thread wrapper with its
 * exception reports, and the message cache. Timing is steered with events and atomics: a thread
 * body waits at a gate until the test lets it go, and results are read after the thread has
 * finished. Some state is shared by the whole process, namely the destruction counter, the thread
 * creator and the sink for unhandled exceptions. Tests therefore zero the counter before use and
 * put back a creator or sink they replaced.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/message_cache.h"
#include "foundation/mimsa_lock.h"
#include "foundation/mimsa_memory.h"
#include "foundation/mimsa_thread.h"
#include "foundation/unhandled.h"

namespace {

// Counts destructions, so a test can tell a missing delete from a double one. The counter is
// atomic because the last holder may let go on another thread. A derived object also counts once,
// as only this destructor increments.
struct Tracked {
  static std::atomic<int> destroyed;
  int value;
  explicit Tracked(int v) : value(v) {}
  virtual ~Tracked() { ++destroyed; }
};
std::atomic<int> Tracked::destroyed{0};

struct DerivedTracked : Tracked {
  DerivedTracked() : Tracked(9) {}
};

TEST(SharedPtr, EmptyPointerAnswersMinusOne) {
  // -1 means that there is nothing to count, which keeps it apart from 0, the answer when the last
  // reference goes.
  mimsa::memory::_shared_baseptr<Tracked>::_ptr_data empty;
  EXPECT_EQ(empty.add_ref(), -1);
  EXPECT_EQ(empty.release(), -1);

  mimsa::stshared_ptr<Tracked> p;
  mimsa::stshared_ptr<Tracked> copy = p;
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.use_count(), 0);
  EXPECT_EQ(p.Release(), -1);
}

TEST(SharedPtr, CountsAndDestroysOnce) {
  Tracked::destroyed = 0;
  mimsa::stshared_ptr<Tracked> a(new Tracked(1));
  mimsa::stshared_ptr<Tracked> b = a;
  EXPECT_EQ(a.use_count(), 2);
  // Release returns the count that remains and empties the holder. That is why a repeated Release
  // on b below answers -1 and does not destroy the object again.
  EXPECT_EQ(a.Release(), 1);
  EXPECT_FALSE(a) << "a released holder is empty";
  EXPECT_EQ(Tracked::destroyed, 0);
  EXPECT_EQ(b->value, 1);
  EXPECT_EQ(b.Release(), 0);
  EXPECT_EQ(Tracked::destroyed, 1);
  EXPECT_EQ(b.Release(), -1);
  EXPECT_EQ(Tracked::destroyed, 1);
}

TEST(SharedPtr, AssignResetAndConvert) {
  Tracked::destroyed = 0;
  mimsa::stshared_ptr<Tracked> a(new Tracked(1));
  mimsa::stshared_ptr<Tracked> b(new Tracked(2));
  a = b;  // drops the first object
  EXPECT_EQ(Tracked::destroyed, 1);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.use_count(), 2);
  // Self-assignment must neither gain nor lose a reference.
  a = a;
  EXPECT_EQ(a.use_count(), 2);
  // a gives up object 2 here, which leaves b as its only holder. b.reset() then destroys it as the
  // second one, while object 3 lives on in a.
  a.reset(new Tracked(3));
  EXPECT_EQ(a->value, 3);
  EXPECT_EQ(b.use_count(), 1);
  b.reset();
  EXPECT_EQ(Tracked::destroyed, 2);

  mimsa::stshared_ptr<DerivedTracked> d(new DerivedTracked());
  mimsa::stshared_ptr<Tracked> base = d;
  EXPECT_EQ(base->value, 9);
  EXPECT_EQ(d.use_count(), 2);
  // The derived holder goes first, so the last reference is dropped through the base type and must
  // still destroy the object.
  d.Release();
  EXPECT_EQ(base.Release(), 0);
  EXPECT_EQ(Tracked::destroyed, 3);

  mimsa::memory::counter<0> c(1);
  EXPECT_EQ(c.release(), 0);
  EXPECT_EQ(c.release(), 0) << "a count at 0 stays";
}

TEST(SharedPtr, CountsAcrossThreads) {
  Tracked::destroyed = 0;
  mimsa::stshared_ptr<Tracked> shared(new Tracked(5));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        // Each pass takes two references and drops both. A lost update among the 4 x 20000 passes
        // would leave the final count off 1 or destroy the object early.
        mimsa::stshared_ptr<Tracked> copy = shared;
        mimsa::stshared_ptr<Tracked> second;
        second = copy;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(Tracked::destroyed, 0);

  // Last holders let go on several threads at once: destroyed exactly once.
  std::vector<mimsa::stshared_ptr<Tracked>> holders(8, shared);
  // Leaves the eight holders as the only owners, so the final release happens on one of the
  // threads.
  shared.reset();
  // The threads must be joined before this, since destroying a joinable std::thread ends the
  // process.
  threads.clear();
  for (auto& h : holders) threads.emplace_back([&h] { h.Release(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Tracked::destroyed, 1);
}

TEST(CriticalSection, ReentrantAndExcludesOtherThreads) {
  mimsa::lock::critical_section cs;
  {
    mimsa::lock::scoped_lock<> outer(cs);
    mimsa::lock::scoped_lock<> inner(cs);  // the holder may enter again
    // Starts as true so that only a real refusal turns it false. The attempt needs another thread
    // because the owner would be let in again.
    bool other = true;
    std::thread t([&] { other = cs.try_enter(); });
    t.join();
    EXPECT_FALSE(other);
  }
  bool free_now = false;
  std::thread t([&] {
    free_now = cs.try_enter();
    // A critical section has to be left by the thread that entered it; otherwise the guards below
    // would wait forever.
    if (free_now) cs.leave();
  });
  t.join();
  EXPECT_TRUE(free_now) << "scoped_lock left on both levels";

  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int n = 0; n < 10000; ++n) {
        mimsa::lock::scoped_lock<> guard(cs);
        // Reading and writing are separate steps on a plain long, so without mutual exclusion
        // increments would be lost and the sum would miss 4 x 10000.
        long v = counter;
        counter = v + 1;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 40000);
}

TEST(CriticalSection, ScopedLockLeavesWhenAnExceptionPasses) {
  mimsa::lock::critical_section cs;
  try {
    mimsa::lock::scoped_lock<> guard(cs);
    throw "boom";
  } catch (const char*) {
  }
  bool entered = false;
  // Tried on another thread, since re-entry by this one would succeed even if the guard had not
  // left.
  std::thread t([&] {
    entered = cs.try_enter();
    if (entered) cs.leave();
  });
  t.join();
  EXPECT_TRUE(entered);
}

// Holds a thread body until the test sets release, a manual-reset event that starts unset. ranOn
// stays 0 until the body runs. Tests declare the gate before the thread, so it is destroyed after
// it.
struct Gate {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> ranOn{0};
  std::atomic<bool> finished{false};
  ~Gate() { CloseHandle(release); }
};

void GatedBody(void* arg) {
  Gate* gate = static_cast<Gate*>(arg);
  gate->ranOn = GetCurrentThreadId();
  WaitForSingleObject(gate->release, INFINITE);
  // Delays finished past the event, so a Join that returned early would find it still false.
  Sleep(30);
  gate->finished = true;
}

TEST(Thread, RunsOnAnotherThreadAndJoinWaitsForTheBody) {
  Gate gate;
  mimsa::Thread<void (*)(void*)> thread(&GatedBody);
  EXPECT_TRUE(thread.IsDone()) << "idle before the first start";
  ASSERT_TRUE(thread.Start(&gate));
  // Certain at this point, because the body cannot get past the gate before SetEvent.
  EXPECT_FALSE(thread.IsDone());
  while (gate.ranOn == 0) Sleep(1);
  EXPECT_NE(gate.ranOn.load(), GetCurrentThreadId());
  EXPECT_FALSE(thread.Start(&gate)) << "still running";
  SetEvent(gate.release);
  thread.Join();
  EXPECT_TRUE(gate.finished);
  EXPECT_TRUE(thread.IsDone());
  EXPECT_FALSE(thread.IsStarted());
}

TEST(Thread, JoinOfANeverStartedThreadReturnsAtOnce) {
  mimsa::Thread<void (*)(void*)> thread(&GatedBody);
  // The unsigned difference stays right even if the tick count wraps between the two readings.
  DWORD before = GetTickCount();
  thread.Join();
  EXPECT_LT(GetTickCount() - before, 50u);
}

// Reports failure without creating a thread.
bool FailingCreator(mimsa::detail::ThreadEntry, void*, void**, unsigned*) { return false; }

TEST(Thread, FailedStartLeavesDoneSet) {
  auto previous = mimsa::detail::SetThreadCreator(&FailingCreator);
  Gate gate;
  mimsa::Thread<void (*)(void*)> thread(&GatedBody);
  EXPECT_FALSE(thread.Start(&gate));
  // Put back before the checks, so that later tests can start threads again.
  mimsa::detail::SetThreadCreator(previous);
  EXPECT_TRUE(thread.IsDone());
  EXPECT_FALSE(thread.IsStarted());
  thread.Join();  // does not wait
  EXPECT_EQ(gate.ranOn, 0u);
}

struct Worker {
  std::atomic<int> calls{0};
  void* seen = nullptr;
  void Run(void* arg) {
    seen = arg;
    ++calls;
  }
};

TEST(Thread, MemberBodyAndRestart) {
  Worker worker;
  int token = 0;
  // The binding is given the address of worker, so worker has to outlive the thread.
  mimsa::Thread<mimsa::BindMember0<Worker, void (Worker::*)(void*)>> thread(
      mimsa::BindMember0<Worker, void (Worker::*)(void*)>(&worker, &Worker::Run));
  ASSERT_TRUE(thread.Start(&token));
  thread.Join();
  EXPECT_EQ(worker.seen, &token);
  ASSERT_TRUE(thread.Start(nullptr)) << "a finished thread can start again";
  thread.Join();
  EXPECT_EQ(worker.calls, 2);
}

// Written by the sink and read by the test after Join or CallGuarded has returned.
std::string g_lastLine;
void RecordLine(const char* line) { g_lastLine = line; }

// Throws a C string for 0, a standard exception for 1 and an int for other values, one for each
// form of report.
void ThrowingBody(void* arg) {
  int kind = *static_cast<int*>(arg);
  if (kind == 0) throw "C string failure";
  if (kind == 1) throw std::runtime_error("standard failure");
  throw 42;
}

TEST(Thread, CatchAllKeepsTheProcessAliveAndReports) {
  auto previous = mimsa::SetUnhandledSink(&RecordLine);
  const char* expected[] = {"unhandled exception in thread body: C string failure\n",
                            "unhandled exception in thread body: standard failure\n",
                            "unhandled exception in thread body: unknown exception\n"};
  for (int kind = 0; kind < 3; ++kind) {
    // Cleared so that a missing report cannot pass on the previous line.
    g_lastLine.clear();
    mimsa::Thread<void (*)(void*)> thread(&ThrowingBody);
    ASSERT_TRUE(thread.Start(&kind));
    // The body reads kind through its address, so it must end before the loop changes kind.
    thread.Join();
    EXPECT_TRUE(thread.IsDone());
    EXPECT_EQ(g_lastLine, expected[kind]);
  }
  EXPECT_FALSE(mimsa::CallGuarded("guarded", [] { throw "x"; }));
  EXPECT_EQ(g_lastLine, "unhandled exception in guarded: x\n");
  EXPECT_TRUE(mimsa::CallGuarded("guarded", [] {}));
  mimsa::SetUnhandledSink(previous);
}

// The body's one argument is taken by the result flag, so the thread object reaches it through
// this pointer, which must be set before Start.
mimsa::Thread<void (*)(void*)>* g_selfJoining = nullptr;
void JoinsItself(void* arg) {
  g_selfJoining->Join();  // on its own thread: must not wait for itself
  *static_cast<bool*>(arg) = true;
}

TEST(Thread, JoinFromTheThreadItselfDoesNotWait) {
  bool returned = false;
  mimsa::Thread<void (*)(void*)> thread(&JoinsItself);
  g_selfJoining = &thread;
  ASSERT_TRUE(thread.Start(&returned));
  while (!thread.IsDone()) Sleep(1);
  EXPECT_TRUE(returned);
  thread.Join();
}

TEST(Thread, DestructorJoins) {
  Gate gate;
  {
    mimsa::Thread<void (*)(void*)> thread(&GatedBody);
    ASSERT_TRUE(thread.Start(&gate));
    SetEvent(gate.release);
  }
  // The inner scope has ended, so the thread's destructor has run; finished is true only if it
  // waited for the body.
  EXPECT_TRUE(gate.finished);
}

TEST(MessageCache, NewSlotsAndTheCurrentIndex) {
  using Slot = Network::MsgObjImp<DataPacket>;
  static_assert(Network::kMessageCacheSlots == 7, "5 ring entries plus two");
  mimsa::Cache<Slot> cache(Network::kMessageCacheSlots);
  ASSERT_EQ(cache.Size(), 7u);
  for (uint32_t i = 0; i < cache.Size(); ++i) {
    Slot& s = cache[i];
    EXPECT_EQ(s.peerAddr, 0u);
    EXPECT_EQ(s.peerPort, 0);
    EXPECT_EQ(s.data[0], 0xFE);
    for (int b = 1; b < 17; ++b) EXPECT_EQ(s.data[b], 0) << i << ":" << b;
  }
  // sizeof does not evaluate its operand, so no slot is built here.
  EXPECT_EQ(sizeof(Slot().data), 1048576u);

  // A fake ring that accepts or refuses: current moves only on acceptance and wraps after n.
  bool accept = false;
  Slot* offered = nullptr;
  // Notes which slot was offered and answers with the current value of accept.
  auto ring = [&](Slot& s) {
    offered = &s;
    return accept;
  };
  EXPECT_FALSE(cache.Offer(ring));
  EXPECT_EQ(cache.CurrentIndex(), 0u);
  EXPECT_EQ(offered, &cache[0]);
  accept = true;
  // Six acceptances move the index from 0 to 6, the last of seven slots. The refusal leaves it
  // there, and the next acceptance wraps it to 0.
  for (uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(cache.Offer(ring));
  EXPECT_EQ(cache.CurrentIndex(), 6u);
  accept = false;
  cache.Offer(ring);
  EXPECT_EQ(cache.CurrentIndex(), 6u);
  accept = true;
  cache.Offer(ring);
  EXPECT_EQ(cache.CurrentIndex(), 0u) << "back at 0 after n accepted events";
}

// The machine the product runs on: the system code page is GBK, and the C++ threads work.
TEST(Platform, AnsiCodePageIsGbk) { EXPECT_EQ(GetACP(), 936u); }

TEST(Platform, StdThreadRuns) {
  int x = 0;
  std::thread t([&] { x = 2; });
  t.join();
  EXPECT_EQ(x, 2);
}

}  // namespace
