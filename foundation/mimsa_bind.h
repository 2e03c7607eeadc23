// The binder of an object and one of its members: the state machine's handler type and the body
// of a member-bound thread.
#pragma once

#include <utility>

namespace mimsa {

// An object pointer and a member taking one argument; calling the binder calls the member.
template <class C, class F>
struct BindMember0;

template <class C, class R, class A>
struct BindMember0<C, R (C::*)(A)> {
  using Object = C;
  using Member = R (C::*)(A);

  C* object = nullptr;
  Member member = nullptr;

  BindMember0() = default;
  BindMember0(C* o, Member m) : object(o), member(m) {}

  R operator()(A argument) const { return (object->*member)(std::forward<A>(argument)); }
  explicit operator bool() const { return object && member; }
};

}  // namespace mimsa
