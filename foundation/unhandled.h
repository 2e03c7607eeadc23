// The rule for every callback boundary (thread entry, window or dialog procedure, COM method,
// timer, hook): nothing is thrown through it. An i686 C++ exception that unwinds through Windows
// frames ends the program, so each boundary catches everything and reports it here.
#pragma once

namespace mimsa {

// Call only inside a catch block: describes the exception in flight (a C string, a standard
// exception or anything else) and writes "unhandled exception in <where>: <what>" to the
// debugger output and to the sink, when one is set.
void LogUnhandledException(const char* where) noexcept;

// Where the lines also go (tests watch them); returns the previous sink.
using UnhandledSink = void (*)(const char* line);
UnhandledSink SetUnhandledSink(UnhandledSink sink) noexcept;

// Runs f, catching and reporting everything; false when something was caught.
template <class F>
bool CallGuarded(const char* where, F&& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    LogUnhandledException(where);
    return false;
  }
}

// Runs f and answers what it returns; failure when something was caught (a COM method's
// HRESULT, a DLL entry's result code).
template <class Result, class F>
Result GuardedResult(const char* where, Result failure, F&& f) noexcept {
  Result result = failure;
  if (!CallGuarded(where, [&] { result = f(); })) return failure;
  return result;
}

}  // namespace mimsa
