/*
 * Pins down how the launcher chooses between a plain and an elevated start of the main program.
 * The choice is tested in pieces: which words in the arguments call for a firewall query, what the
 * query answers against a fake firewall, what plan follows from words and answer, and what finally
 * reaches the process starter. A recording starter takes the place of a real one, so a start is
 * checked as text.
 */
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/firewall/tests/fake_firewall.h"
#include "tools/launcher/launcher.h"

namespace {

TEST(Launcher, TheDecisionFollowsTheWordsAndTheFirewallsAnswer) {
  const std::string init = "WindowsFirewallInitialize fail.\n";
  const std::string add = "fire wall add.\n";
  const std::string notAdd = "fire wall not add.\n";
  // Each row gives the inputs, then the whole expected plan. A failed initialise ends in the same
  // open start as an authorised answer, while a failed query ends in runas like a refusal; both
  // failures trace the init text first. With regserver in the text the plan registers, does not
  // wait and traces nothing.
  const struct {
    const char* name;
    const wchar_t* text;
    FirewallOutcome outcome;
    bool registers;
    const wchar_t* verb;
    const wchar_t* parameters;
    bool wait;
    std::vector<std::string> traces;
  } cases[] = {
      {"no silence", L"a b", FirewallOutcome::kNotAsked, false, L"open", L"a b", true, {add}},
      {"silence, authorised", L"silence", FirewallOutcome::kAuthorised, false, L"open", L"silence", true, {add}},
      {"silence, not authorised", L"x silence", FirewallOutcome::kNotAuthorised, false, L"runas",
       L"x silence runasadmin", true, {notAdd}},
      {"initialise failing", L"silence", FirewallOutcome::kInitialiseFailed, false, L"open", L"silence", true,
       {init, add}},
      {"query failing", L"silence", FirewallOutcome::kQueryFailed, false, L"runas", L"silence runasadmin", true,
       {init, notAdd}},
      {"regserver", L"regserver", FirewallOutcome::kNotAsked, true, L"open", L"regserver", false, {}},
      {"regserver with silence", L"silence regserver", FirewallOutcome::kNotAsked, true, L"open",
       L"silence regserver", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchPlan plan = DecideLaunch(c.text, c.outcome);
    EXPECT_EQ(plan.registerRule, c.registers);
    EXPECT_EQ(plan.verb, c.verb);
    EXPECT_EQ(plan.parameters, c.parameters);
    EXPECT_EQ(plan.wait, c.wait);
    EXPECT_EQ(plan.traces, c.traces);
  }
}

TEST(Launcher, OnlySilenceWithoutRegserverAsksTheFirewall) {
  EXPECT_FALSE(FirewallQueryWanted(L"a b"));
  // The word is matched anywhere in the text and with its case, so xsilencex counts and Silence
  // does not.
  EXPECT_TRUE(FirewallQueryWanted(L"xsilencex"));
  EXPECT_FALSE(FirewallQueryWanted(L"Silence"));
  EXPECT_FALSE(FirewallQueryWanted(L"silence regserver"));
}

TEST(Launcher, TheFirewallsAnswersForTheMainProgram) {
  std::wstring path;
  ASSERT_TRUE(MainProgramFirewallPath(path));
  EXPECT_EQ(path, MainProgramPath());
  const struct {
    const char* name;
    // Picks the result of the fake that is made to fail; null leaves both as they are.
    HRESULT fwtest::FakeFirewallState::*failing;
    int entry;  // -1 none, 0 disabled, 1 enabled
    FirewallOutcome outcome;
  } cases[] = {
      {"initialise fails", &fwtest::FakeFirewallState::openResult, -1, FirewallOutcome::kInitialiseFailed},
      {"the look-up fails", &fwtest::FakeFirewallState::lookUpResult, -1, FirewallOutcome::kQueryFailed},
      {"no entry", nullptr, -1, FirewallOutcome::kNotAuthorised},
      {"a disabled entry", nullptr, 0, FirewallOutcome::kNotAuthorised},
      {"an enabled entry", nullptr, 1, FirewallOutcome::kAuthorised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fwtest::FakeFirewall firewall;
    if (c.failing) firewall.state.*c.failing = E_ACCESSDENIED;
    if (c.entry >= 0) firewall.state.entries[path] = c.entry == 1;
    FirewallProfile* profile = nullptr;
    EXPECT_EQ(AskFirewall(&profile), c.outcome);
    // A failed look-up still hands out a profile, which the caller must release; only a failed
    // open leaves it null.
    EXPECT_EQ(profile != nullptr, c.failing != &fwtest::FakeFirewallState::openResult);
    ReleaseFirewallProfile(profile);
    if (c.failing != &fwtest::FakeFirewallState::openResult) {
      EXPECT_EQ(firewall.state.lookedUp, std::vector<std::wstring>{path});
    }
  }
}

class RecordingStarter : public ProcessStarter {
 public:
  void Start(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters) override {
    starts.push_back(verb + L"|" + file + L"|" + parameters);
  }
  std::vector<std::wstring> starts;
};

TEST(Launcher, LaunchUiStartsTheMainProgramBesideTheLauncher) {
  RecordingStarter starter;
  LaunchUi(L"a b", false, starter);
  LaunchUi(L"silence", true, starter);
  const std::wstring path = MainProgramPath();
  EXPECT_EQ(starter.starts, (std::vector<std::wstring>{L"open|" + path + L"|a b", L"runas|" + path + L"|silence runasadmin"}));
}

TEST(Launcher, ArgumentsAreJoinedWithSingleBlanks) {
  wchar_t self[] = L"C:\\PelmarMorvane.exe";
  wchar_t a[] = L"a b";
  wchar_t b[] = L"c";
  // The first element is the program itself and is skipped, so a count of 1 gives an empty text. A
  // blank inside an argument is kept without quotes.
  wchar_t* argv[] = {self, a, b};
  EXPECT_EQ(JoinArguments(3, argv), L"a b c");
  EXPECT_EQ(JoinArguments(1, argv), L"");
}

}  // namespace
