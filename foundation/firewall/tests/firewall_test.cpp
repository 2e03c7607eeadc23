/*
 * Checks the registration against a fake firewall and, in the last test, against the system's own
 * interfaces. A test sets the fake's state, runs the routines, then compares the recorded entries,
 * the trace lines and the count of released profiles. DebugLines collects the trace through a
 * global pointer, so one such object may be live at a time.
 */
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/debug_log.h"
#include "foundation/firewall/firewall.h"
#include "foundation/firewall/tests/fake_firewall.h"
#include "foundation/general.h"

namespace {

// Record is a plain function without state of its own, so it finds the current list through this
// pointer; null means that lines are dropped.
std::vector<std::string>* g_lines = nullptr;
void Record(const char* line) {
  if (g_lines) g_lines->push_back(line);
}

class DebugLines {
 public:
  DebugLines() {
    // The list is in place before the sink can be called; the destructor goes the other way and
    // removes the sink first.
    g_lines = &lines;
    previous_ = SetDebugSink(&Record);
  }
  ~DebugLines() {
    SetDebugSink(previous_);
    g_lines = nullptr;
  }
  bool Has(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;

 private:
  DebugSink previous_;
};

std::wstring MainProgramPath() {
  std::wstring path;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(MainProgramFirewallPath(path));
  return path;
}

TEST(FirewallRule, TheRegistrationAddsOnlyWhereNoEnabledEntryExists) {
  enum Existing { kNone, kDisabled, kEnabled };
  const struct {
    const char* name;
    Existing existing;
    bool added;
  } cases[] = {
      {"no entry", kNone, true},
      {"a disabled entry", kDisabled, true},
      {"an enabled entry", kEnabled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fwtest::FakeFirewall firewall;
    // "No entry" leaves the map empty; the other two cases store false or true under the main
    // program's path.
    if (c.existing != kNone) firewall.state.entries[MainProgramPath()] = c.existing == kEnabled;
    DebugLines lines;
    RegisterFirewallRule();
    EXPECT_FALSE(lines.Has("WindowsFirewallInitialize fail."));
    // Fatal on a mismatch, because added[0] is read below.
    ASSERT_EQ(firewall.state.added.size(), c.added ? 1u : 0u);
    EXPECT_EQ(firewall.state.released, 1) << "the profile is released";
    if (!c.added) continue;
    const fwtest::AddedEntry& entry = firewall.state.added[0];
    // The main program's path, whichever program registers it.
    EXPECT_EQ(entry.imagePath, MainProgramPath());
    EXPECT_EQ(entry.name, L"PelmarMorvane");
    EXPECT_EQ(entry.remoteAddresses,
              L"LocalSubnet,10.0.0.0/255.0.0.0,172.16.0.0/255.240.0.0,192.168.0.0/255.255.0.0");
  }
}

TEST(FirewallRule, TheMainProgramsPathIsBesideTheRunningProgram) {
  std::string expected = GetExeDirA() + "\\PelmarMorvaneUI.exe";
  // Widening byte by byte equals the code-page conversion as long as the folder's path is plain
  // ASCII.
  EXPECT_EQ(MainProgramPath(), std::wstring(expected.begin(), expected.end()));
}

// Each case makes one step fail through a pointer to its result field. The scope case looks for
// the line AddFirewallApp writes itself; the others look for the general one.
TEST(FirewallRule, FailuresAddNothingAndAreOnlyTraced) {
  const struct {
    const char* name;
    HRESULT fwtest::FakeFirewallState::*field;
    const char* line;
  } cases[] = {
      {"initialise", &fwtest::FakeFirewallState::openResult, "WindowsFirewallInitialize fail."},
      {"look-up", &fwtest::FakeFirewallState::lookUpResult, "WindowsFirewallInitialize fail."},
      {"scope", &fwtest::FakeFirewallState::scopeResult, "scope could not be set"},
      {"add", &fwtest::FakeFirewallState::addResult, "WindowsFirewallInitialize fail."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fwtest::FakeFirewall firewall;
    firewall.state.*c.field = E_ACCESSDENIED;
    DebugLines lines;
    RegisterFirewallRule();
    EXPECT_TRUE(firewall.state.added.empty());
    EXPECT_TRUE(lines.Has(c.line));
    // Both counts are 0 when opening fails and 1 in the other cases.
    EXPECT_EQ(firewall.state.released, firewall.state.opened);
  }
}

TEST(FirewallRule, TheRoutinesAnswerAsTheirCallersExpect) {
  fwtest::FakeFirewall firewall;
  FirewallProfile* profile = nullptr;
  ASSERT_EQ(WindowsFirewallInitialize(&profile), S_OK);
  // Starts true, so the false below proves that the routine wrote the output.
  bool authorised = true;
  EXPECT_EQ(IsFirewallAppAuthorized(profile, L"C:\\x.exe", &authorised), S_OK);
  EXPECT_FALSE(authorised) << "no entry";
  firewall.state.entries[L"C:\\x.exe"] = true;
  EXPECT_EQ(IsFirewallAppAuthorized(profile, L"C:\\x.exe", &authorised), S_OK);
  EXPECT_TRUE(authorised);
  // The path has no entry, so the call gets past the authorisation check and is stopped by the
  // empty name.
  EXPECT_EQ(AddFirewallApp(profile, L"C:\\y.exe", L""), E_OUTOFMEMORY) << "an empty name";
  EXPECT_TRUE(firewall.state.added.empty());
  // authorised is still true from the check above, which makes the false after the failed query
  // meaningful.
  firewall.state.lookUpResult = E_ACCESSDENIED;
  EXPECT_EQ(IsFirewallAppAuthorized(profile, L"C:\\x.exe", &authorised), E_ACCESSDENIED);
  EXPECT_FALSE(authorised) << "a failed query is no authorisation";
  ReleaseFirewallProfile(profile);

  firewall.state.openResult = E_ACCESSDENIED;
  // A non-null marker that is never dereferenced; it shows that a failed open sets the pointer to
  // null.
  profile = reinterpret_cast<FirewallProfile*>(1);
  EXPECT_EQ(WindowsFirewallInitialize(&profile), E_ACCESSDENIED);
  EXPECT_EQ(profile, nullptr);
  ReleaseFirewallProfile(nullptr);
}

// Wine's firewall is a stub: every look-up finds a disabled entry. The COM road runs through.
TEST(FirewallRule, TheSystemsFirewallAnswersThroughItsInterfaces) {
  // COM must be ready on this thread before the profile is opened, and the profile is released
  // before CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  FirewallProfile* profile = nullptr;
  ASSERT_EQ(WindowsFirewallInitialize(&profile), S_OK);
  bool authorised = true;
  EXPECT_EQ(IsFirewallAppAuthorized(profile, MainProgramPath().c_str(), &authorised), S_OK);
  EXPECT_FALSE(authorised);
  ReleaseFirewallProfile(profile);
  // No fake is installed here, so this goes to the system's own list.
  RegisterFirewallRule();
  CoUninitialize();
}

}  // namespace
