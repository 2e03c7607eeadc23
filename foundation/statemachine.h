// The table-driven state machine every long-lived manager and the hidden logic window drive
// their work through. The owner fills the table once, as (state, message) -> (handler, next
// state), and feeds it every packet. One machine is used by one thread; it takes no lock.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/kv_packet.h"
#include "foundation/mimsa_memory.h"
#include "foundation/mimsa_bind.h"

namespace mimsa {
namespace flowcontrol {

// What post answers.
enum PostResult : int {
  kPostFired = 0,        // the current state listed the message; its entry fired
  kPostEnded = 1,        // after the post the machine sits in the end state
  kPostNoState = 2,      // the current state has no entries at all; nothing happened
  kPostNotAccepted = 3,  // the current state does not list the message; nothing happened
};

// H is the handler binder (object and member taking the argument by reference), S the owner's
// state enumeration, A the argument, M the message id.
template <class H, class S, class A, class M, int X = 0, int Y = 1>
class statemachine {
 public:
  struct msg {
    int32_t has_handler = 0;  // 0 for a bare transition
    H handler{};
    S next{};
    virtual ~msg() = default;
  };

  struct state {
    std::map<M, msg> messages;
    virtual ~state() = default;
  };

  statemachine(S initial, S end) : end_(end), initial_(initial), current_(initial) {}
  virtual ~statemachine() = default;

  // A deep copy: the same states, current state and every entry.
  virtual statemachine* clone() const { return new statemachine(*this); }

  // A bare entry. An entry for a (state, message) pair that already has one is dropped.
  void add_transition(S from, M message, S next) {
    msg entry;
    entry.next = next;
    states_[from].messages.emplace(message, entry);
  }

  // An entry whose handler calls object's member with the argument.
  void add_handler(S from, M message, typename H::Object* object, typename H::Member member,
                   S next) {
    msg entry;
    entry.has_handler = 1;
    entry.handler = H(object, member);
    entry.next = next;
    states_[from].messages.emplace(message, entry);
  }

  // Runs the machine once. The state moves to the entry's next state BEFORE its handler runs,
  // so the handler (and any post it makes) starts from there; a handler's exception leaves the
  // state moved and reaches the caller. The end-state answer comes before "not accepted".
  int post(M message, A& argument) {
    auto st = states_.find(current_);
    if (st == states_.end()) return kPostNoState;
    bool fired = false;
    auto entry = st->second.messages.find(message);
    if (entry != st->second.messages.end()) {
      const msg fire = entry->second;  // the handler may change the table
      current_ = fire.next;
      fired = true;
      if (fire.has_handler) fire.handler(argument);
    }
    if (current_ == end_) return kPostEnded;
    return fired ? kPostFired : kPostNotAccepted;
  }

  S current_state() const { return current_; }
  // The owner may put the machine into a state directly; no handler runs.
  void set_state(S next) { current_ = next; }
  S initial_state() const { return initial_; }
  S end_state() const { return end_; }

 protected:
  statemachine(const statemachine&) = default;
  statemachine& operator=(const statemachine&) = delete;

 private:
  S end_;
  S initial_;
  S current_;
  std::map<S, state> states_;
};

// The machine of a channel or window C with its nested FSM_STATE, fed command ids and packets.
template <class C>
using packet_statemachine =
    statemachine<BindMember0<C, void (C::*)(stshared_ptr<KVPacket>&)>, typename C::FSM_STATE,
                 stshared_ptr<KVPacket>, unsigned int, 0, 1>;

}  // namespace flowcontrol
}  // namespace mimsa
