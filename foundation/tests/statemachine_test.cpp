/*
 * Checks the packet state machine through a small owner class that registers a fixed table of
 * transitions and logs the handlers it is called back on. Each test builds its own owner, may
 * force a start state, posts message numbers and compares the result code, the state afterwards
 * and the logged calls. The table covers handler entries, bare transitions, a duplicate, a
 * throwing handler and one that posts again from inside a post. The last test clones a machine and
 * drives the two apart.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/statemachine.h"

namespace {

using mimsa::flowcontrol::kPostEnded;
using mimsa::flowcontrol::kPostFired;
using mimsa::flowcontrol::kPostNoState;
using mimsa::flowcontrol::kPostNotAccepted;

// A small owner in the shape every channel has.
class Owner {
 public:
  // kEmpty and kOther never get entries, and kEnd gets one only on request, so a test can reach a
  // state that has nothing registered.
  enum FSM_STATE { kIdle = 0, kEnd = 1, kBusy = 2, kEmpty = 3, kOther = 4 };
  using Machine = mimsa::flowcontrol::packet_statemachine<Owner>;

  explicit Owner(bool endHasEntries) : fsm(kIdle, kEnd) {
    fsm.add_handler(kIdle, 10, this, &Owner::OnStart, kBusy);
    fsm.add_handler(kIdle, 10, this, &Owner::OnOther, kOther);  // duplicate: dropped
    fsm.add_transition(kIdle, 11, kEnd);
    fsm.add_handler(kIdle, 12, this, &Owner::OnStop, kEnd);
    fsm.add_handler(kBusy, 20, this, &Owner::OnThrow, kOther);
    fsm.add_handler(kBusy, 21, this, &Owner::OnNested, kIdle);
    fsm.add_transition(kBusy, 22, kEmpty);
    // An end state with an entry answers differently from one without: message 99 in kEnd gives
    // kPostEnded here, but message 30 gives kPostNoState when this line is skipped.
    if (endHasEntries) fsm.add_transition(kEnd, 30, kIdle);
  }

  void OnStart(KVPacketPtr& p) { Seen("start", p); }
  void OnOther(KVPacketPtr& p) { Seen("other", p); }
  void OnStop(KVPacketPtr& p) { Seen("stop", p); }
  void OnThrow(KVPacketPtr& p) {
    Seen("throw", p);
    throw "handler failed";
  }
  void OnNested(KVPacketPtr& p) {
    Seen("nested", p);
    nestedResult = fsm.post(10, p);  // starts from the entry's next state, kIdle
  }

  // Logs the handler name and the state current during the call at the same index. The packet may
  // be null, as several tests post an empty pointer; otherwise key 1 is overwritten, so it holds
  // the name of the last handler that ran.
  void Seen(const char* what, KVPacketPtr& p) {
    calls.push_back(what);
    statesSeen.push_back(fsm.current_state());
    if (p) p->SetString(1, what);
  }

  Machine fsm;
  std::vector<std::string> calls;
  std::vector<int> statesSeen;
  // Stays -1 until OnNested has run.
  int nestedResult = -1;
};

TEST(StateMachine, PostResults) {
  struct Case {
    const char* name;
    bool endHasEntries;
    Owner::FSM_STATE from;
    unsigned message;
    int result;
    Owner::FSM_STATE after;
    const char* call;  // "" when nothing is called
  };
  const Case cases[] = {
      {"listed message fires", false, Owner::kIdle, 10, kPostFired, Owner::kBusy, "start"},
      {"unlisted message", false, Owner::kIdle, 99, kPostNotAccepted, Owner::kIdle, ""},
      {"state without entries", false, Owner::kEmpty, 10, kPostNoState, Owner::kEmpty, ""},
      {"bare transition to end", false, Owner::kIdle, 11, kPostEnded, Owner::kEnd, ""},
      {"handler entry to end", false, Owner::kIdle, 12, kPostEnded, Owner::kEnd, "stop"},
      {"bare transition elsewhere", false, Owner::kBusy, 22, kPostFired, Owner::kEmpty, ""},
      {"unlisted in an end state with entries", true, Owner::kEnd, 99, kPostEnded, Owner::kEnd,
       ""},
      {"listed in an end state", true, Owner::kEnd, 30, kPostFired, Owner::kIdle, ""},
      {"anything in an end state without entries", false, Owner::kEnd, 30, kPostNoState,
       Owner::kEnd, ""},
  };
  for (const Case& c : cases) {
    // A fresh owner for each row keeps the state and call log of one row out of the next.
    Owner owner(c.endHasEntries);
    owner.fsm.set_state(c.from);
    KVPacketPtr packet(new KVPacket());
    EXPECT_EQ(owner.fsm.post(c.message, packet), c.result) << c.name;
    EXPECT_EQ(owner.fsm.current_state(), c.after) << c.name;
    EXPECT_EQ(owner.calls.empty() ? std::string() : owner.calls[0], c.call) << c.name;
  }
}

TEST(StateMachine, HandlerRunsInTheNextStateWithThePacket) {
  Owner owner(false);
  KVPacketPtr packet(new KVPacket());
  ASSERT_EQ(owner.fsm.post(10, packet), kPostFired);
  ASSERT_EQ(owner.statesSeen.size(), 1u);
  EXPECT_EQ(owner.statesSeen[0], Owner::kBusy);
  std::string text;
  EXPECT_TRUE(packet->GetString(1, text));
  EXPECT_EQ(text, "start");

  // A nested post from a handler starts from the entry's next state.
  EXPECT_EQ(owner.fsm.post(21, packet), kPostFired);
  EXPECT_EQ(owner.nestedResult, kPostFired);
  // Message 21 moves kBusy to kIdle before OnNested runs, so its inner post of 10 finds the kIdle
  // entry and ends in kBusy. The outer post must not set the state again on return, or the machine
  // would finish in kIdle.
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"start", "nested", "start"}));
  EXPECT_EQ(owner.fsm.current_state(), Owner::kBusy);
}

TEST(StateMachine, DuplicateRegistrationKeepsTheFirst) {
  Owner owner(false);
  KVPacketPtr packet;
  owner.fsm.post(10, packet);
  // Had the second entry for message 10 won, the log would hold "other" and the state would be
  // kOther.
  EXPECT_EQ(owner.calls, std::vector<std::string>{"start"});
  EXPECT_EQ(owner.fsm.current_state(), Owner::kBusy);
}

TEST(StateMachine, ThrowingHandlerLeavesTheNextStateSet) {
  Owner owner(false);
  owner.fsm.set_state(Owner::kBusy);
  KVPacketPtr packet;
  // The handler throws a string literal, so the pointer is still valid after the catch block.
  const char* thrown = nullptr;
  try {
    owner.fsm.post(20, packet);
  } catch (const char* text) {
    thrown = text;
  }
  ASSERT_NE(thrown, nullptr);
  EXPECT_STREQ(thrown, "handler failed");
  EXPECT_EQ(owner.fsm.current_state(), Owner::kOther);
}

TEST(StateMachine, EndStateDoesNotStopTheMachine) {
  Owner owner(true);
  KVPacketPtr packet;
  EXPECT_EQ(owner.fsm.post(11, packet), kPostEnded);
  // The path is kIdle, kEnd, kIdle, kBusy: the entry for 30 leads out of the end state, and 10
  // then fires as on a new machine.
  EXPECT_EQ(owner.fsm.post(30, packet), kPostFired);
  EXPECT_EQ(owner.fsm.post(10, packet), kPostFired);
  EXPECT_EQ(owner.calls, std::vector<std::string>{"start"});
}

TEST(StateMachine, CloneIsADeepCopy) {
  Owner owner(false);
  owner.fsm.set_state(Owner::kBusy);
  std::unique_ptr<Owner::Machine> copy(owner.fsm.clone());
  EXPECT_EQ(copy->current_state(), Owner::kBusy);
  EXPECT_EQ(copy->initial_state(), Owner::kIdle);
  EXPECT_EQ(copy->end_state(), Owner::kEnd);
  KVPacketPtr packet;
  copy->set_state(Owner::kIdle);
  EXPECT_EQ(copy->post(10, packet), kPostFired);
  EXPECT_EQ(copy->current_state(), Owner::kBusy);
  EXPECT_EQ(owner.fsm.current_state(), Owner::kBusy) << "the original is untouched";
  // Both machines are in kBusy here. Moving only the original back to kIdle makes message 12 tell
  // them apart, which shows that neither shares its current state with the other.
  owner.fsm.set_state(Owner::kIdle);
  EXPECT_EQ(copy->post(12, packet), kPostNotAccepted) << "kBusy in the copy does not list 12";
  EXPECT_EQ(owner.fsm.post(12, packet), kPostEnded);
}

}  // namespace
